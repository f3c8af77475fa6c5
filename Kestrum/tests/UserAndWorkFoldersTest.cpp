// Where the DLL-repair program keeps what it stores and what it downloads: never in the current folder when
// there is no per-user folder, and its work folder gone however the program ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestApp.h"
#include "testsupport/SignalledRun.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using kestrumtest::writeText;

namespace {

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Executable, WithoutAPerUserFolderClearConfigDeletesNothingInTheCurrentFolder) {
    testsupport::TempDir dir("kestrum-nohome");
    const fs::path scratch = dir.path() / "cwd";
    for (const char* name : {"Corvane.cfg", "SpokeList.txt", "Lang.ini"}) writeText(scratch / name, "x");
    const std::string command = "cd '" + scratch.string() +
                                "' && env -u HOME -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none '" +
                                std::string(KESTRUM_EXECUTABLE) + "' /clearconfig 2> '" +
                                (dir.path() / "trace.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(names(scratch), (std::vector<std::string>{"Corvane.cfg", "Lang.ini", "SpokeList.txt"}));
    EXPECT_NE(readAll(dir.path() / "trace.txt").find("No per-user folder"), std::string::npos);
}

// Ended by SIGTERM, SIGINT or SIGHUP, the program closes as it closes normally: its work folder and what was
// downloaded into it are gone.
TEST(Executable, TheWorkFolderGoesWhenTheProgramIsEndedBySignal) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        testsupport::TempDir dir("kestrum-signal");
        const fs::path temp = dir.path() / "tmp";
        fs::create_directories(temp);
        const auto run = testsupport::runUntilSignalled(KESTRUM_EXECUTABLE, {}, temp, signalNumber,
                                                        {{"XDG_DATA_HOME", (dir.path() / "data").string()}});
        EXPECT_TRUE(run.workFolderMade);
        EXPECT_TRUE(run.status.exited()) << run.status.describe();
        EXPECT_EQ(run.status.code, 128 + signalNumber);
        EXPECT_TRUE(run.leftWorkFolders.empty()) << run.leftWorkFolders.front();
    }
}
