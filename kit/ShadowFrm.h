#pragma once
// The drop shadow behind a borderless main window: a per-pixel-alpha window 6 pixels larger than its owner
// on every side, drawn from the nine zones of "shadow.png". Shown only where a compositor exists; without
// one such a window would be an opaque box.
#include <QImage>
#include <QPointer>
#include <QWidget>

class TfrmShadow : public QWidget {
public:
    // Deleted with its owner unless deleted before.
    explicit TfrmShadow(QWidget* owner);

    // nTran: percent of opacity (outside 0..100 means 100).
    void SetTransparent(int nTran);
    // A transparent ARGB bitmap of the window's size with the shadow drawn into it.
    QImage GetSameSizeFromPng() const;
    static QImage GetSameSizeFromPng(const QString& shadowFile, int w, int h);
    void RefreshShadow();
    // What the owner does on creation and on every move: (left - 6, top - 6), 12 pixels larger.
    void FollowOwner();

    const QImage& ShownImage() const { return m_shown; }

    // Shown only where a compositor blends it; elsewhere showing it does nothing.
    void setVisible(bool visible) override;
    int ConstantAlpha() const { return m_alpha; }

protected:
    void FormCreate();
    void FormShow();
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QWidget> m_owner;
    QImage m_shown;
    int m_alpha = 255;
};
