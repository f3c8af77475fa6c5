#pragma once
// The window system's timer: fires OnTimer on the user-interface thread every Interval milliseconds while
// Enabled; changing either restarts the count.
#include <QObject>
#include <QTimer>
#include <functional>

namespace platform::ui {

class Timer : public QObject {
public:
    explicit Timer(QObject* owner = nullptr);

    int Interval() const { return m_interval; }
    void SetInterval(int ms);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

    std::function<void()> OnTimer;

private:
    void restart();
    QTimer m_timer;
    int m_interval = 1000;
    bool m_enabled = false;
};

} // namespace platform::ui
