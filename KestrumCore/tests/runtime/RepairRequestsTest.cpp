// Repair requests as a host makes them, through the engine's exports only, on an image with the stand-in
// tools, signed installers on the HTTPS server and the stand-in runner: a stop or pause that holds until
// the run it stopped has ended, a repair list whose thread cannot be made, repairs of one runtime task
// from several threads at once, a runtime scan of a PC whose Windows cannot be told, and the .NET packages
// that every run of the repair list fetches again. Compiled into the tests of both builds.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../BuildDifferences.h"
#include "../TestTasks.h"
#include "EventData.h"
#include "RuntimeWorld.h"
#include "ScanInterface.h"
#include "text/CodePage.h"

using namespace runtimetest;
using enginetest::kThisBuild;
using testsupport::WindowsFacts;
namespace fs = std::filesystem;

namespace {

// What the host's callbacks saw. A hook on the progress callback may hold the engine's thread there, as a
// slow host does.
struct Host {
    static inline std::mutex lock;
    static inline std::vector<std::pair<int32_t, std::string>> progress;   // text as UTF-8
    static inline std::vector<std::string> results;
    static inline std::function<void(int32_t percent)> hook;

    static void reset() {
        std::lock_guard g(lock);
        progress.clear();
        results.clear();
        hook = nullptr;
    }
    static int32_t onProgress(int32_t percent, const char* text, int32_t) {
        std::function<void(int32_t)> h;
        {
            std::lock_guard g(lock);
            progress.emplace_back(percent, platform::ansiToUtf8(text, 936).valueOr(text));
            h = hook;
        }
        if (h) h(percent);
        return 0;
    }
    static int32_t onResult(const char*, const char* json, int32_t) {
        std::lock_guard g(lock);
        results.emplace_back(json);
        return 0;
    }
    static bool sawText(const std::string& text) {
        std::lock_guard g(lock);
        for (const auto& [percent, t] : progress)
            if (t == text) return true;
        return false;
    }
};

// Lays the image out with `reg` and one error entry in its System log.
void withSystemLogEntry(const fs::path& image, const std::string& reg) {
    testsupport::EventSpec error;
    error.provider = "Service Control Manager";
    error.eventId = 7000;
    testsupport::ImageBuilder(image).windows(WindowsFacts::windows10()).registry(reg).event("System", error).build();
}

fs::path systemLog(const fs::path& image) { return image / "Windows/System32/winevt/Logs/System.xml"; }

std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

const std::string kNetStepText = "正在安装.NET Framework";

// A stop or pause while the list runs cancels it, and the requests after it (RepairFile resumes the task
// first, as does Pause with flag 0) leave that run cancelled: it skips the .NET step and the clearing.
// Once it has ended, the next request runs the whole list again.
TEST(EventLogRepairRequests, AStopOrPauseHoldsUntilItsRunHasEnded) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        Host::reset();
        RuntimeWorld world(WindowsFacts::windows10());
        withSystemLogEntry(world.image(), vcRuntimesBut() + kEveryFramework);
        const std::string original = content(systemLog(world.image()));
        const int32_t id = scanned(kTaskSystemEvents, &Host::onProgress, &Host::onResult);

        // The engine's thread is held at the end of the first step, while the host steers the task.
        enginetest::Gate atStepEnd, release;
        {
            std::lock_guard g(Host::lock);
            Host::hook = [&](int32_t percent) {
                if (percent != 45 || atStepEnd.isOpen()) return;
                atStepEnd.open();
                release.wait();
            };
        }
        EXPECT_EQ(RepairFile(id, 0, "Service Control Manager"), -2);   // starts the list
        atStepEnd.wait();
        EXPECT_EQ(pause ? Pause(id, 1) : Stop(id), 0);
        EXPECT_EQ(RepairFile(id, 0, "Service Control Manager"), -2);
        EXPECT_EQ(Pause(id, 0), 0);
        EXPECT_FALSE(taskStopped(id));
        release.open();
        waitStopped(id);

        EXPECT_FALSE(Host::sawText(kNetStepText));
        {
            std::lock_guard g(Host::lock);
            EXPECT_EQ(Host::progress.back(), (std::pair<int32_t, std::string>{100, ""}));
        }
        EXPECT_EQ(content(systemLog(world.image())), original);
        EXPECT_EQ(filesBelow(world.dir() / "data/KestrumAssistant/EventLogBackup"), 0u);

        // The run has ended: the next request is a new run, from the first step to the clearing.
        Host::reset();
        EXPECT_EQ(RepairFile(id, 0, "Service Control Manager"), -2);
        waitStopped(id);
        EXPECT_TRUE(Host::sawText(kNetStepText));
        EXPECT_EQ(content(systemLog(world.image())).find("7000"), std::string::npos);
        EXPECT_EQ(filesBelow(world.dir() / "data/KestrumAssistant/EventLogBackup"), 1u);
        // The engine's data folder and the backup folder it made there are the user's alone.
        for (const char* folder : {"", "EventLogBackup"}) {
            const auto mode = std::filesystem::status(world.dir() / "data/KestrumAssistant" / folder).permissions();
            EXPECT_EQ(mode & std::filesystem::perms::mask, std::filesystem::perms(0700)) << "KestrumAssistant/" << folder;
        }
        EXPECT_EQ(Close(id), 0);
    }
}

// In a process of its own: a scanned event-log task, then no thread can be made (the soft process limit
// of a user without privileges set to 0, as when a machine has run out of them), and a repair request.
// Exits 0 when the task reads as stopped after the failed request and a request after the limit is
// lifted runs the list to its end.
void repairWhenNoThreadCanBeMade() {
    enginetest::TempFolder temp;   // removed by hand: the process ends with _Exit
    const auto end = [&](int code, const char* why) {
        std::error_code ec;
        fs::remove_all(temp.path(), ec);
        std::fprintf(stderr, "%s\n", why);
        std::_Exit(code);
    };
    const auto fail = [&](const char* why) { end(1, why); };
    enginetest::ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
    enginetest::ScopedEnv drive(platform::settings::kSystemDrive, (temp.path() / "image").string());
    withSystemLogEntry(temp.path() / "image", vcRuntimesBut() + kEveryFramework);
    const int32_t id = scanned(kTaskSystemEvents, &Host::onProgress, &Host::onResult);

    // The process limit does not bind the superuser. The user taken instead owns the test's files, so
    // they can be removed at the end.
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        ::lchown(temp.path().c_str(), kNobody, kNobody);
        for (const auto& e : fs::recursive_directory_iterator(temp.path())) ::lchown(e.path().c_str(), kNobody, kNobody);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) fail("cannot leave the superuser");
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    const rlim_t softLimit = limit.rlim_cur;
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) fail("cannot lower the process limit");
    try {
        std::thread([] {}).join();
        fail("a thread can still be made");
    } catch (const std::system_error&) {
    }

    if (RepairFile(id, 0, "Service Control Manager") != -2) fail("the request was not refused");
    if (!taskStopped(id)) fail("the task reads as running after its list could not start");

    limit.rlim_cur = softLimit;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) fail("cannot lift the process limit");
    Host::reset();
    RepairFile(id, 0, "Service Control Manager");
    waitStopped(id);
    if (!Host::sawText(kNetStepText)) fail("the request after the limit was lifted ran no list");
    Close(id);
    end(0, "the task reads as stopped");
}

TEST(EventLogRepairRequests, AListWhoseThreadCannotBeMadeLeavesTheTaskStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(repairWhenNoThreadCanBeMade(), ::testing::ExitedWithCode(0), "the task reads as stopped");
}

// The .NET packages lie in the engine's own download folder and are fetched again on every run of the
// list; replacing them keeps no copy (a copy of hundreds of MB a run that nothing would ever remove).
TEST(EventLogRepairRequests, PackagesFetchedAgainLeaveNoBackupBehind) {
    Host::reset();
    // .NET Framework 3.5 is missing and DISM cannot enable it, so every run downloads the packages.
    RuntimeWorld world(WindowsFacts::windows10());
    const std::string reg = vcRuntimesBut() + "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n"
                                               "\"Install\"=dword:00000001\n\"Release\"=dword:00080eb1\n"
                                               "\"Version\"=\"4.8.04084\"\n";
    withSystemLogEntry(world.image(), reg);
    ASSERT_TRUE(standins::writeState(world.image(), "dism.exe.exitcode", "1"));
    world.serveInstaller("/nettool/netfx/fx40.exe", "");
    world.serveInstaller("/nettool/netfx/fx461.exe", "");
    world.servePackage("/nettool/update/KB2813430-x64.msu");
    world.servePackage("/nettool/update/KB2813430-x86.msu");
    world.serveInstaller("/nettool/update/ndp48.exe", "");
    const int32_t id = scanned(kTaskSystemEvents, &Host::onProgress, &Host::onResult);
    const fs::path served = world.www() / "nettool/runtime.exe";
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const std::string package = "runtime package of run " + std::to_string(run);
        std::ofstream(served, std::ios::binary | std::ios::trunc) << package;
        EXPECT_EQ(RepairFile(id, 0, "Service Control Manager"), -2);
        waitStopped(id);
        // Fetched again, as on every run, and nothing kept of the copy it replaced.
        EXPECT_EQ(content(world.downloads() / "nettool/runtime.exe"), package);
        EXPECT_EQ(filesBelow(world.dir() / "data/KestrumAssistant/backup"), 0u);
    }
    EXPECT_EQ(world.callsOf("dism.exe").size(), 3u);
    EXPECT_EQ(Close(id), 0);
}

#ifndef KESTRUM_TEST_LEGACY
// The runtime tasks (types 5 and 6) of the current build.

struct Runtime {
    int32_t itemId;
    std::string vcVersion;
    std::string architecture;
};

// The runtimes the scan reported as missing.
std::vector<Runtime> missingRuntimes() {
    std::vector<Runtime> missing;
    std::lock_guard g(Host::lock);
    for (const auto& json : Host::results) {
        auto finding = kestrum::eventDataFromText(json);
        if (finding->vcInfo && !finding->exists)
            missing.push_back({finding->id, finding->vcInfo->vcVersion, finding->vcInfo->architecture});
    }
    return missing;
}

std::string desktopInstaller(const Runtime& r) {
    static const std::map<std::string, std::string> kFull = {
        {"6.0", "6.0.35"}, {"7.0", "7.0.20"}, {"8.0", "8.0.10"}, {"9.0", "9.0.0"}};
    return "windowsdesktop-runtime-" + kFull.at(r.vcVersion) + "-win-" + r.architecture + ".exe";
}
std::string desktopKey(const Runtime& r) { return "{DESKTOP" + r.vcVersion + r.architecture + "}"; }

// Serves the installer of each runtime, which leaves its uninstall entry.
void serveDesktopInstallers(RuntimeWorld& world, const std::vector<Runtime>& runtimes, int seconds = 0) {
    for (const auto& r : runtimes) {
        const std::string name = "Microsoft Windows Desktop Runtime - " + r.vcVersion + ".1 (" + r.architecture + ")";
        world.serveInstaller("/DllFiles/runtime/" + r.architecture + "/" + desktopInstaller(r),
                             entry(desktopKey(r), name, r.vcVersion + ".1", r.architecture == "x86"), seconds);
    }
}

bool installed(RuntimeWorld& world, const Runtime& r) {
    return world.keyExists(std::string("HKLM\\SOFTWARE\\") + (r.architecture == "x86" ? "WOW6432Node\\" : "") +
                           "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + desktopKey(r));
}

// Four host threads repair on one .NET desktop runtime task at once: each repair installs its own
// runtime and answers 0 (the repairs take turns; the task's state is never used by two at once).
TEST(RuntimeRepairRequests, ConcurrentRepairsOnOneTaskEachInstallTheirRuntime) {
    Host::reset();
    RuntimeWorld world(WindowsFacts::windows10());
    const int32_t id = scanned(kTaskNetRuntimes, &Host::onProgress, &Host::onResult);
    const auto missing = missingRuntimes();
    ASSERT_EQ(missing.size(), 8u);   // 9.0, 8.0, 7.0 and 6.0, each for x86 and x64
    serveDesktopInstallers(world, missing);

    std::vector<std::future<std::vector<int32_t>>> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.push_back(std::async(std::launch::async, [&, t] {
            std::vector<int32_t> answers;
            for (size_t i = t; i < missing.size(); i += 4) answers.push_back(RepairFile(id, missing[i].itemId, "VC"));
            return answers;
        }));
    }
    for (auto& thread : threads) EXPECT_EQ(thread.get(), (std::vector<int32_t>{0, 0}));
    for (const auto& r : missing) {
        EXPECT_TRUE(installed(world, r)) << r.vcVersion << " " << r.architecture;
        EXPECT_EQ(world.callsOf(desktopInstaller(r)).size(), 1u) << desktopInstaller(r);
    }
    EXPECT_TRUE(taskStopped(id));
    EXPECT_EQ(Close(id), 0);
}

// A stop while one repair installs ends it, and also the repair that was waiting for its turn: that one
// starts no installer.
TEST(RuntimeRepairRequests, AStopAlsoEndsTheRepairWaitingForItsTurn) {
    Host::reset();
    RuntimeWorld world(WindowsFacts::windows10());
    EXPECT_EQ(ScanInitialize(), 0);
    const int32_t id = scanned(kTaskNetRuntimes, &Host::onProgress, &Host::onResult);
    auto missing = missingRuntimes();
    ASSERT_GE(missing.size(), 2u);
    missing.resize(2);
    serveDesktopInstallers(world, missing, 120);

    auto first = std::async(std::launch::async, [&] { return RepairFile(id, missing[0].itemId, "VC"); });
    ASSERT_TRUE(world.waitForCalls(desktopInstaller(missing[0])));
    auto second = std::async(std::launch::async, [&] { return RepairFile(id, missing[1].itemId, "VC"); });
    // The engine's log says when the second request waits.
    const fs::path logs = world.dir() / "data/KestrumAssistant/logs";
    const auto waiting = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(logs, ec))
            if (content(e.path()).find("waits for the installation under way") != std::string::npos) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!waiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    EXPECT_EQ(Stop(id), 0);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), -2);
    EXPECT_EQ(second.get(), -2);
    EXPECT_TRUE(world.callsOf(desktopInstaller(missing[1])).empty());
    EXPECT_TRUE(taskStopped(id));
    EXPECT_EQ(Close(id), 0);
}

// A PC whose Windows cannot be told (its architecture unreadable or unknown) gets no runtime findings: any
// list of missing runtimes would be made up for some Windows. A sound image still gets its 64-bit ones.
TEST(RuntimeRepairRequests, AScanOfAWindowsThatCannotBeToldReportsNothing) {
    struct Case {
        const char* what;
        std::string architecture;
        bool damagedSystemHive;
        bool findings;
    };
    const Case cases[] = {
        {"SYSTEM cut after its header", "AMD64", true, false},
        {"an architecture no Windows has", "MIPS64", false, false},
        {"a sound 64-bit image", "AMD64", false, true},
    };
    for (const auto& c : cases) {
        for (const int32_t type : {kTaskVcRuntimes, kTaskNetRuntimes}) {
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));
            Host::reset();
            auto facts = WindowsFacts::windows10();
            facts.architecture = c.architecture;
            RuntimeWorld world(facts);
            if (c.damagedSystemHive)
                enginetest::damageHive(world.image() / "Windows/System32/config/SYSTEM", enginetest::HiveDamage::HeaderOnly);
            const int32_t id = scanned(type, &Host::onProgress, &Host::onResult);
            const auto missing = missingRuntimes();
            if (c.findings) {
                EXPECT_TRUE(std::any_of(missing.begin(), missing.end(), [](auto& r) { return r.architecture == "x64"; }));
            } else {
                std::lock_guard g(Host::lock);
                EXPECT_TRUE(Host::results.empty()) << Host::results.front();
                EXPECT_EQ(Host::progress, (std::vector<std::pair<int32_t, std::string>>{{100, ""}}));
            }
            EXPECT_EQ(Close(id), 0);
        }
    }
}
#endif

} // namespace
