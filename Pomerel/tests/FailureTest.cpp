// Runs that cannot give an answer: they never read as "TRIM on", "volume clean" or success.
#include <gtest/gtest.h>

#include "RunnerHarness.h"

namespace pomerel::testing {
namespace {

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> state;
    const char* removedTool;  // a tool missing from the image
    int exitCode;
    const char* said;  // in what the runner writes
};

// Makes gtest print a failing parameter by its row name instead of a byte dump of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Built once on first use, when the suite is instantiated. Every row expects 2 (ToolFailed): a
// failing tool exit code, unreadable or empty output and a missing tool all end the same way,
// never as 0 or 1.
const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases{
        {"TrimAccessDenied", {"trim"}, {{"fsutil.exe.exitcode", "1"}}, nullptr, 2, "exit code 1"},
        {"TrimUnreadable", {"trim"}, {{"fsutil.exe.output", "NTFS DisableDeleteNotify is not currently set\r\n"}},
         nullptr, 2, "no NTFS DisableDeleteNotify value"},
        {"TrimOnlyReFSLine", {"trim"}, {{"fsutil.exe.output", "ReFS DisableDeleteNotify = 0\r\n"}}, nullptr, 2,
         "no NTFS DisableDeleteNotify value"},
        {"TrimNoOutput", {"trim"}, {{"fsutil.exe.output", ""}}, nullptr, 2, "no NTFS"},
        {"TrimToolMissing", {"trim"}, {}, "fsutil.exe", 2, "创建进程失败，错误代码: "},
        {"DirtyAccessDenied", {"chkdsk", "C", "dirty"}, {{"fsutil.exe.exitcode", "5"}}, nullptr, 2, "exit code 5"},
        {"DirtyUnreadable", {"chkdsk", "C", "dirty"}, {{"fsutil.exe.output", "Volume - C: is fine\r\n"}}, nullptr, 2,
         "does not say"},
        {"DirtyToolMissing", {"chkdsk", "C", "dirty"}, {}, "fsutil.exe", 2, "创建进程失败"},
        {"EnableTrimFails", {"enabledtrim"}, {{"fsutil.exe.exitcode", "1"}}, nullptr, 2, "exit code 1"},
        {"ConsoleToolMissing", {"sfc"}, {}, "sfc.exe", 2, "could not be started"},
        {"ChkdskMissing", {"chkdsk", "C", "/f"}, {}, "chkdsk.exe", 2, "could not be started"},
    };
    return cases;
}

class RunnerFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunnerFailure, GivesItsOwnExitCode) {
    const FailureCase& c = GetParam();
    StandinImage image;
    for (const auto& [file, content] : c.state) image.state(file, content);
    if (c.removedTool) std::filesystem::remove(image.root() / "Windows" / "System32" / c.removedTool);

    const RunnerRun run = runRunner(POMEREL_EXE, c.args, image.root());

    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
}

// The lambda names each instance after its row, so row names must stay unique and usable as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Runner, RunnerFailure, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a system image nothing is started on the host, and the caller learns it.
TEST(RunnerWithoutImage, RefusesEveryVerbThatStartsATool) {
    // Three ways of having no image: the variable left unset, a path that does not exist, and a
    // plain file where a folder is expected.
    testsupport::TempDir dir("pomerel-noimage");
    const std::vector<std::optional<std::filesystem::path>> images{std::nullopt, dir / "missing", dir.writeFile("file", "x")};
    for (const auto& image : images) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"trim"}, {"sfc"}, {"chkdsk", "C", "dirty"}, {"chkdsk", "C", "/f"}}) {
            const RunnerRun run = runRunner(POMEREL_EXE, args, image);
            // 4 is NoSystemImage; the output must also name TOVREL_SYSTEM_DRIVE so the caller
            // learns which setting is missing.
            EXPECT_EQ(run.exitCode, 4) << args[0] << "\n" << run.output;
            EXPECT_NE(run.output.find("TOVREL_SYSTEM_DRIVE"), std::string::npos) << run.output;
        }
    }
    // Verbs that do nothing need no image.
    EXPECT_EQ(runRunner(POMEREL_EXE, {}, std::nullopt).exitCode, 0);
    // No verb and an unknown verb plan StartMode::Nothing, so they exit 0 even when no image is
    // set.
    EXPECT_EQ(runRunner(POMEREL_EXE, {"unknown"}, std::nullopt).exitCode, 0);
}

} // namespace
} // namespace pomerel::testing
