#pragma once
// The question before a module download: a borderless dialog with the module's question and the
// buttons Download and Cancel; m_bRet says whether the user chose to download.
#include <QLabel>

#include "ui/Form.h"

class TRdImageButton;

namespace velandra {

class TDownloadMessageForm : public platform::ui::ModalDialog {
public:
    explicit TDownloadMessageForm(QWidget* owner);

    bool m_bRet = false;
    QString SourceFile;
    QString strimageFilepath;
    QString m_DownloadContent;

    QLabel* imgBK;
    QLabel* lblFrmDownTitle;
    QLabel* lblDownloadContent;
    TRdImageButton* btnDownload;
    TRdImageButton* btnCancel;
    TRdImageButton* btnClose;

    void btnDownloadFileClick();
    void btnCloseClick();
    void cancelClick();

protected:
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void FormCreate();
    void FormShow();
};

// Asks `question` over `owner`; true when the user chose to download.
bool ShowDownloadPrompt(QWidget* owner, const QString& question);

}  // namespace velandra
