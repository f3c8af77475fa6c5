// The real executable on an X server: scan, repair and close by clicks, with screenshots kept in the
// build's artifacts folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "EngineWorld.h"

using namespace kestrumtest;

namespace {

bool onPath(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Screen, ScanRepairAndCloseTheRealProgram) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    EngineWorld world(60);
    // A demo-like PC: one missing file has no replacement anywhere, so a question is left at close.
    const std::filesystem::path suite = KESTRUM_SUITE_DIR;
    const std::filesystem::path shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum";
    const std::filesystem::path state = world.dir() / "state.txt";
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", state.string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    std::filesystem::remove_all(shots);

    const std::string cmd = "xvfb-run -a -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR
                            "/Kestrum/tests/screen-session.sh' '" +
                            std::string(KESTRUM_EXECUTABLE) + "' '" + state.string() + "' '" + shots.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readAll(state);

    const std::string log = readAll(state);
    EXPECT_NE(log.find("scan-finished 4\n"), std::string::npos) << log;      // m1-m3 and one DirectX file
    EXPECT_NE(log.find("repair-finished 4 2\n"), std::string::npos) << log;  // m1 and m2 are served
    EXPECT_NE(log.find("tab-selected 3\n"), std::string::npos) << log;  // a click on a tab's caption
    EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m1.dll"));
    EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m2.dll"));
    EXPECT_FALSE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m3.dll"));
    for (const char* shot : {"1-scanning", "2-scanned", "3-repaired", "3-dll-tab", "4-close-question"})
        EXPECT_GT(std::filesystem::file_size(shots / (std::string(shot) + ".png")), 5000u) << shot;
    (void)suite;
}

TEST(Screen, ChineseTextsWhenTheLauncherNamesTheLanguage) {
    ASSERT_TRUE(onPath("xvfb-run") && onPath("xdotool") && onPath("import"));
    EngineWorld world;
    const std::filesystem::path shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum-chinese";
    const std::filesystem::path state = world.dir() / "state.txt";
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", state.string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    std::filesystem::remove_all(shots);
    const std::string cmd = "xvfb-run -a -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR
                            "/Kestrum/tests/screen-session.sh' '" +
                            std::string(KESTRUM_EXECUTABLE) + "' '" + state.string() + "' '" + shots.string() +
                            "' 21905 'Chinese(Simplified).ini' 3";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readAll(state);
    EXPECT_NE(readAll(state).find("scan-finished 4\n"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(shots / "2-scanned.png"), 5000u);
    // The choice came from the command line: nothing is stored.
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "data/Tovrel/Quillon/Lang.ini"));
}

// The real program bound to the legacy engine, which reads the database beside the program: a copy of the
// program in a folder of its own with that engine, the database and the program's language files and
// pictures beside it.
TEST(Screen, TheRealProgramOnTheLegacyEngine) {
    ASSERT_TRUE(onPath("xvfb-run") && onPath("xdotool") && onPath("import"));
    EngineWorld world;
    const std::filesystem::path host = world.dir() / "legacy-host";
    std::filesystem::create_directories(host);
    std::filesystem::copy_file(KESTRUM_EXECUTABLE, host / "Kestrum");
    std::filesystem::copy_file(KESTRUM_LEGACY_LIBRARY, host / "libKestrumCore.so");
    for (const char* folder : {"Lang", "Images"})
        if (std::filesystem::exists(std::filesystem::path(KESTRUM_SUITE_DIR) / folder))
            std::filesystem::create_directory_symlink(std::filesystem::path(KESTRUM_SUITE_DIR) / folder, host / folder);
    std::filesystem::rename(world.dir() / "data/KestrumAssistant/fileinfo.db", host / "fileinfo.db");

    const std::filesystem::path shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum-legacy";
    const std::filesystem::path state = world.dir() / "state.txt";
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", state.string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv libraries("LD_LIBRARY_PATH", std::nullopt);
    std::filesystem::remove_all(shots);
    const std::string cmd = "xvfb-run -a -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR
                            "/Kestrum/tests/screen-session.sh' '" +
                            (host / "Kestrum").string() + "' '" + state.string() + "' '" + shots.string() +
                            "' 21905 English.ini 3";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readAll(state);
    // m1-m3 and one DirectX file, found through the database beside the program.
    EXPECT_NE(readAll(state).find("scan-finished 4\n"), std::string::npos) << readAll(state);
    EXPECT_GT(std::filesystem::file_size(shots / "2-scanned.png"), 5000u);
}

TEST(Executable, ClearConfigSwitchDeletesTheTwoFilesAndShowsNoWindow) {
    testsupport::TempDir dir("kestrum-clearconfig");
    const auto user = dir.path() / "Tovrel/Quillon";
    writeText(user / "Corvane.cfg", "x");
    writeText(user / "SpokeList.txt", "x");
    writeText(user / "Lang.ini", "[Language]\r\nSelected=English.ini\r\n");
    // No display at all: the switch must not need one.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none XDG_DATA_HOME='" +
                            dir.path().string() + "' '" + KESTRUM_EXECUTABLE + "' /clearconfig";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(user / "Corvane.cfg"));
    EXPECT_FALSE(std::filesystem::exists(user / "SpokeList.txt"));
    EXPECT_TRUE(std::filesystem::exists(user / "Lang.ini"));
}

TEST(Executable, DoesNotStartWithoutTheEngineBesideIt) {
    testsupport::TempDir dir("kestrum-noengine");
    const auto copy = dir.path() / "Kestrum";
    std::filesystem::copy_file(KESTRUM_EXECUTABLE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string cmd = "env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen '" + copy.string() + "' 2>'" +
                            (dir.path() / "err.txt").string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_NE(rc, 0);
    EXPECT_NE(readAll(dir.path() / "err.txt").find("libKestrumCore.so"), std::string::npos)
        << "the loader names the missing engine";
}
