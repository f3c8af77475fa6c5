// The repair list of the event-log tasks, driven through small steps of its own: the percentages and status
// texts it passes on, one run per accepted request and never two at once, a stop or pause that ends a
// step's real child process and skips the rest, a step that throws, and the clearing of the log only after
// a run that was not cancelled, always after a backup, and ended by a stop that comes while it runs.
#include <gtest/gtest.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreLog.h"
#include "EngineTestSupport.h"
#include "EventScanTask.h"
#include "TestTasks.h"
#include "core/Settings.h"
#include "testsupport/ImageBuilder.h"

using namespace kestrum;
using enginetest::Gate;
using enginetest::ScopedEnv;
using enginetest::TempFolder;
namespace fs = std::filesystem;

namespace {

// A step that reports its text, then does what the test gives it to do.
class TestStep : public RepairTaskBase {
public:
    explicit TestStep(std::string text, std::function<void(TestStep&)> body = {}) : m_text(std::move(text)), m_body(std::move(body)) {}
    void run() override {
        ++runs;
        report(m_text);
        if (m_body) m_body(*this);
    }
    std::atomic<int> runs{0};

private:
    std::string m_text;
    std::function<void(TestStep&)> m_body;
};

std::mutex g_mutex;
std::vector<std::pair<int32_t, std::string>> g_progress;

int32_t onProgress(int32_t percent, const char* text, int32_t) {
    std::lock_guard lock(g_mutex);
    g_progress.emplace_back(percent, text);
    return 0;
}
std::vector<std::pair<int32_t, std::string>> progress() {
    std::lock_guard lock(g_mutex);
    return g_progress;
}

// An image with an Application log of one error entry and a stand-in installer that runs until it is
// ended; the engine's data folder and log beside it, laid out by `beforeLogging` before the log is set up.
struct ListFixture {
    explicit ListFixture(const std::function<void(const fs::path& temp)>& beforeLogging = {}) {
        g_progress.clear();
        if (beforeLogging) beforeLogging(temp.path());
        testsupport::EventSpec e;
        e.provider = "Application Error";
        testsupport::ImageBuilder(temp.path() / "image")
            .windows(testsupport::WindowsFacts::windows10())
            .event("Application", e)
            .program("C:\\Windows\\Temp\\installer.exe", "#!/bin/sh\nexec sleep 300\n")
            .build();
        setUpLogger();
        coreLogger()->sinks().push_back(logLines);
        original = content(log());
    }
    ~ListFixture() {
        if (auto logger = coreLogger()) std::erase(logger->sinks(), logLines);
    }

    std::shared_ptr<EventScanTask> task(std::vector<std::shared_ptr<RepairTaskBase>> steps,
                                        std::shared_ptr<EventsClearHandler> handler = std::make_shared<AppEventsClearHandler>()) {
        auto t = std::make_shared<AppEventScanTask>(1, nullptr, std::move(handler), std::move(steps));
        t->init(onProgress, nullptr, 0);
        return t;
    }
    fs::path log() const { return temp.path() / "image/Windows/System32/winevt/Logs/Application.xml"; }
    fs::path backups() const { return temp.path() / "data/KestrumAssistant/EventLogBackup"; }
    std::vector<fs::path> backupFiles() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(backups(), ec)) files.push_back(entry.path());
        return files;
    }
    static std::string content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    int logged(const std::string& text) const {
        int n = 0;
        for (const auto& line : logLines->last_formatted()) n += line.find(text) != std::string::npos;
        return n;
    }

    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
    ScopedEnv drive{platform::settings::kSystemDrive, (temp.path() / "image").string()};
    ScopedEnv runner{platform::settings::kWindowsRunner, TOVREL_WINDOWS_RUNNER_PATH};
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> logLines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500);
    std::string original;
};

// Until the step's installer has started; false when it did not within a limit only a fault reaches.
bool waitForChild(RepairTaskBase& step) {
    return enginetest::waitUntil([&] {
        auto child = step.runningChild();
        return child && child->started();
    }, std::chrono::seconds(120));
}

// While set, the steps that install run the stand-in installer, which waits until it is ended.
std::atomic<bool> g_installerWaits{true};

void runInstaller(TestStep& step) {
    if (g_installerWaits) step.runCommand("C:\\Windows\\Temp\\installer.exe", {"/q"});
}

TEST(EventRepairList, PercentagesTextsAndClearingAfterBackup) {
    ListFixture f;
    // Status texts are code page 936 bytes and pass unchanged.
    const std::string vc = "\xD5\xFD\xD4\xDA\xB0\xB2\xD7\xB0\xD4\xCB\xD0\xD0\xCA\xB1\xBF\xE2";
    const std::string net = "\xD5\xFD\xD4\xDA\xB0\xB2\xD7\xB0 .NET Framework 3.5";
    auto first = std::make_shared<TestStep>(vc);
    auto second = std::make_shared<TestStep>(net);
    auto task = f.task({first, second});
    EXPECT_TRUE(task->repairAll());
    task->waitUntilIdle();
    const std::vector<std::pair<int32_t, std::string>> expected = {{5, vc}, {45, ""}, {50, net}, {91, ""}, {100, ""}};
    EXPECT_EQ(progress(), expected);
    EXPECT_TRUE(task->isStopped());

    // The log went to the backup folder whole; an empty log took its place.
    const auto files = f.backupFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ListFixture::content(files[0]), f.original);
    EXPECT_TRUE(fs::exists(f.log()));
    EXPECT_EQ(fs::file_size(f.log()), 0u);
    EXPECT_EQ(f.logged("start clear events"), 1);
    EXPECT_EQ(f.logged("Application has been cleared"), 1);
}

// A user who keeps the engine's data folder on another disk through a link of their own finds the engine's
// log file and the event log's backup there.
TEST(EventRepairList, ADataFolderThatIsALinkOfTheUsersOwnGetsTheLogFileAndTheBackup) {
    ListFixture f([](const fs::path& temp) {
        fs::create_directories(temp / "disk/KestrumAssistant");
        fs::create_directories(temp / "data");
        fs::create_directory_symlink(temp / "disk/KestrumAssistant", temp / "data/KestrumAssistant");
    });
    const fs::path disk = f.temp.path() / "disk/KestrumAssistant";
    auto task = f.task({std::make_shared<TestStep>("s")});
    EXPECT_TRUE(task->repairAll());
    task->waitUntilIdle();

    std::vector<fs::path> backups, logFiles;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(disk / "EventLogBackup", ec)) backups.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(disk / "logs", ec)) logFiles.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u) << "no backup where the link leads";
    EXPECT_EQ(ListFixture::content(backups[0]), f.original);
    EXPECT_EQ(fs::file_size(f.log()), 0u);
    ASSERT_EQ(logFiles.size(), 1u) << "no log file where the link leads";
    const std::string logged = ListFixture::content(logFiles[0]);
    EXPECT_NE(logged.find("Application has been cleared"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("logging to the console only"), std::string::npos) << logged;
    EXPECT_TRUE(fs::is_symlink(f.temp.path() / "data/KestrumAssistant"));
}

TEST(EventRepairList, ShareAndEndForOtherNumbersOfSteps) {
    struct Case {
        int steps;
        std::vector<int32_t> percents;
    };
    const std::vector<Case> cases = {
        {0, {100}},
        {1, {5, 86, 100}},
        {3, {5, 32, 37, 64, 69, 96, 100}},   // 81 / 3 = 27 each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        ListFixture f;
        std::vector<std::shared_ptr<RepairTaskBase>> steps;
        for (int i = 0; i < c.steps; ++i) steps.push_back(std::make_shared<TestStep>("s"));
        auto task = f.task(steps, nullptr);
        EXPECT_TRUE(task->repairAll());
        task->waitUntilIdle();
        std::vector<int32_t> percents;
        for (const auto& [percent, text] : progress()) percents.push_back(percent);
        EXPECT_EQ(percents, c.percents);
        // No clear handler: nothing is cleared.
        EXPECT_EQ(ListFixture::content(f.log()), f.original);
        EXPECT_TRUE(f.backupFiles().empty());
    }
}

TEST(EventRepairList, ASecondRequestNeverOverlapsARun) {
    ListFixture f;
    Gate inStep, release;
    auto first = std::make_shared<TestStep>("a", [&](TestStep&) {
        inStep.open();
        release.wait();
    });
    auto second = std::make_shared<TestStep>("b");
    auto task = f.task({first, second});
    // repairFile starts the list but answers false.
    EXPECT_FALSE(task->repairFile(123, "Application Error"));
    inStep.wait();
    EXPECT_FALSE(task->isStopped());
    EXPECT_FALSE(task->repairAll());
    EXPECT_FALSE(task->repairFile(1, "x"));
    release.open();
    task->waitUntilIdle();
    EXPECT_EQ(first->runs, 1);
    EXPECT_EQ(second->runs, 1);
    EXPECT_EQ(progress().back().first, 100);
}

TEST(EventRepairList, TheEndOfARunNeverRacesTheNextRequest) {
    ListFixture f;
    std::binary_semaphore proceed{0};
    auto step = std::make_shared<TestStep>("a", [&](TestStep&) { proceed.acquire(); });
    auto task = f.task({step}, nullptr);
    for (int i = 0; i < 300; ++i) {
        // As soon as the task reads as stopped a request is accepted, and from then on it reads as busy
        // until that run has ended.
        ASSERT_TRUE(task->repairAll()) << i;
        ASSERT_FALSE(task->isStopped()) << i;
        proceed.release();
        task->wait();
    }
    task->waitUntilIdle();
    EXPECT_EQ(step->runs, 300);
}

TEST(EventRepairList, StopDuringAnInstallerEndsItSkipsTheRestAndClearsNothing) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        ListFixture f;
        g_installerWaits = true;
        auto first = std::make_shared<TestStep>("vc", runInstaller);
        auto second = std::make_shared<TestStep>("net", runInstaller);
        auto task = f.task({first, second});
        ASSERT_TRUE(task->repairAll());
        const bool started = waitForChild(*first);
        if (!started) task->stop();   // so the run ends rather than the test hanging on it
        ASSERT_TRUE(started) << "timed out waiting for the first step's installer to start";
        if (pause)
            task->pause();
        else
            task->stop();
        task->wait();   // returns once the installer was ended, not after its 300 seconds
        task->waitUntilIdle();
        EXPECT_EQ(second->runs, 0);
        EXPECT_EQ(progress().back(), (std::pair<int32_t, std::string>{100, ""}));
        EXPECT_TRUE(task->isStopped());
        EXPECT_EQ(ListFixture::content(f.log()), f.original);
        EXPECT_TRUE(f.backupFiles().empty());
        EXPECT_EQ(f.logged("start clear events"), 0);

        // A resume clears the cancel and starts nothing; the next request runs from the first step.
        task->resume();
        EXPECT_TRUE(task->isStopped());
        EXPECT_EQ(first->runs, 1);
        g_installerWaits = false;
        EXPECT_TRUE(task->repairAll());
        task->waitUntilIdle();
        EXPECT_EQ(first->runs, 2);
        EXPECT_EQ(second->runs, 1);
        EXPECT_EQ(f.backupFiles().size(), 1u);
    }
}

TEST(EventRepairList, AStepThatThrowsIsLoggedAndTheListGoesOn) {
    ListFixture f;
    auto first = std::make_shared<TestStep>("a", [](TestStep&) { throw std::runtime_error("installer record broken"); });
    auto second = std::make_shared<TestStep>("b");
    auto task = f.task({first, second});
    ASSERT_TRUE(task->repairAll());
    task->waitUntilIdle();
    EXPECT_EQ(second->runs, 1);
    EXPECT_EQ(f.logged("installer record broken"), 1);
    EXPECT_EQ(progress().back().first, 100);
    EXPECT_TRUE(task->isStopped());
    EXPECT_TRUE(task->repairAll());   // the list is free again
    task->waitUntilIdle();
}

// Calls `act` once, on the thread that logs it, when a line holding `text` is logged.
class OnLogLine : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    OnLogLine(std::string text, std::function<void()> act) : m_text(std::move(text)), m_act(std::move(act)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find(m_text) != std::string_view::npos &&
            !m_done.exchange(true))
            m_act();
    }
    void flush_() override {}

private:
    std::string m_text;
    std::function<void()> m_act;
    std::atomic<bool> m_done{false};
};

// A stop or pause (a Close stops the task first) that comes once the clearing has begun ends its copy: the
// log stays as it was and no backup is left; the clearing's error is logged.
TEST(EventRepairList, AStopOnceTheClearingHasBegunLeavesTheLogAsItWas) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        ListFixture f;
        auto task = f.task({std::make_shared<TestStep>("a")});
        auto stopper = std::make_shared<OnLogLine>("start clear events", [&] { pause ? task->pause() : task->stop(); });
        coreLogger()->sinks().push_back(stopper);
        ASSERT_TRUE(task->repairAll());
        task->waitUntilIdle();
        std::erase(coreLogger()->sinks(), stopper);
        EXPECT_EQ(f.logged("start clear events"), 1);
        EXPECT_EQ(f.logged("the clearing was cancelled; the log is left as it was"), 1);
        EXPECT_EQ(f.logged("has been cleared"), 0);
        EXPECT_EQ(ListFixture::content(f.log()), f.original);
        EXPECT_TRUE(f.backupFiles().empty());
        EXPECT_EQ(progress().back().first, 100);
    }
}

TEST(EventRepairList, ALogThatCannotBeOpenedOrBackedUpIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(ListFixture&)> prepare;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no such log", [](ListFixture& f) { fs::remove(f.log()); }, "RegisterEventSourceA failed: "},
        {"no place for the backup",
         [](ListFixture& f) {
             fs::create_directories(f.backups().parent_path());
             std::ofstream(f.backups()) << "a file where the backup folder belongs";
         },
         "Clear events error: "},
        {"the log folder links to a folder outside the image",
         [](ListFixture& f) {
             const fs::path logs = f.log().parent_path();
             fs::rename(logs, f.temp.path() / "outside");
             fs::create_directory_symlink(f.temp.path() / "outside", logs);
         },
         "Clear events error: 5: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListFixture f;
        c.prepare(f);
        const bool hadLog = fs::exists(f.log());
        auto task = f.task({std::make_shared<TestStep>("a")});
        ASSERT_TRUE(task->repairAll());
        task->waitUntilIdle();
        EXPECT_EQ(f.logged(c.line), 1);
        EXPECT_EQ(f.logged("has been cleared"), 0);
        EXPECT_EQ(progress().back().first, 100);
        if (hadLog) {
            EXPECT_EQ(ListFixture::content(f.log()), f.original);
        }
        EXPECT_TRUE(f.backupFiles().empty());
    }
}

} // namespace
