#pragma once
// The details box of one search result: the file's name and two explanatory texts built around it.
#include <QLabel>
#include <QString>

#include "ui/Form.h"

class TRdImageButton;

namespace kestrum {

class TfrmShowDllInfo : public platform::ui::ModalDialog {
    Q_OBJECT
public:
    explicit TfrmShowDllInfo(QWidget* owner);

    // The file name of the row; set before the box is shown.
    QString m_strDllName;

    QLabel* lblTitle;
    QLabel* lblFileName;
    QLabel* lblDesTip1;
    QLabel* lblDLLDes1;
    QLabel* lblDesTip2;
    QLabel* lblDLLDes2;
    TRdImageButton* btnFrmClose;

    void btnFrmCloseClick();

    // The two paragraphs as the box shows them: `pattern1` with the name once, `pattern2` with it up to five
    // times and its "#10" marks (also those the name brings) made line breaks.
    static QString FormatDescription1(const QString& pattern1, const QString& name);
    static QString FormatDescription2(const QString& pattern2, const QString& name);

protected:
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void FormShow();
};

}  // namespace kestrum
