#pragma once
// The push button of every skinned window: draws one of four state pictures (normal, mouse over, pressed,
// disabled), an optional small icon at its left and a caption in a state font. It keeps its own enabled
// flag, so a disabled button still receives the mouse and simply ignores it.
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>

enum TTextAlign { taCustom = 0, taLeft = 1, taCenter = 2, taRight = 3 };

class TRdImageButton : public QWidget {
public:
    explicit TRdImageButton(QWidget* owner = nullptr);

    const QImage& PicNormal() const { return FPicNormal; }
    void SetPicNormal(const QImage& pic);
    const QImage& PicMouseOn() const { return FPicMouseOn; }
    void SetPicMouseOn(const QImage& pic) { FPicMouseOn = pic; }
    const QImage& PicMouseDown() const { return FPicMouseDown; }
    void SetPicMouseDown(const QImage& pic) { FPicMouseDown = pic; }
    const QImage& PicDisabled() const { return FPicDisabled; }
    void SetPicDisabled(const QImage& pic);
    void SetSmallPicNormal(const QImage& pic);
    void SetSmallPicMouseOn(const QImage& pic) { FSmallPicMouseOn = pic; }
    void SetSmallPicMouseDown(const QImage& pic) { FSmallPicMouseDown = pic; }
    void SetSmallPicDisabled(const QImage& pic);

    bool Enabled() const { return FbEnable; }
    void SetEnabled(bool on);
    QString Caption() const { return FstrCaption; }
    void SetCaption(const QString& caption);
    // Fonts carry a pixel size (the Windows font height without its minus sign).
    QFont Font() const { return FCaptionFont; }
    void SetFont(const QFont& font);
    QFont FontDisable() const { return FCaptionDisableFont; }
    void SetFontDisable(const QFont& font);
    QColor FontColor() const { return FCaptionColor; }
    void SetFontColor(const QColor& c);
    QColor FontDisableColor() const { return FCaptionDisableColor; }
    void SetFontDisableColor(const QColor& c);
    int CaptionLeft() const { return FnCaptionLeft; }
    void SetCaptionLeft(int v);
    int CaptionTop() const { return FnCaptionTop; }
    void SetCaptionTop(int v);
    TTextAlign CaptionAlign() const { return FCaptionAlign; }
    void SetCaptionAlign(TTextAlign a);
    int SmallPicLeft() const { return FnSmallPicLeft; }
    void SetSmallPicLeft(int v);

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool on);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool on);
    bool Proportional() const { return FProportional; }
    void SetProportional(bool on);
    bool Center() const { return FCenter; }
    void SetCenter(bool on);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool on);

    // 0 normal, 1 mouse over, 2 mouse down.
    int MouseStatus() const { return FnMouseStatus; }
    // Where the picture is drawn: always from the top-left corner.
    QRect DestRect() const;

    std::function<void()> OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
    std::function<void(Qt::MouseButton, const QPoint&)> OnMouseDown, OnMouseUp;
    std::function<void(const QPoint&)> OnMouseMove;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

    virtual void Click();

private:
    void SetMouseStatus(int state);
    void PictureChanged();
    void UpdateCursor();
    int CaptionPixelHeight(const QFont& f) const;

    QImage FPicNormal, FPicMouseOn, FPicMouseDown, FPicDisabled;
    QImage FSmallPicNormal, FSmallPicMouseOn, FSmallPicMouseDown, FSmallPicDisabled;
    bool FStretch = false;
    bool FCenter = false;
    bool FTransparent = false;
    bool FDrawing = false;
    bool FProportional = false;
    bool FAutoSize = false;
    bool FbEnable = true;
    int FnMouseStatus = 0;
    QString FstrCaption;
    QFont FCaptionFont;
    QFont FCaptionDisableFont;
    QColor FCaptionColor = Qt::black;
    QColor FCaptionDisableColor = Qt::gray;
    int FnCaptionLeft = 0, FnCaptionTop = 0;
    int FnCaptionDisableLeft = 0, FnCaptionDisableTop = 0;
    int FnSmallPicLeft = 6;
    bool FbClick = false;
    TTextAlign FCaptionAlign = taCenter;
    bool FPressed = false;
};
