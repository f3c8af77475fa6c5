// The runner's command line against an image with stand-in tools: which tool starts with which argv, and
// the exit code that comes back. Both builds (Pomerel and Pomerel64) are run.
#include <gtest/gtest.h>

#include <utility>

#include "RunnerHarness.h"

namespace pomerel::testing {
namespace {

using Calls = std::vector<standins::Call>;

struct VerbCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> state;  // stand-in state files written first
    int exitCode;
    Calls calls;  // every tool started, in order
};

// Makes gtest print a failing parameter by its row name only.
void PrintTo(const VerbCase& c, std::ostream* os) { *os << c.name; }

const Calls kNone{};
// The argv the "trim" verb must start fsutil with, shared by the four TRIM rows.
const standins::Call kTrimQuery{"fsutil.exe", "behavior", "query", "DisableDeleteNotify"};

const std::vector<VerbCase>& verbCases() {
    // Verbs match whole words ignoring ASCII case, so "sfc2" and "" start nothing; arguments after
    // those a verb uses are ignored; chkdsk with only a drive, or alone, starts nothing, while an
    // empty option string starts chkdsk with the drive alone. A drive that is not one ASCII
    // letter, or any option token outside the known set, exits 3 with no call. Exit code 1 appears
    // only for TRIM off and a dirty volume.
    static const std::vector<VerbCase> cases{
        {"NoArguments", {}, {}, 0, kNone},
        {"UnknownVerb", {"defrag"}, {}, 0, kNone},
        {"VerbWithTrailingText", {"sfc2"}, {}, 0, kNone},
        {"EmptyVerb", {""}, {}, 0, kNone},
        {"SfcLower", {"sfc"}, {}, 0, {{"sfc.exe", "/scannow"}}},
        {"SfcUpper", {"SFC"}, {}, 0, {{"sfc.exe", "/scannow"}}},
        {"SfcMixedWithIgnoredExtra", {"sFc", "extra", "more"}, {}, 0, {{"sfc.exe", "/scannow"}}},
        {"Dism", {"Dism"}, {}, 0, {{"dism.exe", "/online", "/cleanup-image", "/restorehealth"}}},
        {"Rstrui", {"RSTRUI"}, {}, 0, {{"rstrui.exe"}}},
        {"ProtectionSettings", {"SystemPropertiesProtection"}, {}, 0, {{"SystemPropertiesProtection.exe"}}},
        {"TrimOn", {"trim"}, {{"DisableDeleteNotify.NTFS", "0"}}, 0, {kTrimQuery}},
        {"TrimOff", {"TRIM"}, {{"DisableDeleteNotify.NTFS", "1"}}, 1, {kTrimQuery}},
        // Only the NTFS value counts, not a "1" elsewhere in the answer.
        {"TrimOnWhileReFSOff", {"trim"}, {{"DisableDeleteNotify.NTFS", "0"}, {"DisableDeleteNotify.ReFS", "1"}}, 0, {kTrimQuery}},
        {"TrimOffWhileReFSOn", {"trim"}, {{"DisableDeleteNotify.NTFS", "1"}, {"DisableDeleteNotify.ReFS", "0"}}, 1, {kTrimQuery}},
        {"EnableTrim", {"EnabledTrim"}, {}, 0, {{"fsutil.exe", "behavior", "set", "DisableDeleteNotify", "0"}}},
        {"DisableTrim", {"disabletrim"}, {}, 0, {{"fsutil.exe", "behavior", "set", "DisableDeleteNotify", "1"}}},
        {"VolumeClean", {"chkdsk", "C", "dirty"}, {}, 0, {{"fsutil.exe", "dirty", "query", "C:"}}},
        // "is NOT Dirty" of another volume must not read as dirty, "is Dirty" with its capital must.
        {"VolumeCleanOtherDirty", {"chkdsk", "C", "dirty"}, {{"DirtyVolumes", "D"}}, 0, {{"fsutil.exe", "dirty", "query", "C:"}}},
        {"VolumeDirty", {"CHKDSK", "d", "DIRTY"}, {{"DirtyVolumes", "D"}}, 1, {{"fsutil.exe", "dirty", "query", "d:"}}},
        {"ChkdskOptions", {"chkdsk", "C", "/f /r"}, {}, 0, {{"chkdsk.exe", "C:", "/f", "/r"}}},
        {"ChkdskAllDiskToolOptions", {"Chkdsk", "E", "/x /i /c /f"}, {}, 0, {{"chkdsk.exe", "E:", "/x", "/i", "/c", "/f"}}},
        {"ChkdskOptionsUpperAndBlanks", {"chkdsk", "C", "  /F\t/X  /L:4096 "}, {}, 0, {{"chkdsk.exe", "C:", "/F", "/X", "/L:4096"}}},
        {"ChkdskEmptyOptions", {"chkdsk", "C", ""}, {}, 0, {{"chkdsk.exe", "C:"}}},
        {"ChkdskDriveOnly", {"chkdsk", "C"}, {}, 0, kNone},
        {"ChkdskAlone", {"chkdsk"}, {}, 0, kNone},
        // Refused before anything starts: drives that are not one letter, options outside chkdsk's own.
        {"DriveWithColon", {"chkdsk", "C:", "dirty"}, {}, 3, kNone},
        {"DriveTwoLetters", {"chkdsk", "CD", "/f"}, {}, 3, kNone},
        {"DriveDigit", {"chkdsk", "1", "dirty"}, {}, 3, kNone},
        {"DriveEmpty", {"chkdsk", "", "dirty"}, {}, 3, kNone},
        {"DriveWithCommand", {"chkdsk", "C & del x", "dirty"}, {}, 3, kNone},
        {"DriveNonAscii", {"chkdsk", "\xC3\x84", "dirty"}, {}, 3, kNone},
        {"OptionWithCommand", {"chkdsk", "C", "/f & rstrui"}, {}, 3, kNone},
        {"OptionGluedCommand", {"chkdsk", "C", "/f&rstrui"}, {}, 3, kNone},
        {"OptionQuoted", {"chkdsk", "C", "\"/f /r\""}, {}, 3, kNone},
        {"OptionUnknown", {"chkdsk", "C", "/f /q"}, {}, 3, kNone},
        {"OptionPath", {"chkdsk", "C", "/f C:\\Windows"}, {}, 3, kNone},
        {"OptionLogSizeNotNumber", {"chkdsk", "C", "/l:big"}, {}, 3, kNone},
    };
    return cases;
}

// The parameter pairs an executable with a row, so every row runs against each build
// runnerExecutables returns.
class VerbTable : public ::testing::TestWithParam<std::tuple<std::string, VerbCase>> {};

TEST_P(VerbTable, StartsTheToolAndAnswers) {
    // A fresh image per case keeps one row's state files and call log out of another's.
    const auto& [exe, c] = GetParam();
    StandinImage image;
    for (const auto& [file, content] : c.state) image.state(file, content);

    const RunnerRun run = runRunner(exe, c.args, image.root());

    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Comparing the whole call list checks how arguments are split and passed: "/f /r" must reach
    // chkdsk as two elements, and the drive letter gains its colon with its case kept ("d" becomes
    // "d:").
    EXPECT_EQ(image.calls(), c.calls) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Runner, VerbTable,
                         ::testing::Combine(::testing::ValuesIn(runnerExecutables()), ::testing::ValuesIn(verbCases())),
                         [](const auto& info) {
                             // Only the executable's file name goes into the test name, since
                             // gtest names cannot hold the path's separators.
                             const std::string exe = std::filesystem::path(std::get<0>(info.param)).filename();
                             return exe + "_" + std::get<1>(info.param).name;
                         });

// Switching TRIM really changes what the next query reports.
TEST(RunnerTrim, SwitchThenQueryAgree) {
    StandinImage image;
    EXPECT_EQ(runRunner(POMEREL_EXE, {"disabletrim"}, image.root()).exitCode, 0);
    EXPECT_EQ(runRunner(POMEREL_EXE, {"trim"}, image.root()).exitCode, 1);
    EXPECT_EQ(runRunner(POMEREL_EXE, {"enabledtrim"}, image.root()).exitCode, 0);
    EXPECT_EQ(runRunner(POMEREL_EXE, {"trim"}, image.root()).exitCode, 0);
    EXPECT_EQ(image.stateText("DisableDeleteNotify.NTFS"), "0");
}

} // namespace
} // namespace pomerel::testing
