// The real launcher on an X server with the real Kestrum on the demo PC: Kestrum's tile hides the
// launcher while Kestrum runs and brings it back when Kestrum ends. Screenshots kept in the build's
// artifacts folder.
#include <cstdlib>

#include "LauncherWorld.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/ScreenSession.h"

using testsupport::onPath;

using namespace velandratest;

namespace {

}  // namespace

TEST(Screen, KestrumTileHidesTheLauncherUntilKestrumEnds) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    testsupport::TempDir dir("velandra-screen");
    const fs::path demo = dir.path() / "demo";
    const std::string make = "bash '" TOVREL_SOURCE_DIR "/tools/demo/make-demo.sh' '" TOVREL_BINARY_DIR "' '" +
                             demo.string() + "' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const fs::path shots = fs::path(TOVREL_BINARY_DIR) / "artifacts/velandra/screen";
    const fs::path state = dir.path() / "kestrum-state.txt";
    fs::remove_all(shots);
    testsupport::ScopedEnv image("TOVREL_SYSTEM_DRIVE", (demo / "image").string());
    testsupport::ScopedEnv data("XDG_DATA_HOME", (demo / "data").string());
    testsupport::ScopedEnv kestrumState("KESTRUM_STATE_FILE", state.string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    const std::string cmd = testsupport::sessionLimit() + "bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR
                            "/VelandraMain/tests/screen-session.sh' '" VELANDRA_EXECUTABLE "' '" +
                            state.string() + "' '" + shots.string() + "' 2>'" + (dir.path() / "err.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readText(dir.path() / "err.txt");
    const std::string log = readText(shots / "session.log");
    EXPECT_NE(log.find("launcher-hidden-while-kestrum-runs"), std::string::npos);
    EXPECT_NE(log.find("launcher-shown-again"), std::string::npos);
    if (fs::exists(fs::path(VELANDRA_EXECUTABLE).parent_path() / "Dravick")) {
        EXPECT_NE(log.find("disk-tool-beside-launcher"), std::string::npos) << "the real disk tool, opened by its tile";
    }
    // Kestrum got the launcher's command line: it scanned everything and showed the all-findings tab.
    EXPECT_NE(readText(state).find("scan-finished"), std::string::npos);

    // The screenshots show the launcher, then Kestrum over the place where it was, then the launcher again.
    const QImage before(q(shots / "1-launcher.png")), running(q(shots / "2-kestrum-running.png")),
        after(q(shots / "3-launcher-back.png"));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(running.isNull());
    ASSERT_FALSE(after.isNull());
    // A point of the tile area's colour in the launcher, somewhere under the last row of tiles.
    int launcherX = -1, launcherY = -1;
    for (int y = 0; y < before.height() && launcherX < 0; ++y)
        for (int x = 0; x < before.width(); ++x)
            if (QColor(before.pixel(x, y)) == QColor(241, 244, 253)) {
                launcherX = x;
                launcherY = y;
                break;
            }
    ASSERT_GE(launcherX, 0) << "the launcher's tile area is on screen";
    EXPECT_EQ(QColor(after.pixel(launcherX, launcherY)), QColor(241, 244, 253));
}

// The real launcher started with the switch in capitals: that is no switch, so the window opens as on any
// start and the stored choice stays; its temporary work folder exists while it is open and is gone once
// its close button has ended it, with exit code 0.
TEST(Screen, CapitalSwitchOpensTheWindowAndClosingRemovesTheWorkFolder) {
    for (const char* tool : {"Xvfb", "xdotool"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    testsupport::TempDir dir("velandra-close");
    testsupport::ImageBuilder(dir.path() / "image").windows(testsupport::WindowsFacts::windows10()).build();
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);
    const fs::path choice = dir.path() / "data/Tovrel/Corvane/Lang.ini";
    writeText(choice, "[Language]\r\nSelected=English.ini\r\n");
    testsupport::ScopedEnv image("TOVREL_SYSTEM_DRIVE", (dir.path() / "image").string());
    testsupport::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    const fs::path log = dir.path() / "session.log";
    const std::string cmd = testsupport::sessionLimit() + "bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR
                            "/VelandraMain/tests/close-session.sh' '" VELANDRA_EXECUTABLE "' '" +
                            temp.string() + "' '" + log.string() + "' /CLEARCONFIG 2>'" + (dir.path() / "err.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readText(dir.path() / "err.txt");
    const std::string facts = readText(log);
    EXPECT_NE(facts.find("window=shown\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("work-folders-while-open=1\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("exit=0\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("work-folders-after-close=0\n"), std::string::npos) << facts;
    EXPECT_EQ(readText(choice), "[Language]\r\nSelected=English.ini\r\n");
}
