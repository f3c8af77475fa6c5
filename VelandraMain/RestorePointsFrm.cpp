/*
 * Builds a modal chooser with two layouts. The constructor lays out the two-action page (create
 * and restore, each with a heading and a tip) plus a hidden panel, pnMain, that holds one tip and
 * btnOK. Each show runs FormShow, which loads the button pictures, gives the buttons one size,
 * resets m_nRet and picks the layout and texts from m_nShowType, so the caller sets m_nShowType
 * before showing. A click closes the dialog through CloseWith with 0, 1 or 2, and showEvent
 * centres the finished dialog over its parent.
 */
#include "RestorePointsFrm.h"

#include <QMouseEvent>
#include <QPainter>

#include "LauncherGlobals.h"
#include "RdImageButton.h"

namespace velandra {

namespace {

// Places a wrapped, top-left aligned tip at design coordinates scaled by ScaleByDpi.
QLabel* tipLabel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    QLabel* l = MakeLabel(parent, name, 13);
    l->setGeometry(ScaleByDpi(x), ScaleByDpi(y), ScaleByDpi(w), ScaleByDpi(h));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetFontColor(l, 9601409);
    return l;
}

QLabel* heading(QWidget* parent, const char* name, int x, int y) {
    QLabel* l = MakeLabel(parent, name, 15, "Segoe UI", true);
    l->setGeometry(ScaleByDpi(x), ScaleByDpi(y), ScaleByDpi(300), ScaleByDpi(22));
    SetFontColor(l, 2038298);
    return l;
}

void primaryCaption(TRdImageButton* b) { b->SetFontColor(Qt::white); }

}  // namespace

TfrmRestorePoints::TfrmRestorePoints(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmRestorePoints"));
    resize(ScaleByDpi(526), ScaleByDpi(367));
    SetBackground(this, 16643313);

    lblTitle = MakeLabel(this, "lblTitle", 14, "Segoe UI", true);
    lblTitle->setGeometry(ScaleByDpi(14), ScaleByDpi(6), ScaleByDpi(420), ScaleByDpi(20));
    SetFontColor(lblTitle, 2038298);
    btnFrmClose = MakeButton(this, "btnFrmClose", 24, 24);
    // This spot only fits the constructor's width; FormShow moves the close button again once the
    // single-action layout has widened the dialog.
    btnFrmClose->move(width() - ScaleByDpi(30), ScaleByDpi(4));

    lblCreate = heading(this, "lblCreate", 26, 42);
    lblCreateTip = tipLabel(this, "lblCreateTip", 26, 66, 452, 85);
    btnCreate = MakeButton(this, "btnCreate", 120, 30);
    // The button's right edge sits 26 design pixels from the dialog edge, measured by its current
    // width; FormShow repeats this after the pictures may have resized it.
    btnCreate->move(width() - ScaleByDpi(26) - btnCreate->width(), ScaleByDpi(158));
    lblRestore = heading(this, "lblRestore", 26, 196);
    lblRestoreTip = tipLabel(this, "lblRestoreTip", 26, 220, 452, 85);
    btnRestore = MakeButton(this, "btnRestore", 120, 30);
    btnRestore->move(btnCreate->x(), ScaleByDpi(322));

    pnMain = new QWidget(this);
    pnMain->setObjectName(QStringLiteral("pnMain"));
    // At 520 design pixels from x 26 the panel is wider than the two-action page leaves room for;
    // it stays hidden there, and the single-action layout widens the dialog to fit it.
    pnMain->setGeometry(ScaleByDpi(26), ScaleByDpi(34), ScaleByDpi(520), ScaleByDpi(259));
    SetBackground(pnMain, 16643313);
    lblTip = tipLabel(pnMain, "lblTip", 5, 10, 510, 176);
    btnOK = MakeButton(pnMain, "btnOK", 120, 30);
    // x 0 is only temporary: singleAction centres btnOK in the panel.
    btnOK->move(0, ScaleByDpi(222));
    pnMain->hide();

    // The shared button pictures are drawn larger than these buttons: they are fitted to them.
    for (TRdImageButton* b : {btnCreate, btnRestore, btnOK}) {
        primaryCaption(b);
        b->SetStretch(true);
    }
    btnCreate->OnClick = [this] { btnCreateClick(); };
    btnRestore->OnClick = [this] { btnRestoreClick(); };
    // btnOK answers 2, the same as restore, so for kinds 1 and 2 the caller reads 2 as "start".
    btnOK->OnClick = [this] { btnRestoreClick(); };
    btnFrmClose->OnClick = [this] { btnFrmCloseClick(); };
}

void TfrmRestorePoints::FormShow() {
    LoadButtonStates(btnFrmClose, QStringLiteral("btnCloseApp1"), QStringLiteral(".png"), QStringLiteral("@2x"), true);
    LoadButtonStates(btnCreate, QStringLiteral("btnNewReg"), QStringLiteral(".PNG"), QStringLiteral("@2X"), false);
    if (DpiFactor > 1.0) {
        btnFrmClose->SetAutoSize(true);
        btnCreate->SetAutoSize(true);
    }
    // The copies must come after btnCreate's pictures are loaded, or the other two buttons would
    // get none.
    CopyButtonStates(btnRestore, btnCreate);
    CopyButtonStates(btnOK, btnCreate);
    // Above factor 1 btnCreate takes the size of its picture, which is drawn for a wider button than
    // this one: the buttons showing copies of it take the same size, so all of them match.
    btnRestore->resize(btnCreate->size());
    btnOK->resize(btnCreate->size());
    // btnOK is left out because singleAction centres it instead.
    for (TRdImageButton* b : {btnCreate, btnRestore}) b->move(width() - ScaleByDpi(26) - b->width(), b->y());
    // A reused dialog must not report the answer of its previous show.
    m_nRet = 0;

    auto text = [](const char* key) { return Lang("frmMain", key); };
    // Hides the two-action widgets and sizes the dialog to the panel plus a 26-pixel margin on
    // each side. At factor 1 that is 520 + 52 = 572 by 305, btnOK lands at (520 - 120) / 2 = 200,
    // and the close button moves to 572 - 30 = 542.
    auto singleAction = [this] {
        for (QWidget* w : std::initializer_list<QWidget*>{btnCreate, btnRestore, lblCreate, lblRestore, lblCreateTip, lblRestoreTip})
            w->hide();
        resize(pnMain->width() + 2 * ScaleByDpi(26), ScaleByDpi(305));
        btnOK->move((pnMain->width() - btnOK->width()) / 2, btnOK->y());
        btnFrmClose->move(width() - ScaleByDpi(30), btnFrmClose->y());
        pnMain->show();
    };
    // Any other kind keeps the constructor's layout with no texts set.
    switch (m_nShowType) {
    case 0:
        lblTitle->setText(text("lblFun_CreateRestorePoint"));
        btnCreate->SetCaption(text("btnCreate"));
        lblCreate->setText(text("btnCreate"));
        btnRestore->SetCaption(text("btnRestore"));
        lblRestore->setText(text("btnRestore"));
        lblCreateTip->setText(text("lblCreateTip"));
        lblRestoreTip->setText(text("lblRestoreTip"));
        pnMain->hide();
        break;
    case 1:
        lblTitle->setText(text("lblFun_RepairSystemImage"));
        btnOK->SetCaption(text("btnStart"));
        lblTip->setText(text("lblRepairSystemImageTip"));
        singleAction();
        break;
    case 2:
        lblTitle->setText(text("lblFun_RepairFileSystem"));
        btnOK->SetCaption(text("btnStart"));
        lblTip->setText(text("lblRepairFileSystemTip"));
        singleAction();
        break;
    default:
        break;
    }
}

void TfrmRestorePoints::btnCreateClick() { CloseWith(1); }
void TfrmRestorePoints::btnRestoreClick() { CloseWith(2); }
void TfrmRestorePoints::btnFrmCloseClick() { CloseWith(0); }

// FormShow runs first because the single-action layout changes the dialog's size, and centring
// needs the final size.
void TfrmRestorePoints::showEvent(QShowEvent* e) {
    FormShow();
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

void TfrmRestorePoints::paintEvent(QPaintEvent*) {
    // Everything is painted into one image and copied in a single draw; the filled rectangle
    // covers every pixel, so none of the image's first contents shows.
    QImage off(size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&off);
        const QPen frame(ColorRef(14669523), 1);
        p.setPen(frame);
        p.setBrush(ColorRef(16643313));
        p.drawRect(0, 0, width() - 1, height() - 1);
        // The separator under the title lies at design y 32 in the frame's pen; the second,
        // lighter line lies 60 design pixels above the bottom edge, over the button row.
        p.drawLine(0, ScaleByDpi(32), width(), ScaleByDpi(32));
        p.setPen(QPen(ColorRef(15855598), 1));
        p.drawLine(0, height() - ScaleByDpi(60), width(), height() - ScaleByDpi(60));
    }
    QPainter(this).drawImage(0, 0, off);
}

void TfrmRestorePoints::mousePressEvent(QMouseEvent* e) {
    // Only a left press drags the dialog; other buttons are ignored.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

}  // namespace velandra
