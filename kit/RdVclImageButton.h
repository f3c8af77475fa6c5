/*
 * Declares the button's setters and callbacks, and the state shared by Compose, ReDrawAll and the
 * mouse handlers. That state covers four state pictures, each with a Source copy kept for
 * stretching, four small icons, caption settings for the enabled and disabled looks, and the fade
 * settings. Most setters redraw at once; a few only store their value.
 */
#pragma once
// A picture button that composes its state picture, small icon and caption into one picture and
// cross-fades from the previous composition to the new one when the mouse enters, leaves, presses or
// releases; the fade runs on the window thread or, after AnimationThreadStart, on a thread of its own.
#include <QFont>
#include <QImage>
#include <QLabel>
#include <functional>
#include <memory>

#include "RdImageButton.h" // TTextAlign

class TRdAnimationThread;

class TRdVclImageButton : public QLabel {
public:
    explicit TRdVclImageButton(QWidget* owner = nullptr);
    ~TRdVclImageButton() override;

    void SetPicNormal(const QImage& pic);
    // Unlike the other picture setters these do not redraw; the new picture appears at the next
    // state change.
    void SetPicMouseOn(const QImage& pic) { m_PicMouseOnSource = m_PicMouseOn = pic; }
    void SetPicMouseDown(const QImage& pic) { m_PicMouseDownSource = m_PicMouseDown = pic; }
    void SetPicDisabled(const QImage& pic);
    void SetPicSmallNormal(const QImage& pic);
    void SetPicSmallMouseOn(const QImage& pic);
    void SetPicSmallMouseDown(const QImage& pic);
    void SetPicSmallDisabled(const QImage& pic);
    bool Enabled() const { return m_bEnable; }
    void SetEnabled(bool on);
    void SetCaption(const QString& c);
    void SetFont(const QFont& f);
    void SetFontDisable(const QFont& f);
    void SetFontColor(const QColor& c);
    void SetCaptionLeft(int v);
    void SetCaptionTop(int v);
    void SetPicSmallPosLeft(int v);
    void SetPicSmallPosTop(int v);
    // Fade settings take effect at the next ReDrawAll; nothing is redrawn here.
    void SetAnimationStart(int v) { m_nAnimationStart = v; }
    void SetAnimationEnd(int v) { m_nAnimationEnd = v; }
    void SetAnimationParam(int v) { m_nAnimationParam = v; }
    void SetEnableAnimation(bool on) { m_bEnableAnimation = on; }
    void SetCaptionAlign(TTextAlign a);
    void SetNeedStretch(bool on);

    // nPngStyle: 0 normal, 1 mouse over, 2 pressed.
    void ReDrawAll(int nPngStyle, const QImage* pngSmallTo, bool bMouseDown, bool bSpeedAdd);
    void AnimationThreadStart();
    // True once AnimationThreadStart has run.
    bool HasAnimationThread() const { return m_bThreadCreated; }
    // The composition now shown.
    const QImage& Shown() const { return m_shown; }

    // While true, every setter's redraw is skipped, so the display keeps its picture until a
    // ReDrawAll after clearing it.
    bool m_bRedrawDisabled = false;
    // Any of these may be empty; each handler checks before calling.
    std::function<void()> OnClick, OnMouseEnter, OnMouseLeave;
    std::function<void(Qt::MouseButton)> OnMouseDown, OnMouseUp;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;

private:
    QImage Compose(int style, const QImage* smallTo, bool mouseDown) const;
    void ShowImage(const QImage& img);
    void StretchPictures();

    // The pictures Compose uses; with stretching on, these are widened copies of the Source
    // pictures below.
    QImage m_PicNormal, m_PicMouseOn, m_PicMouseDown, m_PicDisabled;
    QImage m_PicNormalSource, m_PicMouseOnSource, m_PicMouseDownSource, m_PicDisabledSource;
    QImage m_PicSmallNormal, m_PicSmallMouseOn, m_PicSmallMouseDown, m_PicSmallDisabled;
    QImage m_png;   // the previous composition
    QImage m_shown;
    bool m_bNeedStretch = false;
    // A fade runs from start to end step, and each step's alpha is step * param, capped at 255.
    int m_nAnimationStart = 0, m_nAnimationEnd = 64, m_nAnimationParam = 4;
    bool m_bAnimationActive = false, m_bEnableAnimation = true;
    int m_nPicSmallLeft = 10, m_nPicSmallTop = 7;
    bool m_bEnable = true;
    QString m_sCaption;
    QFont m_CaptionFont, m_CaptionDisableFont;
    QColor m_CaptionColor = Qt::black, m_CaptionDisableColor = Qt::gray;
    int m_nCaptionLeft = 40, m_nCaptionTop = 8, m_nCaptionDisableLeft = 40, m_nCaptionDisableTop = 8;
    bool m_bClick = false;
    // Owned; shut down in the destructor before the pictures go.
    std::unique_ptr<TRdAnimationThread> AThread;
    bool m_bThreadCreated = false;
    TTextAlign m_CaptionAlign = taCustom;
    bool m_autoSize = true;
};
