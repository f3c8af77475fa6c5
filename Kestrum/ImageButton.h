#pragma once
// A four-state picture button (normal, hovered, pressed, disabled) with a centred caption.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace kestrum {

class TImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TImageButton(QWidget* parent = nullptr);
    // Pictures of the four states; a missing one falls back to the normal picture.
    void SetPictures(const QPixmap& normal, const QPixmap& on, const QPixmap& down, const QPixmap& disable);
    void CopyPicturesFrom(const TImageButton& other);
    // Gives the button the size of its normal picture.
    void FitToPicture();
    void SetCaptionColor(const QColor& c) { m_captionColor = c; update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPixmap m_normal, m_on, m_down, m_disable;
    QColor m_captionColor{26, 26, 31};
    bool m_hover = false;
};

}  // namespace kestrum
