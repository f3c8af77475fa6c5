/*
 * Paints a button from up to four pictures, picked by enabled, pressed and hover state, and draws
 * its caption centred over them. SetPictures stores the pictures and repaints. enterEvent and
 * leaveEvent keep the hover flag that paintEvent reads, so the hovered picture follows the mouse.
 */
#include "ImageButton.h"

#include <QPainter>

namespace kestrum {

TImageButton::TImageButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void TImageButton::SetPictures(const QPixmap& normal, const QPixmap& on, const QPixmap& down, const QPixmap& disable) {
    m_normal = normal;
    m_on = on;
    m_down = down;
    m_disable = disable;
    update();
}

void TImageButton::CopyPicturesFrom(const TImageButton& other) {
    SetPictures(other.m_normal, other.m_on, other.m_down, other.m_disable);
}

void TImageButton::FitToPicture() {
    if (!m_normal.isNull()) resize(m_normal.size());
}

// With no normal picture the hint is a fixed 103 by 33 pixels; otherwise it is the normal
// picture's own size.
QSize TImageButton::sizeHint() const { return m_normal.isNull() ? QSize(103, 33) : m_normal.size(); }

void TImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap* pic = &m_normal;
    // Disabled wins over pressed, and pressed wins over hover. Each state falls back to the normal
    // picture when its own is null, so a button given only a normal picture still paints in every
    // state.
    if (!isEnabled() && !m_disable.isNull())
        pic = &m_disable;
    else if (isDown() && !m_down.isNull())
        pic = &m_down;
    else if (m_hover && !m_on.isNull())
        pic = &m_on;
    if (!pic->isNull()) {
        p.drawPixmap(rect(), *pic);
    } else {
        // Without pictures the button still shows where it is.
        p.setPen(QColor(0xD3, 0xD6, 0xDF));
        p.setBrush(m_hover ? QColor(0xF1, 0xF4, 0xFD) : Qt::white);
        p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 4, 4);
    }
    if (!text().isEmpty()) {
        p.setPen(m_captionColor);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

void TImageButton::enterEvent(QEnterEvent* e) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TImageButton::leaveEvent(QEvent* e) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

}  // namespace kestrum
