#pragma once
// The dimming layer a main window lays over itself while a modal dialog is open: black at a constant
// opacity with slightly rounded corners. It is a child of the main window covering it whole, so it stays
// above the window's controls and below the dialog, and takes the mouse away from the controls under it.
#include <QWidget>

class TfrmHalfTransLayer : public QWidget {
public:
    explicit TfrmHalfTransLayer(QWidget* owner);

    int AlphaBlendValue() const { return m_alpha; }
    void SetAlphaBlendValue(int v);

    // The owner's "show the dimming window": opacity 180, placed over the whole owner, shown, raised.
    // With onlyWhenHidden a layer already shown is left as it is.
    void ShowOverOwner(bool onlyWhenHidden);

protected:
    void FormResize();
    void FormShow();
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    int m_alpha = 180;
};
