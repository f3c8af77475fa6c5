/*
 * Runs a derived class's Execute() on its own std::thread and lets that worker hand calls to the
 * user-interface thread. A State object, held through a shared pointer by the Thread, the worker's
 * lambda and each queued delivery lambda, keeps the flags, the queue of pending calls and one
 * mutex with one condition variable. Synchronize() appends a call and posts a delivery to the
 * event loop, then blocks until the call is marked done. Whichever comes first runs the call: the
 * event loop, or a WaitFor() made on the user-interface thread. Start() must come before any wait
 * has something to wait for.
 */
#include "ui/Thread.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace platform::ui {

namespace {
// One handed-over call: `error` carries its exception back to the worker, and `done` is set under
// the mutex once it has run, which is what the worker waits for.
struct SyncCall {
    std::function<void()> call;
    std::exception_ptr error;
    bool done = false;
};
} // namespace

struct Thread::State {
    std::mutex mutex;
    // A single condition signals every change (a call queued, a call done, finished, terminated),
    // so each waiter re-checks its own predicate.
    std::condition_variable changed;
    std::deque<std::shared_ptr<SyncCall>> pending;
    bool finished = false;
    bool started = false;
    std::thread::id workerId;
    std::atomic<bool> terminated{false};
    QString fatal;

    // Runs every synchronised call waiting now; on the user-interface thread only.
    void runPending(std::unique_lock<std::mutex>& lock) {
        while (!pending.empty()) {
            auto c = pending.front();
            pending.pop_front();
            // The mutex is released while the call runs, so the call may use this Thread's getters
            // and the worker is not held up by it.
            lock.unlock();
            try {
                c->call();
            } catch (...) {
                c->error = std::current_exception();
            }
            lock.lock();
            // Set only after relocking, so the worker that sees `done` also sees any `error`
            // stored above.
            c->done = true;
            changed.notify_all();
        }
    }
};

Thread::Thread() : m_state(std::make_shared<State>()) {}

bool Thread::Started() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->started;
}

Thread::~Thread() {
    if (m_thread.joinable()) {
        Terminate();
        WaitFor();
        m_thread.join();
    }
}

bool Thread::IsMainThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void Thread::Start() {
    auto st = m_state;
    {
        std::lock_guard lock(st->mutex);
        // A second Start() does nothing, so the std::thread is never reassigned while joinable.
        if (st->started) return;
        st->started = true;
    }
    m_thread = std::thread([this, st] {
        {
            // Known before Execute runs, so a wait made by the worker itself is recognised.
            std::lock_guard lock(st->mutex);
            st->workerId = std::this_thread::get_id();
        }
        try {
            Execute();
        } catch (const std::exception& e) {
            std::lock_guard lock(st->mutex);
            st->fatal = QString::fromUtf8(e.what());
        } catch (...) {
            std::lock_guard lock(st->mutex);
            st->fatal = QStringLiteral("unknown exception");
        }
        // `finished` is set after `fatal` is stored, so a waiter that sees the thread ended also
        // sees its error.
        std::lock_guard lock(st->mutex);
        st->finished = true;
        st->changed.notify_all();
    });
}

void Thread::Terminate() {
    std::lock_guard lock(m_state->mutex);
    // Set under the mutex so a worker in SleepUnlessTerminated cannot check its predicate between
    // this store and the notify and then sleep on.
    m_state->terminated = true;
    m_state->changed.notify_all();
}

bool Thread::SleepUnlessTerminated(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait_for(lock, duration, [this] { return m_state->terminated.load(); });
    return !m_state->terminated;
}
bool Thread::Terminated() const { return m_state->terminated; }

bool Thread::Finished() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool Thread::WaitFor() {
    std::unique_lock lock(m_state->mutex);
    if (!m_state->started) return true;
    // The worker waiting for its own end would never return.
    if (std::this_thread::get_id() == m_state->workerId) return false;
    const bool ui = IsMainThread();
    for (;;) {
        // Runs the calls the worker is blocked on; without this a worker inside Synchronize()
        // could never finish.
        if (ui) m_state->runPending(lock);
        if (m_state->finished) return true;
        m_state->changed.wait(lock);
    }
}

bool Thread::WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_state->mutex);
    if (!m_state->started) return true;
    if (std::this_thread::get_id() == m_state->workerId) return false;
    const bool ui = IsMainThread();
    for (;;) {
        if (ui) m_state->runPending(lock);
        if (m_state->finished) return true;
        if (m_state->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A last drain, so calls queued just before the deadline are not left waiting for the
            // event loop.
            if (ui) m_state->runPending(lock);
            return m_state->finished;
        }
    }
}

void Thread::Synchronize(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    auto c = std::make_shared<SyncCall>();
    c->call = call;
    auto st = m_state;
    {
        std::lock_guard lock(st->mutex);
        // The notify wakes a user-interface thread blocked in WaitFor() so it runs this call at
        // once.
        st->pending.push_back(c);
        st->changed.notify_all();
    }
    // Delivered by the event loop (also a modal dialog's) unless a WaitFor() picks it up first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [st] {
            std::unique_lock lock(st->mutex);
            st->runPending(lock);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(st->mutex);
    // Returns after either delivery route has run the call; both mark it done the same way.
    st->changed.wait(lock, [&] { return c->done; });
    if (c->error) std::rethrow_exception(c->error);
}

void Thread::Queue(std::function<void()> call) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

QString Thread::FatalException() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->fatal;
}

} // namespace platform::ui
