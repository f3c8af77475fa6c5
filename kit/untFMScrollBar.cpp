/*
 * Draws custom scroll bars as overlays that lie exactly over a scroll area's own bars.
 * TFMScrollBar makes one vertical and one horizontal TDBScrollBar in the control's parent. When
 * the control or its bars show, hide, resize, move, change enabled state, get wheel or z-order
 * events, or change value or range, it queues AfterProc, which calls SetPosition on both. Each
 * TDBScrollBar reads the real bar's thumb from its style and paints track, arrows and thumb.
 * Arrows come from one strip image shared by the whole process, loaded by LoadScrollBarStrip.
 * Left-button mouse events go on to the real bar, so the scrolling is the bar's own.
 */
#include "untFMScrollBar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>

#include "ui/Application.h"

namespace {
// A function-local static, so every overlay shares one image, built on first use.
QImage& strip() {
    static QImage img;
    return img;
}
} // namespace

bool LoadScrollBarStrip(const QString& file) {
    strip() = platform::ui::loadImage(file);
    return !strip().isNull();
}
void FreeScrollBarStrip() { strip() = QImage(); }
const QImage& ScrollBarStrip() { return strip(); }

// FCW, the style's scroll bar width, is the arrow length ZoneAt measures with. The overlay starts
// hidden until SetPosition places it. Opaque painting holds because paintEvent fills every pixel.
TDBScrollBar::TDBScrollBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DBScrollBar"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    FCW = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    hide();
}

QScrollBar* TDBScrollBar::Bar() const {
    if (!FControl) return nullptr;
    return FsbType == 1 ? FControl->verticalScrollBar() : FControl->horizontalScrollBar();
}

void TDBScrollBar::Attach(QAbstractScrollArea* control, int type) {
    // Drops the previous control's destroyed connection, so deleting an old control no longer
    // hides this overlay.
    if (FControl) disconnect(FControl, &QObject::destroyed, this, nullptr);
    FControl = control;
    FsbType = type;
    FsbDir = type == 1 ? 1 : 0;
    // The overlay becomes a sibling of the control, so it can lie over the control's bar.
    setParent(control->parentWidget());
    connect(control, &QObject::destroyed, this, [this] { HideScrollbar(); });
    SetPosition();
}

void TDBScrollBar::SetPosition() {
    QScrollBar* bar = Bar();
    // Hidden whenever the bar, control or parent is missing or either one is hidden; the list
    // hides its bar when the content fits.
    if (!bar || !FControl || !FControl->isVisible() || !bar->isVisible() || !parentWidget()) {
        HideScrollbar();
        return;
    }
    // FsbRect is in the control's coordinates; the geometry below is in the parent's.
    const QPoint inControl = bar->mapTo(FControl, QPoint(0, 0));
    FsbRect = QRect(inControl, bar->size());
    FLen = FsbType == 1 ? bar->height() : bar->width();
    FsbVisible = true;
    setGeometry(QRect(bar->mapTo(parentWidget(), QPoint(0, 0)), bar->size()));
    setEnabled(FControl->isEnabled());
    show();
    StackAboveControl();
    ReadThumb();
    update();
}

void TDBScrollBar::StackAboveControl() {
    // Directly above the control, not above everything: a dimming layer over the window stays on top.
    const QObjectList& siblings = parentWidget()->children();
    // Order in the child list is stacking order. The overlay goes under the first later sibling
    // that is not an overlay, or is raised if none exists. If the control is not found, at is -1
    // and the loop does not run. For children list, overlay, overlay, layer, it goes under the
    // layer.
    const qsizetype at = siblings.indexOf(FControl);
    for (qsizetype i = at + 1; at >= 0 && i < siblings.size(); ++i) {
        auto* w = qobject_cast<QWidget*>(siblings[i]);
        if (w && w != this && !dynamic_cast<TDBScrollBar*>(w)) {
            stackUnder(w);
            return;
        }
    }
    raise();
}

void TDBScrollBar::HideScrollbar() {
    hide();
    FsbVisible = false;
}

void TDBScrollBar::ButtonUp() {
    FLButtonDown = false;
    if (QWidget::mouseGrabber() == this) releaseMouse();
    update();
}

void TDBScrollBar::ReadThumb() {
    QScrollBar* bar = Bar();
    if (!bar) return;
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    const QRect slider = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    // Positions along the bar's axis; the end is exclusive, one past the slider's last pixel.
    FthumbTop = FsbDir == 1 ? slider.top() : slider.left();
    Fthumbbottom = FsbDir == 1 ? slider.bottom() + 1 : slider.right() + 1;
}

// Zones along the bar: 0 near arrow, 2 track before the thumb, 5 thumb, 3 track after it, 1 far
// arrow. With FCW 16, FLen 200 and a thumb from 16 to 60: p 10 gives 0, 40 gives 5, 100 gives 3,
// 190 gives 1.
int TDBScrollBar::ZoneAt(int p) const {
    if (p < FCW) return 0;
    if (p < FthumbTop) return 2;
    if (p < Fthumbbottom) return 5;
    if (p < FLen - FCW) return 3;
    return 1;
}

void TDBScrollBar::paintEvent(QPaintEvent*) {
    QPainter out(this);
    QScrollBar* bar = Bar();
    if (!bar || width() <= 0 || height() <= 0) return;
    ReadThumb();
    const int w = width(), h = height();
    // Two pixels larger than the widget; only the top-left w × h is copied out.
    QImage img(w + 2, h + 2, QImage::Format_ARGB32_Premultiplied);
    img.fill(fmscroll::kBackground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(fmscroll::kBackground);
    int arrow = FCW;
    const int along = FsbDir == 1 ? h : w;
    // A bar shorter than two arrows splits its length between them: 20 pixels along with FCW 16
    // gives arrows of 10.
    if (along < 2 * arrow) arrow = along / 2;
    if (FsbDir == 1)
        p.drawRoundedRect(QRect(QPoint(6, 16), QPoint(13, h - arrow)), 4, 4);
    else
        p.drawRoundedRect(QRect(QPoint(arrow + 6, 6), QPoint(w - arrow - 4, h - 4)), 4, 4);

    const QImage& cells = ScrollBarStrip();
    if (!cells.isNull()) {
        // States are 0 normal, 1 hovered, 2 pressed. A cell sits at state × 64 + direction × 16,
        // so a hovered down arrow (state 1, direction 1) is at x 80. Directions 0 and 1 are
        // vertical; 2 and 3 are horizontal.
        auto state = [&](int zone) { return FScrollPos == zone ? (FLButtonDown ? 2 : 1) : 0; };
        auto cell = [&](int st, int dir) { return QRect(st * 64 + dir * 16, 0, 16, 16); };
        if (FsbDir == 1) {
            p.drawImage(QPoint(2, 0), cells, cell(state(0), 0));
            p.drawImage(QPoint(2, h - 16), cells, cell(state(1), 1));
        } else {
            p.drawImage(QPoint(4, 2), cells, cell(state(0), 2));
            p.drawImage(QPoint(w - 16, 2), cells, cell(state(1), 3));
        }
    }
    // No thumb is drawn when it spans the whole track, the bar has no range, or the overlay is
    // disabled.
    const bool spansTrack = FthumbTop <= arrow && Fthumbbottom >= along - arrow;
    if (isEnabled() && bar->maximum() > bar->minimum() && !spansTrack) {
        const int st = FScrollPos == 5 ? (FLButtonDown ? 2 : 1) : 0;
        p.setBrush(fmscroll::kThumb[st]);
        if (FsbDir == 1) {
            p.drawRoundedRect(QRect(QPoint(6, FthumbTop), QPoint(w - 4, Fthumbbottom)), 4, 4);
        } else if (Fthumbbottom - FthumbTop > 8) {
            p.drawRoundedRect(QRect(QPoint(FthumbTop + 4, 6), QPoint(Fthumbbottom - 4, h - 4)), 4, 4);
        } else {
            p.drawRoundedRect(QRect(QPoint(FthumbTop + 2, 6), QPoint(Fthumbbottom - 2, h - 4)), 2, 4);
        }
    }
    p.end();
    out.drawImage(rect(), img, QRect(0, 0, w, h));
}

void TDBScrollBar::Forward(QMouseEvent* e) {
    QScrollBar* bar = Bar();
    if (!bar) return;
    // The overlay lies exactly over the bar, so its own coordinates are the bar's.
    QMouseEvent copy(e->type(), e->position(), e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                     e->modifiers());
    QApplication::sendEvent(bar, &copy);
    // The real bar may have moved, so the thumb is read again before repainting.
    ReadThumb();
    update();
}

void TDBScrollBar::mouseMoveEvent(QMouseEvent* e) {
    const int p = FsbDir == 1 ? int(e->position().y()) : int(e->position().x());
    // While the button is down, the zone stays the pressed one, so dragging the thumb off it keeps
    // the thumb drawn as pressed.
    const int zone = FLButtonDown ? FScrollPos : ZoneAt(p);
    if (FLButtonDown) Forward(e);
    if (zone != FScrollPos) {
        FScrollPos = zone;
        update();
    }
}

void TDBScrollBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    ReadThumb();
    FScrollPos = ZoneAt(FsbDir == 1 ? int(e->position().y()) : int(e->position().x()));
    FLButtonDown = true;
    update();
    Forward(e);
}

// Handled as a press, so a quick second press still reaches the bar.
void TDBScrollBar::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TDBScrollBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    Forward(e);
    ButtonUp();
}

void TDBScrollBar::leaveEvent(QEvent*) {
    // Leaving during a drag keeps the pressed highlight until release.
    if (FLButtonDown) return;
    FScrollPos = -1;
    update();
}

TFMScrollBar::TFMScrollBar(QObject* owner) : QObject(owner) {}

TFMScrollBar::~TFMScrollBar() {
    Detach();
    delete Fvb;
    delete Fhb;
}

void TFMScrollBar::Detach() {
    if (!FControl) return;
    FControl->removeEventFilter(this);
    FControl->verticalScrollBar()->removeEventFilter(this);
    FControl->horizontalScrollBar()->removeEventFilter(this);
}

void TFMScrollBar::InitScrollbar(QAbstractScrollArea* control) {
    Detach();
    delete Fvb;
    delete Fhb;
    FControl = control;
    if (!control) return;
    Fvb = new TDBScrollBar(control->parentWidget());
    Fvb->Attach(control, 1);
    Fhb = new TDBScrollBar(control->parentWidget());
    Fhb->Attach(control, 0);
    if (!control->isVisible()) Fvb->HideScrollbar();
    control->installEventFilter(this);
    for (QScrollBar* bar : {control->verticalScrollBar(), control->horizontalScrollBar()}) {
        bar->installEventFilter(this);
        connect(bar, &QAbstractSlider::valueChanged, this, [this] { AfterProc(); });
        connect(bar, &QAbstractSlider::rangeChanged, this, [this] { AfterProc(); });
    }
}

// Never consumes an event. m_pending folds a burst of events into one queued AfterProc that runs
// after the control has handled them.
bool TFMScrollBar::eventFilter(QObject*, QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::EnabledChange:
    case QEvent::Wheel:
    case QEvent::ZOrderChange:
        // Placed once the control has finished handling the change, as after its own window procedure.
        if (!m_pending) {
            m_pending = true;
            QMetaObject::invokeMethod(this, [this] { AfterProc(); }, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return false;
}

void TFMScrollBar::AfterProc() {
    // Cleared first, so changes made while repositioning can queue a further pass.
    m_pending = false;
    if (!FControl) return;
    for (TDBScrollBar* bar : {Fvb.data(), Fhb.data()})
        if (bar) bar->SetPosition();
}
