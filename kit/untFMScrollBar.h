#pragma once
// Dark scroll bars laid over the scroll bars of a scrolling control: a small panel sits exactly over each
// of the control's bars, paints it from the arrow strip and rounded shapes, and hands every mouse action
// back to the control's own bar, so the control still does the scrolling.
#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

// The arrow strip "RES_SCROLLBAR.png": one row of twelve 16 × 16 cells, state × 64 + arrow × 16.
bool LoadScrollBarStrip(const QString& file);
void FreeScrollBarStrip();
const QImage& ScrollBarStrip();

namespace fmscroll {
inline const QColor kBackground(0x21, 0x1E, 0x21);
inline const QColor kThumb[3] = {QColor(0x37, 0x37, 0x37), QColor(0x4D, 0x4D, 0x4D), QColor(0x48, 0x48, 0x48)};
} // namespace fmscroll

class TDBScrollBar : public QWidget {
public:
    explicit TDBScrollBar(QWidget* parent = nullptr);

    // type: 1 vertical, 0 horizontal.
    void Attach(QAbstractScrollArea* control, int type);
    void SetPosition();
    void ButtonUp();
    void HideScrollbar();

    // The zone under position p along the bar: 0 first arrow, 2 track before the thumb, 5 thumb,
    // 3 track after it, 1 second arrow.
    int ZoneAt(int p) const;
    int ScrollPos() const { return FScrollPos; }

    int FCW = 16;
    // Cleared when the control goes, which a window may do while the overlay, a sibling, stays.
    QPointer<QAbstractScrollArea> FControl;
    int FsbType = 1;
    QRect FsbRect;
    bool FsbVisible = false;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

    QScrollBar* Bar() const;
    void StackAboveControl();
    void ReadThumb();
    void Forward(QMouseEvent* e);

    int FLen = 0;
    int FthumbTop = 0;
    int Fthumbbottom = 0;
    bool FLButtonDown = false;
    int FsbDir = 1;
    int FScrollPos = -1;
};

// The hook on one control: keeps both overlay bars placed, shown and enabled like the control's own.
class TFMScrollBar : public QObject {
public:
    explicit TFMScrollBar(QObject* owner = nullptr);
    ~TFMScrollBar() override;

    void InitScrollbar(QAbstractScrollArea* control);

    TDBScrollBar* Vertical() const { return Fvb; }
    TDBScrollBar* Horizontal() const { return Fhb; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void AfterProc();

private:
    void Detach();
    QPointer<QAbstractScrollArea> FControl;
    QPointer<TDBScrollBar> Fhb;
    QPointer<TDBScrollBar> Fvb;
    bool m_pending = false;
};
