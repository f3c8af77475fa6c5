/*
 * Builds the fixed-size white question box, and SetMsgType then turns it into one of four kinds.
 * The kind picks the icon, which button wears the primary picture, the captions, the title and tip
 * texts, and whether the OK button shows. SetMsgType runs before the dialog is shown. showEvent
 * then shows OK again for the question kinds, rounds the corners and centres the box over its
 * parent. Each button closes the dialog through CloseWith: OK gives 1, Cancel gives 2, and the
 * frame's close button gives 0 for the repair question and 2 otherwise.
 */
#include "MessageFrm.h"

#include <QDir>
#include <QMouseEvent>

#include "AppGlobals.h"
#include "LanguageChoice.h"
#include "RdImageButton.h"

namespace kestrum {

namespace {

// Builds the dialog's font at a pixel size passed through ScaleByDpi, so the text grows with the
// screen scale just as the geometry does.
QFont yahei(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Microsoft YaHei UI"));
    f.setPixelSize(ScaleByDpi(pixels));
    f.setBold(bold);
    return f;
}

// Looks a text up under the dialog's own language section, frmMessage.
QString msgText(const char* key) { return Lang("frmMessage", key); }

}  // namespace

TfrmMessage::TfrmMessage(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmMessage"));
    // The positions below are unscaled pixels of a 560 by 190 box, each one passed through
    // ScaleByDpi.
    setFixedSize(ScaleByDpi(560), ScaleByDpi(190));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setFont(yahei(15, true));
    lblTitle->move(ScaleByDpi(85), ScaleByDpi(45));

    lblTips = new QLabel(this);
    lblTips->setObjectName(QStringLiteral("lblTips"));
    lblTips->setFont(yahei(14));
    lblTips->setTextFormat(Qt::PlainText);   // an ampersand is a letter, never an accelerator mark
    lblTips->setWordWrap(true);
    lblTips->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The tip area has a fixed size, and with word wrap on a long text breaks inside its 452 pixel
    // width.
    lblTips->setGeometry(ScaleByDpi(85), ScaleByDpi(72), ScaleByDpi(452), ScaleByDpi(65));

    btnOK = NewImageButton(this, "btnOK");
    btnOK->setGeometry(ScaleByDpi(333), ScaleByDpi(141), ScaleByDpi(103), ScaleByDpi(33));

    btnCancel = NewImageButton(this, "btnCancel");
    btnCancel->setGeometry(ScaleByDpi(447), ScaleByDpi(141), ScaleByDpi(103), ScaleByDpi(33));

    imgICON = new QLabel(this);
    imgICON->setObjectName(QStringLiteral("imgICON"));
    imgICON->setGeometry(ScaleByDpi(24), ScaleByDpi(48), ScaleByDpi(48), ScaleByDpi(48));
    imgICON->setScaledContents(true);

    btnFrmClose = NewImageButton(this, "btnFrmClose");
    btnFrmClose->setGeometry(ScaleByDpi(526), ScaleByDpi(8), ScaleByDpi(24), ScaleByDpi(24));
    LoadButtonPictures(btnFrmClose, QStringLiteral("btnCloseApp1"), QStringLiteral("@2x"));
    // Above scale 1.0 the close button takes the size of its picture instead of the 24 by 24 set
    // above.
    if (DpiFactor > 1.0) btnFrmClose->SetAutoSize(true);

    btnOK->OnClick = [this] { btnOKClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    btnFrmClose->OnClick = [this] { btnFrmCloseClick(); };
}

QString TfrmMessage::ExpandLineBreaks(const QString& text) {
    QString out = text;
    // replace works in place on the local copy, so the caller's text stays as it was.
    return out.replace(QStringLiteral("#10"), QStringLiteral("\n\r"));
}

void TfrmMessage::SetPrimary(TRdImageButton* b) {
    LoadButtonPictures(b, QStringLiteral("btnOK"), QStringLiteral("@2X"));
    b->SetAutoSize(true);
    b->SetFontColor(kPrimaryCaption);
}

void TfrmMessage::SetSecondary(TRdImageButton* b) {
    LoadButtonPictures(b, QStringLiteral("btnCancel"), QStringLiteral("@2X"));
    b->SetAutoSize(true);
    b->SetFontColor(kSecondaryCaption);
}

void TfrmMessage::SetMsgType(int32_t nMsgType, int32_t nSuccessCount, int32_t, int32_t) {
    // Kept because btnFrmCloseClick and showEvent decide by the kind after this call.
    m_nMsgType = nMsgType;
    // A notice tells; only the questions carry the question mark.
    const QString iconFile = IsNotice(nMsgType) ? QStringLiteral("FileList/imgNotice.png") : QStringLiteral("FileList/imgQuestion.png");
    const QPixmap icon = LoadPixmapFile(QDir(SkinImagesFolder).filePath(iconFile));
    if (!icon.isNull()) imgICON->setPixmap(icon);

    // For these two kinds the Cancel button gets the primary picture and caption colour, and OK
    // gets the secondary ones.
    if (nMsgType == kMsgStopScan || nMsgType == kMsgCancelRepair) {
        SetPrimary(btnCancel);
        SetSecondary(btnOK);
        btnCancel->SetCaption(msgText("btnCancel"));
        btnOK->SetCaption(msgText("btnOK"));
        if (nMsgType == kMsgStopScan) {
            lblTips->setText(msgText("strStopScanTip"));
            lblTitle->hide();
            // The stop-scan tip is a single line: with wrap off, adjustSize fits the label to its
            // text and the move centres it on the icon. For example, at scale 1.0 with the icon at
            // y 48, height 48, and a 20 pixel label, y = 48 + (48 - 20) / 2 = 62.
            lblTips->setWordWrap(false);
            lblTips->adjustSize();
            lblTips->move(lblTips->x(), imgICON->y() + (imgICON->height() - lblTips->height()) / 2);
        } else {
            lblTitle->setText(msgText("strCancelRepair"));
            lblTitle->adjustSize();
            lblTips->setText(msgText("strCancelRepairTip"));
        }
    } else if (nMsgType == kMsgNeedRepair) {
        SetPrimary(btnOK);
        SetSecondary(btnCancel);
        btnCancel->SetCaption(msgText("btnNotRepair"));
        btnOK->SetCaption(msgText("btnRepair"));
        // FormatLangInt puts nSuccessCount into the title text.
        lblTitle->setText(FormatLangInt(msgText("strNeedRepair"), nSuccessCount));
        lblTitle->adjustSize();
        // The label breaks at the line feed; the carriage return after it would show as a blank.
        lblTips->setText(ExpandLineBreaks(msgText("strNeedRepairDes")).remove('\r'));
    } else if (nMsgType == kMsgNoSystemImage) {
        SetPrimary(btnCancel);
        btnCancel->SetCaption(msgText("btnNoticeOK"));
        // A notice has a single button. showEvent shows OK again for every other kind, so a dialog
        // used again gets it back.
        btnOK->hide();
        lblTitle->setText(msgText("strNoSystemDrive"));
        lblTitle->adjustSize();
        lblTips->setText(msgText("strNoSystemDriveTip"));
    }
    // Right-anchored button stays at the right edge whatever size its picture gave it.
    btnCancel->move(width() - ScaleByDpi(10) - btnCancel->width(), btnCancel->y());
    // At scale 1.0 with 103 pixel buttons in a 560 pixel box, Cancel x = 560 - 10 - 103 = 447 and
    // OK x = 447 - 11 - 103 = 333, the constructor's places. Wider pictures push OK further left.
    btnOK->move(btnCancel->x() - ScaleByDpi(11) - btnOK->width(), btnOK->y());
}

void TfrmMessage::btnOKClick() { CloseWith(1); }

void TfrmMessage::btnCancelClick() { CloseWith(2); }

// Closing the frame answers like Cancel, except for the repair question, where it gives 0 rather
// than either button's code.
void TfrmMessage::btnFrmCloseClick() { CloseWith(m_nMsgType == kMsgNeedRepair ? 0 : 2); }

void TfrmMessage::showEvent(QShowEvent* e) {
    if (!IsNotice(m_nMsgType)) btnOK->setVisible(true);
    SetRoundWindowRegion(this, 4);
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        // Centres the box over the parent: x = parent x + (parent width - width) / 2, and y is
        // found the same way.
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

void TfrmMessage::mousePressEvent(QMouseEvent* e) {
    // A left press that reaches the dialog itself starts moving the box with the mouse.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

}  // namespace kestrum
