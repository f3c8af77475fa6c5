#include "ui/Form.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWindow>

namespace platform::ui {

namespace {

// Follows the pointer until the button is released, for platforms without a system move.
class PointerDrag : public QObject {
public:
    PointerDrag(QWidget* window, QPoint pressAt)
        : m_window(window), m_startCursor(pressAt), m_startWindow(window->pos()) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Each mouse event reaches the window first and is then passed on to a widget; taking it at the
        // window counts every movement once.
        if (!watched->isWindowType()) return false;
        switch (e->type()) {
        case QEvent::MouseMove:
            if (m_window) m_window->move(m_startWindow + (static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - m_startCursor));
            return true;
        case QEvent::MouseButtonRelease:
            finish();
            return true;
        default:
            return false;
        }
    }

private:
    void finish() {
        qApp->removeEventFilter(this);
        deleteLater();
    }
    QPointer<QWidget> m_window;
    QPoint m_startCursor;
    QPoint m_startWindow;
};

} // namespace

void beginWindowDrag(QWidget* window) { beginWindowDrag(window, QCursor::pos()); }

void beginWindowDrag(QWidget* window, QPoint pressAt) {
    if (!window) return;
    window = window->window();
    if (QGuiApplication::mouseButtons() == Qt::NoButton) return;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove()) return;
    new PointerDrag(window, pressAt);
}

void setRoundedMask(QWidget* widget, int diameter) {
    if (!widget || widget->width() <= 0 || widget->height() <= 0) return;
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    QPainter p(&mask);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    const qreal r = diameter / 2.0;
    p.drawRoundedRect(QRectF(0, 0, widget->width(), widget->height()), r, r);
    p.end();
    widget->setMask(mask);
}

} // namespace platform::ui
