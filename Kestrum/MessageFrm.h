#pragma once
// The small modal question box of the main window. Its answer is in m_nRet after exec().
#include <QDialog>
#include <QLabel>

#include "ImageButton.h"

namespace kestrum {

// Kinds of question.
enum MessageKind : int32_t {
    kMsgNoSystemImage = 1,   // no serviced PC: a notice with one button
    kMsgStopScan = 2,
    kMsgCancelRepair = 3,
    kMsgNeedRepair = 4,
};

class TfrmMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* owner);

    int32_t m_nRet = 0;
    int32_t m_nMsgType = 0;

    void SetMsgType(int32_t nMsgType, int32_t nSuccessCount, int32_t nFailedCount, int32_t nIngroCount);

    QLabel* lblTitle;
    QLabel* lblTips;
    TImageButton* btnOK;
    TImageButton* btnCancel;
    QLabel* imgICON;
    TImageButton* btnFrmClose;

    void btnOKClick();
    void btnCancelClick();
    void btnFrmCloseClick();

    // Replaces every "#10" of a language text by a line feed followed by a carriage return.
    static QString ExpandLineBreaks(const QString& text);

protected:
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void SetPrimary(TImageButton* b);
    void SetSecondary(TImageButton* b);
    QPoint m_dragFrom;
    bool m_dragging = false;
};

}  // namespace kestrum
