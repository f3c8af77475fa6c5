// What the user learns after an action and when the tool runner does not answer: a disk check or a TRIM
// switch that failed says so in the message dialog (the check's own output is its console's), a failed
// switch leaves the TRIM button, and a runner that never answers is ended so the window still comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DiskToolWorld.h"

using namespace dravick;
using namespace dravicktest;

namespace {

const QString kCheckFailed = QStringLiteral("The disk check of C: [DATA DISK] could not be started.");
const QString kSwitchFailed = QStringLiteral("The TRIM setting of C: [DATA DISK] could not be changed.");

// A Windows program that only a Windows runner could start.
const std::string kWindowsProgram = std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0');

fs::path system32(const DiskToolWorld& world) { return world.image() / "Windows/System32"; }

// Processes whose command line names a file of the image (the stand-ins, however they were started).
std::vector<pid_t> standInProcesses(const fs::path& image) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read; its files then fail to read (ESRCH), and it
        // is no longer one to find.
        std::string cmdline;
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) cmdline.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        if (cmdline.find(image.string()) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// How long the window waits for the runner where the tool answers: a limit only a fault reaches, however
// loaded the machine (no case waits it out).
constexpr std::chrono::seconds kAnsweringToolLimit{120};
// Where the tool never answers, the window waits out its limit: a short one serves, as what that case
// checks is the same whether the tool had started by then or not.
constexpr std::chrono::seconds kStuckToolLimit{10};

// Where the queries never answer, what the window waits for each: a limit only a fault reaches for the
// runner to start the tool and the tool to note its call, however loaded the machine.
constexpr std::chrono::seconds kStuckQueryLimit{20};

// Ends the stuck stand-ins after a guard time, so a window that waits for them for ever gets its answer
// and the test can tell that it had to. The guard time is well above the window's own limits.
class StuckToolGuard {
public:
    StuckToolGuard(fs::path image, std::chrono::seconds guard)
        : m_thread([this, image = std::move(image), guard] {
              std::unique_lock lock(m_mutex);
              if (m_cv.wait_for(lock, guard, [&] { return m_done; })) return;
              // From now on every stand-in that starts is ended at once, until the test is done.
              fired = true;
              do {
                  for (pid_t pid : standInProcesses(image)) {
                      ::kill(-pid, SIGKILL);
                      ::kill(pid, SIGKILL);
                  }
              } while (!m_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_done; }));
          }) {}
    ~StuckToolGuard() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    std::atomic<bool> fired{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// Answers every dialog that comes up with its OK button and records what each showed.
class DialogLog : public QObject {
public:
    struct Shown {
        int type = 0;
        QString title, tip, okCaption;
        bool layerShown = false;
    };
    DialogLog() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = dynamic_cast<TfrmMessage*>(QApplication::activeModalWidget());
            // Dialogs follow one another at the same address: each is marked once it is recorded.
            if (!dialog || !dialog->isVisible() || dialog->property("logged").toBool()) return;
            dialog->setProperty("logged", true);
            shown.push_back({dialog->m_nType, dialog->lblTitle->text(), dialog->lblTips->text(), dialog->btnOK->Caption(),
                             static_cast<TfrmMain*>(dialog->parentWidget())->HalfTransLayer()->isVisible()});
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        });
        m_timer.start();
    }
    std::vector<Shown> shown;

private:
    QTimer m_timer;
};

}  // namespace

TEST(ActionOutcome, AFailedCheckOrSwitchSaysSoAndTheTrimButtonStays) {
    enum class Action { Check, Switch };
    struct Case {
        const char* what;
        Action action;
        std::function<void(DiskToolWorld&)> arrange;   // after the window has examined the drive
        bool windowsRunner;                              // TOVREL_WINDOWS_RUNNER is set
        QString failure;                                 // the dialog's text; empty: no dialog
        bool toolNeverAnswers = false;                   // the window waits out its limit
    };
    const Case cases[] = {
        {"a check that starts", Action::Check, [](DiskToolWorld&) {}, true, {}},
        {"a check of a Windows chkdsk without a Windows runner", Action::Check,
         [](DiskToolWorld& w) { writeText(system32(w) / "chkdsk.exe", kWindowsProgram); }, false, kCheckFailed},
        {"a check without chkdsk in the image", Action::Check,
         [](DiskToolWorld& w) { fs::remove(system32(w) / "chkdsk.exe"); }, true, kCheckFailed},
        {"a check without the tool runner", Action::Check, [](DiskToolWorld& w) { fs::remove(w.prog() / "Pomerel"); },
         true, kCheckFailed},
        {"a switch that works", Action::Switch, [](DiskToolWorld&) {}, true, {}},
        {"a switch refused by fsutil", Action::Switch, [](DiskToolWorld& w) { w.state("fsutil.exe.exitcode", "5"); },
         true, kSwitchFailed},
        {"a switch of a Windows fsutil without a Windows runner", Action::Switch,
         [](DiskToolWorld& w) { writeText(system32(w) / "fsutil.exe", kWindowsProgram); }, false, kSwitchFailed},
        {"a switch without the tool runner", Action::Switch, [](DiskToolWorld& w) { fs::remove(w.prog() / "Pomerel"); },
         true, kSwitchFailed},
        {"a switch whose fsutil never answers", Action::Switch, [](DiskToolWorld& w) { w.state("fsutil.exe.pause", "600"); },
         true, kSwitchFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskToolWorld world("ssd");
        testsupport::ScopedEnv runner(platform::settings::kWindowsRunner, std::string(TOVREL_WINRUNNER_EXE));
        world.state("DisableDeleteNotify.NTFS", "1");
        TfrmMain& w = world.open({q(world.prog() / "Lang/English.ini")});
        const std::chrono::seconds limit = c.toolNeverAnswers ? kStuckToolLimit : kAnsweringToolLimit;
        w.RunnerWaitLimit = limit;
        const QString state = kSSD + kTrimOff + kClean;
        ASSERT_EQ(w.lblDiskInfo->text(), state);
        ASSERT_TRUE(w.btnTrim->isVisible());
        c.arrange(world);
        testsupport::ScopedEnv noRunner(platform::settings::kWindowsRunner,
                                        c.windowsRunner ? std::optional<std::string>(TOVREL_WINRUNNER_EXE) : std::nullopt);
        StuckToolGuard guard(world.image(), limit + std::chrono::seconds(60));

        DialogLog dialogs;
        QTest::mouseClick(c.action == Action::Check ? w.btnRepair : w.btnTrim, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_FALSE(guard.fired) << "the window waited for a stuck tool";
        // The switch asks first; a failure is told after the action, with the OK button alone.
        std::vector<DialogLog::Shown> shown = dialogs.shown;
        if (c.action == Action::Switch) {
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.front().type, kMsgQuestion);
            shown.erase(shown.begin());
        }
        EXPECT_EQ(shown.size(), c.failure.isEmpty() ? 0u : 1u);
        if (!c.failure.isEmpty() && !shown.empty()) {
            EXPECT_EQ(shown[0].tip, c.failure);
            EXPECT_EQ(shown[0].type, kMsgInfo);
            EXPECT_EQ(shown[0].title, QStringLiteral("Disk Check"));
            EXPECT_EQ(shown[0].okCaption, QStringLiteral("OK"));
            EXPECT_TRUE(shown[0].layerShown);
        }
        EXPECT_FALSE(w.HalfTransLayer()->isVisible());
        // A switch that worked hides the button; one that failed leaves it to try again. The state text is
        // not read again either way.
        EXPECT_EQ(w.btnTrim->isVisible(), c.action == Action::Check || !c.failure.isEmpty());
        EXPECT_EQ(w.TrimTag, 1);
        EXPECT_EQ(w.lblDiskInfo->text(), state);
        // A console check runs on by itself and ends soon; a stuck tool has ended with its runner.
        EXPECT_TRUE(waitUntil([&] { return standInProcesses(world.image()).empty(); }, std::chrono::seconds(120)))
            << "timed out waiting for the stand-in tools to end";
    }
}

TEST(StuckRunner, AQueryThatNeverAnswersReadsAsUnknownAndTheWindowComes) {
    DiskToolWorld world("ssd");
    testsupport::ScopedEnv runner(platform::settings::kWindowsRunner, std::string(TOVREL_WINRUNNER_EXE));
    world.state("fsutil.exe.pause", "600");
    // Both queries wait out the limit, one after the other; the guard only where the window does not end them.
    StuckToolGuard guard(world.image(), 2 * kStuckQueryLimit + std::chrono::seconds(60));
    testing::internal::CaptureStderr();
    TfrmMain w({}, world.machine().inventory(), platform::SystemImage::open(world.image()).value());
    w.RunnerWaitLimit = kStuckQueryLimit;
    w.show();
    const std::string trace = testing::internal::GetCapturedStderr();
    // The trace names the limit that ended the runner, not only the signal.
    EXPECT_NE(trace.find("gave no answer within " + std::to_string(std::chrono::milliseconds(kStuckQueryLimit).count()) +
                         " ms, ended: killed by signal 9"),
              std::string::npos)
        << trace;
    EXPECT_FALSE(guard.fired) << "the window waited for a stuck tool";
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.lblDiskInfo->text(), kSSD + kTrimUnknownText + kDirtyUnknown);
    EXPECT_FALSE(w.btnTrim->isVisible()) << "no switch is offered on a state nobody knows";
    EXPECT_EQ(world.calls(), (std::vector<standins::Call>{{"fsutil.exe", "behavior", "query", "DisableDeleteNotify"},
                                                           {"fsutil.exe", "dirty", "query", "C:"}}));
    // The runner's own process reaper ends the tool once the runner is gone: at once, but it too must run,
    // which a loaded machine may delay; within the reaper's deadline, with room for that load.
    EXPECT_TRUE(waitUntil([&] { return standInProcesses(world.image()).empty(); }, std::chrono::seconds(10)))
        << "a stuck tool ends with its runner";
}
