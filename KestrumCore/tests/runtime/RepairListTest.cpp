// The event-log task's repair list end to end: the Visual C++ step, the .NET Framework step and the clearing
// of the System log, against an image with the stand-in tools, signed installers on the HTTPS server and
// the stand-in runner. The host sees the percentages and the steps' status texts in code page 936.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "EventScanTask.h"
#include "RuntimeDetector.h"
#include "RuntimeWorld.h"
#include "text/CodePage.h"

using namespace kestrum;
using namespace runtimetest;
using testsupport::WindowsFacts;

namespace {

struct HostReports {
    static inline std::mutex lock;
    static inline std::vector<std::pair<int, std::string>> reports;   // percent, text as UTF-8
    static inline std::vector<std::string> raw;
    static int32_t onProgress(int32_t percent, const char* text, int32_t) {
        std::lock_guard<std::mutex> g(lock);
        raw.emplace_back(text);
        reports.emplace_back(percent, platform::ansiToUtf8(text, 936).valueOr("<not GBK>"));
        return 0;
    }
};

// Task type 2 as the engine's task table builds it, with its real repair steps.
std::shared_ptr<ScanTask> systemLogTask() {
    auto task = makeSystemEventScanTask(2);
    task->init(&HostReports::onProgress, nullptr, 9);
    return task;
}

TEST(RepairListWithStandins, StepsThenTheLogIsClearedWithTheirTextsAtTheirPercentages) {
    RuntimeWorld world(WindowsFacts::windows10(),
                       vcRuntimesBut("2010x86") +
                           "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n"
                           "\"Install\"=dword:00000001\n\"Release\"=dword:00080eb1\n\"Version\"=\"4.8.04084\"\n");
    {
        testsupport::ImageBuilder events(world.image());
        testsupport::EventSpec error;
        error.provider = "Service Control Manager";
        error.eventId = 7000;
        events.event("System", error);
        // The builder rewrites the hives; the registry goes in again.
        events.windows(WindowsFacts::windows10())
            .registry(vcRuntimesBut("2010x86") +
                      "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n"
                      "\"Install\"=dword:00000001\n\"Release\"=dword:00080eb1\n\"Version\"=\"4.8.04084\"\n");
        events.build();
    }
    world.serveInstaller(kVcAio, entry("{NEW2010X86}", "Microsoft Visual C++ 2010 Redistributable (x86)", "10.0.40219", true));
    world.serveInstaller("/nettool/netfx/fx40.exe", "");
    world.serveInstaller("/nettool/netfx/fx461.exe", "");
    world.servePackage("/nettool/update/KB2813430-x64.msu");
    world.servePackage("/nettool/update/KB2813430-x86.msu");
    world.serveInstaller("/nettool/update/ndp48.exe", "");
    world.serveInstaller("/nettool/runtime.exe", "");

    auto task = systemLogTask();
    ASSERT_TRUE(task->repairAll());
    // A second request while the list runs is refused.
    EXPECT_FALSE(task->repairAll());
    task->waitUntilIdle();

    const std::vector<std::pair<int, std::string>> expected = {
        {5, "正在安装运行时库"},
        {5, "正在安装运行时库：Microsoft Visual C++ 2010 x86"},
        {5, "运行时库安装完成：Microsoft Visual C++ 2010 x86"},
        {5, "运行时库安装完成"},
        {45, ""},
        {50, "正在安装.NET Framework"},
        {50, "正在下载.NET Framework安装文件"},
        {50, "正在安装.NET Framework更新"},
        {50, "正在安装.NET Framework: 3.5"},
        {50, ".NET Framework安装完成"},
        {91, ""},
        {100, ""},
    };
    std::lock_guard<std::mutex> g(HostReports::lock);
    EXPECT_EQ(HostReports::reports, expected);
    ASSERT_GT(HostReports::raw.size(), 1u);
    EXPECT_EQ(HostReports::raw[1], "\xD5\xFD\xD4\xDA\xB0\xB2\xD7\xB0\xD4\xCB\xD0\xD0\xCA\xB1\xBF\xE2\xA3\xBA"
                                   "Microsoft Visual C++ 2010 x86");

    EXPECT_TRUE(VCRuntimeDetector().missingRuntimes().empty());
    EXPECT_TRUE(world.keyExists("HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5"));
    EXPECT_EQ(world.callsOf("dism.exe").size(), 1u);
    EXPECT_EQ(world.callsOf("wusa.exe").size(), 1u);
    // The System log was cleared (an empty log took its place), and kept in the backup folder first.
    std::ifstream log(world.image() / "Windows/System32/winevt/Logs/System.xml");
    const std::string cleared((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(cleared.find("7000"), std::string::npos);
    EXPECT_FALSE(eventLogBackupFolder().empty());
    EXPECT_FALSE(std::filesystem::is_empty(eventLogBackupFolder()));
}

TEST(RepairListWithStandins, StopDuringAnInstallerEndsTheListWithinABoundAndKeepsTheLog) {
    RuntimeWorld world(WindowsFacts::windows10());
    {
        testsupport::ImageBuilder events(world.image());
        testsupport::EventSpec error;
        error.provider = "Disk";
        error.eventId = 11;
        events.windows(WindowsFacts::windows10()).event("System", error);
        events.build();
    }
    world.serveInstaller(kVcAio, "", 120);
    auto task = systemLogTask();
    ASSERT_TRUE(task->repairAll());
    EXPECT_TRUE(world.waitForCalls("VisualCppRedist_AIO_x86_x64.exe"));
    task->stop();
    auto idle = std::async(std::launch::async, [&] { task->waitUntilIdle(); });
    ASSERT_EQ(idle.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe").size(), 1u);
    EXPECT_TRUE(world.callsOf("dism.exe").empty());
    EXPECT_TRUE(std::filesystem::exists(world.image() / "Windows/System32/winevt/Logs/System.xml"));
    std::lock_guard<std::mutex> g(HostReports::lock);
    ASSERT_FALSE(HostReports::reports.empty());
    EXPECT_EQ(HostReports::reports.back(), (std::pair<int, std::string>{100, ""}));
}

} // namespace
