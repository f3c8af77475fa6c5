#include "WorkerThread.h"

#include <memory>

#include <QCoreApplication>

#include "UIStructAndFunction.h"

namespace kestrum {

namespace {

struct SyncState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

const QEvent::Type kSyncEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Carries one synchronised call; QObject::event of any target does not know the type, so the call is made
// by an event filter installed on the target for the duration of the wait.
class SyncEvent : public QEvent {
public:
    SyncEvent(std::function<void()> fn, std::shared_ptr<SyncState> state)
        : QEvent(kSyncEvent), m_fn(std::move(fn)), m_state(std::move(state)) {}
    ~SyncEvent() override {
        // Run or dropped: either way the worker may go on.
        std::lock_guard lock(m_state->lock);
        m_state->finished = true;
        m_state->done.notify_all();
    }
    void run() {
        if (m_fn) m_fn();
        m_fn = nullptr;
    }

private:
    std::function<void()> m_fn;
    std::shared_ptr<SyncState> m_state;
};

class SyncFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != kSyncEvent) return false;
        static_cast<SyncEvent*>(event)->run();
        return true;
    }
};

// One filter per target object, created on the user-interface thread on first need.
SyncFilter* filterFor(QObject* target) {
    static const QString kName = QStringLiteral("kestrum_sync_filter");
    if (auto* existing = target->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
        return static_cast<SyncFilter*>(existing);
    auto* filter = new SyncFilter;
    filter->setObjectName(kName);
    filter->setParent(target);
    target->installEventFilter(filter);
    return filter;
}

}  // namespace

WorkerThread::WorkerThread(QObject* uiTarget) : m_target(uiTarget) {
    if (uiTarget) filterFor(uiTarget);
}

WorkerThread::~WorkerThread() {
    Abandon();
    WaitFor();
}

void WorkerThread::Start() {
    m_running.store(true);
    m_thread = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception& e) {
            DebugTrace(QStringLiteral("worker thread ended by an exception: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            DebugTrace(QStringLiteral("worker thread ended by an exception"));
        }
        m_running.store(false);
    });
}

void WorkerThread::Terminate() {
    std::lock_guard lock(m_lock);
    m_terminated.store(true);
    m_wake.notify_all();
}

void WorkerThread::Abandon() {
    std::lock_guard lock(m_lock);
    m_terminated.store(true);
    m_abandoned.store(true);
    m_wake.notify_all();
}

void WorkerThread::WaitFor() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool WorkerThread::Synchronize(std::function<void()> fn) {
    QObject* target = m_target.data();
    if (!target || m_abandoned.load()) return false;
    auto state = std::make_shared<SyncState>();
    QCoreApplication::postEvent(target, new SyncEvent(std::move(fn), state));
    std::unique_lock lock(state->lock);
    while (!state->finished) {
        if (m_abandoned.load()) return false;
        // The abandon flag is set from another lock; poll it at a short interval while waiting.
        state->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return !m_abandoned.load();
}

void WorkerThread::PostMessage(QObject* to, int message) {
    if (to && !m_abandoned.load()) QCoreApplication::postEvent(to, new QEvent(static_cast<QEvent::Type>(message)));
}

void WorkerThread::SleepInterruptibly(int ms) {
    std::unique_lock lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_terminated.load(); });
}

}  // namespace kestrum
