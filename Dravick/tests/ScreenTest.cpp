// The real executable on an X server at factors 1 and 1.5: the state of the drive, the TRIM question
// refused, a disk check and the close, with screenshots kept in the build's artifacts folder and checked
// pixel by pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "LayoutRules.h"
#include "testsupport/ScreenSession.h"

using testsupport::onPath;

using namespace dravick;
using namespace dravicktest;

namespace {

// Colours as the X server shows them.
bool onScreen(QColor a, QColor b) { return dravicktest::near(a, b, 3); }

// Runs one of the session scripts beside this file on a fresh X server, into a fresh screenshot folder;
// the script's exit status.
int runSession(const char* script, const fs::path& shots, double factor, const fs::path& language) {
    fs::remove_all(shots);
    const std::string cmd = testsupport::sessionLimit() + "bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR "/Dravick/tests/" +
                            std::string(script) + "' '" DRAVICK_EXECUTABLE "' '" + shots.string() + "' " +
                            std::to_string(factor) + " '" + language.string() + "'";
    return std::system(cmd.c_str());
}

// One test for each screen, so that each session has the time limit of a test of its own.
class ScreenAt : public ::testing::TestWithParam<testsupport::ScreenRun> {};
std::string screenName(const ::testing::TestParamInfo<testsupport::ScreenRun>& info) { return info.param.name(); }

}  // namespace

class TheRealProgram : public ScreenAt {};
INSTANTIATE_TEST_SUITE_P(Screen, TheRealProgram, ::testing::ValuesIn(testsupport::screenRunsInEnglish()), screenName);

TEST_P(TheRealProgram, ShowsTheDriveRefusesTrimChecksTheDiskAndCloses) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    app();
    const testsupport::ScreenRun& run = GetParam();
    const auto s = [&](int v) { return run.scaled(v); };
    DiskToolWorld world("ssd");
    world.state("DisableDeleteNotify.NTFS", "1");
    world.state("DirtyVolumes", "C");
    // A work folder of another run beside the one this run makes: only this run's goes at exit.
    const fs::path tmp = DiskToolWorld::made(world.dir() / "tmp");
    writeText(tmp / "qz_beef.tmp/keep.txt", "another run's");
    testsupport::ScopedEnv tables(platform::settings::kDiskTables, world.machine().folder().string());
    testsupport::ScopedEnv runner(platform::settings::kWindowsRunner, std::string(TOVREL_WINRUNNER_EXE));
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.string());
    testsupport::ScopedEnv platformEnv("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv dpi("QT_FONT_DPI", run.fontDpi);
    const fs::path shots = fs::path(TOVREL_BINARY_DIR) / "artifacts/dravick" / run.folder;
    ASSERT_EQ(runSession("screen-session.sh", shots, run.factor, kSuite / "Lang" / run.language), 0);

    // What the runner was asked: the two queries, no TRIM switch, then the disk check with the default
    // option (handed by the runner to a console it does not wait for).
    ASSERT_TRUE(waitUntil([&] { return world.calls().size() >= 3; }, std::chrono::seconds(120)))
        << "timed out waiting for the disk check's call";
    const auto calls = world.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (standins::Call{"fsutil.exe", "behavior", "query", "DisableDeleteNotify"}));
    EXPECT_EQ(calls[1], (standins::Call{"fsutil.exe", "dirty", "query", "C:"}));
    EXPECT_EQ(calls[2], (standins::Call{"chkdsk.exe", "C:", "/f"}));
    EXPECT_EQ(world.stateText("DisableDeleteNotify.NTFS"), "1");

    // The run's work folder is gone, the other one is not.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("qz_", 0) == 0) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"qz_beef.tmp"});
    EXPECT_TRUE(fs::exists(tmp / "qz_beef.tmp/keep.txt"));

    int x = 0, y = 0, width = 0, height = 0;
    std::ifstream(shots / "window.txt") >> x >> y >> width >> height;
    EXPECT_EQ(width, s(526));
    EXPECT_EQ(height, s(350));

    const QImage window = QImage(q(shots / "1-window.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(window.isNull());
    const QColor background = ColorRef(16643313);
    EXPECT_TRUE(onScreen(window.pixelColor(x, y + height / 2), ColorRef(14669523))) << "frame";
    EXPECT_TRUE(onScreen(window.pixelColor(x + width - 1, y + height / 2), ColorRef(14669523))) << "frame";
    EXPECT_TRUE(onScreen(window.pixelColor(x + 3, y + s(32)), ColorRef(14669523))) << "title line";
    EXPECT_TRUE(onScreen(window.pixelColor(x + 3, y + height - s(60)), ColorRef(15855598))) << "footer line";
    EXPECT_TRUE(onScreen(window.pixelColor(x + 3, y + s(40)), background)) << "background";
    EXPECT_TRUE(isAccent(window.pixelColor(x + s(415), y + s(121)))) << "TRIM button";
    EXPECT_TRUE(isAccent(window.pixelColor(x + s(213), y + s(320)))) << "disk-check button";
    // The state text is drawn: dark pixels in the state label's first line.
    int ink = 0;
    for (int i = s(24); i < s(379); ++i)
        if (window.pixelColor(x + i, y + s(86) + s(8)).lightness() < 100) ++ink;
    EXPECT_GT(ink, 10) << "the state text";

    // The question over the dimmed window, centred on it.
    const QImage question = QImage(q(shots / "2-question.png")).convertToFormat(QImage::Format_RGB32);
    const int dx = x + (width - s(400)) / 2, dy = y + (height - s(190)) / 2;
    EXPECT_TRUE(onScreen(question.pixelColor(dx + s(200), dy + s(4)), ColorRef(16644600))) << "title band";
    EXPECT_TRUE(onScreen(question.pixelColor(dx + s(200), dy + s(40)), Qt::white)) << "question body";
    EXPECT_TRUE(isAccent(question.pixelColor(dx + s(230), dy + s(158)))) << "OK button";
    EXPECT_LT(question.pixelColor(x + 3, y + s(40)).lightness(), 100) << "the window is dimmed";

    const QImage refused = QImage(q(shots / "3-refused.png")).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(onScreen(refused.pixelColor(x + 3, y + s(40)), background)) << "no longer dimmed";
    EXPECT_TRUE(isAccent(refused.pixelColor(x + s(415), y + s(121)))) << "the TRIM button stays";

    // The check's output in its console window, which stays open.
    int cx = 0, cy = 0, cw = 0, ch = 0;
    std::ifstream(shots / "console.txt") >> cx >> cy >> cw >> ch;
    EXPECT_GT(cw, 0) << "the disk check opened a console window";
}

class ACheckThatCannotStart : public ScreenAt {};
INSTANTIATE_TEST_SUITE_P(Screen, ACheckThatCannotStart, ::testing::ValuesIn(testsupport::screenRunsInBothLanguages()),
                         screenName);

TEST_P(ACheckThatCannotStart, SaysSoInTheLanguageAndFactorOfItsScreen) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    app();
    const testsupport::ScreenRun& run = GetParam();
    const auto s = [&](int v) { return run.scaled(v); };
    DiskToolWorld world("ssd");
    // The image's chkdsk is a Windows program and no Windows runner is set: the runner cannot start it
    // (nor the state queries' fsutil, whose states then read as unknown).
    writeText(world.image() / "Windows/System32/chkdsk.exe", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0'));
    testsupport::ScopedEnv runner(platform::settings::kWindowsRunner, std::nullopt);
    testsupport::ScopedEnv tables(platform::settings::kDiskTables, world.machine().folder().string());
    testsupport::ScopedEnv platformEnv("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv dpi("QT_FONT_DPI", run.fontDpi);
    const fs::path shots = fs::path(TOVREL_BINARY_DIR) / "artifacts/dravick/failed-check" / run.folder;
    ASSERT_EQ(runSession("failed-check-session.sh", shots, run.factor, kSuite / "Lang" / run.language), 0);

    int x = 0, y = 0, width = 0, height = 0;
    std::ifstream(shots / "window.txt") >> x >> y >> width >> height;
    int dx = 0, dy = 0, dw = 0, dh = 0;
    std::ifstream(shots / "dialog.txt") >> dx >> dy >> dw >> dh;
    ASSERT_GT(dw, 0) << "no message appeared";
    EXPECT_EQ(dw, s(400));
    EXPECT_EQ(dh, s(190));
    EXPECT_EQ(dx, x + (width - s(400)) / 2) << "centred on the window";

    const QImage failed = QImage(q(shots / "1-failed.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(failed.isNull());
    EXPECT_TRUE(onScreen(failed.pixelColor(dx + s(200), dy + s(4)), ColorRef(16644600))) << "title band";
    EXPECT_TRUE(isAccent(failed.pixelColor(dx + s(200), dy + s(158)))) << "the OK button, centred";
    EXPECT_TRUE(onScreen(failed.pixelColor(dx + s(120), dy + s(158)), Qt::white)) << "no Cancel button";
    EXPECT_LT(failed.pixelColor(x + 3, y + s(40)).lightness(), 100) << "the window is dimmed";
    int ink = 0;
    for (int j = dy + s(52); j < dy + s(114); ++j)
        for (int i = dx + s(20); i < dx + s(380); ++i)
            if (failed.pixelColor(i, j).lightness() < 100) ++ink;
    EXPECT_GT(ink, s(100)) << "the message";

    const QImage answered = QImage(q(shots / "2-answered.png")).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(onScreen(answered.pixelColor(x + 3, y + s(40)), ColorRef(16643313))) << "no longer dimmed";
    EXPECT_TRUE(world.calls().empty()) << "without a Windows runner no program of the image ran";
}
