#pragma once
// The chooser shown before a Windows maintenance command runs: the two restore-point actions side by side
// (kind 0), or one explained repair with a start button (kind 1 system image, kind 2 system files). It
// only answers; the caller turns the answer into a tool-runner verb.
#include <QLabel>

#include "ui/Form.h"

class TRdImageButton;

namespace velandra {

class TfrmRestorePoints : public platform::ui::ModalDialog {
public:
    explicit TfrmRestorePoints(QWidget* owner);

    // m_nRet: 0 closed, 1 create, 2 restore or start.
    int32_t m_nShowType = 0;

    QLabel* lblTitle;
    TRdImageButton* btnCreate;
    TRdImageButton* btnRestore;
    TRdImageButton* btnFrmClose;
    QLabel* lblCreate;
    QLabel* lblRestore;
    QLabel* lblCreateTip;
    QLabel* lblRestoreTip;
    QWidget* pnMain;
    QLabel* lblTip;
    TRdImageButton* btnOK;

    void btnCreateClick();
    void btnRestoreClick();
    void btnFrmCloseClick();

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void FormShow();
};

}  // namespace velandra
