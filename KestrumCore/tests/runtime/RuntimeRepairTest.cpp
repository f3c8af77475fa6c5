// Repairs of task types 5 and 6: the installer is downloaded from the HTTPS file server, checked, run
// through the Windows runner, and the registry decides whether the runtime is now there.
#include <gtest/gtest.h>

#include <future>

#include "RuntimeDetector.h"
#include "RuntimeInstaller.h"
#include "RuntimeReader.h"
#include "RuntimeWorld.h"
#include "VcScanTask.h"

using namespace kestrum;
using namespace runtimetest;
using testsupport::Signer;
using testsupport::WindowsFacts;

namespace {

const std::string kVc2015x64Reg =
    entry("{VC2015X64}", "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130", "14.38.33130");
// The trailing true puts this entry in the 32-bit view, as `entry` in RuntimeWorld.h does for
// wow6432.
const std::string kVc2010x86Reg =
    entry("{VC2010X86}", "Microsoft Visual C++ 2010 x86 Redistributable - 10.0.40219", "10.0.40219", true);
const std::string kDesktop8x64Reg =
    entry("{DESKTOP8X64}", "Microsoft Windows Desktop Runtime - 8.0.10 (x64)", "8.0.10");

// Builds a runtime finding as the installers receive it. vcBitVersion joins version and
// architecture with a space, so ("2015", "x64") gives "2015 x64", and name is set to the bare
// version.
std::shared_ptr<VCRuntimeInfo> runtime(const std::string& vcVersion, const std::string& architecture,
                                       bool desktop = false) {
    auto r = std::make_shared<VCRuntimeInfo>();
    r->vcVersion = vcVersion;
    r->architecture = architecture;
    r->vcBitVersion = vcVersion + " " + architecture;
    r->isDesktop = desktop;
    r->name = vcVersion;
    return r;
}

// One RuntimeInstaller that holds both the Visual C++ installer and the desktop-runtime installer.
// Each test builds its own from makeConfig and a fresh FileSystem.
struct Installers {
    std::shared_ptr<RuntimeInstaller> both =
        std::make_shared<RuntimeInstaller>(makeConfig(), std::make_shared<FileSystem>());
};

TEST(RuntimeInstallers, ArgumentsAndAddresses) {
    RuntimeWorld world;
    Installers installers;
    struct Case {
        std::string vcVersion;
        std::string arguments;
    };
    // The world serves nothing here, so every install fails its download. The cases map each year
    // to its argument text: 2015 to "/ai9", 2010 to "/aiX", 2005 to "/ai5", and 2017 to the bare
    // "/ai".
    for (const auto& c : std::vector<Case>{{"2015", "/ai9"}, {"2010", "/aiX"}, {"2005", "/ai5"}, {"2017", "/ai"}}) {
        // The argument text is made for the runtimes of the current call; a failed download leaves it.
        installers.both->vcInstaller->installRuntime(runtime(c.vcVersion, "x64"));
        EXPECT_EQ(installers.both->vcInstaller->installerArguments(), c.arguments) << c.vcVersion;
    }
    // Every address lies below the file server's base URL plus "/DllFiles". RuntimeWorld puts that
    // base into TOVREL_FILE_SERVER.
    const std::string base = world.server().baseUrl() + "/DllFiles";
    // A 2013 x86 runtime maps to the same all-in-one installer that the other tests serve for 2015
    // and 2010.
    EXPECT_EQ(installers.both->vcInstaller->downloadAddress(*runtime("2013", "x86")),
              base + "/runtime/VisualCppRedist_AIO_x86_x64.exe");
    // Desktop runtimes come from a folder named for their architecture. For 8.0 the file name
    // carries the full version 8.0.10.
    EXPECT_EQ(installers.both->desktopInstaller->downloadAddress(*runtime("8.0", "x64", true)),
              base + "/runtime/x64/windowsdesktop-runtime-8.0.10-win-x64.exe");
    // For 5.0 the expected name has nothing between the two dashes where the version stands.
    EXPECT_EQ(installers.both->desktopInstaller->downloadAddress(*runtime("5.0", "x86", true)),
              base + "/runtime/x86/windowsdesktop-runtime--win-x86.exe");
    EXPECT_EQ(installers.both->desktopInstaller->installerArguments(), "/install /quiet /norestart");
}

TEST(RuntimeInstallers, VisualCppRepairAnsweredTrueOnlyWhenThatRuntimeIsThenPresent) {
    RuntimeWorld world;
    // One installer writes both the 2015 x64 and the 2010 x86 entries, so two different repairs
    // can succeed with it.
    world.serveInstaller(kVcAio, kVc2015x64Reg + kVc2010x86Reg);
    Installers installers;
    EXPECT_TRUE(installers.both->vcInstaller->installRuntime(runtime("2015", "x64")));
    EXPECT_TRUE(world.keyExists("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{VC2015X64}"));
    // The argument text "/ai9 /gm2" reaches the runner as two separate arguments, and the
    // installer ran exactly once.
    ASSERT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe"),
              (std::vector<std::vector<std::string>>{{"/ai9", "/gm2"}}));

    // The same installer, already downloaded, is reused: the server no longer has it.
    std::filesystem::remove(world.www() / kVcAio.substr(1));
    // This succeeds only from the copy left in the download folder by the first install.
    EXPECT_TRUE(installers.both->vcInstaller->installRuntime(runtime("2010", "x86")));
    // It installs no 2013 runtime, nor a 2010 one of the other architecture.
    EXPECT_FALSE(installers.both->vcInstaller->installRuntime(runtime("2013", "x64")));
    EXPECT_FALSE(installers.both->vcInstaller->installRuntime(runtime("2010", "x64")));
    // Four calls mean the installer ran for each of the four requests, including the two that
    // returned false. The answer comes from the registry after the run, not from whether the run
    // happened.
    EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe").size(), 4u);
}

TEST(RuntimeInstallers, DesktopRuntimeFromItsArchitectureFolder) {
    RuntimeWorld world;
    world.serveInstaller("/DllFiles/runtime/x64/windowsdesktop-runtime-8.0.10-win-x64.exe", kDesktop8x64Reg);
    Installers installers;
    EXPECT_TRUE(installers.both->desktopInstaller->installRuntime(runtime("8.0", "x64", true)));
    EXPECT_EQ(world.callsOf("windowsdesktop-runtime-8.0.10-win-x64.exe"),
              (std::vector<std::vector<std::string>>{{"/install", "/quiet", "/norestart"}}));
    // Not on the server: false at once, nothing run.
    EXPECT_FALSE(installers.both->desktopInstaller->installRuntime(runtime("9.0", "x64", true)));
    // The single call is the 8.0 installer's, so the missing 9.0 file caused no run.
    EXPECT_EQ(world.calls().size(), 1u);
}

// An installer that is not trusted is never run, whether it comes from the server or was left in the
// download folder; a cached one that is empty or untrusted is fetched again.
TEST(RuntimeInstallers, UntrustedInstallersNeverRun) {
    // A signature from an unknown CA and an expired one are both refused the same way.
    for (Signer signer : {Signer::UntrustedCa, Signer::Expired}) {
        RuntimeWorld world;
        world.serveInstaller(kVcAio, kVc2015x64Reg, 0, signer);
        Installers installers;
        EXPECT_FALSE(installers.both->vcInstaller->installRuntime(runtime("2015", "x64")));
        EXPECT_TRUE(world.calls().empty());
        // The absent entry confirms that the installer's payload never ran.
        EXPECT_FALSE(world.keyExists("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{VC2015X64}"));
    }
    RuntimeWorld world;
    const auto served = world.www() / kVcAio.substr(1);
    world.serveInstaller(kVcAio, kVc2015x64Reg);
    // The file is altered after signing, so its signature no longer matches.
    testsupport::tamperFile(served);
    Installers installers;
    EXPECT_FALSE(installers.both->vcInstaller->installRuntime(runtime("2015", "x64")));
    EXPECT_TRUE(world.calls().empty());

    // Unsigned: a plain PE with the same payload.
    testsupport::writeMinimalPe(served, standins::installerPayloadText({kVc2015x64Reg, 0, 0}));
    EXPECT_FALSE(installers.both->vcInstaller->installRuntime(runtime("2015", "x64")));
    EXPECT_TRUE(world.calls().empty());
}

TEST(RuntimeInstallers, EmptyOrUntrustedCachedInstallerIsDownloadedAgain) {
    RuntimeWorld world;
    world.serveInstaller(kVcAio, kVc2015x64Reg);
    const auto cached = world.downloads() / "VisualCppRedist_AIO_x86_x64.exe";
    // An empty file and a short non-installer text stand in the download folder before each
    // attempt.
    for (const std::string& content : {std::string(), std::string("MZ cut short")}) {
        std::filesystem::create_directories(cached.parent_path());
        std::ofstream(cached, std::ios::binary | std::ios::trunc) << content;
        Installers installers;
        EXPECT_TRUE(installers.both->vcInstaller->installRuntime(runtime("2015", "x64")));
        // A size above 1000 bytes shows that the cached file was replaced by the served installer.
        EXPECT_GT(std::filesystem::file_size(cached), 1000u);
    }
    // Two runs, one per loop pass, so each refetched installer was run.
    EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe").size(), 2u);
}

// The scan task: findings come from the reader; a repair installs the finding's runtime.
class VcScanTaskTest : public ::testing::Test {
protected:
    // Runs the scan of a Visual C++ or .NET task to its end before any repair, as the host does.
    // The init arguments carry no callbacks.
    std::shared_ptr<VcScanTask> scanned(bool desktop) {
        auto task = std::dynamic_pointer_cast<VcScanTask>(desktop ? makeNetScanTask(7) : makeVcScanTask(7));
        task->init(nullptr, nullptr, 0);
        task->start();
        task->wait();
        return task;
    }
    // Looks a finding up by name among the stored "VC" results. A missing name records a failure
    // and returns -1, so the later repairFile call fails instead of crashing.
    int32_t idOf(VcScanTask& task, const std::string& name) {
        auto stored = task.storedResults();
        for (const auto& finding : stored["VC"])
            if (finding->name == name) return finding->id;
        ADD_FAILURE() << "no finding " << name;
        return -1;
    }
};

// The world is built with no extra registry text, so the scan reports the runtimes as findings.
TEST_F(VcScanTaskTest, RepairOfAMissingRuntimeThenFindsItsEntry) {
    RuntimeWorld world(WindowsFacts::windows10());
    world.serveInstaller(kVcAio, kVc2015x64Reg, 0);
    auto task = scanned(false);
    ASSERT_EQ(task->storedResults()["VC"].size(), 12u);
    EXPECT_TRUE(task->repairFile(idOf(*task, "Microsoft Visual C++ 2015-2022 x64"), "VC"));
    // After a repair the task reads as stopped again.
    EXPECT_TRUE(task->isStopped());
    // The served installer writes no 2013 x64 entry, so this repair answers false.
    EXPECT_FALSE(task->repairFile(idOf(*task, "Microsoft Visual C++ 2013 x64"), "VC"));
    // An id never reported, or another category.
    EXPECT_FALSE(task->repairFile(99, "VC"));
    EXPECT_FALSE(task->repairFile(0, "Other"));
    EXPECT_TRUE(task->isStopped());
}

TEST_F(VcScanTaskTest, StopDuringAnInstallerEndsItAndInstallsNothing) {
    RuntimeWorld world(WindowsFacts::windows10());
    // This installer takes 120 seconds, long enough for the stop to reach it while it runs.
    world.serveInstaller("/DllFiles/runtime/x64/windowsdesktop-runtime-8.0.10-win-x64.exe", kDesktop8x64Reg, 120);
    auto task = scanned(true);
    const int32_t id = idOf(*task, "Microsoft Windows Desktop Runtime - 8.0.10 (x64)");
    auto repair = std::async(std::launch::async, [&] { return task->repairFile(id, "VC"); });
    // Waits until the runner has started the installer before stopping, so the stop hits a running
    // program.
    EXPECT_TRUE(world.waitForCalls("windowsdesktop-runtime-8.0.10-win-x64.exe"));
    task->stop();
    ASSERT_EQ(repair.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(repair.get());
    // The installer was ended before it wrote its entry.
    EXPECT_FALSE(world.keyExists("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{DESKTOP8X64}"));
    // Resumed, the same repair runs again and this time the installer is not stopped.
    task->resume();
    // The same installer is served again, this time with no delay.
    world.serveInstaller("/DllFiles/runtime/x64/windowsdesktop-runtime-8.0.10-win-x64.exe", kDesktop8x64Reg, 0);
    // Removing the slow cached copy forces the quick one to be downloaded.
    std::filesystem::remove(world.downloads() / "windowsdesktop-runtime-8.0.10-win-x64.exe");
    EXPECT_TRUE(task->repairFile(id, "VC"));
}

TEST_F(VcScanTaskTest, StopDuringTheInstallersDownloadEndsItAndRunsNothing) {
    RuntimeWorld world(WindowsFacts::windows10());
    world.serveInstaller(kVcAio, kVc2015x64Reg);
    // The installer on the server is large and comes slowly.
    testsupport::HttpsServer::writePatternFile(world.www() / kVcAio.substr(1), 64 * 1024 * 1024);
    testsupport::HttpsServerOptions slow;
    // At 64 KiB per second the whole file would take about 1024 seconds, far longer than this test
    // waits.
    slow.slowRate = 64 * 1024;
    testsupport::HttpsServer slowServer(world.www(), slow);
    // Points the engine at the slow server for this scope only, overriding the world's setting.
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    auto task = std::dynamic_pointer_cast<VcScanTask>(makeVcScanTask(7));
    task->init(nullptr, nullptr, 0);
    task->start();
    task->wait();
    const int32_t id = idOf(*task, "Microsoft Visual C++ 2015-2022 x64");
    auto repair = std::async(std::launch::async, [&] { return task->repairFile(id, "VC"); });
    // Waits until a ".part" file with data exists, so the stop falls during the transfer.
    EXPECT_TRUE(world.waitForDownloadStart());
    task->stop();
    // On a missed deadline the server goes, so the download fails and the repair returns all the same.
    const bool ended = repair.wait_for(enginetest::kStopDeadline) == std::future_status::ready;
    if (!ended) slowServer.stop();
    ASSERT_TRUE(ended) << "the stop did not end the installer's download within " << enginetest::kStopDeadline.count() << " s";
    EXPECT_FALSE(repair.get());
    EXPECT_TRUE(world.calls().empty());
    // The cut download leaves no installer under its final name.
    EXPECT_FALSE(std::filesystem::exists(world.downloads() / "VisualCppRedist_AIO_x86_x64.exe"));
}

} // namespace
