/*
 * Paints a picture button in four states and reports the mouse through its On* callbacks. Every
 * setter stores its value and then calls either PictureChanged (size, opacity, repaint) or
 * SetMouseStatus(0), which resets the state to normal and repaints. Both skip update() while
 * FDrawing marks a paint in progress. The mouse handlers move FnMouseStatus between 0, 1 and 2,
 * and paintEvent takes the picture, font and caption offsets from that state and FbEnable.
 */
#include "RdImageButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <cfenv>
#include <cmath>

#include "ui/Application.h"

namespace {

QFont defaultCaptionFont() {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    return f;
}

int roundHalfEven(double v) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(saved);
    return static_cast<int>(r);
}

} // namespace

TRdImageButton::TRdImageButton(QWidget* owner) : QWidget(owner) {
    setObjectName(QStringLiteral("RdImageButton"));
    resize(105, 105);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, mouseMoveEvent arrives only while a mouse button is held.
    setMouseTracking(false);
    FCaptionFont = defaultCaptionFont();
    FCaptionDisableFont = defaultCaptionFont();
}

void TRdImageButton::SetPicNormal(const QImage& pic) {
    FPicNormal = pic;
    PictureChanged();
}

void TRdImageButton::SetPicDisabled(const QImage& pic) {
    FPicDisabled = pic;
    SetMouseStatus(0);
}

void TRdImageButton::SetSmallPicNormal(const QImage& pic) {
    FSmallPicNormal = pic;
    PictureChanged();
    SetMouseStatus(0);
}

void TRdImageButton::SetSmallPicDisabled(const QImage& pic) {
    FSmallPicDisabled = pic;
    SetMouseStatus(0);
}

void TRdImageButton::SetEnabled(bool on) {
    FbEnable = on;
    // A button entered while disabled showed the arrow; once usable again it shows the hand it offers.
    UpdateCursor();
    // Returns to the normal state, so a button disabled while hovered or pressed does not keep
    // that look.
    SetMouseStatus(0);
}

void TRdImageButton::UpdateCursor() { setCursor(FbEnable ? Qt::PointingHandCursor : Qt::ArrowCursor); }

void TRdImageButton::SetCaption(const QString& caption) {
    FstrCaption = caption;
    SetMouseStatus(0);
}

void TRdImageButton::SetFont(const QFont& font) {
    FCaptionFont = font;
    SetMouseStatus(0);
}

void TRdImageButton::SetFontDisable(const QFont& font) {
    FCaptionDisableFont = font;
    SetMouseStatus(0);
}

void TRdImageButton::SetFontColor(const QColor& c) {
    FCaptionColor = c;
    SetMouseStatus(0);
}

void TRdImageButton::SetFontDisableColor(const QColor& c) {
    FCaptionDisableColor = c;
    SetMouseStatus(0);
}

void TRdImageButton::SetCaptionLeft(int v) {
    // The disabled offsets follow the enabled ones; they have no setter of their own.
    FnCaptionLeft = FnCaptionDisableLeft = v;
    SetMouseStatus(0);
}

void TRdImageButton::SetCaptionTop(int v) {
    FnCaptionTop = FnCaptionDisableTop = v;
    SetMouseStatus(0);
}

void TRdImageButton::SetCaptionAlign(TTextAlign a) {
    FCaptionAlign = a;
    SetMouseStatus(0);
}

void TRdImageButton::SetSmallPicLeft(int v) {
    FnSmallPicLeft = v;
    SetMouseStatus(0);
}

void TRdImageButton::SetAutoSize(bool on) {
    FAutoSize = on;
    PictureChanged();
}

void TRdImageButton::SetStretch(bool on) {
    // An unchanged value returns early, skipping a needless resize and repaint.
    if (on == FStretch) return;
    FStretch = on;
    PictureChanged();
}

void TRdImageButton::SetProportional(bool on) {
    if (on == FProportional) return;
    FProportional = on;
    PictureChanged();
}

void TRdImageButton::SetCenter(bool on) {
    if (on == FCenter) return;
    FCenter = on;
    PictureChanged();
}

void TRdImageButton::SetTransparent(bool on) {
    if (on == FTransparent) return;
    FTransparent = on;
    PictureChanged();
}

void TRdImageButton::SetMouseStatus(int state) {
    FnMouseStatus = state;
    if (!FDrawing) update();
}

void TRdImageButton::PictureChanged() {
    // AutoSize follows only the normal picture; a null or empty one leaves the size alone.
    if (FAutoSize && FPicNormal.width() > 0 && FPicNormal.height() > 0) resize(FPicNormal.size());
    // The widget is marked opaque only when an alpha-free picture covers the whole client area,
    // which lets Qt skip painting what lies beneath. A transparent or smaller picture needs the
    // parent's background.
    const bool opaque = !FPicNormal.isNull() && !FPicNormal.hasAlphaChannel() && DestRect() == rect();
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    if (!FDrawing) update();
}

QRect TRdImageButton::DestRect() const {
    const int w = FPicNormal.width(), h = FPicNormal.height();
    const int cw = width(), ch = height();
    int dw = w, dh = h;
    // Scales only with Stretch, or with Proportional when the picture is larger than the widget;
    // otherwise the picture keeps its own size. Example: a 200 × 100 picture in a 100 × 100 button
    // with Proportional gives ratio 2, width 100 and height trunc(100 / 2) = 50.
    if (FStretch || (FProportional && (w > cw || h > ch))) {
        if (FProportional && w > 0 && h > 0) {
            const double ratio = double(w) / h;
            if (w > h) {
                dw = cw;
                dh = int(std::trunc(cw / ratio));
                if (dh > ch) {
                    dh = ch;
                    dw = int(std::trunc(ch * ratio));
                }
            } else {
                dh = ch;
                dw = int(std::trunc(ch * ratio));
                if (dw > cw) {
                    dw = cw;
                    dh = int(std::trunc(cw / ratio));
                }
            }
        } else {
            // Stretch without Proportional fills the whole client area, ignoring the aspect ratio.
            dw = cw;
            dh = ch;
        }
    }
    return QRect(0, 0, dw, dh);
}

int TRdImageButton::CaptionPixelHeight(const QFont& f) const {
    // A font without a pixel size counts as 11 pixels; at 144 DPI that becomes 144 × 11 / 96 =
    // 16.5, rounded to 16.
    const int h = f.pixelSize() > 0 ? f.pixelSize() : 11;
    const double dpi = platform::ui::screenDpi(parentWidget() ? parentWidget() : this);
    return dpi == 96.0 ? h : roundHalfEven(dpi * h / 96.0);
}

void TRdImageButton::paintEvent(QPaintEvent*) {
    // FDrawing suppresses update() calls made from inside painting; the Restore guard puts back
    // the earlier value on every return.
    const bool wasDrawing = FDrawing;
    FDrawing = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{FDrawing, wasDrawing};

    const QImage* pic = &FPicNormal;
    const QImage* small = &FSmallPicNormal;
    // A missing state picture falls back to the normal one, and the small picture follows the
    // choice made for the large one.
    if (FbEnable) {
        if (FnMouseStatus == 1 && !FPicMouseOn.isNull()) {
            pic = &FPicMouseOn;
            small = &FSmallPicMouseOn;
        } else if (FnMouseStatus == 2 && !FPicMouseDown.isNull()) {
            pic = &FPicMouseDown;
            small = &FSmallPicMouseDown;
        }
    } else if (!FPicDisabled.isNull()) {
        pic = &FPicDisabled;
        small = &FSmallPicDisabled;
    }
    QFont font = FbEnable ? FCaptionFont : FCaptionDisableFont;
    const QColor color = FbEnable ? FCaptionColor : FCaptionDisableColor;
    const int offX = FbEnable ? FnCaptionLeft : FnCaptionDisableLeft;
    const int offY = FbEnable ? FnCaptionTop : FnCaptionDisableTop;

    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRect dest = DestRect();
    if (!pic->isNull()) p.drawImage(dest, *pic);
    // The small picture is centred vertically in the drawn picture, FnSmallPicLeft pixels from its
    // left edge.
    if (!small->isNull())
        p.drawImage(QPoint(dest.left() + FnSmallPicLeft, dest.top() + (dest.height() - small->height()) / 2), *small);

    if (FstrCaption.isEmpty()) return;
    font.setPixelSize(CaptionPixelHeight(font));
    p.setFont(font);
    p.setPen(color);
    const QFontMetrics fm(font);
    const int th = fm.height();
    const int tw = fm.horizontalAdvance(FstrCaption);
    // A pressed button shifts its caption one pixel right and down.
    const int press = FnMouseStatus == 2 ? 1 : 0;
    if (FCaptionAlign == taCustom) {
        p.drawText(QPoint(offX + press, offY + press + fm.ascent()), FstrCaption);
        return;
    }
    // Left and right alignment keep a 1-pixel margin; centring splits the free width evenly.
    int x = FCaptionAlign == taLeft ? 1 : FCaptionAlign == taRight ? width() - tw - 1 : (width() - tw) / 2;
    int y = (height() - th) / 2;
    x += press;
    y += press;
    // A centred caption wider than the button is word-wrapped inside it rather than running past
    // both sides.
    if (tw > width() && FCaptionAlign == taCenter) {
        p.drawText(QRect(press, 1 + press, width() - press, height() - 1 - press),
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, FstrCaption);
    } else {
        // The caption offsets shift the aligned position; fm.ascent() turns the top edge into the
        // baseline that drawText expects.
        p.drawText(QPoint(FnCaptionLeft + x, FnCaptionTop + y + fm.ascent()), FstrCaption);
    }
}

void TRdImageButton::enterEvent(QEnterEvent*) {
    if (!FbEnable) {
        // A disabled button shows the arrow and leaves its state and callbacks untouched.
        setCursor(Qt::ArrowCursor);
        return;
    }
    UpdateCursor();
    FbClick = false;
    SetMouseStatus(1);
    if (OnMouseEnter) OnMouseEnter();
}

void TRdImageButton::leaveEvent(QEvent*) {
    if (!FbEnable) return;
    SetMouseStatus(0);
    if (OnMouseLeave) OnMouseLeave();
}

void TRdImageButton::mousePressEvent(QMouseEvent* e) {
    if (!FbEnable) return;
    // Only a left press can become a click; other buttons still show the pressed state and reach
    // OnMouseDown.
    FPressed = e->button() == Qt::LeftButton;
    SetMouseStatus(2);
    if (OnMouseDown) OnMouseDown(e->button(), e->position().toPoint());
}

void TRdImageButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!FbEnable) return;
    // The release must be inside the button, so dragging off before letting go cancels the click.
    const bool click = FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    FPressed = false;
    if (click) Click();
    FbClick = false;
    if (OnMouseUp) OnMouseUp(e->button(), e->position().toPoint());
}

void TRdImageButton::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!FbEnable) return;
    // The second press of a double click is a press as well; the double click follows it, and the release
    // after it is no second click.
    mousePressEvent(e);
    FPressed = false;
    if (OnDblClick) OnDblClick();
}

void TRdImageButton::mouseMoveEvent(QMouseEvent* e) {
    if (FbEnable && OnMouseMove) OnMouseMove(e->position().toPoint());
}

void TRdImageButton::Click() {
    // FbClick is raised for the duration of OnClick and cleared by mouseReleaseEvent afterwards.
    FbClick = true;
    if (OnClick) OnClick();
}
