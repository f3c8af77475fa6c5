// An image from a compromised PC holds host executables where Windows keeps its tools. Whatever the tool
// runner is asked to do, none of them runs as a program of this machine: without a Windows runner the start
// fails, and the stand-in runner refuses them as the Windows programs they are not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "RunnerHarness.h"

namespace pomerel::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTools = {"fsutil.exe", "chkdsk.exe", "dism.exe", "wusa.exe", "sfc.exe",
                                         "rstrui.exe", "cmd.exe", "SystemPropertiesProtection.exe"};

// Every tool of the image made a host executable: a "#!" script that leaves a marker, or a copy of touch
// (an ELF program), which leaves the files its arguments name in the current folder.
void plantHostPrograms(const fs::path& root, const fs::path& markers, bool elf) {
    const fs::path sys32 = root / "Windows/System32";
    for (const std::string& tool : kTools) {
        const fs::path file = sys32 / tool;
        fs::remove(file);
        if (elf) {
            fs::copy_file("/usr/bin/touch", file);
        } else {
            std::ofstream(file) << "#!/bin/sh\ntouch '" << (markers / tool).string() << "'\n";
        }
        ::chmod(file.c_str(), 0755);
    }
}

TEST(HostileImage, NoToolOfTheImageRunsOnTheHostForAnyVerb) {
    const std::vector<std::vector<std::string>> verbs = {
        {"trim"}, {"enabledtrim"}, {"disabletrim"}, {"chkdsk", "C", "dirty"}, {"chkdsk", "C", "/f /r"},
        {"dism"}, {"sfc"},         {"rstrui"},      {"systempropertiesprotection"}};
    for (const bool elf : {false, true}) {
        for (const bool withRunner : {false, true}) {
            StandinImage image;
            const fs::path markers = image.dir() / "markers";
            fs::create_directories(markers);
            plantHostPrograms(image.root(), markers, elf);
            std::optional<testsupport::ScopedEnv> noRunner;
            if (!withRunner) noRunner.emplace("TOVREL_WINDOWS_RUNNER", std::nullopt);
            // The ELF copy would leave its argument files in the runner's current folder.
            const fs::path oldCwd = fs::current_path();
            fs::current_path(markers);
            for (const auto& args : verbs) {
                SCOPED_TRACE((elf ? "ELF " : "script ") + args.front() + (withRunner ? " with runner" : " without"));
                const RunnerRun run = runRunner(POMEREL_EXE, args, image.root());
                if (!withRunner) {
                    EXPECT_NE(run.exitCode, 0) << run.output;
                }
                EXPECT_TRUE(fs::is_empty(markers)) << "a program of the image ran on the host: " << run.output;
            }
            fs::current_path(oldCwd);
        }
    }
}

} // namespace
} // namespace pomerel::testing
