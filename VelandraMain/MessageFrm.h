#pragma once
// The launcher's own message box: a small dark borderless dialog with a title, a centred message and one
// or two buttons, shown modally over the dimmed main window. The answer is in m_nRet after the show.
#include <QLabel>

#include "ui/Form.h"

class TRdImageButton;
class TfrmHalfTransLayer;

namespace velandra {

// Dialog types with a special look; any other number shows OK and Cancel.
enum MessageType : int32_t {
    kMsgInformation = 64,   // OK only
    kMsgNotice = 901,       // OK only
    kMsgPlay = 900,         // "open" and OK; closing answers Cancel
};

class TfrmMessage : public platform::ui::ModalDialog {
public:
    explicit TfrmMessage(QWidget* owner);

    int32_t m_nType = 0;

    void SetMsgType(const QString& strTitle, const QString& strTip, int32_t nType);

    QLabel* lblTitle;
    QLabel* lblTips;
    TRdImageButton* btnOK;
    TRdImageButton* btnCancel;
    TRdImageButton* btnClose;

    void btnOKClick();
    void btnCancelClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void FormCreate();
    void FormShow();
};

// Shows the dialog over `owner`, dimmed meanwhile by its dimming layer `layer`, and returns its answer.
int32_t ShowMessageDlg(QWidget* owner, TfrmHalfTransLayer* layer, const QString& title, const QString& message,
                       int32_t nType);

}  // namespace velandra
