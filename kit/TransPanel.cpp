/*
 * Implements a panel that paints, into an off-screen ARGB buffer on each paint, a picture (at its
 * place, stretched or tiled) or, when it has no picture and is not transparent, a fill colour,
 * with a caption on top. Setters store a value and schedule a repaint; a picture also resizes the
 * panel when auto size is on. Resize and mouse events go to optional callbacks. Presses, double
 * clicks and moves with no callback to take them are ignored, so the parent receives them.
 */
#include "TransPanel.h"

#include <QMouseEvent>
#include <QPainter>

TCustomTransPanel::TCustomTransPanel(QWidget* owner) : QWidget(owner) {
    setObjectName(QStringLiteral("ImagePanel"));
    // The fill colour starts as the palette's window colour.
    m_Color = palette().color(QPalette::Window);
    // Erasing is off by default; the panel paints its own area.
    setAutoFillBackground(false);
    update();
}

void TCustomTransPanel::SetEraseBackground(bool on) {
    m_EraseBackground = on;
    // Letting Qt fill the background first is what erasing means here; without it nothing flashes.
    setAutoFillBackground(on);
}

// PictureChanged resizes the panel to the picture when auto size is on.
void TCustomTransPanel::SetPictureValue(const QImage& pic) {
    m_Picture = pic;
    PictureChanged();
    ClearBackground();
    update();
}

void TCustomTransPanel::SetDrawStyleValue(TDrawStyle s) {
    m_DrawStyle = s;
    ClearBackground();
    update();
}

// Turning auto size off keeps the current size.
void TCustomTransPanel::SetAutoSizeValue(bool on) {
    m_AutoSize = on;
    if (!m_Picture.isNull()) SizeToPicture();
}

void TCustomTransPanel::SetTransparentValue(bool on) {
    m_Transparent = on;
    update();
}

// An unchanged caption schedules no repaint.
void TCustomTransPanel::SetCaptionValue(const QString& caption) {
    if (caption == m_Caption) return;
    m_Caption = caption;
    CaptionRectChanged(m_LastDrawCaptionRect);
    update();
}

void TCustomTransPanel::SetAlignmentValue(Qt::Alignment a) {
    m_Alignment = a;
    update();
}

// The palette is kept in step, so the background filled when erasing is on uses the same colour.
void TCustomTransPanel::SetColorValue(const QColor& c) {
    m_Color = c;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c);
    setPalette(pal);
    update();
}

void TCustomTransPanel::ClearBackground() {
    // Only a panel inside a foreign window would need its area cleared here; every parent of a kit panel
    // is a widget of this program, which repaints itself.
}

void TCustomTransPanel::PictureChanged() {
    if (!m_Picture.isNull()) SizeToPicture();
    ClearBackground();
    update();
}

void TCustomTransPanel::SizeToPicture() {
    if (!m_AutoSize || m_Picture.isNull()) return;
    resize(m_Picture.width(), m_Picture.height());
}

// Positions run until the area size plus one tile, so the last column and row reach the far edge.
// E.g. a 30x30 tile on a 70x40 area gives x 0, 30, 60, 90 and y 0, 30, 60: twelve positions.
QList<QPoint> TCustomTransPanel::TilePositions(const QSize& tile, const QSize& area) {
    QList<QPoint> out;
    if (tile.width() <= 0 || tile.height() <= 0) return out;
    for (int x = 0; x < area.width() + tile.width(); x += tile.width())
        for (int y = 0; y < area.height() + tile.height(); y += tile.height()) out << QPoint(x, y);
    return out;
}

void TCustomTransPanel::TilePicture(QPainter& p, const QRect& r) {
    for (const QPoint& pt : TilePositions(m_Picture.size(), r.size())) p.drawImage(pt, m_Picture);
}

void TCustomTransPanel::paintEvent(QPaintEvent*) {
    // A panel of zero size would need a null buffer, so nothing is painted.
    if (width() <= 0 || height() <= 0) return;
    // The parent already shows beneath a widget that does not fill itself, so a transparent panel starts
    // from a clear bitmap and lets that show through.
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    buffer.fill(Qt::transparent);
    const QRect client = rect();
    {
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // A picture takes precedence over the colour; sNormal and any other style draw it at the
        // top left at its own size.
        if (!m_Picture.isNull()) {
            switch (m_DrawStyle) {
            case sStretch: p.drawImage(client, m_Picture); break;
            case sTile: TilePicture(p, client); break;
            case sNormal: default: p.drawImage(QPoint(0, 0), m_Picture); break;
            }
        } else if (!m_Transparent) {
            p.fillRect(client, m_Color);
        }
        // A caption of only spaces draws nothing and leaves m_LastDrawCaptionRect as it was.
        if (!m_Caption.trimmed().isEmpty()) {
            p.setFont(font());
            p.setPen(m_FontColor);
            // Either position at -1 means automatic placement: centred vertically, and
            // horizontally per m_Alignment, or centred when no horizontal flag is set. Otherwise
            // the position is the text's top left, and the ascent is added for the baseline.
            if (m_CaptionPosX == -1 || m_CaptionPosY == -1) {
                Qt::Alignment h = m_Alignment & Qt::AlignHorizontal_Mask;
                if (!h) h = Qt::AlignHCenter;
                p.drawText(client, int(h | Qt::AlignVCenter | Qt::TextSingleLine), m_Caption);
                m_LastDrawCaptionRect = client;
            } else {
                const QFontMetrics fm(font());
                p.drawText(QPoint(m_CaptionPosX, m_CaptionPosY + fm.ascent()), m_Caption);
                m_LastDrawCaptionRect = QRect(m_CaptionPosX, m_CaptionPosY, fm.horizontalAdvance(m_Caption), fm.height());
            }
        }
    }
    QPainter out(this);
    out.drawImage(0, 0, buffer);
}

// OnResize runs before the repaint is scheduled.
void TCustomTransPanel::resizeEvent(QResizeEvent*) {
    if (OnResize) OnResize();
    update();
}

void TCustomTransPanel::enterEvent(QEnterEvent*) {
    if (OnMouseEnter) OnMouseEnter();
}

void TCustomTransPanel::leaveEvent(QEvent*) {
    if (OnMouseLeave) OnMouseLeave();
}

void TCustomTransPanel::mousePressEvent(QMouseEvent* e) {
    // Only a left press can lead to a click.
    m_Pressed = e->button() == Qt::LeftButton;
    if (OnMouseDown) OnMouseDown(e->button(), e->position().toPoint());
    // A panel that does nothing with the press lets it reach its window (which drags itself on it).
    if (!OnMouseDown && !OnClick && !OnMouseUp) e->ignore();
}

void TCustomTransPanel::mouseReleaseEvent(QMouseEvent* e) {
    // A click needs a left press and a left release inside the panel; m_Pressed is cleared on
    // every release.
    const bool click = m_Pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_Pressed = false;
    if (click && OnClick) OnClick();
    if (OnMouseUp) OnMouseUp(e->button(), e->position().toPoint());
}

// Without a callback, the double click goes on to the parent.
void TCustomTransPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    if (OnDblClick) OnDblClick();
    else e->ignore();
}

// Without a callback, the move goes on to the parent, as presses do.
void TCustomTransPanel::mouseMoveEvent(QMouseEvent* e) {
    if (OnMouseMove) OnMouseMove(e->position().toPoint());
    else e->ignore();
}
