#include "ui/Timer.h"

namespace platform::ui {

Timer::Timer(QObject* owner) : QObject(owner) {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void Timer::SetInterval(int ms) {
    if (ms == m_interval) return;
    m_interval = ms;
    restart();
}

void Timer::SetEnabled(bool on) {
    if (on == m_enabled) return;
    m_enabled = on;
    restart();
}

void Timer::restart() {
    m_timer.stop();
    // An interval of 0 means a stopped timer, as on Windows, not a busy loop.
    if (m_enabled && m_interval > 0) m_timer.start(m_interval);
}

} // namespace platform::ui
