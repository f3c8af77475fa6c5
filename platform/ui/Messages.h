#pragma once
// Window messages between threads: a posted message is a Qt event whose type is the message number, so
// it arrives on the receiver's thread in order with everything else the receiver gets.
#include <QEvent>
#include <QObject>
#include <QtGlobal>

namespace platform::ui {

using WPARAM = quintptr;
using LPARAM = qintptr;

inline constexpr unsigned WM_USER = 0x0400;

class MessageEvent : public QEvent {
public:
    MessageEvent(unsigned msg, WPARAM w, LPARAM l)
        : QEvent(static_cast<QEvent::Type>(msg)), wParam(w), lParam(l) {}
    unsigned msg() const { return static_cast<unsigned>(type()); }
    WPARAM wParam;
    LPARAM lParam;
};

// Whether `msg` can travel as a message event: Qt keeps the numbers below QEvent::User for itself.
constexpr bool isValidMessageNumber(unsigned msg) {
    return msg >= static_cast<unsigned>(QEvent::User) && msg <= static_cast<unsigned>(QEvent::MaxUser);
}

// Safe from any thread. False (nothing posted) for a null receiver or an unusable message number.
bool PostMessage(QObject* receiver, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Delivered at once on the calling thread, which must be the receiver's.
bool SendMessage(QObject* receiver, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);

// The message event inside `e`, or null for other events.
const MessageEvent* asMessage(const QEvent* e);

// A window that only receives messages (the hidden window of a program).
class MessageWindow : public QObject {
public:
    using QObject::QObject;

protected:
    virtual void WndProc(unsigned msg, WPARAM wParam, LPARAM lParam) {}
    bool event(QEvent* e) override;
};

} // namespace platform::ui
