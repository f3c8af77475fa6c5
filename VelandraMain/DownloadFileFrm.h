#pragma once
// The progress window of a module download: title, the module's message, a progress bar with its
// percentage and Cancel. It starts the current download thread 100 ms after it shows and closes when
// the thread reports its end.
#include <QLabel>
#include <QTimer>

#include "DownloadThread.h"
#include "ui/Form.h"

class TRdImageButton;

namespace velandra {

class TfrmDownloadFile : public platform::ui::ModalDialog, public IDownloadProgressView {
public:
    explicit TfrmDownloadFile(QWidget* owner);
    ~TfrmDownloadFile() override;

    bool m_bDownloadFinish = false;
    QString SourceFile;
    QString strimageFilepath;
    QString m_strMsg;

    void SetPbPosition(double nPos) override;
    void DownloadEnded(bool bSuccess) override;

    QLabel* imgBK;
    QLabel* lblTitle;
    QLabel* lblMessage;
    QWidget* spBottom;
    QLabel* imgTop;
    QLabel* lblPercent;
    TRdImageButton* btnCancel;
    QTimer* Timer1;

    void Timer1Timer();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void FormShow();
};

}  // namespace velandra
