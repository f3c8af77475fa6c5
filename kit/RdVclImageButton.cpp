/*
 * Implements a picture button built on a label: each setter stores a picture, font, caption or
 * position and calls ReDrawAll. ReDrawAll asks Compose for the picture of the requested state
 * (normal, over, pressed, or the disabled set), with the small icon and caption painted on it.
 * While the button is enabled and fading is active, ReDrawAll cross-fades from the picture now
 * shown to the new one, either in a loop on the window thread or through the animation thread once
 * AnimationThreadStart has created it. Mouse enter, leave, press and release pick the state and
 * small icon, redraw, then call the matching callback.
 */
#include "RdVclImageButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "RdAnimationThread.h"

namespace {

// How long a state change waits for a fade running on the thread to stop before showing its picture
// without a fade: a stuck thread must not freeze the window.
constexpr std::chrono::milliseconds kStopWait(300);

// The default caption font for both the enabled and the disabled caption until SetFont or
// SetFontDisable replaces it; its size is set in pixels rather than points.
QFont captionFont() {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

// Widens a picture to `width`: the left quarter stays, the columns up to the last quarter repeat the
// column at the quarter, the last quarter lands at the right end.
QImage widen(const QImage& src, int width) {
    // A null picture or a width of zero or less comes back unchanged. q is at least 1, so a
    // picture narrower than 4 columns still has a column to repeat. E.g. a 40-wide source widened
    // to 100 gives q = 10: columns 0..9 copied, 10..89 each a copy of column 10, and 90..99 from
    // source columns 30..39.
    if (src.isNull() || width <= 0) return src;
    const int q = std::max(1, src.width() / 4);
    QImage out(width, src.height(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Source mode copies the pixels with their alpha instead of blending them over the transparent
    // fill.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), src, QRect(0, 0, q, src.height()));
    for (int x = q; x < width - q; ++x) p.drawImage(QPoint(x, 0), src, QRect(q, 0, 1, src.height()));
    // When width is below 2*q the loop draws nothing and this right quarter overlaps the left one,
    // drawn last.
    p.drawImage(QPoint(width - q, 0), src, QRect(src.width() - q, 0, q, src.height()));
    return out;
}

} // namespace

// A new button is enabled, so it starts with the pointing-hand cursor.
TRdVclImageButton::TRdVclImageButton(QWidget* owner) : QLabel(owner) {
    setObjectName(QStringLiteral("RdVclImageButton"));
    setCursor(Qt::PointingHandCursor);
    m_CaptionFont = captionFont();
    m_CaptionDisableFont = captionFont();
}

TRdVclImageButton::~TRdVclImageButton() {
    // The thread is stopped and joined before the pictures it was handed go away.
    if (AThread) AThread->Shutdown();
}

// The Source copy stays unwidened, so StretchPictures always widens from the original rather than
// from a picture already widened. A non-null picture first sizes the button to itself.
void TRdVclImageButton::SetPicNormal(const QImage& pic) {
    m_PicNormalSource = pic;
    m_PicNormal = pic;
    m_autoSize = false;
    if (!pic.isNull()) resize(pic.size());
    if (m_bNeedStretch) StretchPictures();
    ReDrawAll(0, nullptr, false, false);
}

// Unlike SetPicNormal this neither resizes nor stretches; with stretching on, the disabled picture
// is widened only at the next StretchPictures.
void TRdVclImageButton::SetPicDisabled(const QImage& pic) {
    m_PicDisabledSource = m_PicDisabled = pic;
    ReDrawAll(0, nullptr, false, false);
}

// Small icons are drawn over the state picture by Compose; the normal small icon is used whenever
// ReDrawAll gets no small icon.
void TRdVclImageButton::SetPicSmallNormal(const QImage& pic) { m_PicSmallNormal = pic; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetPicSmallMouseOn(const QImage& pic) { m_PicSmallMouseOn = pic; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetPicSmallMouseDown(const QImage& pic) { m_PicSmallMouseDown = pic; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetPicSmallDisabled(const QImage& pic) { m_PicSmallDisabled = pic; ReDrawAll(0, nullptr, false, false); }

// The cursor follows the state. When disabled without a disabled picture, Compose returns null and
// the current picture stays on screen.
void TRdVclImageButton::SetEnabled(bool on) {
    m_bEnable = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    ReDrawAll(0, nullptr, false, false);
}

void TRdVclImageButton::SetCaption(const QString& c) { m_sCaption = c; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetFont(const QFont& f) { m_CaptionFont = f; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetFontDisable(const QFont& f) { m_CaptionDisableFont = f; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetFontColor(const QColor& c) { m_CaptionColor = c; ReDrawAll(0, nullptr, false, false); }
// Sets the enabled and the disabled caption offsets together.
void TRdVclImageButton::SetCaptionLeft(int v) { m_nCaptionLeft = m_nCaptionDisableLeft = v; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetCaptionTop(int v) { m_nCaptionTop = m_nCaptionDisableTop = v; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetPicSmallPosLeft(int v) { m_nPicSmallLeft = v; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetPicSmallPosTop(int v) { m_nPicSmallTop = v; ReDrawAll(0, nullptr, false, false); }
void TRdVclImageButton::SetCaptionAlign(TTextAlign a) { m_CaptionAlign = a; ReDrawAll(0, nullptr, false, false); }

// Turning stretching off leaves already widened pictures in place until they are set again.
void TRdVclImageButton::SetNeedStretch(bool on) {
    m_bNeedStretch = on;
    if (on) StretchPictures();
}

// Each state picture is widened from its untouched Source copy to the current width, so repeated
// resizes do not compound; small icons are never widened.
void TRdVclImageButton::StretchPictures() {
    m_PicNormal = widen(m_PicNormalSource, width());
    m_PicMouseOn = widen(m_PicMouseOnSource, width());
    m_PicMouseDown = widen(m_PicMouseDownSource, width());
    m_PicDisabled = widen(m_PicDisabledSource, width());
    ReDrawAll(0, nullptr, false, false);
}

// Keeps the widened pictures matching the new width.
void TRdVclImageButton::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    if (m_bNeedStretch) StretchPictures();
}

void TRdVclImageButton::moveEvent(QMoveEvent* e) { QLabel::moveEvent(e); }

// Enabled: style 1 or 2 uses the over or pressed picture when one is set and falls back to normal
// otherwise, and any other style gives normal. Disabled: picture, small icon, font, colour and
// offsets switch to the disabled set, style and smallTo are ignored, and a missing disabled
// picture gives a null image.
QImage TRdVclImageButton::Compose(int style, const QImage* smallTo, bool mouseDown) const {
    const QImage* pic = &m_PicNormal;
    const QImage* small = smallTo ? smallTo : &m_PicSmallNormal;
    QFont font = m_CaptionFont;
    QColor colour = m_CaptionColor;
    int capLeft = m_nCaptionLeft, capTop = m_nCaptionTop;
    if (m_bEnable) {
        if (style == 1 && !m_PicMouseOn.isNull()) pic = &m_PicMouseOn;
        if (style == 2 && !m_PicMouseDown.isNull()) pic = &m_PicMouseDown;
    } else {
        if (m_PicDisabled.isNull()) return {};
        pic = &m_PicDisabled;
        small = &m_PicSmallDisabled;
        font = m_CaptionDisableFont;
        colour = m_CaptionDisableColor;
        capLeft = m_nCaptionDisableLeft;
        capTop = m_nCaptionDisableTop;
    }
    // Painting happens on a premultiplied ARGB copy, so the stored picture stays as it was.
    QImage out = pic->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // The pressed look moves the icon and the caption one pixel right and down.
    const int shift = mouseDown ? 1 : 0;
    if (!small->isNull()) p.drawImage(QPoint(m_nPicSmallLeft + shift, m_nPicSmallTop + shift), *small);
    if (!m_sCaption.isEmpty()) {
        p.setFont(font);
        p.setPen(colour);
        const QFontMetrics fm(font);
        int x = capLeft + shift, y = capTop + shift;
        // With an alignment other than taCustom, the offsets are added to a computed position:
        // centred vertically, and horizontally 1 pixel from the left, 1 from the right, or
        // centred. E.g. on a 100-wide picture, 40-pixel text centred gives xx = 30, and with
        // capLeft 40 it starts at 70.
        if (m_CaptionAlign != taCustom) {
            const int tw = fm.horizontalAdvance(m_sCaption);
            const int yy = (out.height() - fm.height()) / 2;
            const int xx = m_CaptionAlign == taLeft ? 1 : m_CaptionAlign == taRight ? out.width() - 1 - tw : (out.width() - tw) / 2;
            x = xx + capLeft + shift;
            y = yy + capTop + shift;
        }
        // drawText takes the baseline, so the ascent is added to the top.
        p.drawText(QPoint(x, y + fm.ascent()), m_sCaption);
    }
    return out;
}

// m_shown keeps the last image given to the label, so the next fade can start from it.
void TRdVclImageButton::ShowImage(const QImage& img) {
    m_shown = img;
    setPixmap(QPixmap::fromImage(img));
}

void TRdVclImageButton::ReDrawAll(int nPngStyle, const QImage* pngSmallTo, bool bMouseDown, bool bSpeedAdd) {
    // m_bRedrawDisabled freezes the display. A missing normal picture clears it, because every
    // composition starts from the normal picture.
    if (m_bRedrawDisabled || m_PicNormal.isNull()) {
        if (!m_bRedrawDisabled && m_PicNormal.isNull()) ShowImage(QImage());
        return;
    }
    const QImage composed = Compose(nPngStyle, pngSmallTo, bMouseDown);
    if (composed.isNull()) return; // disabled without a disabled picture
    if (!m_bEnable) {
        // A fade still running towards an enabled look would otherwise paint over the disabled one.
        if (AThread) AThread->StopAndWaitIdle(kStopWait);
        ShowImage(composed);
        m_png = composed;
        return;
    }
    // The fade starts from what is shown, unless nothing is shown yet or its size differs (e.g.
    // after stretching). In that case it starts from the target itself.
    const QImage previous = m_shown.isNull() || m_shown.size() != composed.size() ? composed : m_shown;
    m_png = previous;
    // m_bAnimationActive is set only in enterEvent, so changes before the first mouse entry are
    // shown without a fade.
    if (!m_bAnimationActive) {
        ShowImage(composed);
        return;
    }
    if (AThread) {
        // If the thread does not go idle within kStopWait, the target is shown at once instead of
        // starting a fade.
        if (AThread->StopAndWaitIdle(kStopWait))
            AThread->StartFade(previous, composed, m_nAnimationStart, m_nAnimationEnd, m_nAnimationParam);
        else
            ShowImage(composed);
        return;
    }
    // Without the thread the fade runs here, blocking. With the defaults (start 0, end 64, param
    // 4), steps 0..64 give alpha 0, 4, ... 252, then 256 capped to 255. bSpeedAdd halves the steps
    // to 0..32 and doubles each increment, so step 32 gives 2*32*4 = 256, capped to 255.
    const int last = bSpeedAdd ? m_nAnimationEnd / 2 : m_nAnimationEnd;
    for (int step = m_nAnimationStart; step <= last; ++step) {
        const int a = std::min(255, (bSpeedAdd ? 2 : 1) * step * m_nAnimationParam);
        ShowImage(BlendImages(previous, composed, a));
        // repaint paints each frame at once; the loop holds the window thread, so queued updates
        // would show only the last frame.
        repaint();
    }
    // Ends on the exact target, since with other settings the last step may stop short of 255.
    ShowImage(composed);
}

// Creates the thread once; later calls do nothing. The QPointer drops any frame that arrives after
// the button is gone.
void TRdVclImageButton::AnimationThreadStart() {
    if (AThread) return;
    QPointer<TRdVclImageButton> self(this);
    AThread = std::make_unique<TRdAnimationThread>([self](const QImage& frame) {
        if (self) self->ShowImage(frame);
    });
    AThread->Start();
    m_bThreadCreated = true;
}

// A disabled button shows the arrow and keeps its picture. Entering turns fades on (when enabled)
// before the redraw, so the first hover already fades, and it clears any m_bClick left over.
void TRdVclImageButton::enterEvent(QEnterEvent*) {
    if (!m_bEnable) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    setCursor(Qt::PointingHandCursor);
    if (m_bEnableAnimation) m_bAnimationActive = true;
    m_bClick = false;
    ReDrawAll(1, &m_PicSmallMouseOn, false, false);
    if (OnMouseEnter) OnMouseEnter();
}

void TRdVclImageButton::leaveEvent(QEvent*) {
    if (!m_bEnable) return;
    ReDrawAll(0, nullptr, false, false);
    if (OnMouseLeave) OnMouseLeave();
}

// Any mouse button, not only the left one, shows the pressed look.
void TRdVclImageButton::mousePressEvent(QMouseEvent* e) {
    if (!m_bEnable) return;
    ReDrawAll(2, &m_PicSmallMouseDown, true, false);
    if (OnMouseDown) OnMouseDown(e->button());
}

// A click is a left release inside the button. It first redraws the normal look with the faster
// fade and calls OnClick; the m_bClick branch then redraws normal again, which picks up anything
// OnClick changed. Any other release, including one outside the button, shows the over look.
void TRdVclImageButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_bEnable) return;
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        m_bClick = true;
        ReDrawAll(0, nullptr, false, true);
        if (OnClick) OnClick();
    }
    if (m_bClick) {
        ReDrawAll(0, nullptr, false, false);
        m_bClick = false;
    } else {
        ReDrawAll(1, &m_PicSmallMouseOn, false, false);
    }
    if (OnMouseUp) OnMouseUp(e->button());
}
