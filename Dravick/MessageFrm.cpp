/*
 * Builds the small modal box the main window shows for notices and questions. The constructor lays
 * out a title, a tip label and three picture buttons. SetMsgType must come before the show,
 * because showEvent reads the stored type to preset the default answer and pick the captions. OK
 * and Cancel close with 1 and 2, and the close button closes with that preset default.
 */
#include "MessageFrm.h"

#include <QMouseEvent>
#include <QPainter>

#include "Global.h"
#include "MainFrm.h"
#include "RdImageButton.h"

namespace dravick {

namespace {

constexpr unsigned kTitleBand = 16644600;
constexpr unsigned kLine = 15855598;

// Unlike the main window's buttons, these stretch their pictures to the given size.
TRdImageButton* newButton(QWidget* parent, const char* name, int left, int top, int w, int h, QColor caption) {
    auto* button = new TRdImageButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(ScaleByDpi(left), ScaleByDpi(top), ScaleByDpi(w), ScaleByDpi(h));
    // A design height: the button follows the screen's DPI itself.
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    button->SetFont(font);
    button->SetFontDisable(font);
    button->SetFontColor(caption);
    button->SetCaptionAlign(taCenter);
    button->SetStretch(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

TfrmMessage::TfrmMessage(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmMessage"));
    setFixedSize(ScaleByDpi(400), ScaleByDpi(190));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(ScaleByDpi(12));
    setFont(font);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->move(ScaleByDpi(6), ScaleByDpi(9));

    lblTips = new QLabel(this);
    lblTips->setObjectName(QStringLiteral("lblTips"));
    lblTips->setTextFormat(Qt::PlainText);
    lblTips->setWordWrap(true);
    lblTips->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblTips->setGeometry(ScaleByDpi(20), ScaleByDpi(52), ScaleByDpi(360), ScaleByDpi(62));

    // This keeps a 9-pixel margin on the right as on top: 400 − 14 − 9 gives a left edge of 377
    // design pixels.
    btnClose = newButton(this, "btnClose", 400 - 14 - 9, 9, 14, 14, Qt::black);
    btnClose->hide();
    // Cancel spans 89 to 192 and OK 214 to 317 in design pixels; notices hide Cancel and recentre
    // OK.
    btnOK = newButton(this, "btnOK", 214, 142, 103, 32, Qt::white);
    btnCancel = newButton(this, "btnCancel", 89, 142, 103, 32, Qt::black);

    LoadStatePictures(btnClose, QStringLiteral("btnCloseApp"), QStringLiteral(".PNG"), QStringLiteral("@2x"), false);
    LoadStatePictures(btnCancel, QStringLiteral("CancelBtn"), QStringLiteral(".png"), QStringLiteral("@2x"), false);
    LoadStatePictures(btnOK, QStringLiteral("btnNext"), QStringLiteral(".png"), QStringLiteral("@2x"), true);

    btnOK->OnClick = [this] { btnOKClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
}

int TfrmMessage::DefaultAnswer(int32_t nType) {
    // Closing a question is a refusal: only the OK-only notices answer 1 when closed.
    return (nType == kMsgInfo || nType == kMsgNotice) ? 1 : 2;
}

void TfrmMessage::SetMsgType(const QString& strTitle, const QString& strTip, int32_t nType) {
    lblTitle->setText(strTitle);
    lblTitle->adjustSize();
    QString tip = strTip;
    // Each "#10" in the tip becomes a line break; the plain-text label shows everything else
    // literally.
    lblTips->setText(tip.replace(QStringLiteral("#10"), QStringLiteral("\n")));
    m_nType = nType;
    if (nType == kMsgInfo || nType == kMsgNotice) {
        btnCancel->hide();
        // OK is centred in the dialog: at factor 1 a 103-wide button in the 400-wide dialog lands
        // at x 148.
        btnOK->move((width() - btnOK->width()) / 2, btnOK->y());
    }
}

void TfrmMessage::showEvent(QShowEvent* e) {
    // The default answer is preset on each show from the stored type, so SetMsgType must have run
    // first.
    m_nRet = DefaultAnswer(m_nType);
    if (m_nType == kMsgPlay) {
        // For the play type, Cancel carries the OK text as the refusal and OK carries the play
        // text as the answer.
        btnCancel->SetCaption(Lang("frmMain", "btnOK"));
        btnOK->SetCaption(Lang("frmConvert", "btnPlay"));
    } else {
        btnCancel->SetCaption(Lang("frmMain", "btnCancel"));
        btnOK->SetCaption(Lang("frmMain", "btnOK"));
    }
    SetRoundWindowRegion(this, 4);
    if (QWidget* owner = parentWidget()) {
        const QRect o = owner->geometry();
        // The box is centred over the owner's geometry before the base class shows it.
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

void TfrmMessage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), Qt::white);
    p.fillRect(QRect(0, 0, w, ScaleByDpi(32)), ColorRef(kTitleBand));
    p.setPen(QPen(ColorRef(kLine), 1));
    p.drawLine(0, ScaleByDpi(32), w, ScaleByDpi(32));
    p.drawLine(0, h - ScaleByDpi(60), w, h - ScaleByDpi(60));
}

void TfrmMessage::btnOKClick() { CloseWith(1); }

void TfrmMessage::btnCancelClick() { CloseWith(2); }

// Closes with the preset default: 1 for info and notice types, 2 for the others.
void TfrmMessage::btnCloseClick() { done(m_nRet); }

void TfrmMessage::mousePressEvent(QMouseEvent* e) { StartDragMove(e); }

} // namespace dravick
