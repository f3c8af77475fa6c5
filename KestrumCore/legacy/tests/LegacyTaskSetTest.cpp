// What the legacy build's task set does differently on real data: an event-log scan of the real public
// System log (or one of our writer's) reads on after a stop and reports no event names, the .NET step ends at once when nothing is
// missing, an installer that is not there is never reported as installed, and a repair request on a stopped
// event-log task runs its list without resetting it first.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "CoreLog.h"
#include "EventScanTask.h"
#include "EventsReader.h"
#include "NetFx/DotNetInstaller.h"
#include "NetRepairTask.h"
#include "RuntimeWorld.h"
#include "core/Settings.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/EventLogs.h"
#include "testsupport/ImageBuilder.h"
#include "text/CodePage.h"

using namespace kestrum;
using enginetest::ScopedEnv;
using enginetest::TempFolder;
namespace fs = std::filesystem;

namespace {

struct Host {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> progress;
    std::vector<std::string> results;
    std::function<void(size_t)> hook;
};
Host* g_host = nullptr;

int32_t onProgress(int32_t percent, const char* text, int32_t) {
    std::function<void(size_t)> hook;
    size_t calls;
    {
        std::lock_guard lock(g_host->mutex);
        g_host->progress.emplace_back(percent, text);
        calls = g_host->progress.size();
        hook = g_host->hook;
    }
    if (hook) hook(calls);
    return 0;
}
int32_t onResult(const char*, const char* json, int32_t) {
    std::lock_guard lock(g_host->mutex);
    g_host->results.emplace_back(json);
    return 0;
}

TEST(LegacyEventLogScan, AStopDoesNotEndTheReadingAndProgressCarriesNoNames) {
    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
    ScopedEnv drive{platform::settings::kSystemDrive, (temp.path() / "image").string()};
    testsupport::ImageBuilder builder(temp.path() / "image");
    builder.windows(testsupport::WindowsFacts::windows10());
    builder.build();
    const fs::path logs = temp.path() / "image/Windows/System32/winevt/Logs";
    fs::create_directories(logs);
    using namespace testsupport;
    const auto entries = everydayLog(1881, {{serviceControlManagerSource(), 16}, {dcomSource(), 18},
                                            {windowsUpdateSource(), 5}, {bluetoothSource(), 2}});
    ASSERT_TRUE(platform::writeEvtxFile(logs / "System.evtx", entries).ok());

    Host host;
    g_host = &host;
    auto reader = std::make_shared<SystemEventsReader>(
        std::make_unique<EventParser>(std::make_shared<FormatTimeProvider>()));
    auto task = std::make_shared<AppEventScanTask>(2, reader, std::make_shared<SystemEventsClearHandler>(),
                                                   std::vector<std::shared_ptr<RepairTaskBase>>{});
    host.hook = [&](size_t calls) {
        if (calls == 3) task->stop();
    };
    task->init(onProgress, onResult, 9);
    task->start();
    task->waitUntilIdle();
    g_host = nullptr;

    // All 41 error entries of the log, although the task was stopped at the third.
    ASSERT_EQ(host.results.size(), 41u);
    for (const auto& json : host.results) EXPECT_EQ(json.find("\"vcInfo\""), std::string::npos) << json;
    ASSERT_EQ(host.progress.size(), 41u);
    for (size_t i = 0; i < host.progress.size(); ++i) {
        SCOPED_TRACE(i);
        const int expected = i + 1 == 41 ? 100 : static_cast<int>(double(i + 1) / 41.0 * 60.0 + 40.0);
        EXPECT_EQ(host.progress[i].first, expected);
        EXPECT_EQ(host.progress[i].second, "");
    }
    EXPECT_TRUE(task->isStopped());
}

using Lines = std::vector<std::string>;

// Runs `body` on this thread while another one watches it through /proc: whether it was ever seen in the
// kernel's sleep calls, that is whether it took a pause, however fast or slow the machine runs the rest.
class SleepWatch {
public:
    SleepWatch() : m_file("/proc/self/task/" + std::to_string(::gettid()) + "/syscall") {}

    // Whether the file of this thread's current system call reads (the kernel has it).
    bool readable() const { return std::ifstream(m_file).good(); }

    bool sleptDuring(const std::function<void()>& body) {
        std::atomic<bool> done{false}, slept{false};
        std::thread watcher([&] {
            while (!done) {
                // The call's number while the thread is in one, "running" otherwise.
                std::string first;
                std::ifstream(m_file) >> first;
                if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
                    const long call = std::stol(first);
                    if (call == SYS_nanosleep || call == SYS_clock_nanosleep) slept = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        body();
        done = true;
        watcher.join();
        return slept;
    }

private:
    std::string m_file;
};

TEST(LegacyNetStep, NothingMissingEndsAfterItsFirstText) {
    runtimetest::RuntimeWorld world(
        testsupport::WindowsFacts::windows10(),
        "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5]\n\"Install\"=dword:00000001\n"
        "\"Version\"=\"3.5.30729.4926\"\n"
        "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n\"Install\"=dword:00000001\n"
        "\"Release\"=dword:00080ea8\n\"Version\"=\"4.8.09032\"\n");
    NetRepairTask step;
    Lines texts;
    step.setStatusCallback([&](const std::string text) { texts.push_back(platform::ansiToUtf8(text, 936).valueOr("?")); });
    SleepWatch watch;
    ASSERT_TRUE(watch.readable()) << "the kernel does not show a thread's system call";
    EXPECT_FALSE(watch.sleptDuring([&] { step.run(); })) << "no closing pause";
    EXPECT_EQ(texts, (Lines{"正在安装.NET Framework"}));
    EXPECT_TRUE(world.calls().empty());
}

TEST(LegacyInstallers, AMissingInstallerIsNotReportedAsInstalled) {
    runtimetest::RuntimeWorld world;
    NetRepairTask step;
    DotNetInstaller installer(step);
    const std::string missing = (world.downloads() / "nettool/update/ndp48.exe").string();
    EXPECT_FALSE(installer.installViaCommand(missing, "/q /norestart"));
    EXPECT_FALSE(installer.installViaCommand("C:\\Windows\\System32\\absent.exe", "/x"));
    EXPECT_TRUE(world.calls().empty());
}


class CountingStep : public RepairTaskBase {
public:
    void run() override { ++runs; }
    std::atomic<int> runs{0};
};

TEST(LegacyEventRepairList, ARequestKeepsTheCancelOfAStopAndRepairFileResumesFirst) {
    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
    ScopedEnv drive{platform::settings::kSystemDrive, (temp.path() / "image").string()};
    testsupport::EventSpec e;
    e.provider = "Application Error";
    testsupport::ImageBuilder(temp.path() / "image").windows(testsupport::WindowsFacts::windows10()).event("Application", e).build();
    setUpLogger();
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    coreLogger()->sinks().push_back(lines);
    const fs::path backups = temp.path() / "data/KestrumAssistant/EventLogBackup";
    auto countBackups = [&] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(backups, ec), fs::directory_iterator());
    };

    auto step = std::make_shared<CountingStep>();
    auto task = std::make_shared<AppEventScanTask>(1, nullptr, std::make_shared<AppEventsClearHandler>(),
                                                   std::vector<std::shared_ptr<RepairTaskBase>>{step});
    task->init(nullptr, nullptr, 0);
    task->stop();
    ASSERT_TRUE(task->repairAll());
    task->waitUntilIdle();
    EXPECT_EQ(step->runs, 0) << "the stop's cancel still holds";
    EXPECT_EQ(countBackups(), 0);

    // What the RepairFile export does: resume, then the request.
    task->resume();
    ASSERT_TRUE(task->repairAll());
    task->waitUntilIdle();
    EXPECT_EQ(step->runs, 1);
    EXPECT_EQ(countBackups(), 1) << "the log was cleared after its backup";
    for (const auto& line : lines->last_formatted()) EXPECT_EQ(line.find("start clear events"), std::string::npos);
    std::erase(coreLogger()->sinks(), lines);
}

} // namespace
