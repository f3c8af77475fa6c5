// The repair steps of the event-log repair list: the base's stoppable commands, the Visual C++ runtime step
// and the .NET Framework step with its updates, over images with the stand-in dism, wusa and runner.
#include <gtest/gtest.h>

#include <future>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "NetFx/DotNetInstaller.h"
#include "NetFx/WindowsUpdateChecker.h"
#include "NetRepairTask.h"
#include "RepairTaskBase.h"
#include "RuntimeDetector.h"
#include "RuntimeWorld.h"
#include "VcrtRepairTask.h"
#include "CoreLog.h"
#include "process/WindowsProgram.h"
#include "testsupport/StandinProgram.h"
#include "text/CodePage.h"

using namespace kestrum;
using namespace runtimetest;
using testsupport::WindowsFacts;

namespace {

using Lines = std::vector<std::string>;

// Status texts as the step reports them: code page 936 bytes, read back as UTF-8 for the comparisons.
struct StatusLog {
    std::mutex lock;
    Lines texts;
    Lines raw;
    void attach(RepairTaskBase& step) {
        step.setStatusCallback([this](const std::string text) {
            std::lock_guard<std::mutex> g(lock);
            raw.push_back(text);
            texts.push_back(platform::ansiToUtf8(text, 936).valueOr("<not GBK>"));
        });
    }
};

class CommandStep : public RepairTaskBase {
public:
    void run() override {}
    int terminations = 0;
    void onTerminated() override { ++terminations; }
};

std::string dismPause(RuntimeWorld& world, int seconds) {
    auto written = standins::writeState(world.image(), "dism.exe.pause", std::to_string(seconds));
    return written ? std::string() : written.error();
}

TEST(RepairTaskBase, CommandsRunToTheirEndUnlessCancelledOrTooLong) {
    RuntimeWorld world;
    CommandStep step;
    // The call succeeds and the world records exactly these three arguments; once runCommand has
    // returned, runningChild is null again.
    EXPECT_TRUE(step.runCommand("C:\\Windows\\System32\\dism.exe", {"/online", "/cleanup-image", "/restorehealth"}));
    EXPECT_EQ(world.callsOf("dism.exe"), (std::vector<Lines>{{"/online", "/cleanup-image", "/restorehealth"}}));
    EXPECT_EQ(step.runningChild(), nullptr);

    // A program that the image does not have makes runCommand return false.
    EXPECT_FALSE(step.runCommand("C:\\Windows\\System32\\nosuch.exe", {}));
    // A single argument of 1100 characters also makes runCommand return false; the count checked
    // below shows that dism was never started for it.
    EXPECT_FALSE(step.runCommand("C:\\Windows\\System32\\dism.exe", {std::string(1100, 'a')}));
    // After stop, runCommand refuses every command until clearCancel resets the flag, which is
    // what the last call in this test relies on.
    step.stop();
    EXPECT_FALSE(step.runCommand("C:\\Windows\\System32\\dism.exe", {"/online"}));
    // Only the first call reached dism: the missing program, the overlong argument and the call
    // made after stop all failed before any start.
    EXPECT_EQ(world.callsOf("dism.exe").size(), 1u);
    step.clearCancel();
    EXPECT_TRUE(step.runCommand("C:\\Windows\\System32\\dism.exe", {"/online"}));
}

TEST(RepairTaskBase, StopFromAnotherThreadEndsTheRunningCommand) {
    RuntimeWorld world;
    // Keeps dism running for 120 seconds, so the stop below reaches a live child and not the
    // cancel check made before the start.
    ASSERT_EQ(dismPause(world, 120), "");
    CommandStep step;
    // The bare program name is resolved just as the full System32 path is in the test above.
    auto command = std::async(std::launch::async, [&] { return step.runCommand("dism.exe", {"/online"}); });
    // Blocks until dism has recorded its call, so the stop cannot come before the child exists.
    EXPECT_TRUE(world.waitForCalls("dism.exe"));
    step.stop();
    // The 30-second bound is far below dism's 120-second pause, so a ready result shows that the
    // stop ended the child.
    ASSERT_EQ(command.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(command.get());
    // The base reports exactly one termination for the stopped child, and the cancel flag stays
    // set afterwards.
    EXPECT_EQ(step.terminations, 1);
    EXPECT_TRUE(step.isCancelled());
}

// A program of the image that prints more than is kept is cut, and the log says so; one that prints without
// end leaves the step's memory alone and still ends with a stop.
TEST(RepairTaskBase, OutputBeyondWhatIsKeptIsCutAndLoggedAndAStopEndsEndlessOutput) {
    RuntimeWorld world;
    setUpLogger();
    // A ring buffer of the last 100 formatted lines catches whatever is logged while this test
    // runs.
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    coreLogger()->sinks().push_back(lines);
    // Counts the caught lines that contain the text; an expected count of 1 shows the cut is
    // logged once per command and not once per chunk.
    auto logged = [&](const std::string& text) {
        int n = 0;
        for (const auto& line : lines->last_formatted()) n += line.find(text) != std::string::npos;
        return n;
    };
    // 1048576 bytes is 1 MiB, the amount the log line says is kept.
    const std::string cut = " was cut after its first 1048576 bytes";

    // 3 << 20 gives 3145728 bytes of output, three times what is kept, followed by a line end.
    auto written = standins::writeState(world.image(), "dism.exe.output", std::string(3 << 20, 'x') + "\r\n");
    ASSERT_TRUE(written) << written.error();
    CommandStep step;
    // The command still succeeds even though its output was cut.
    EXPECT_TRUE(step.runCommand("dism.exe", {"/online"}));
    EXPECT_EQ(logged("the output of \"dism.exe /online\"" + cut), 1);

    // Finds the dism.exe that runCommand will start, through the image's own program lookup, so
    // that the next line replaces that very file.
    const auto dism = platform::findWindowsProgram(*platform::SystemImage::open(world.image()), "dism.exe");
    ASSERT_TRUE(dism) << dism.error();
    // The replacement runs yes with a text, so it prints the same line without end.
    testsupport::writeStandinProgram(dism->string(), "exec yes 'Deployment Image Servicing and Management tool'\n");
    auto command = std::async(std::launch::async, [&] { return step.runCommand("dism.exe", {"/get-features"}); });
    // Polls the running child from the test thread until it reports its output as cut, while the
    // command itself runs on the async thread.
    EXPECT_TRUE(enginetest::waitUntil([&] {
        auto child = step.runningChild();
        return child && child->outputCut();
    })) << "the endless output was not cut within a minute";
    // Nothing else ends this command, so its result after the stop is false.
    step.stop();
    ASSERT_EQ(command.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop did not end it";
    EXPECT_FALSE(command.get());
    EXPECT_EQ(logged("the output of \"dism.exe /get-features\"" + cut), 1);
    // Removes the sink, so that later tests do not write into this buffer.
    std::erase(coreLogger()->sinks(), lines);
}

// What the images have and lack for the Visual C++ step.
std::string allVcRuntimesBut(const std::vector<std::string>& missing) {
    // Builds registry text with one uninstall entry per year and architecture, twelve in all, and
    // skips each "year arch" pair found in missing; for example {"2015 x64"} leaves eleven
    // entries.
    std::string reg;
    for (const std::string year : {"2015", "2013", "2012", "2010", "2008", "2005"}) {
        // The version written for each year; at() throws for a year that is not in this map.
        static const std::map<std::string, std::string> versions = {{"2015", "14.38.1"}, {"2013", "12.0.1"},
                                                                    {"2012", "11.0.1"},  {"2010", "10.0.1"},
                                                                    {"2008", "9.0.1"},   {"2005", "8.0.1"}};
        for (const std::string arch : {"x86", "x64"}) {
            if (std::find(missing.begin(), missing.end(), year + " " + arch) != missing.end()) continue;
            // The last argument is true for x86 entries only; the detection case without an
            // architecture in the name shows that this flag decides whether the detector reads the
            // entry as x86.
            reg += entry("{VC" + year + arch + "}", "Microsoft Visual C++ " + year + " Redistributable (" + arch + ")",
                         versions.at(year), arch == "x86");
        }
    }
    return reg;
}

TEST(VcrtRepairTask, InstallsTheMissingRuntimesOldestFirst) {
    // Three runtimes are missing: 2015 x86, 2010 x86 and 2015 x64. The installer below writes an
    // entry for each of them.
    RuntimeWorld world(WindowsFacts::windows10(), allVcRuntimesBut({"2015 x86", "2010 x86", "2015 x64"}));
    world.serveInstaller(kVcAio, entry("{NEW2015X64}", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", "14.40.1") +
                                     entry("{NEW2015X86}", "Microsoft Visual C++ 2015-2022 Redistributable (x86)", "14.40.1", true) +
                                     entry("{NEW2010X86}", "Microsoft Visual C++ 2010 Redistributable (x86)", "10.0.40219", true));
    VcrtRepairTask step;
    StatusLog status;
    status.attach(step);
    // run is called on the test thread, so the status texts arrive in a fixed order.
    step.run();
    // The oldest runtime comes first, 2010 before 2015, and in 2015 x86 comes before x64; each
    // runtime gets its own start text and done text between the step's opening text and closing
    // text.
    EXPECT_EQ(status.texts, (Lines{"正在安装运行时库",
                                   "正在安装运行时库：Microsoft Visual C++ 2010 x86",
                                   "运行时库安装完成：Microsoft Visual C++ 2010 x86",
                                   "正在安装运行时库：Microsoft Visual C++ 2015-2022 x86",
                                   "运行时库安装完成：Microsoft Visual C++ 2015-2022 x86",
                                   "正在安装运行时库：Microsoft Visual C++ 2015-2022 x64",
                                   "运行时库安装完成：Microsoft Visual C++ 2015-2022 x64",
                                   "运行时库安装完成"}));
    // The full-width colon is the two bytes of code page 936.
    EXPECT_EQ(status.raw[1].substr(0, 18), "\xD5\xFD\xD4\xDA\xB0\xB2\xD7\xB0\xD4\xCB\xD0\xD0\xCA\xB1\xBF\xE2\xA3\xBA");
    // One installer call per runtime, in install order: 2010 x86 runs with /aiX and both 2015-2022
    // runtimes with /ai9, each with /gm2.
    EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe"),
              (std::vector<Lines>{{"/aiX", "/gm2"}, {"/ai9", "/gm2"}, {"/ai9", "/gm2"}}));
    // A fresh detector now counts the entries the installer wrote as installed.
    EXPECT_TRUE(VCRuntimeDetector().missingRuntimes().empty());
}

TEST(VcrtRepairTask, NothingMissingAndAFailedInstallIsNotReportedAsInstalled) {
    {
        RuntimeWorld world(WindowsFacts::windows10(), allVcRuntimesBut({}));
        VcrtRepairTask step;
        StatusLog status;
        status.attach(step);
        step.run();
        // With all twelve entries present, the step reports only its opening text and closing text
        // and starts no program.
        EXPECT_EQ(status.texts, (Lines{"正在安装运行时库", "运行时库安装完成"}));
        EXPECT_TRUE(world.calls().empty());
    }
    // Only 2013 x64 is missing, but the served installer writes a 2012 x86 entry, so 2013 x64 is
    // still absent after it has run.
    RuntimeWorld world(WindowsFacts::windows10(), allVcRuntimesBut({"2013 x64"}));
    // An installer that installs something else.
    world.serveInstaller(kVcAio, entry("{OTHER}", "Microsoft Visual C++ 2012 Redistributable (x86)", "11.0.2", true));
    VcrtRepairTask step;
    StatusLog status;
    status.attach(step);
    step.run();
    // The installer run alone is not counted as success: because the runtime is still missing
    // afterwards, both the runtime's own text and the closing text say the install failed.
    EXPECT_EQ(status.texts, (Lines{"正在安装运行时库", "正在安装运行时库：Microsoft Visual C++ 2013 x64",
                                   "运行时库安装失败：Microsoft Visual C++ 2013 x64", "运行时库安装失败"}));
}

TEST(VcrtRepairTask, StopDuringAnInstallerEndsItAndInstallsNoFurtherRuntime) {
    RuntimeWorld world(WindowsFacts::windows10(), allVcRuntimesBut({"2010 x86", "2015 x64"}));
    world.serveInstaller(kVcAio, entry("{NEW2015X64}", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", "14.40.1"),
                         120);
    VcrtRepairTask step;
    StatusLog status;
    status.attach(step);
    // run goes to another thread, so that the test can stop it once the first installer call has
    // been recorded.
    auto run = std::async(std::launch::async, [&] { step.run(); });
    EXPECT_TRUE(world.waitForCalls("VisualCppRedist_AIO_x86_x64.exe"));
    step.stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    run.get();
    // Only the first of the two missing runtimes, 2010 x86 in oldest-first order, was started; the
    // stop prevented the 2015 x64 install.
    EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe").size(), 1u);
    // The interrupted runtime is reported as failed, and so is the whole step.
    EXPECT_EQ(status.texts, (Lines{"正在安装运行时库", "正在安装运行时库：Microsoft Visual C++ 2010 x86",
                                   "运行时库安装失败：Microsoft Visual C++ 2010 x86", "运行时库安装失败"}));
    // Both runtimes are still missing after the stop.
    EXPECT_EQ(VCRuntimeDetector().missingRuntimes().size(), 2u);
}

TEST(VcrtRepairTask, CancelledBeforeItStartsReportsOnlyItsFirstText) {
    RuntimeWorld world(WindowsFacts::windows10());
    VcrtRepairTask step;
    StatusLog status;
    status.attach(step);
    // Stopping before run still lets the step send its opening text, after which it returns
    // without calling any installer.
    step.stop();
    step.run();
    EXPECT_EQ(status.texts, (Lines{"正在安装运行时库"}));
    EXPECT_TRUE(world.calls().empty());
}

// .NET Framework detection from the registry.
std::string framework35(bool installed = true) {
    // Writes Install as 1 or 0; the case "3.5 with Install 0 still counts" shows that this value
    // does not decide whether 3.5 is present.
    return std::string("[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5]\n\"Install\"=dword:0000000") +
           (installed ? "1" : "0") + "\n\"Version\"=\"3.5.30729.4926\"\n";
}
std::string framework4(uint32_t release, bool withVersion = true) {
    // Nine characters hold eight hex digits and the terminating null; for example, 528040 is
    // written as "00080ea8".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", release);
    std::string reg = std::string("[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n\"Install\"=dword:00000001\n"
                                  "\"Release\"=dword:") + hex + "\n";
    // Leaving Version out makes the detector report 4.5 as missing, as the case "release without
    // Version" shows.
    if (withVersion) reg += "\"Version\"=\"4.8.09032\"\n";
    return reg;
}

TEST(NetFrameworkDetector, RequiredFrameworksAgainstTheRegistry) {
    struct Case {
        std::string title;
        std::string reg;
        std::vector<int> missing;   // kinds
    };
    // The cases place the 4.5 threshold between release 378388, which counts as 4 Full, and
    // release 378389, which counts as 4.5.
    const std::vector<Case> cases = {
        {"both", framework35() + framework4(528040), {}},
        {"nothing", "", {kFramework35, kFramework45}},
        {"3.5 with Install 0 still counts", framework35(false) + framework4(528040), {}},
        {"release 378389 is 4.5", framework35() + framework4(378389), {}},
        {"release 378388 is 4 Full", framework35() + framework4(378388), {kFramework45}},
        {"release without Version", framework35() + framework4(528040, false), {kFramework45}},
        {"only 4.8", framework4(528040), {kFramework35}},
    };
    for (const auto& c : cases) {
        RuntimeWorld world(WindowsFacts::windows10(), c.reg);
        NetFrameworkDetector detector;
        // detect returns true even for an empty registry, as the "nothing" case shows.
        EXPECT_TRUE(detector.detect());
        std::vector<int> missing;
        // 3.5 and 4.5 are both required and neither is marked installed; the result keeps those
        // the detected list lacks, in the required order.
        for (const auto& f : missingFrameworks({InstalledFramework{kFramework35, false, {}, {}}, InstalledFramework{kFramework45, false, {}, {}}},
                                               detector.installed))
            missing.push_back(f.kind);
        EXPECT_EQ(missing, c.missing) << c.title;
    }
}

TEST(DotNetInstaller, DismArgumentsByWindowsVersion) {
    // Windows value 0 gives the 3.5 command without /all; the values 1, 2 and 4 add /all.
    EXPECT_EQ(DotNetInstaller::dismArguments(kFramework35, 0),
              (Lines{"/online /enable-feature /featurename:NetFx3 /NoRestart"}));
    for (int windows : {1, 2, 4})
        EXPECT_EQ(DotNetInstaller::dismArguments(kFramework35, windows),
                  (Lines{"/online /enable-feature /all /featurename:NetFx3 /NoRestart"}));
    // For 4.5 on value 2 there are two commands, and NetFx4-AdvSrvs comes before Netfx4.
    EXPECT_EQ(DotNetInstaller::dismArguments(kFramework45, 2),
              (Lines{"/online /enable-feature /all /featurename:NetFx4-AdvSrvs /NoRestart",
                     "/online /enable-feature /all /featurename:Netfx4 /NoRestart"}));
    // kFramework4Full has no DISM command at all.
    EXPECT_TRUE(DotNetInstaller::dismArguments(kFramework4Full, 2).empty());

    RuntimeWorld world;
    CommandStep step;
    DotNetInstaller installer(step);
    float progress = 0;
    // A kind without features ends the call at that entry, before the later ones.
    EXPECT_FALSE(installer.installFeatures({InstalledFramework{2, false, {}, {}}, InstalledFramework{kFramework35, false, {}, {}}}, &progress));
    // installPackages likewise returns false when kind 2 comes before a 4.5 entry.
    EXPECT_FALSE(installer.installPackages({InstalledFramework{2, false, {}, {}}, InstalledFramework{kFramework45, false, {}, {}}}, &progress));
    // Neither call started any program.
    EXPECT_TRUE(world.calls().empty());
}

// The packages of the .NET repair on the file server.
void serveNetPackages(RuntimeWorld& world, const std::string& fx461Reg = {}) {
    // Serves the six files of the .NET repair. Only fx461.exe can be given registry text to leave
    // behind, which the Windows 7 test uses to write a 4.x release.
    world.serveInstaller("/nettool/netfx/fx40.exe", "");
    world.serveInstaller("/nettool/netfx/fx461.exe", fx461Reg);
    // The two .msu files are served as packages, not as installers.
    world.servePackage("/nettool/update/KB2813430-x64.msu");
    world.servePackage("/nettool/update/KB2813430-x86.msu");
    world.serveInstaller("/nettool/update/ndp48.exe", "");
    world.serveInstaller("/nettool/runtime.exe", "");
}

// Prefix of the servicing package keys; tests add a package name to it to check which update is
// recorded.
const std::string kCbsPackages =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages\\";

// What the .NET repair leaves on a 64-bit Windows 10 missing 3.5: the update package's key, ndp48 run
// quietly, and the feature enabled through DISM with its key.
void expectTheNetRepairOfWindows10x64(RuntimeWorld& world) {
    // The amd64 package key shows that the x64 update was applied.
    EXPECT_TRUE(world.keyExists(kCbsPackages + "Package_for_KB2813430~31bf3856ad364e35~amd64~~6.2.1.0"));
    EXPECT_EQ(world.callsOf("ndp48.exe"),
              (std::vector<Lines>{{"/q", "/norestart", "/ChainingPackage", "FullX64Bootstrapper"}}));
    EXPECT_EQ(world.callsOf("dism.exe"),
              (std::vector<Lines>{{"/online", "/enable-feature", "/all", "/featurename:NetFx3", "/NoRestart"}}));
    EXPECT_TRUE(world.keyExists("HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5"));
}

TEST(NetRepairTask, Missing35OnWindows10InstallsUpdatesAndEnablesTheFeature) {
    // Only 4.x with release 528040 is present, so 3.5 is the one missing framework.
    RuntimeWorld world(WindowsFacts::windows10(), framework4(528040));
    serveNetPackages(world);
    NetRepairTask step;
    StatusLog status;
    status.attach(step);
    step.run();
    // Download, update and feature texts follow in this order; only 3.5 is named because 4.5 is
    // already present.
    EXPECT_EQ(status.texts, (Lines{"正在安装.NET Framework", "正在下载.NET Framework安装文件",
                                   "正在安装.NET Framework更新", "正在安装.NET Framework: 3.5",
                                   ".NET Framework安装完成"}));
    // All six files are downloaded, including fx461.exe, which is never run here.
    for (const char* file : {"netfx/fx40.exe", "netfx/fx461.exe", "update/KB2813430-x64.msu",
                             "update/KB2813430-x86.msu", "update/ndp48.exe", "runtime.exe"})
        EXPECT_TRUE(std::filesystem::exists(world.downloads() / "nettool" / file)) << file;
    const auto wusa = world.callsOf("wusa.exe");
    ASSERT_EQ(wusa.size(), 1u);
    // On this 64-bit image only the x64 package goes to wusa, with its path first and /quiet
    // /norestart after it.
    EXPECT_EQ(std::filesystem::path(wusa[0][0]).filename(), "KB2813430-x64.msu");
    EXPECT_EQ(Lines(wusa[0].begin() + 1, wusa[0].end()), (Lines{"/quiet", "/norestart"}));
    expectTheNetRepairOfWindows10x64(world);
    // fx461.exe does not run, because 4.x is already present.
    EXPECT_TRUE(world.callsOf("fx461.exe").empty());
}

// The engine's data folder and the image lie in folders whose names hold non-ASCII letters and blanks, on
// images whose ANSI code page is not UTF-8: the installers, the update package and ndp48 are host paths in
// UTF-8 and start as they are, through the runner, while the image's own programs are still found.
TEST(NetRepairTask, InstallersStartFromAFolderWithNonAsciiLettersWhateverTheImagesCodePage) {
    // The same two repairs run once with code page 1252 and once with 936.
    for (const uint32_t codePage : {1252u, 936u}) {
        SCOPED_TRACE(codePage);
        WindowsFacts facts = WindowsFacts::windows10();
        facts.ansiCodePage = codePage;
        // Both the image folder and the data folder have names with non-ASCII letters and blanks,
        // and only the 2015 x64 runtime is missing.
        RuntimeWorld world(facts, framework4(528040) + allVcRuntimesBut({"2015 x64"}),
                           WorldFolders{"Bild ä 画 x", "dätä Ö 数据"});
        serveNetPackages(world);
        world.serveInstaller(kVcAio, entry("{NEW2015X64}", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", "14.40.1"));

        VcrtRepairTask runtimes;
        runtimes.run();
        // The runtime installer starts once from the non-ASCII folder and succeeds, as the
        // detector check below shows.
        EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe"), (std::vector<Lines>{{"/ai9", "/gm2"}}));
        EXPECT_TRUE(VCRuntimeDetector().missingRuntimes().empty());

        NetRepairTask net;
        net.run();
        const auto wusa = world.callsOf("wusa.exe");
        ASSERT_EQ(wusa.size(), 1u);
        // The package's path arrives as the host's own UTF-8 bytes.
        EXPECT_EQ(wusa[0][0].rfind((world.dir() / "dätä Ö 数据").string() + "/", 0), 0u) << wusa[0][0];
        expectTheNetRepairOfWindows10x64(world);
    }
}

// dism.exe and wusa.exe of the image are host executables (a compromised PC's): the .NET repair starts them
// only through the Windows runner, so they never run on the host, with or without a runner.
TEST(NetRepairTask, HostExecutablesInTheImageNeverRunOnTheHost) {
    // Runs once with the runner and once with TOVREL_WINDOWS_RUNNER set to empty.
    for (const bool withRunner : {false, true}) {
        SCOPED_TRACE(withRunner ? "with the stand-in runner" : "without a runner");
        RuntimeWorld world(WindowsFacts::windows10(), framework4(528040));
        serveNetPackages(world);
        const std::filesystem::path markers = world.dir() / "markers";
        std::filesystem::create_directories(markers);
        for (const char* tool : {"dism.exe", "wusa.exe"}) {
            const auto file = world.image() / "Windows/System32" / tool;
            std::filesystem::remove(file);
            // Replaces the image's dism and wusa with shell scripts that create a marker file if
            // they run on the host; owner_all makes them executable.
            std::ofstream(file) << "#!/bin/sh\ntouch '" << (markers / tool).string() << "'\n";
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        }
        std::optional<enginetest::ScopedEnv> noRunner;
        // The empty setting holds only for this pass of the loop and is undone when the optional
        // is destroyed.
        if (!withRunner) noRunner.emplace("TOVREL_WINDOWS_RUNNER", "");
        NetRepairTask step;
        step.run();
        EXPECT_TRUE(std::filesystem::is_empty(markers)) << "a program of the image ran on the host";
        // The 3.5 key is absent, so the replaced dism did not enable the feature in either pass.
        EXPECT_FALSE(world.keyExists("HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5"));
    }
}

TEST(NetRepairTask, Windows7On32BitWithNothing) {
    // Both updates are installed already; the x86 package would be the one.
    RuntimeWorld world(WindowsFacts::windows7("x86"),
                       "[" + kCbsPackages + "Package_for_KB2813430~31bf3856ad364e35~x86~~6.1.1.0]\n"
                       "\"CurrentState\"=dword:00000070\n"
                       "[" + kCbsPackages + "Package_for_KB4019990~31bf3856ad364e35~x86~~6.1.1.0]\n"
                       "\"CurrentState\"=dword:00000070\n");
    // Running fx461.exe leaves a v4 key with release 461808.
    serveNetPackages(world, framework4(461808));
    NetRepairTask step;
    StatusLog status;
    status.attach(step);
    step.run();
    EXPECT_EQ(status.texts, (Lines{"正在安装.NET Framework", "正在下载.NET Framework安装文件",
                                   "正在安装.NET Framework更新", "正在安装.NET Framework: 3.5",
                                   "正在安装.NET Framework: 4.5", ".NET Framework安装完成"}));
    // Because the updates are already recorded, neither wusa nor ndp48 is run.
    EXPECT_TRUE(world.callsOf("wusa.exe").empty());
    EXPECT_TRUE(world.callsOf("ndp48.exe").empty());
    // On this Windows 7 the 3.5 command has no /all, unlike on Windows 10; 4.5 takes both of its
    // commands.
    EXPECT_EQ(world.callsOf("dism.exe"),
              (std::vector<Lines>{{"/online", "/enable-feature", "/featurename:NetFx3", "/NoRestart"},
                                  {"/online", "/enable-feature", "/all", "/featurename:NetFx4-AdvSrvs", "/NoRestart"},
                                  {"/online", "/enable-feature", "/all", "/featurename:Netfx4", "/NoRestart"}}));
    // fx461.exe gets the same four arguments that ndp48 gets on Windows 10.
    EXPECT_EQ(world.callsOf("fx461.exe"),
              (std::vector<Lines>{{"/q", "/norestart", "/ChainingPackage", "FullX64Bootstrapper"}}));
}

TEST(NetRepairTask, PackageChosenByTheImagesArchitectureAndUntrustedOnesNeverRun) {
    // The 32-bit Windows 10 image gets the x86 package.
    RuntimeWorld world(WindowsFacts::windows10("x86"), framework4(528040));
    serveNetPackages(world);
    // The 4.8 installer on the server is tampered with.
    testsupport::tamperFile(world.www() / "nettool/update/ndp48.exe");
    NetRepairTask step;
    StatusLog status;
    status.attach(step);
    step.run();
    const auto wusa = world.callsOf("wusa.exe");
    ASSERT_EQ(wusa.size(), 1u);
    EXPECT_EQ(std::filesystem::path(wusa[0][0]).filename(), "KB2813430-x86.msu");
    EXPECT_TRUE(world.keyExists(kCbsPackages + "Package_for_KB2813430~31bf3856ad364e35~x86~~6.2.1.0"));
    // The altered ndp48.exe is not run, while the update package is still applied.
    EXPECT_TRUE(world.callsOf("ndp48.exe").empty());
}

TEST(NetRepairTask, NothingMissingOrCancelledBeforeItStarts) {
    {
        RuntimeWorld world(WindowsFacts::windows10(), framework35() + framework4(528040));
        NetRepairTask step;
        StatusLog status;
        status.attach(step);
        step.run();
        // When nothing is missing, the step reports only its opening text and closing text.
        EXPECT_EQ(status.texts, (Lines{"正在安装.NET Framework", ".NET Framework安装完成"}));
        EXPECT_TRUE(world.calls().empty());
        // Not even the downloads folder is created when nothing is missing.
        EXPECT_FALSE(std::filesystem::exists(world.downloads() / "nettool"));
    }
    RuntimeWorld world(WindowsFacts::windows10());
    NetRepairTask step;
    StatusLog status;
    status.attach(step);
    step.stop();
    step.run();
    // A stop before run leaves only the opening text.
    EXPECT_EQ(status.texts, (Lines{"正在安装.NET Framework"}));
}

TEST(NetRepairTask, StopDuringTheDownloadsInstallsNothing) {
    RuntimeWorld world(WindowsFacts::windows10());
    serveNetPackages(world);
    // The first package is large and comes slowly.
    testsupport::HttpsServer::writePatternFile(world.www() / "nettool/netfx/fx40.exe", 64 * 1024 * 1024);
    testsupport::HttpsServerOptions slow;
    slow.slowRate = 64 * 1024;
    testsupport::HttpsServer slowServer(world.www(), slow);
    // TOVREL_FILE_SERVER points at the slow server's "/_slow" URL for the length of this test.
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    NetRepairTask step;
    StatusLog status;
    status.attach(step);
    auto run = std::async(std::launch::async, [&] { step.run(); });
    // The first package is on its way.
    EXPECT_TRUE(world.waitForDownloadStart());
    step.stop();
    // On a missed deadline the server goes, so the download fails and the step returns all the same.
    const bool ended = run.wait_for(enginetest::kStopDeadline) == std::future_status::ready;
    // A std::async future blocks in its destructor until run returns, so the server is stopped
    // first to let a failed assert end the test.
    if (!ended) slowServer.stop();
    ASSERT_TRUE(ended) << "the stop did not end the package's download within " << enginetest::kStopDeadline.count() << " s";
    run.get();
    // No program was started, and after the download text the step reports failure.
    EXPECT_TRUE(world.calls().empty());
    EXPECT_EQ(status.texts, (Lines{"正在安装.NET Framework", "正在下载.NET Framework安装文件", ".NET Framework安装失败"}));
}

} // namespace
