#pragma once
// A worker thread in the manner of the window system's thread class: Execute() runs on a thread of its
// own, Synchronize() runs a call on the user-interface thread and waits for it, Queue() hands one over
// without waiting. A wait for the worker made on the user-interface thread keeps running the worker's
// synchronised calls, so a worker blocked in Synchronize() never deadlocks against it. No exception leaves
// Execute(): it is caught and kept as FatalException().
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace platform::ui {

class Thread {
public:
    Thread();
    // Asks the thread to end and waits for it. Derived classes whose Execute() uses their own members must
    // call Terminate() and WaitFor() in their destructor, before those members go.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Start();
    void Terminate();
    bool Terminated() const;
    bool Started() const;
    bool Finished() const;

    // Until Execute() has returned (immediately when never started). False from the worker itself.
    bool WaitFor();
    // At most `timeout`; true when the thread has ended.
    bool WaitFor(std::chrono::milliseconds timeout);

    // From the worker: run `call` on the user-interface thread and wait until it is done; an exception of
    // `call` is thrown here. Called on the user-interface thread (or without an application) it runs at once.
    void Synchronize(const std::function<void()>& call);
    // From the worker: pause for up to `duration`, ending early when Terminate() is called, so a worker
    // that polls at a long interval still stops at once. False when the thread has been asked to end.
    bool SleepUnlessTerminated(std::chrono::milliseconds duration);
    // Run `call` on the user-interface thread later, without waiting.
    static void Queue(std::function<void()> call);

    QString FatalException() const;

    // Whether the caller is on the user-interface thread.
    static bool IsMainThread();

protected:
    virtual void Execute() = 0;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace platform::ui
