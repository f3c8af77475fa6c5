/*
 * Exercises Thread with a FnThread that runs a lambda as its Execute(): synchronised calls
 * delivered by a modal dialog's loop and by a plain WaitFor(), bounded waits, exceptions kept
 * inside their thread, stopping on destruction and during a long sleep, and a worker refusing to
 * wait for itself. The last two tests check that messages posted from a worker arrive in order on
 * the main thread and that invalid numbers or receivers are refused.
 */
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <vector>

#include "ui/Form.h"
#include "ui/Messages.h"
#include "ui/Thread.h"

using namespace platform::ui;

namespace {

constexpr unsigned WM_DONE = WM_USER + 291;

// Its destructor stops and waits for the worker before m_body is destroyed, as the base class
// requires of derived classes.
class FnThread : public Thread {
public:
    explicit FnThread(std::function<void(FnThread&)> body) : m_body(std::move(body)) {}
    ~FnThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { m_body(*this); }

private:
    std::function<void(FnThread&)> m_body;
};

// Records every message it receives and closes with wParam as its result when WM_DONE arrives.
class AnswerDialog : public ModalDialog {
public:
    using ModalDialog::ModalDialog;
    std::vector<unsigned> received;

protected:
    void WndProc(unsigned msg, WPARAM w, LPARAM l) override {
        received.push_back(msg);
        if (msg == WM_DONE) CloseWith(static_cast<int>(w));
    }
};

bool onMainThread() { return QThread::currentThread() == qApp->thread(); }

} // namespace

// All three synchronised calls must run on the main thread through the dialog's own loop before
// the posted WM_DONE closes it with 7, and WM_DONE must be the only message the dialog's WndProc
// sees.
TEST(Thread, SynchronizeRunsOnUiThreadWhileModalDialogIsOpen) {
    AnswerDialog dlg;
    std::atomic<int> syncedOnMain{0};
    FnThread worker([&](FnThread& self) {
        for (int i = 0; i < 3; ++i)
            self.Synchronize([&] {
                if (onMainThread()) ++syncedOnMain;
            });
        PostMessage(&dlg, WM_DONE, 7, 0);
    });
    // The worker is started from inside ShowModal's loop, so only that loop can deliver its calls.
    QTimer::singleShot(0, &dlg, [&] { worker.Start(); });
    EXPECT_EQ(dlg.ShowModal(), 7);
    EXPECT_EQ(dlg.m_nRet, 7);
    EXPECT_EQ(syncedOnMain.load(), 3);
    EXPECT_EQ(dlg.received, std::vector<unsigned>{WM_DONE});
    EXPECT_TRUE(worker.WaitFor());
}

TEST(Thread, WaitOnUiThreadDeliversSynchronizedCalls) {
    // No event loop runs here: only the wait itself can run the calls the worker blocks on.
    std::vector<int> order;
    FnThread worker([&](FnThread& self) {
        for (int i = 0; i < 5; ++i) self.Synchronize([&, i] { order.push_back(onMainThread() ? i : -1); });
    });
    worker.Start();
    ASSERT_TRUE(worker.WaitFor());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(worker.Finished());
}

// The worker blocks on the test's own condition, so a 20 ms wait must report it still running, and
// after release the long wait must see it end.
TEST(Thread, BoundedWaitReportsARunningThread) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    FnThread worker([&](FnThread&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    });
    worker.Start();
    EXPECT_FALSE(worker.WaitFor(std::chrono::milliseconds(20)));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(worker.WaitFor(std::chrono::milliseconds(60000)));
}

// An exception leaving Execute becomes FatalException's text; one thrown by a synchronised call is
// rethrown in the worker, caught there, and leaves no fatal error.
TEST(Thread, ExceptionsStayInsideTheirThread) {
    FnThread failing([](FnThread&) { throw std::runtime_error("disk gone"); });
    failing.Start();
    ASSERT_TRUE(failing.WaitFor());
    EXPECT_EQ(failing.FatalException(), "disk gone");

    std::string caught;
    FnThread syncFailing([&](FnThread& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("from the window"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    syncFailing.Start();
    ASSERT_TRUE(syncFailing.WaitFor());
    EXPECT_EQ(caught, "from the window");
    EXPECT_TRUE(syncFailing.FatalException().isEmpty());
}

TEST(Thread, DestroyingARunningThreadStopsAndJoinsIt) {
    std::atomic<bool> ended{false};
    // The latch makes sure the worker is inside its loop before the destructor runs.
    std::latch running(1);
    {
        FnThread loop([&](FnThread& self) {
            running.count_down();
            while (!self.Terminated()) std::this_thread::yield();
            ended = true;
        });
        loop.Start();
        running.wait();
    }
    // The destructor's Terminate ended the loop and its wait returned only after `ended` was set.
    EXPECT_TRUE(ended.load());
}

TEST(Thread, TerminateEndsAPollingSleepAtOnce) {
    std::latch sleeping(1);
    std::atomic<int> slept{-1};
    std::atomic<int> shortSleep{-1};
    FnThread poller([&](FnThread& self) {
        shortSleep = self.SleepUnlessTerminated(std::chrono::milliseconds(1)) ? 1 : 0;
        sleeping.count_down();
        // An hour: only Terminate() can end this wait within the test's life.
        slept = self.SleepUnlessTerminated(std::chrono::hours(1)) ? 1 : 0;
    });
    poller.Start();
    sleeping.wait();
    poller.Terminate();
    ASSERT_TRUE(poller.WaitFor());
    EXPECT_EQ(shortSleep.load(), 1) << "a sleep that runs its course reports the thread still wanted";
    EXPECT_EQ(slept.load(), 0);
}

TEST(Thread, WaitForFromTheWorkerItselfRefuses) {
    std::atomic<int> result{-1};
    // WaitFor from the worker must return false at once instead of waiting forever.
    FnThread self([&](FnThread& t) { result = t.WaitFor() ? 1 : 0; });
    self.Start();
    ASSERT_TRUE(self.WaitFor());
    EXPECT_EQ(result.load(), 0);
}

// Three messages posted from a worker must arrive in posting order on the main thread; -1 in place
// of lParam marks one delivered elsewhere.
TEST(Messages, PostedMessagesArriveInOrderOnTheReceiverThread) {
    struct Receiver : MessageWindow {
        std::vector<std::pair<unsigned, LPARAM>> got;
        QEventLoop* loop = nullptr;
        void WndProc(unsigned msg, WPARAM, LPARAM l) override {
            // The loop is quit at the third message, so exec() returns once all have arrived.
            got.emplace_back(msg, onMainThread() ? l : -1);
            if (got.size() == 3) loop->quit();
        }
    } receiver;
    QEventLoop loop;
    receiver.loop = &loop;
    FnThread poster([&](FnThread&) {
        PostMessage(&receiver, WM_USER + 280, 0, 1);
        PostMessage(&receiver, WM_USER + 290, 0, 2);
        PostMessage(&receiver, WM_USER + 291, 0, 3);
    });
    poster.Start();
    loop.exec();
    EXPECT_EQ(receiver.got, (std::vector<std::pair<unsigned, LPARAM>>{
                                {WM_USER + 280, 1}, {WM_USER + 290, 2}, {WM_USER + 291, 3}}));
}

// Posting number 0x0010 and posting to a null receiver both fail, 0x10000 is not a valid number,
// while sending WM_USER + 1 to a live window succeeds.
TEST(Messages, RefusesNumbersQtReserves) {
    MessageWindow w;
    EXPECT_FALSE(PostMessage(&w, 0x0010));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER + 1));
    EXPECT_FALSE(isValidMessageNumber(0x10000));
    EXPECT_TRUE(SendMessage(&w, WM_USER + 1));
}
