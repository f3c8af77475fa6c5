#pragma once
// The disk tool's small modal question box. Its answer (1 OK, 2 Cancel) is in m_nRet after the modal show.
#include <QLabel>
#include <cstdint>

#include "ui/Form.h"

class TRdImageButton;

namespace dravick {

// Message types and the buttons they show.
inline constexpr int32_t kMsgQuestion = 32;   // OK and Cancel
inline constexpr int32_t kMsgInfo = 64;       // OK only
inline constexpr int32_t kMsgPlay = 900;      // "OK" as the refusal, "Open" as the answer
inline constexpr int32_t kMsgNotice = 901;    // OK only

class TfrmMessage : public platform::ui::ModalDialog {
public:
    explicit TfrmMessage(QWidget* owner);

    int32_t m_nType = 0;

    void SetMsgType(const QString& strTitle, const QString& strTip, int32_t nType);
    // The answer a type gives when the dialog is closed other than by its two buttons.
    static int DefaultAnswer(int32_t nType);

    QLabel* lblTitle;
    QLabel* lblTips;
    TRdImageButton* btnClose;
    TRdImageButton* btnOK;
    TRdImageButton* btnCancel;

    void btnOKClick();
    void btnCancelClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
};

} // namespace dravick
