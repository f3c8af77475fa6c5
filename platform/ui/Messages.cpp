/*
 * Sends and posts message events and recognises them on arrival; MessageWindow hands them to
 * WndProc. Both sending functions refuse a null receiver or a number outside QEvent::User to
 * MaxUser before creating an event.
 */
#include "ui/Messages.h"

#include <QCoreApplication>

namespace platform::ui {

namespace {
// Qt's own types (below User) are never message events, whatever class carries them.
bool inMessageRange(const QEvent* e) { return e && isValidMessageNumber(static_cast<unsigned>(e->type())); }
} // namespace

bool PostMessage(QObject* receiver, unsigned msg, WPARAM wParam, LPARAM lParam) {
    if (!receiver || !isValidMessageNumber(msg)) return false;
    // Heap-allocated, because the event queue takes ownership of a posted event.
    QCoreApplication::postEvent(receiver, new MessageEvent(msg, wParam, lParam));
    return true;
}

bool SendMessage(QObject* receiver, unsigned msg, WPARAM wParam, LPARAM lParam) {
    if (!receiver || !isValidMessageNumber(msg)) return false;
    // A stack event is enough here, because sendEvent delivers it before returning.
    MessageEvent e(msg, wParam, lParam);
    return QCoreApplication::sendEvent(receiver, &e);
}

const MessageEvent* asMessage(const QEvent* e) {
    // The range test rejects Qt's own event types before the dynamic_cast. Other events in the
    // user range that are not MessageEvent still give null.
    return inMessageRange(e) ? dynamic_cast<const MessageEvent*>(e) : nullptr;
}

bool MessageWindow::event(QEvent* e) {
    if (const MessageEvent* m = asMessage(e)) {
        WndProc(m->msg(), m->wParam, m->lParam);
        // Message events end here and are not passed on to QObject::event.
        return true;
    }
    return QObject::event(e);
}

} // namespace platform::ui
