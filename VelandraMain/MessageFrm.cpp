/*
 * Builds and runs the launcher's message dialog. The constructor lays out the title, the tip and
 * three buttons at DPI-scaled positions and routes each click to CloseWith. SetMsgType must run
 * before the show, because showEvent calls FormShow, which picks the captions and the close
 * button's answer from m_nType. ShowMessageDlg dims the owner with the layer, runs the dialog
 * modally on the stack, and hides the layer once the dialog is gone, returning what ShowModal
 * gave.
 */
#include "MessageFrm.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "HalfTransLayerFrm.h"
#include "LauncherGlobals.h"
#include "RdImageButton.h"

namespace velandra {

TfrmMessage::TfrmMessage(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmMessage"));
    setFixedSize(ScaleByDpi(400), ScaleByDpi(190));
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(ScaleByDpi(12));
    setFont(f);

    lblTitle = MakeLabel(this, "lblTitle", 13, "Segoe UI");
    lblTitle->setGeometry(ScaleByDpi(12), ScaleByDpi(6), ScaleByDpi(330), ScaleByDpi(20));
    SetFontColor(lblTitle, 14538189);

    lblTips = MakeLabel(this, "lblTips", 14, "Tahoma");
    lblTips->setGeometry(ScaleByDpi(28), ScaleByDpi(58), ScaleByDpi(344), ScaleByDpi(62));
    lblTips->setAlignment(Qt::AlignCenter);
    lblTips->setWordWrap(true);
    SetFontColor(lblTips, 14538189);

    btnOK = MakeButton(this, "btnOK", 78, 28);
    btnOK->move(ScaleByDpi(110), ScaleByDpi(140));
    btnCancel = MakeButton(this, "btnCancel", 78, 28);
    btnCancel->move(ScaleByDpi(212), ScaleByDpi(140));
    for (TRdImageButton* b : {btnOK, btnCancel}) {
        b->SetStretch(true);
        b->SetFontColor(QColor(26, 26, 31));
    }
    btnClose = MakeButton(this, "btnClose", 24, 24);
    // This depends on the fixed size set above; at a factor of 1 the button sits at x 370 of 400.
    btnClose->move(width() - ScaleByDpi(30), ScaleByDpi(4));
    btnClose->hide();

    btnOK->OnClick = [this] { btnOKClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
    FormCreate();
}

void TfrmMessage::FormCreate() {
    LoadButtonStates(btnClose, QStringLiteral("btnCloseApp"), QStringLiteral(".PNG"), QStringLiteral("@2x"), false);
    LoadButtonStates(btnCancel, QStringLiteral("btnCommon78"), QStringLiteral(".png"), QStringLiteral("@2x"), true);
    // OK takes Cancel's pictures, so both buttons look alike.
    CopyButtonStates(btnOK, btnCancel);
}

void TfrmMessage::SetMsgType(const QString& strTitle, const QString& strTip, int32_t nType) {
    lblTitle->setText(strTitle);
    QString tip = strTip;
    // The copy is needed because strTip is const; "#10" in any case becomes a line break, so
    // "Saved#10Open it?" shows two lines.
    lblTips->setText(tip.replace(QStringLiteral("#10"), QStringLiteral("\n"), Qt::CaseInsensitive));
    m_nType = nType;
    if (nType == kMsgInformation || nType == kMsgNotice) {
        btnCancel->hide();
        // With Cancel hidden, OK is centred: a 78-pixel button in a 400-pixel dialog lands at x
        // 161.
        btnOK->move((width() - btnOK->width()) / 2, btnOK->y());
    }
}

void TfrmMessage::FormShow() {
    const QString ok = Lang("frmMain", "btnOK");
    // m_nRet is the close button's answer. In the play type, OK reads Play and still answers 1,
    // while Cancel carries the OK caption and answers 2, the same as closing.
    switch (m_nType) {
    case kMsgInformation:
    case kMsgNotice:
        m_nRet = 1;
        btnOK->SetCaption(ok);
        break;
    case kMsgPlay:
        m_nRet = 2;
        btnOK->SetCaption(Lang("frmConvert", "btnPlay"));
        btnCancel->SetCaption(ok);
        break;
    default:
        m_nRet = 1;
        btnOK->SetCaption(ok);
        btnCancel->SetCaption(Lang("frmMain", "btnCancel"));
        break;
    }
}

void TfrmMessage::btnOKClick() { CloseWith(1); }
void TfrmMessage::btnCancelClick() { CloseWith(2); }
void TfrmMessage::btnCloseClick() { CloseWith(m_nRet); }

void TfrmMessage::showEvent(QShowEvent* e) {
    FormShow();
    // The dialog is centred over the parent's geometry: a parent at (100,100) of 800×600 puts a
    // 400×190 dialog at (300,305).
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

void TfrmMessage::paintEvent(QPaintEvent*) {
    // The frame is drawn into an off-screen image and then copied to the widget in one step.
    QImage off(size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&off);
        p.setPen(QPen(ColorRef(2300692), 1));
        p.setBrush(ColorRef(2827036));
        p.drawRect(0, 0, width() - 1, height() - 1);
        // Halves round to the even neighbour, as the system's rounding does.
        const int y = static_cast<int>(std::nearbyint(DpiFactor * 32));
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(1, y, width() - 1, y);
    }
    QPainter(this).drawImage(0, 0, off);
}

void TfrmMessage::mousePressEvent(QMouseEvent* e) {
    // Only the left button drags the borderless dialog.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

int32_t ShowMessageDlg(QWidget* owner, TfrmHalfTransLayer* layer, const QString& title, const QString& message,
                       int32_t nType) {
    // A null layer skips the dimming, both here and after the show.
    if (layer) layer->ShowOverOwner(false);
    int32_t ret;
    {
        TfrmMessage dialog(owner);
        dialog.SetMsgType(title, message, nType);
        ret = dialog.ShowModal();
    }
    if (layer) layer->hide();
    return ret;
}

}  // namespace velandra
