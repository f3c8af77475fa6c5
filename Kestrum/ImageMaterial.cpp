/*
 * Draws one row of a result list and turns clicks on its tick box or links into state changes and
 * signals. The pictures, texts, font and tick-box position come from the single RowShared returned
 * by RowImages; LoadRowImages fills its pictures and FreeRowImages empties them. Each row keeps
 * only its own flags. paintEvent records the rectangles of the tick box and the two links as it
 * draws them, and the mouse handlers test positions against those rectangles. A row therefore
 * reacts to clicks only after it has been painted.
 */
#include "ImageMaterial.h"

#include <cmath>

#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include "AppGlobals.h"
#include "LanguageChoice.h"

namespace kestrum {

namespace {

// Rounds halves away from zero, as std::lround does: 12.5 gives 13 and 12.4 gives 12.
int R(double v) { return static_cast<int>(std::lround(v)); }

// Cuts the text to the box width with a trailing ellipsis and draws it left-aligned and vertically
// centred. The colour is a BGR value as ColorRef reads it, so 0x333333 gives grey.
void drawLine(QPainter& p, const QRect& box, const QString& text, unsigned bgr = 0x333333) {
    p.setPen(ColorRef(bgr));
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, box.width());
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void drawIcon(QPainter& p, const QRect& box, const QPixmap& pic) {
    if (!pic.isNull()) p.drawPixmap(box, pic);
}

}  // namespace

// A function-local static: one RowShared for the whole process, built on the first call and shared
// by every row.
RowShared& RowImages() {
    static RowShared shared;
    return shared;
}

void LoadRowImages() {
    auto& r = RowImages();
    // Each picture has a plain file and an @2x file, and LoadSkinPicture picks between them by the
    // scaling factor. A missing file gives a null picture, which drawIcon then skips.
    auto load = [](const char* name) {
        return LoadSkinPicture(QLatin1String(name) + QStringLiteral(".png"), QLatin1String(name) + QStringLiteral("@2x.png"));
    };
    r.chkNoCheck = load("chk_NoCheck_Normal");
    r.chkCheck = load("chk_Check_Normal");
    r.statusError = load("StatusError");
    r.statusSuccess = load("StatusSucess");
    r.statusFailure = load("StatusFailure");
    r.imgInfo = load("imgInfo");
    r.imgRepair = load("imgRepair");
}

void FreeRowImages() {
    auto& r = RowImages();
    // Assigning empty pictures releases them, while the RowShared itself stays. Texts, font and
    // metrics are kept.
    r.chkNoCheck = r.chkCheck = r.statusError = r.statusSuccess = r.statusFailure = r.imgInfo = r.imgRepair = QPixmap();
}

TImageMaterial::TImageMaterial(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle white before drawing, so Qt need not clear the widget
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers move events with no button held. mouseMoveEvent needs them to switch the
    // cursor over the links and the tick box.
    setMouseTracking(true);
    setObjectName(QStringLiteral("TImageMaterial"));
}

void TImageMaterial::setChecked(bool v) {
    FbChecked = v;
    ReDraw();
}

void TImageMaterial::setRepaired(bool v) {
    FbRepaired = v;
    ReDraw();
}

void TImageMaterial::setErrorCount(int32_t v) {
    FnErrorCount = v;
    // The text is formatted once here, not in every paint. For example, the pattern "%d errors"
    // with 3 gives "3 errors". The pattern is read at this moment, so after a language change
    // setErrorCount must run again, which the main window does after loading texts.
    FstrErrorCount = FormatLangInt(RowImages().errorCountFormat, v);
    ReDraw();
}

void TImageMaterial::setSelected(bool v) {
    // Nothing changes, so nothing is repainted.
    if (FbSelected == v) return;
    FbSelected = v;
    FState = v ? msSelect : msNormal;
    ReDraw();
}

void TImageMaterial::ReDraw() { update(); }

void TImageMaterial::paintEvent(QPaintEvent*) {
    const RowShared& r = RowImages();
    const int H = height();
    const int W = width();
    const int TH = r.textHeight;
    // A factor below 1 is raised to 1, so the offsets scaled by D are never smaller than design
    // pixels.
    const double D = std::max(1.0, DpiFactor);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setFont(r.font);
    p.fillRect(rect(), Qt::white);
    p.setPen(ColorRef(0xF4F0EE));
    p.drawLine(0, H - 1, W, H - 1);

    // Rows of the search list have no status icon and start further left. Every other row shows
    // the success icon when its file exists or was repaired, and the error icon otherwise.
    const bool search = FileInfo.nType == kTypeSearch;
    int x = ScaleByDpi(10);
    int iconW = ScaleByDpi(16);
    if (search) {
        x = ScaleByDpi(4);
        iconW = 0;
    } else {
        const bool good = FileInfo.bExists || FbRepaired;
        drawIcon(p, QRect(x, (H - ScaleByDpi(16)) / 2, ScaleByDpi(16), ScaleByDpi(16)), good ? r.statusSuccess : r.statusError);
    }

    // At factor 1 a normal row puts the name at 10 + 16 + 6 = 32, and a search row at 4 + 0 + 6 =
    // 10. The name column is 400 scaled pixels wide.
    const int nameLeft = R(ScaleByDpi(6) + x + iconW);
    const int nameRight = nameLeft + ScaleByDpi(400);
    // Unrepaired rows of the App and System tabs use two lines: the name just above the vertical
    // centre, and the creation time from the centre down. To the right they show a failure icon
    // and the error count.
    const bool twoLines = !FbRepaired && (FnType == kTabApp || FnType == kTabSystem);
    QRect nameBox;
    if (twoLines)
        nameBox = QRect(QPoint(nameLeft, H / 2 - TH), QPoint(nameRight, H / 2 - 1));
    else
        nameBox = QRect(nameLeft, (H - TH) / 2, nameRight - nameLeft, TH);
    drawLine(p, nameBox, FileInfo.strName);

    // DLL and Game rows add the full name in a 300-pixel column, starting 10 design pixels right
    // of the name column.
    if (!twoLines && (FnType == kTabDll || FnType == kTabGame)) {
        const QRect full(nameRight + R(D * 10), (H - TH) / 2, ScaleByDpi(300), TH);
        drawLine(p, full, FileInfo.strFullName);
    }
    if (twoLines) {
        drawLine(p, QRect(nameLeft, H / 2, nameRight - nameLeft, TH), FileInfo.strCreateTime, 0xBBABA0);
        // The count text is placed relative to the failure icon, so without that picture neither
        // is drawn.
        if (!r.statusFailure.isNull()) {
            const int fx = nameRight + R(D * 10);
            drawIcon(p, QRect(fx, (H - ScaleByDpi(16)) / 2, ScaleByDpi(16), ScaleByDpi(16)), r.statusFailure);
            if (!FstrErrorCount.isEmpty())
                drawLine(p, QRect(R(R(D * 6) + fx + ScaleByDpi(16)), (H - TH) / 2, ScaleByDpi(200), TH), FstrErrorCount);
        }
    }

    // Search rows end here. They show an info link at x 610 and a repair link, or a repaired mark,
    // at x 700; both are design pixels scaled by D. They have no status text and no tick box.
    if (search) {
        const int ix = R(D * 610);
        const int iy = (H - ScaleByDpi(16)) / 2;
        drawIcon(p, QRect(ix, iy, ScaleByDpi(16), ScaleByDpi(16)), r.imgInfo);
        drawLine(p, QRect(R(R(D * 6) + ix + ScaleByDpi(16)), (H - TH) / 2, ScaleByDpi(100), TH), r.infoLinkText);
        // The hit rectangle is set at the first paint and then kept. It starts at the icon and is
        // 80 design pixels wide and one text line high.
        if (FrcInfo.isEmpty()) FrcInfo = QRect(ix, iy, R(D * 80), TH);
        const int rx = R(D * 700);
        if (FbRepaired) {
            // A repaired row clears its repair hit area, so a click on that spot no longer emits
            // repairClicked.
            FrcRepair = QRect();
            drawIcon(p, QRect(rx, iy, ScaleByDpi(16), ScaleByDpi(16)), r.statusSuccess);
            drawLine(p, QRect(R(R(D * 6) + rx + ScaleByDpi(16)), (H - TH) / 2, ScaleByDpi(200), TH), r.repairedText, 0x058205);
        } else {
            drawIcon(p, QRect(rx, iy, ScaleByDpi(16), ScaleByDpi(16)), r.imgRepair);
            // Like the info area, this rectangle keeps the value of the first paint that set it.
            if (FrcRepair.isEmpty()) FrcRepair = QRect(rx, iy, R(D * 80), TH);
            drawLine(p, QRect(R(R(D * 6) + rx + ScaleByDpi(16)), (H - TH) / 2, ScaleByDpi(200), TH), r.repairLinkText);
        }
        return;
    }

    // The status column starts at 780 scaled pixels. A found file gets the normal text. A repaired
    // file gets its text in green: ColorRef(0x058205) is red 5, green 130, blue 5. Anything else
    // gets its text in red, since 0x0000FF reads as red 255.
    const QRect status(ScaleByDpi(780), (H - TH) / 2, ScaleByDpi(100), TH);
    if (FileInfo.bExists)
        drawLine(p, status, r.statusNormal);
    else if (FbRepaired)
        drawLine(p, status, r.statusRepaired, 0x058205);
    else
        drawLine(p, status, r.statusAbnormal, 0x0000FF);

    // Only problem rows get a tick box. Other rows get an empty rectangle, so neither clicks nor
    // the hand cursor find one. checkBoxX comes from the main window's layout, which lines the box
    // up under the tick-all box.
    if (IsProblem()) {
        FrcCheck = QRect(r.checkBoxX, (H - ScaleByDpi(14)) / 2, ScaleByDpi(14), ScaleByDpi(14));
        drawIcon(p, FrcCheck, FbChecked ? r.chkCheck : r.chkNoCheck);
        if ((FbChecked ? r.chkCheck : r.chkNoCheck).isNull()) {
            // Without the pictures a plain box keeps the tick visible.
            p.setPen(ColorRef(0x999999));
            p.drawRect(FrcCheck.adjusted(0, 0, -1, -1));
            if (FbChecked) p.fillRect(FrcCheck.adjusted(3, 3, -3, -3), ColorRef(0xD77800));
        }
    } else {
        FrcCheck = QRect();
    }
}

void TImageMaterial::mousePressEvent(QMouseEvent* e) {
    FbIsMouseDown = true;
    // Taken here: passed on, the press would reach the window, which starts dragging itself and never sees
    // the release that clicks the row's link or tick box.
    e->accept();
}

void TImageMaterial::mouseReleaseEvent(QMouseEvent* e) {
    // Acts only on a release that follows a press this row took.
    if (!FbIsMouseDown) return;
    FbIsMouseDown = false;
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        // Search rows react to their two links. Other rows toggle the tick box, and setChecked
        // repaints it.
        if (FileInfo.nType == kTypeSearch) {
            if (FrcInfo.contains(pos))
                emit infoClicked(this);
            else if (FrcRepair.contains(pos))
                emit repairClicked(this);
        } else if (FrcCheck.contains(pos)) {
            setChecked(!FbChecked);
        }
    }
    QWidget::mouseReleaseEvent(e);
    // Emitted after every release that follows a press here, whatever was hit. The owner can then
    // bring its tick-all box in line with a toggled row.
    emit rowMouseUp(this);
}

void TImageMaterial::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
    const QPoint pos = e->position().toPoint();
    // Shows the hand cursor over the areas that react to a click: the two links of a search row,
    // or the tick box of any other row.
    const bool hand = FileInfo.nType == kTypeSearch ? (FrcInfo.contains(pos) || FrcRepair.contains(pos))
                                                    : FrcCheck.contains(pos);
    setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TImageMaterial::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    setCursor(Qt::ArrowCursor);
    // The selected state outranks hover, so entering or leaving the row never drops a selection.
    if (FState != msSelect) FState = msMouseOn;
    FbHover = true;
    ReDraw();
}

void TImageMaterial::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    FbHover = false;
    if (FState != msSelect) FState = msNormal;
    ReDraw();
}

}  // namespace kestrum
