#pragma once
// The small modal question box of the main window. Its answer is in m_nRet after the modal show.
#include <QLabel>

#include "ui/Form.h"

class TRdImageButton;

namespace kestrum {

// Kinds of question.
enum MessageKind : int32_t {
    kMsgNoSystemImage = 1,   // no serviced PC: a notice with one button
    kMsgStopScan = 2,
    kMsgCancelRepair = 3,
    kMsgNeedRepair = 4,
};

// A notice only informs: one button that acknowledges it, and no question to answer.
inline bool IsNotice(int32_t kind) { return kind == kMsgNoSystemImage; }

class TfrmMessage : public platform::ui::ModalDialog {
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* owner);

    int32_t m_nMsgType = 0;

    void SetMsgType(int32_t nMsgType, int32_t nSuccessCount, int32_t nFailedCount, int32_t nIngroCount);

    QLabel* lblTitle;
    QLabel* lblTips;
    TRdImageButton* btnOK;
    TRdImageButton* btnCancel;
    QLabel* imgICON;
    TRdImageButton* btnFrmClose;

    void btnOKClick();
    void btnCancelClick();
    void btnFrmCloseClick();

    // Replaces every "#10" of a language text by a line feed followed by a carriage return.
    static QString ExpandLineBreaks(const QString& text);

protected:
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void SetPrimary(TRdImageButton* b);
    void SetSecondary(TRdImageButton* b);
};

}  // namespace kestrum
