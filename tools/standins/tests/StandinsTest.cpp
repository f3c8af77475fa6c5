// The stand-in console tools, started through the platform layer as the programs start them: what they
// answer, how their state files steer them, and that what they record is exactly the argv they got.
#include <gtest/gtest.h>

#include <fstream>

#include "Standins.h"
#include "paths/SystemImage.h"
#include "process/WindowsProgram.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace standins {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

ToolRun runTool(const fs::path& root, const std::string& program, const std::vector<std::string>& args) {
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

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> state;
    int exitCode;
    std::string says;
    std::vector<Call> calls;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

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

INSTANTIATE_TEST_SUITE_P(Standins, StandinTool, ::testing::ValuesIn(toolCases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
    const Case cases[] = {
        {"C D", "d:", {"C"}, {"D"}},
        {"C D", "C:", {"D"}, {"C"}},
        {"c d e", "D:", {"C", "E"}, {"D"}},
        {"C\nD\n", "C:", {"D"}, {"C"}},
        {"D", "c:", {"D"}, {"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dirtyVolumes) + " after chkdsk " + c.repaired);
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
    fs::create_directories(image / "windows" / "system32");
    ASSERT_TRUE(install(image.path()).ok());
    for (const std::string& name : programNames()) {
        const fs::path file = image / "windows" / "system32" / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        EXPECT_EQ(readFile(file).rfind("#!/bin/sh\n", 0), 0u) << name;
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << name;
    }
    EXPECT_FALSE(fs::exists(image / "Windows"));
}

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

TEST(StandinInstall, RefusesAMissingImageAndStrayStateNames) {
    testsupport::TempDir dir("standins-test");
    EXPECT_FALSE(install(dir / "missing").ok());
    EXPECT_FALSE(writeState(dir.path(), "../escape", "x").ok());
    EXPECT_FALSE(writeState(dir.path(), "", "x").ok());
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

} // namespace
} // namespace standins
