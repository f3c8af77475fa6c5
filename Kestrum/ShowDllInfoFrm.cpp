/*
 * Builds a fixed-size modal box that shows one file name, a title and two explanatory paragraphs,
 * all taken from the "frmShowDllInfo" language section. The constructor only places the labels and
 * the close button. FormShow runs on each show, so it fills the texts from m_strDllName, which
 * must be set beforehand. The paragraph patterns pass through NamePlacesOnly, so only "%s"
 * receives the name.
 */
#include "ShowDllInfoFrm.h"

#include <QMouseEvent>

#include "AppGlobals.h"
#include "MessageFrm.h"
#include "RdImageButton.h"

namespace kestrum {

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, int px, bool bold, bool wrap, const QColor& colour) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont f(QStringLiteral("Microsoft YaHei UI"));
    f.setPixelSize(ScaleByDpi(px));
    f.setBold(bold);
    l->setFont(f);
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setWordWrap(wrap);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QString infoText(const char* key) { return Lang("frmShowDllInfo", key); }

// Only "%s" is a place for the name; any other placeholder a translator writes stays as written rather than
// showing the name read as a number.
QString NamePlacesOnly(const QString& pattern) {
    // "%s" and "%%" are copied as they stand, and every other '%' is doubled. For example, "a %d
    // %s" becomes "a %%d %s", and a lone trailing '%' becomes "%%".
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        out += pattern[i];
        if (pattern[i] != QLatin1Char('%')) continue;
        const QChar next = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        if (next == QLatin1Char('s') || next == QLatin1Char('%')) {
            out += next;
            ++i;
        } else {
            out += QLatin1Char('%');
        }
    }
    return out;
}

}  // namespace

TfrmShowDllInfo::TfrmShowDllInfo(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmShowDllInfo"));
    // Every pixel size and position in the box goes through ScaleByDpi.
    setFixedSize(ScaleByDpi(680), ScaleByDpi(420));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    const QColor ink(26, 26, 31);
    lblTitle = makeLabel(this, "lblTitle", 14, false, false, Qt::black);
    lblTitle->move(ScaleByDpi(10), ScaleByDpi(8));
    lblFileName = makeLabel(this, "lblFileName", 15, true, false, Qt::black);
    lblFileName->move(ScaleByDpi(20), ScaleByDpi(46));
    lblDesTip1 = makeLabel(this, "lblDesTip1", 13, true, false, ink);
    lblDesTip1->move(ScaleByDpi(20), ScaleByDpi(83));
    lblDLLDes1 = makeLabel(this, "lblDLLDes1", 13, false, true, ink);
    lblDLLDes1->setGeometry(ScaleByDpi(20), ScaleByDpi(108), ScaleByDpi(640), ScaleByDpi(80));
    lblDesTip2 = makeLabel(this, "lblDesTip2", 13, false, false, ink);
    lblDesTip2->move(ScaleByDpi(20), ScaleByDpi(195));
    lblDLLDes2 = makeLabel(this, "lblDLLDes2", 13, false, true, ink);
    lblDLLDes2->setGeometry(ScaleByDpi(20), ScaleByDpi(220), ScaleByDpi(640), ScaleByDpi(180));

    btnFrmClose = NewImageButton(this, "btnFrmClose");
    btnFrmClose->setGeometry(ScaleByDpi(644), ScaleByDpi(6), ScaleByDpi(24), ScaleByDpi(24));
    btnFrmClose->OnClick = [this] { btnFrmCloseClick(); };
}

QString TfrmShowDllInfo::FormatDescription1(const QString& pattern1, const QString& name) {
    return FormatLangText(NamePlacesOnly(pattern1), {name});
}

QString TfrmShowDllInfo::FormatDescription2(const QString& pattern2, const QString& name) {
    // The name is given five times so that each of up to five "%s" places receives it.
    const QString filled = FormatLangText(NamePlacesOnly(pattern2), {name, name, name, name, name});
    // The label breaks at the line feed; the carriage return after it would show as a blank.
    return TfrmMessage::ExpandLineBreaks(filled).remove(QLatin1Char('\r'));
}

void TfrmShowDllInfo::FormShow() {
    LoadButtonPictures(btnFrmClose, QStringLiteral("btnCloseApp1"), QStringLiteral("@2x"));
    if (DpiFactor > 1.0) btnFrmClose->SetAutoSize(true);
    // Anchored to the top right corner whatever size its picture gave it.
    btnFrmClose->move(width() - ScaleByDpi(12) - btnFrmClose->width(), btnFrmClose->y());

    lblFileName->setText(m_strDllName);
    lblTitle->setText(infoText("lblTitle"));
    lblDesTip1->setText(infoText("lblDesTip1"));
    lblDesTip2->setText(infoText("lblDesTip2"));
    // Only the single-line labels shrink to their text; the wrapping descriptions keep the
    // geometry the constructor gave them.
    for (QLabel* l : {lblFileName, lblTitle, lblDesTip1, lblDesTip2}) l->adjustSize();
    lblDLLDes1->setText(FormatDescription1(infoText("lblDLLDes1"), m_strDllName));
    lblDLLDes2->setText(FormatDescription2(infoText("lblDLLDes2"), m_strDllName));
    SetRoundWindowRegion(this, 4);
}

void TfrmShowDllInfo::showEvent(QShowEvent* e) {
    // FormShow runs before centring, so any text change made between shows is picked up.
    FormShow();
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        // The box is centred on its parent. For example, a parent 1000 wide at x 100 and a box 680
        // wide give x = 100 + 160 = 260.
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

// The close button ends the dialog with result 0.
void TfrmShowDllInfo::btnFrmCloseClick() { CloseWith(0); }

void TfrmShowDllInfo::mousePressEvent(QMouseEvent* e) {
    // Only a left-button press starts dragging the box.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

}  // namespace kestrum
