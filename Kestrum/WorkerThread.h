#pragma once
// A worker thread in the manner of the window framework: created suspended, started by its creator,
// reporting to the user-interface thread through synchronised calls (the worker waits for each) and
// posted messages (the message number is the event type).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QEvent>
#include <QObject>
#include <QPointer>

namespace kestrum {

// Window messages the worker threads post; both parameters are 0 and the number is the event type.
inline constexpr int kWmUser = 0x0400;
inline constexpr int WM_FINISHSCAN = kWmUser + 280;
inline constexpr int WM_FINISHREPAIRALL = kWmUser + 290;
inline constexpr int WM_FINISHREPAIR = kWmUser + 291;

class WorkerThread {
public:
    // `uiTarget` lives on the user-interface thread and carries the synchronised calls; when it is
    // destroyed, calls not yet run are dropped and the waiting worker is released.
    explicit WorkerThread(QObject* uiTarget);
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Start();
    // Asks the body to end at its next check; wakes an interruptible sleep.
    void Terminate();
    bool Terminated() const { return m_terminated.load(); }
    // Terminate, and release a synchronised call that is waiting (shutdown: the target is going away).
    void Abandon();
    // Waits for the body to return (the thread is joined).
    void WaitFor();
    bool Running() const { return m_running.load(); }

protected:
    virtual void Execute() = 0;
    // Runs `fn` on the user-interface thread and waits for it. False when it was dropped (abandoned).
    bool Synchronize(std::function<void()> fn);
    void PostMessage(QObject* to, int message);
    // Sleeps up to `ms`; returns early when terminated.
    void SleepInterruptibly(int ms);

private:
    QPointer<QObject> m_target;
    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_running{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
};

}  // namespace kestrum
