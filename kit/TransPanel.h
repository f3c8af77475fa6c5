#pragma once
// A panel that shows one picture (at its size, stretched or tiled), can let its parent's background show
// through, and draws its caption itself, every paint going through an off-screen bitmap of its size.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>

enum TDrawStyle { sNormal = 0, sStretch = 1, sTile = 2 };

class TCustomTransPanel : public QWidget {
public:
    explicit TCustomTransPanel(QWidget* owner = nullptr);

    bool EraseBackground() const { return m_EraseBackground; }
    void SetEraseBackground(bool on);

    // The picture drawn at each tile position for a picture of `tile` size over `area`.
    static QList<QPoint> TilePositions(const QSize& tile, const QSize& area);

    std::function<void()> OnClick, OnDblClick, OnMouseEnter, OnMouseLeave, OnResize;
    std::function<void(Qt::MouseButton, const QPoint&)> OnMouseDown, OnMouseUp;
    std::function<void(const QPoint&)> OnMouseMove;

protected:
    virtual void ClearBackground();
    // Called with where the caption was drawn before it changed; descendants repaint that area.
    virtual void CaptionRectChanged(const QRect& oldRect) {}
    virtual void PictureChanged();
    virtual void SetTransparentValue(bool on);

    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

    void SetPictureValue(const QImage& pic);
    void SetDrawStyleValue(TDrawStyle s);
    void SetAutoSizeValue(bool on);
    void SetCaptionValue(const QString& caption);
    void SetAlignmentValue(Qt::Alignment a);
    void SetColorValue(const QColor& c);

    QImage m_Picture;
    bool m_Transparent = false;
    bool m_AutoSize = false;
    int m_CaptionPosX = -1;
    int m_CaptionPosY = -1;
    TDrawStyle m_DrawStyle = sNormal;
    bool m_EraseBackground = false;
    QRect m_LastDrawCaptionRect;
    QString m_Caption;
    Qt::Alignment m_Alignment = Qt::AlignHCenter;
    QColor m_Color;
    QColor m_FontColor = Qt::black;

private:
    void SizeToPicture();
    void TilePicture(QPainter& p, const QRect& r);
    bool m_Pressed = false;
};

class TImagePanel : public TCustomTransPanel {
public:
    using TCustomTransPanel::TCustomTransPanel;

    const QImage& Picture() const { return m_Picture; }
    void SetPicture(const QImage& pic) { SetPictureValue(pic); }
    bool Transparent() const { return m_Transparent; }
    void SetTransparent(bool on) { SetTransparentValue(on); }
    TDrawStyle DrawStyle() const { return m_DrawStyle; }
    void SetDrawStyle(TDrawStyle s) { SetDrawStyleValue(s); }
    bool AutoSize() const { return m_AutoSize; }
    void SetAutoSize(bool on) { SetAutoSizeValue(on); }
    QString Caption() const { return m_Caption; }
    void SetCaption(const QString& c) { SetCaptionValue(c); }
    Qt::Alignment Alignment() const { return m_Alignment; }
    void SetAlignment(Qt::Alignment a) { SetAlignmentValue(a); }
    QColor Color() const { return m_Color; }
    void SetColor(const QColor& c) { SetColorValue(c); }
    QColor FontColor() const { return m_FontColor; }
    void SetFontColor(const QColor& c) { m_FontColor = c; update(); }
    // Caption placed at a fixed point; -1 in either places it by the alignment.
    void SetCaptionPos(int x, int y) { m_CaptionPosX = x; m_CaptionPosY = y; update(); }
    QRect LastDrawCaptionRect() const { return m_LastDrawCaptionRect; }
};
