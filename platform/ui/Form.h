#pragma once
// Skinned borderless windows: top-level windows without a system frame whose geometry is set in screen
// pixels (the callers scale design pixels themselves), that drag themselves on a press of their free area,
// may have rounded corners, and receive posted messages in WndProc. ModalDialog adds the modal show that
// answers in m_nRet.
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "ui/Messages.h"

namespace platform::ui {

// Moves `window` with the mouse while the button that is down now stays down: the platform's own move
// where it offers one, else following the pointer's movement from `pressAt` (screen coordinates of the
// press). Does nothing when no button is down.
void beginWindowDrag(QWidget* window, QPoint pressAt);
void beginWindowDrag(QWidget* window);

// Cuts the widget to a rounded rectangle of its current size with corners of `diameter` pixels.
void setRoundedMask(QWidget* widget, int diameter);

template <class Base>
class SkinnedWindow : public Base {
public:
    explicit SkinnedWindow(QWidget* parent = nullptr, Qt::WindowFlags extra = {})
        : Base(parent, Qt::Window | Qt::FramelessWindowHint | extra) {}

    int Left() const { return this->x(); }
    int Top() const { return this->y(); }
    int Width() const { return this->width(); }
    int Height() const { return this->height(); }
    void SetBounds(int left, int top, int width, int height) { this->setGeometry(left, top, width, height); }

    // What a press on the free area does: release the capture and start the system move.
    void StartDragMove() { beginWindowDrag(this); }
    void StartDragMove(const QMouseEvent* press) { beginWindowDrag(this, press->globalPosition().toPoint()); }

protected:
    virtual void WndProc(unsigned msg, WPARAM wParam, LPARAM lParam) {}

    bool event(QEvent* e) override {
        if (const MessageEvent* m = asMessage(e)) {
            WndProc(m->msg(), m->wParam, m->lParam);
            return true;
        }
        return Base::event(e);
    }
};

class Form : public SkinnedWindow<QWidget> {
public:
    using SkinnedWindow::SkinnedWindow;
};

class ModalDialog : public SkinnedWindow<QDialog> {
public:
    explicit ModalDialog(QWidget* parent = nullptr) : SkinnedWindow(parent) { setModal(true); }

    // The answer of the last modal show; the caller reads it after ShowModal()/exec().
    int m_nRet = 0;

    int ShowModal() {
        exec();
        return m_nRet;
    }
    // Ends the modal show with `ret` as the answer.
    void CloseWith(int ret) {
        m_nRet = ret;
        done(ret);
    }

protected:
    // A skinned dialog answers only through its own buttons: Escape does not close it behind their back.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }
};

} // namespace platform::ui
