// Where a console tool's output goes. With a display the tool gets a terminal window of its own that stays
// open with its output, as a console window does; without one it writes to the caller's streams.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "RunnerHarness.h"
#include "core/Settings.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/ScreenSession.h"

using testsupport::onPath;

namespace pomerel::testing {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The three console tools, each in a window named after its command line.
struct ConsoleCase {
    const char* name;
    const char* windowName;   // a pattern of the window's name
    const char* verb;         // the runner's arguments, separated by commas
    standins::Call call;
    const char* toolSays;     // a line of the tool's output
};

const ConsoleCase kConsoleCases[] = {
    {"chkdsk", "chkdsk.exe C: /f /x", "chkdsk,C,/f /x", {"chkdsk.exe", "C:", "/f", "/x"}, "Stage 1: Examining basic"},
    {"sfc", "sfc.exe /scannow", "sfc", {"sfc.exe", "/scannow"}, ""},
    {"dism", "dism.exe /online", "dism", {"dism.exe", "/online", "/cleanup-image", "/restorehealth"}, ""},
};

TEST(ConsoleWindow, OnADisplayEachConsoleToolGetsAWindowThatStaysOpen) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "xterm"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    StandinImage image;
    testsupport::ScopedEnv drive(platform::settings::kSystemDrive, image.root().string());
    testsupport::ScopedEnv runner(platform::settings::kWindowsRunner, TOVREL_WINRUNNER_EXE);
    const fs::path shots = fs::path(TOVREL_BINARY_DIR) / "artifacts/pomerel/console";
    fs::remove_all(shots);
    // Each case on an X server of its own: a terminal started while a killed one is still going away can be
    // refused by the server under load, which says nothing about the runner.
    for (const ConsoleCase& c : kConsoleCases) {
        const std::string cmd = "bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 1024x768x24' bash '" TOVREL_SOURCE_DIR
                                "/Pomerel/tests/console-window.sh' '" POMEREL_EXE "' '" + shots.string() + "' '" +
                                image.root().string() + "' '" + c.name + "=" + c.windowName + "=" + c.verb + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
    }

    std::vector<standins::Call> expectedCalls;
    for (const ConsoleCase& c : kConsoleCases) {
        SCOPED_TRACE(c.name);
        expectedCalls.push_back(c.call);
        EXPECT_EQ(readText(shots / (std::string(c.name) + ".rc")), "0\n");
        int x = 0, y = 0, width = 0, height = 0;
        std::istringstream(readText(shots / (std::string(c.name) + ".window"))) >> x >> y >> width >> height;
        ASSERT_GT(width, 0) << "no console window appeared";
        EXPECT_EQ(readText(shots / (std::string(c.name) + ".held")), "yes\n") << "the window stays open after the tool";
        const std::string runnerOutput = readText(shots / (std::string(c.name) + ".out"));
        if (*c.toolSays) {
            EXPECT_EQ(runnerOutput.find(c.toolSays), std::string::npos) << "the tool's output is the window's: " << runnerOutput;
        }
        // The window shows text: dark letters on its light background.
        const QImage shot(QString::fromStdString((shots / (std::string(c.name) + ".png")).string()));
        ASSERT_FALSE(shot.isNull());
        int ink = 0;
        for (int j = y; j < y + height && j < shot.height(); ++j)
            for (int i = x; i < x + width && i < shot.width(); ++i)
                if (QColor(shot.pixel(i, j)).lightness() < 80) ++ink;
        EXPECT_GT(ink, 200) << "the tool's lines in the window";
    }
    EXPECT_EQ(image.calls(), expectedCalls);
}

TEST(ConsoleWindow, WithoutADisplayTheToolWritesToTheCallersStreams) {
    StandinImage image;
    testsupport::ScopedEnv runner(platform::settings::kWindowsRunner, TOVREL_WINRUNNER_EXE);
    const RunnerRun run = runRunner(POMEREL_EXE, {"chkdsk", "C", "/f"}, image.root());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Stage 1: Examining basic"), std::string::npos) << run.output;
    EXPECT_EQ(image.calls(), (std::vector<standins::Call>{{"chkdsk.exe", "C:", "/f"}}));
}

} // namespace
} // namespace pomerel::testing
