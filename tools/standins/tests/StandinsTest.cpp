// The stand-in console tools, started through the platform layer as the programs start them: what they
// answer, how their state files steer them, and that what they record is exactly the argv they got.
#include <gtest/gtest.h>

#include <fstream>

#include "Installer.h"
#include "Standins.h"
#include "registry/Registry.h"
#include "testsupport/SignedFiles.h"
#include "paths/SystemImage.h"
#include "process/WindowsProgram.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/StandinProgram.h"
#include "testsupport/TempDir.h"

namespace standins {
namespace {

namespace fs = std::filesystem;

// The exit code stays -1 when the process did not exit normally, so a killed run never matches an
// expected code.
struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Sets TOVREL_WINDOWS_RUNNER only for the scope of this call, then starts the program by its
// Windows name through the image. Stderr is merged so error texts can be searched in output.
ToolRun runTool(const fs::path& root, const std::string& program, const std::vector<std::string>& args) {
    // Like any program of an image, a stand-in starts only through the Windows runner.
    testsupport::ScopedEnv runner("TOVREL_WINDOWS_RUNNER", TOVREL_WINDOWS_RUNNER_PATH);
    auto image = platform::SystemImage::open(root);
    if (!image) throw std::runtime_error(image.error());
    platform::ProcessOptions options;
    options.mergeStderr = true;
    options.workingDirectory = root;  // where an evaluated "$(touch x)" would leave its file
    auto process = platform::startWindowsProgram(*image, program, args, options);
    if (!process) throw std::runtime_error(process.error());
    const platform::ExitStatus status = process->wait();
    return {status.exited() ? status.code : -1, process->stdoutText()};
}

// Reads a whole file as bytes; a missing file gives an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One tool invocation: state files written before it, the expected exit code, a text the output
// must contain, and the exact calls log afterwards. An empty says demands no output at all.
struct ToolCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> state;
    int exitCode;
    std::string says;
    std::vector<Call> calls;
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// TrimQueryOff shows that the program name and arguments are matched without regard to case, while
// the log keeps the canonical file name and the arguments as given. CmdRunsToolWithArgv shows that
// a tool started by cmd.exe adds its own line after cmd's.
const std::vector<ToolCase>& toolCases() {
    static const std::vector<ToolCase> cases{
        {"TrimQueryDefault", "fsutil.exe", {"behavior", "query", "DisableDeleteNotify"}, {}, 0,
         "NTFS DisableDeleteNotify = 0  (Allows TRIM operations to be sent to the storage device)\r\n"
         "ReFS DisableDeleteNotify = 0  (Allows TRIM operations to be sent to the storage device)\r\n",
         {{"fsutil.exe", "behavior", "query", "DisableDeleteNotify"}}},
        {"TrimQueryOff", "FSUTIL", {"Behavior", "Query", "disabledeletenotify"}, {{"DisableDeleteNotify.NTFS", "1"}}, 0,
         "NTFS DisableDeleteNotify = 1  (Disallows TRIM", {{"fsutil.exe", "Behavior", "Query", "disabledeletenotify"}}},
        {"DirtyVolume", "fsutil.exe", {"dirty", "query", "d:"}, {{"DirtyVolumes", "C D"}}, 0, "Volume - D: is Dirty\r\n",
         {{"fsutil.exe", "dirty", "query", "d:"}}},
        {"CleanVolume", "fsutil.exe", {"dirty", "query", "E:"}, {{"DirtyVolumes", "C D"}}, 0, "Volume - E: is NOT Dirty\r\n",
         {{"fsutil.exe", "dirty", "query", "E:"}}},
        {"DirtyQueryWithoutColon", "fsutil.exe", {"dirty", "query", "C"}, {}, 1, "volume label syntax is incorrect",
         {{"fsutil.exe", "dirty", "query", "C"}}},
        {"FsutilUnknownCommand", "fsutil.exe", {"fsinfo", "drives"}, {}, 1, "Commands Supported", {{"fsutil.exe", "fsinfo", "drives"}}},
        {"Sfc", "sfc.exe", {"/scannow"}, {}, 0, "did not find any integrity violations", {{"sfc.exe", "/scannow"}}},
        {"Dism", "dism", {"/online", "/cleanup-image", "/restorehealth"}, {}, 0,
         "The restore operation completed successfully.", {{"dism.exe", "/online", "/cleanup-image", "/restorehealth"}}},
        {"Chkdsk", "chkdsk.exe", {"C:", "/f"}, {}, 0, "found no problems", {{"chkdsk.exe", "C:", "/f"}}},
        {"CmdRunsToolWithArgv", "cmd.exe", {"/c", "fsutil", "dirty", "query", "C:"}, {}, 0, "Volume - C: is NOT Dirty",
         {{"cmd.exe", "/c", "fsutil", "dirty", "query", "C:"}, {"fsutil.exe", "dirty", "query", "C:"}}},
        // One text after the switch is split at blanks, never evaluated: "&" and what follows are arguments.
        {"CmdNeverEvaluates", "cmd.exe", {"/K", "FSUTIL.EXE dirty query C: & rstrui $(touch x) `id`"}, {}, 0, "is NOT Dirty",
         {{"cmd.exe", "/K", "FSUTIL.EXE dirty query C: & rstrui $(touch x) `id`"},
          {"fsutil.exe", "dirty", "query", "C:", "&", "rstrui", "$(touch", "x)", "`id`"}}},
        {"CmdUnknownProgram", "cmd.exe", {"/c", "format", "C:"}, {}, 1, "'format' is not recognized",
         {{"cmd.exe", "/c", "format", "C:"}}},
        {"ArgumentsRecordedIntact", "rstrui.exe", {"a b", "\"quoted\"", "*", "$HOME", "back\\slash", ""}, {}, 0, "",
         {{"rstrui.exe", "a b", "\"quoted\"", "*", "$HOME", "back\\slash", ""}}},
        {"FailureSteered", "sfc.exe", {"/scannow"}, {{"sfc.exe.exitcode", "5"}}, 5, "Access is denied", {{"sfc.exe", "/scannow"}}},
        {"OutputSteered", "fsutil.exe", {"dirty", "query", "C:"}, {{"fsutil.exe.output", "Volume - C: is dirty\r\n"}}, 0,
         "Volume - C: is dirty\r\n", {{"fsutil.exe", "dirty", "query", "C:"}}},
    };
    return cases;
}

class StandinTool : public ::testing::TestWithParam<ToolCase> {};

// Each case gets a fresh image with the scripts installed. The last check fails if an argument
// such as "$(touch x)" was run by a shell, since the working directory is the image root.
TEST_P(StandinTool, AnswersAndRecords) {
    const ToolCase& c = GetParam();
    testsupport::TempDir image("standins-test");
    ASSERT_TRUE(install(image.path()).ok());
    for (const auto& [file, content] : c.state) ASSERT_TRUE(writeState(image.path(), file, content).ok());

    const ToolRun run = runTool(image.path(), c.program, c.args);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.says.empty()) EXPECT_EQ(run.output, "");
    else EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(recordedCalls(image.path()), c.calls);
    EXPECT_FALSE(fs::exists(image / "x")) << "an argument was evaluated";
}

// Names each instantiation after its case, e.g. Standins/StandinTool.AnswersAndRecords/Sfc.
INSTANTIATE_TEST_SUITE_P(Standins, StandinTool, ::testing::ValuesIn(toolCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// All runs share one image. Setting ReFS to 1 persists, while the invalid value 2 exits with 1 and
// leaves NTFS at 0. DirtyVolumes written one letter per line still parses: chkdsk d: /r clears D
// and leaves C dirty.
TEST(StandinState, SettingsPersistBetweenCalls) {
    testsupport::TempDir image("standins-test");
    ASSERT_TRUE(install(image.path()).ok());
    EXPECT_EQ(runTool(image.path(), "fsutil.exe", {"behavior", "set", "DisableDeleteNotify", "ReFS", "1"}).exitCode, 0);
    EXPECT_EQ(runTool(image.path(), "fsutil.exe", {"behavior", "set", "DisableDeleteNotify", "2"}).exitCode, 1);
    const ToolRun query = runTool(image.path(), "fsutil.exe", {"behavior", "query", "DisableDeleteNotify"});
    EXPECT_NE(query.output.find("NTFS DisableDeleteNotify = 0"), std::string::npos) << query.output;
    EXPECT_NE(query.output.find("ReFS DisableDeleteNotify = 1"), std::string::npos) << query.output;

    ASSERT_TRUE(writeState(image.path(), "DirtyVolumes", "C\nD\n").ok());
    EXPECT_EQ(runTool(image.path(), "chkdsk.exe", {"d:", "/r"}).exitCode, 0);
    EXPECT_NE(runTool(image.path(), "fsutil.exe", {"dirty", "query", "C:"}).output.find("C: is Dirty"), std::string::npos);
    EXPECT_NE(runTool(image.path(), "fsutil.exe", {"dirty", "query", "D:"}).output.find("D: is NOT Dirty"), std::string::npos);
}

// A repair of one volume clears its own dirty flag only, whichever way the letters are listed.
TEST(StandinState, ChkdskRepairClearsOnlyItsVolume) {
    struct Case {
        const char* dirtyVolumes;
        const char* repaired;
        std::vector<std::string> stillDirty;
        std::vector<std::string> nowClean;
    };
    // Lower-case letters in the list or the argument match upper-case queries. The last case
    // repairs C, which was never listed, so D stays dirty and C still reads clean.
    const Case cases[] = {
        {"C D", "d:", {"C"}, {"D"}},
        {"C D", "C:", {"D"}, {"C"}},
        {"c d e", "D:", {"C", "E"}, {"D"}},
        {"C\nD\n", "C:", {"D"}, {"C"}},
        {"D", "c:", {"D"}, {"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dirtyVolumes) + " after chkdsk " + c.repaired);
        // A fresh image per case, so one repair cannot leak into the next.
        testsupport::TempDir image("standins-test");
        ASSERT_TRUE(install(image.path()).ok());
        ASSERT_TRUE(writeState(image.path(), "DirtyVolumes", c.dirtyVolumes).ok());
        EXPECT_EQ(runTool(image.path(), "chkdsk.exe", {c.repaired, "/f"}).exitCode, 0);
        for (const std::string& letter : c.stillDirty)
            EXPECT_NE(runTool(image.path(), "fsutil.exe", {"dirty", "query", letter + ":"}).output.find(letter + ": is Dirty"),
                      std::string::npos);
        for (const std::string& letter : c.nowClean)
            EXPECT_NE(runTool(image.path(), "fsutil.exe", {"dirty", "query", letter + ":"}).output.find(letter + ": is NOT Dirty"),
                      std::string::npos);
    }
}

// A real installation's folder may be spelled "system32": the stand-ins go into it, not beside it.
TEST(StandinInstall, UsesTheImagesOwnSystemFolder) {
    testsupport::TempDir image("standins-test");
    // The lower-case folder is created first; the final check proves install wrote into it rather
    // than creating a separate "Windows" beside it.
    fs::create_directories(image / "windows" / "system32");
    ASSERT_TRUE(install(image.path()).ok());
    for (const std::string& name : programNames()) {
        const fs::path file = image / "windows" / "system32" / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        // The written file must parse back as a wrapped script and carry the owner execute bit.
        EXPECT_TRUE(testsupport::standinProgramScript(readFile(file))) << name;
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << name;
    }
    EXPECT_FALSE(fs::exists(image / "Windows"));
}

// The scripts are placed by ImageBuilder::program instead of install(). A name given without
// ".exe" must still run the tool, and the tool must log its full file name.
TEST(StandinInstall, ThroughTheImageBuilder) {
    testsupport::TempDir image("standins-test");
    testsupport::ImageBuilder builder(image.path());
    builder.windows(testsupport::WindowsFacts::windows11());
    for (const auto& [path, script] : programScripts()) builder.program(path, script);
    builder.build();
    const ToolRun run = runTool(image.path(), "fsutil", {"dirty", "query", "C:"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "Volume - C: is NOT Dirty\r\n");
    EXPECT_EQ(recordedCalls(image.path()), (std::vector<Call>{{"fsutil.exe", "dirty", "query", "C:"}}));
}

// install fails when the image root does not exist. writeState refuses a name with a slash and an
// empty name, and nothing appears outside the folder.
TEST(StandinInstall, RefusesAMissingImageAndStrayStateNames) {
    testsupport::TempDir dir("standins-test");
    EXPECT_FALSE(install(dir / "missing").ok());
    EXPECT_FALSE(writeState(dir.path(), "../escape", "x").ok());
    EXPECT_FALSE(writeState(dir.path(), "", "x").ok());
    EXPECT_FALSE(fs::exists(dir / "escape"));
}


// dism.exe, wusa.exe and the Windows runner change the image's SOFTWARE hive as the real work would, and
// refuse what Windows refuses: /all on Windows 7, an update package of the other architecture, a program
// that is no stand-in installer.
TEST(StandinHive, FeaturesUpdatesAndInstallersLeaveTheirKeys) {
    struct Case {
        const char* title;
        testsupport::WindowsFacts facts;
        std::string program;   // "runner" for the Windows runner
        std::vector<std::string> args;
        int exitCode;
        // Checked after the run: the key must exist when present is true and must be missing when
        // it is false.
        std::string keyAfter;   // present afterwards, or absent when `present` is false
        bool present;
    };
    const std::string ndp35 = "HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5";
    const std::string ndp4 = "HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
    const std::string cbs = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages\\";
    const std::string vc = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{VC}";
    // Each refused case expects a non-zero code and its key absent; each accepted case expects 0
    // and its key present.
    const std::vector<Case> cases = {
        {"NetFx3OnWindows10", testsupport::WindowsFacts::windows10(), "dism.exe",
         {"/online", "/enable-feature", "/all", "/featurename:NetFx3", "/NoRestart"}, 0, ndp35, true},
        {"NetFx3OnWindows7", testsupport::WindowsFacts::windows7(), "dism.exe",
         {"/online", "/enable-feature", "/featurename:NetFx3", "/NoRestart"}, 0, ndp35, true},
        {"AllOnWindows7", testsupport::WindowsFacts::windows7(), "dism.exe",
         {"/online", "/enable-feature", "/all", "/featurename:NetFx3", "/NoRestart"}, 87, ndp35, false},
        {"Netfx4", testsupport::WindowsFacts::windows10(), "dism.exe",
         {"/online", "/enable-feature", "/all", "/featurename:Netfx4", "/NoRestart"}, 0, ndp4, true},
        {"UpdateOfThisArchitecture", testsupport::WindowsFacts::windows10(), "wusa.exe",
         {"KB2813430-x64.msu", "/quiet", "/norestart"}, 0, cbs + "Package_for_KB2813430~31bf3856ad364e35~amd64~~6.2.1.0", true},
        {"UpdateOfTheOtherArchitecture", testsupport::WindowsFacts::windows10(), "wusa.exe",
         {"KB2813430-x86.msu", "/quiet", "/norestart"}, 1, cbs + "Package_for_KB2813430~31bf3856ad364e35~x86~~6.2.1.0", false},
        {"UpdateOn32Bit", testsupport::WindowsFacts::windows7("x86"), "wusa.exe",
         {"KB2813430-x86.msu", "/quiet", "/norestart"}, 0, cbs + "Package_for_KB2813430~31bf3856ad364e35~x86~~6.2.1.0", true},
        {"NotAPackage", testsupport::WindowsFacts::windows10(), "wusa.exe",
         {"installer.exe", "/quiet"}, 87, cbs, false},
        {"StandInInstaller", testsupport::WindowsFacts::windows10(), "runner", {"installer.exe", "/ai9", "/gm2"}, 0, vc, true},
        {"OtherWindowsProgram", testsupport::WindowsFacts::windows10(), "runner", {"plain.exe"}, 1, vc, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        testsupport::TempDir dir("standins-hive");
        const fs::path root = dir / "image";
        testsupport::ImageBuilder builder(root);
        builder.windows(c.facts).build();
        ASSERT_TRUE(install(root).ok());
        // The files the programs are given lie outside the image, as downloads do.
        std::vector<std::string> args = c.args;
        const fs::path update = dir.writeFile("update.txt", "update");
        // Both .msu files are cabinets holding the same text file; only the architecture in the
        // name differs.
        for (const char* arch : {"x64", "x86"})
            testsupport::writeCab(dir / (std::string("KB2813430-") + arch + ".msu"), {update});
        // installer.exe carries only the {VC} section in the 64-bit view, with zero seconds and
        // exit code, so running it creates that key at once. plain.exe carries no payload and must
        // be refused.
        testsupport::writeMinimalPe(dir / "installer.exe",
                                    installerPayloadText({uninstallEntryReg("{VC}", "Microsoft Visual C++ x", "14.0.1", false)}));
        testsupport::writeMinimalPe(dir / "plain.exe", "plain program");
        // Every program except dism takes a file as its first argument, so that argument is made a
        // path inside dir, outside the image; dism gets switches only.
        if (c.program != "dism.exe") args[0] = (dir / args[0]).string();

        int exitCode = -1;
        // The runner is started directly, with TOVREL_SYSTEM_DRIVE naming the image root, since
        // the runner finds its image through the environment.
        if (c.program == "runner") {
            platform::ProcessOptions options;
            options.program = TOVREL_WINDOWS_RUNNER_PATH;
            options.arguments = args;
            options.environment["TOVREL_SYSTEM_DRIVE"] = root.string();
            auto out = platform::runProcess(options);
            ASSERT_TRUE(out.ok()) << out.error();
            exitCode = out->status.code;
        } else {
            exitCode = runTool(root, c.program, args).exitCode;
        }
        EXPECT_EQ(exitCode, c.exitCode);
        // Reads the key through the registry layer; a failed lookup counts as absent.
        const platform::Registry registry(*platform::SystemImage::open(root));
        EXPECT_EQ(registry.keyExists(c.keyAfter).valueOr(false), c.present) << c.keyAfter;
        // The runner logs the program's file name, while a tool logs its own name. Exactly one
        // call is expected either way, even for refused runs.
        const std::string tool = c.program == "runner" ? fs::path(args[0]).filename().string() : c.program;
        ASSERT_EQ(recordedCalls(root).size(), 1u);
        EXPECT_EQ(recordedCalls(root)[0][0], tool);
    }
}

} // namespace
} // namespace standins
