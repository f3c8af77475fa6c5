// The real executable on an X server: scan, repair and close by clicks, and a start without a system image,
// at 96 and 144 DPI. The screenshots are kept in the build's artifacts folder and judged on their pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <QImage>

#include "EngineWorld.h"
#include "EventLogWorld.h"
#include "testsupport/ScreenSession.h"

using testsupport::onPath;

using namespace kestrumtest;

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Colours of the window's own drawing.
const QColor kHeaderBack(0xF1, 0xF4, 0xFD);   // 0xFDF4F1 as a COLORREF
const QColor kTrack(0xDF, 0xD6, 0xD3);        // the track of the style sheet, #DFD6D3
const QColor kFill(0x1E, 0x7F, 0xFF);
const QColor kAccent(0x2F, 0x7C, 0xF6);       // primary buttons and the blue badges of the pictures
const QColor kDanger(0xE8, 0x4A, 0x4A);       // the close button's hover

bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// A finished session's screenshots, read in the window's design coordinates at the session's scale.
struct Session {
    std::filesystem::path shots;
    int scale = 100;
    QPoint window;
    int status = 0;   // the session script's exit status

    int s(int v) const { return static_cast<int>(std::nearbyint(v * scale / 100.0)); }
    QImage shot(const std::string& name) const {
        const QImage img(q(shots / (name + ".png")));
        EXPECT_FALSE(img.isNull()) << name << " was not taken";
        return img.convertToFormat(QImage::Format_RGB32);
    }
    QColor at(const QImage& img, int x, int y) const { return img.pixelColor(window.x() + s(x), window.y() + s(y)); }
    // The share of a design rectangle's pixels near a colour.
    double share(const QImage& img, const QRect& design, QColor c, int tolerance = 40) const {
        const QRect r(window.x() + s(design.x()), window.y() + s(design.y()), s(design.width()), s(design.height()));
        int hits = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) hits += near(img.pixelColor(x, y), c, tolerance) ? 1 : 0;
        return r.isEmpty() ? 0.0 : static_cast<double>(hits) / (r.width() * r.height());
    }
    // The bounding box, in screen pixels relative to the design rectangle's scaled corner, of the pixels
    // near a colour.
    QRect box(const QImage& img, const QRect& design, QColor c, int tolerance = 60) const {
        const QPoint origin(window.x() + s(design.x()), window.y() + s(design.y()));
        QRect out;
        for (int y = 0; y < s(design.height()); ++y)
            for (int x = 0; x < s(design.width()); ++x)
                if (near(img.pixelColor(origin.x() + x, origin.y() + y), c, tolerance)) out |= QRect(x, y, 1, 1);
        return out;
    }
};

// Where the session found the window on the screen.
QPoint windowPosition(const std::filesystem::path& shots) {
    std::istringstream where(readAll(shots / "window.txt"));
    int x = 0, y = 0;
    where >> x >> y;
    return {x, y};
}

// Runs screen-session.sh on a fresh X server within `seconds`; the program's state lines land in `state`.
// A failed session is a failure of the test, unless it came too late (the caller runs the case again).
Session runSession(const EngineWorld& world, const std::string& name, int scale, const std::string& args = {},
                   const std::string& mode = {}, const std::filesystem::path& exe = KESTRUM_EXECUTABLE,
                   int seconds = testsupport::kSessionSeconds) {
    Session session;
    session.shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts" / name;
    session.scale = scale;
    std::filesystem::remove_all(session.shots);
    const std::filesystem::path state = world.dir() / "state.txt";
    const std::string screen = scale > 100 ? "1920x1200x24" : "1280x800x24";
    // The program on the X server, not on the test process's offscreen platform.
    const std::string cmd = "env -u QT_QPA_PLATFORM SESSION_SCALE=" + std::to_string(scale) + " SESSION_MODE='" + mode + "' bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 " +
                            screen + "' bash '" TOVREL_SOURCE_DIR "/Kestrum/tests/screen-session.sh' '" +
                            exe.string() + "' '" + state.string() + "' '" + session.shots.string() + "' " + args;
    session.status = testsupport::runWithin(cmd, seconds);
    if (session.status != testsupport::kSessionTooLate) {
        EXPECT_EQ(session.status, 0) << testsupport::sessionOutcome(session.status) << "\n" << readAll(state);
    }
    session.window = windowPosition(session.shots);
    return session;
}

// Runs a session that must catch the scan under way on a fresh world from `make` until one came in time (see
// runUntilInTime); the world of the last run stays in `world`, with its state file named in the environment.
template <class World, class Make>
Session runInFreshWorlds(std::unique_ptr<World>& world, std::optional<testsupport::ScopedEnv>& stateEnv, Make&& make,
                         const std::string& name, int scale, const std::string& args = {}, const std::string& mode = {}) {
    Session session;
    const int status = testsupport::runUntilInTime([&](int seconds, int attempt) {
        stateEnv.reset();
        world.reset();
        world = make(attempt);
        stateEnv.emplace("KESTRUM_STATE_FILE", (world->dir() / "state.txt").string());
        session = runSession(*world, name, scale, args, mode, KESTRUM_EXECUTABLE, seconds);
        return session.status;
    });
    EXPECT_NE(status, testsupport::kSessionTooLate) << testsupport::sessionOutcome(status);
    return session;
}

// The header's progress track, sampled near its right end (never filled there before 100 %).
const QPoint kTrackEnd(201 + 130 + 560 - 8, 60 + 94 + 4);
// The picture place at the header's left: the wait animation, then the finished picture.
const QRect kHeaderPicture(201 + 30 + 8, 60 + 20 + 8, 64, 64);

void expectScannedHeader(const Session& s, const QImage& img, const std::string& shot) {
    EXPECT_TRUE(near(s.at(img, kTrackEnd.x(), kTrackEnd.y()), kHeaderBack, 12)) << shot << ": the progress track stays";
    EXPECT_GT(s.share(img, kHeaderPicture, kAccent), 0.2) << shot << ": no finished picture";
}

}  // namespace

class ScreenAtDpi : public ::testing::TestWithParam<int> {};

TEST_P(ScreenAtDpi, ScanRepairAndCloseTheRealProgram) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    // A demo-like PC: one missing file has no replacement anywhere, so a question is left at close. The
    // DirectX files take the engine seconds, long enough to see the scan under way (a run that misses it
    // runs again, with twice as many and twice the time).
    std::unique_ptr<EngineWorld> made;
    std::optional<testsupport::ScopedEnv> stateEnv;
    const int scale = GetParam();
    const Session s = runInFreshWorlds(made, stateEnv, [](int attempt) { return std::make_unique<EngineWorld>(1200 << attempt); },
                                       "kestrum-" + std::to_string(scale), scale);
    if (s.status == testsupport::kSessionTooLate) return;   // nothing of the case to look at
    const EngineWorld& world = *made;

    const std::string log = readAll(world.dir() / "state.txt");
    EXPECT_NE(log.find("scan-finished 4\n"), std::string::npos) << log;      // m1-m3 and one DirectX file
    EXPECT_NE(log.find("repair-finished 4 2\n"), std::string::npos) << log;  // m1 and m2 are served
    EXPECT_NE(log.find("tab-selected 3\n"), std::string::npos) << log;  // a click on a tab's caption
    EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m1.dll"));
    EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m2.dll"));
    EXPECT_FALSE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m3.dll"));

    // While scanning the track shows, empty or filling.
    const QImage scanning = s.shot("1-scanning");
    const QColor trackEnd = s.at(scanning, kTrackEnd.x(), kTrackEnd.y());
    EXPECT_TRUE(near(trackEnd, kTrack, 12) || near(trackEnd, kFill)) << "no progress track while scanning";
    expectScannedHeader(s, s.shot("2-scanned"), "2-scanned");
    expectScannedHeader(s, s.shot("3-repaired"), "3-repaired");

    // The hovered close button: its red background fills the control and its glyph sits in the middle.
    const QRect close(1150 - 40, 12, 24, 24);
    const QImage hovered = s.shot("2-close-hovered");
    const QRect red = s.box(hovered, close, kDanger);
    const int side = s.s(24);
    EXPECT_LE(red.left(), 2);
    EXPECT_LE(red.top(), 2);
    EXPECT_GE(red.right(), side - 3) << "hover background cut off";
    EXPECT_GE(red.bottom(), side - 3) << "hover background cut off";
    const QRect glyph = s.box(hovered, close, Qt::white, 20);
    ASSERT_FALSE(glyph.isEmpty()) << "no glyph on the close button";
    EXPECT_LE(std::abs(glyph.center().x() - side / 2), 1) << "close glyph off centre";
    EXPECT_LE(std::abs(glyph.center().y() - side / 2), 1) << "close glyph off centre";

    // The close question: the dialog in the middle, the window dimmed around it.
    const QImage question = s.shot("4-close-question");
    const QPoint dialog((1150 - 560) / 2, (760 - 190) / 2);
    EXPECT_TRUE(near(s.at(question, dialog.x() + 280, dialog.y() + 20), Qt::white, 6)) << "no dialog";
    const QImage repaired = s.shot("3-repaired");
    EXPECT_LT(s.at(question, 600, 700).lightness() + 40, s.at(repaired, 600, 700).lightness()) << "the window is not dimmed";
}

TEST_P(ScreenAtDpi, WithoutASystemImageTheRealProgramShowsANotice) {
    ASSERT_TRUE(onPath("Xvfb") && onPath("xdotool") && onPath("import"));
    EngineWorld world;
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv noDrive("TOVREL_SYSTEM_DRIVE", (world.dir() / "no-such-image").string());
    const int scale = GetParam();
    const Session s = runSession(world, "kestrum-notice-" + std::to_string(scale), scale, {}, "notice");
    const std::string log = readAll(world.dir() / "state.txt");
    EXPECT_NE(log.find("no-system-image\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("scan-finished"), std::string::npos) << "nothing was scanned: " << log;

    const QImage img = s.shot("1-notice");
    const QPoint dialog((1150 - 560) / 2, (760 - 190) / 2);
    EXPECT_GT(s.share(img, QRect(dialog.x() + 24, dialog.y() + 48, 48, 48), kAccent), 0.4) << "no icon";
    // One button: the right one (primary), and nothing where the left one would be.
    EXPECT_TRUE(near(s.at(img, dialog.x() + 447 + 8, dialog.y() + 141 + 16), kAccent)) << "no button";
    EXPECT_GT(s.share(img, QRect(dialog.x() + 333, dialog.y() + 141, 103, 33), Qt::white, 6), 0.95) << "a second button";
}

// The event-log tab's repair in the real program: under way while the engine's run installs a runtime,
// stopped, and finished after Continue.
TEST_P(ScreenAtDpi, EventLogRepairUnderWayStoppedAndFinished) {
    ASSERT_TRUE(onPath("Xvfb") && onPath("xdotool") && onPath("import"));
    SlowRunWorld world(0);
    // The run's installer works until the session has photographed the repair under way and stopped it.
    testsupport::ScopedEnv hold("SESSION_INSTALLER_HOLD", world.holdInstallers().string());
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    const int scale = GetParam();
    const Session s = runSession(world, "kestrum-eventlog-" + std::to_string(scale), scale, {}, "eventlog");
    const std::string log = readAll(world.dir() / "state.txt");
    // The stopped repair repaired nothing and left the log; Continue ran the list to its end.
    EXPECT_NE(log.find("repair-finished 3 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("repair-finished 3 3\n"), std::string::npos) << log;
    EXPECT_EQ(backupsOf(world), 1u);
    EXPECT_EQ(std::filesystem::file_size(logsOf(world) / "Application.xml"), 0u);

    // Under way: the stop button where the repair button was, the progress track beside it.
    const QRect button(201 + 826, 60 + 43, 103, 33);
    const QRect continueButton(201 + 707, 60 + 43, 103, 33);
    const QImage underWay = s.shot("5-eventlog-under-way");
    EXPECT_GT(s.share(underWay, button, kAccent) + s.share(underWay, button, Qt::white, 6), 0.5) << "no stop button";
    const QColor trackEnd = s.at(underWay, kTrackEnd.x(), kTrackEnd.y());
    EXPECT_TRUE(near(trackEnd, kTrack, 12) || near(trackEnd, kFill)) << "no progress track while the run is under way";
    // Stopped: the continue button is offered; finished: it is gone.
    const QImage stopped = s.shot("6-eventlog-stopped");
    const QImage finished = s.shot("7-eventlog-finished");
    EXPECT_GT(s.share(stopped, continueButton, kHeaderBack, 6), 0.0);
    EXPECT_LT(s.share(stopped, continueButton, kHeaderBack, 6), 0.6) << "no continue button after the stop";
    EXPECT_GT(s.share(finished, continueButton, kHeaderBack, 6), 0.9) << "a continue button after a full repair";
}

namespace {

// A scan that did not finish in the real program: the Application log unreadable, a stop during the System
// log after it found problems, the DLLs and runtimes never reached; the System tab repaired, and still
// stopped. One session a test: a run whose stop came after the System log was read runs again.
void expectStoppedScanAndUnreadableLog(int scale, const char* lang) {
    ASSERT_TRUE(onPath("Xvfb") && onPath("xdotool") && onPath("import"));
    std::unique_ptr<EngineWorld> made;
    std::optional<testsupport::ScopedEnv> stateEnv;
    const std::string name = std::string("kestrum-unfinished-") + (lang[0] == 'E' ? "en-" : "zh-") + std::to_string(scale);
    const Session s = runInFreshWorlds(made, stateEnv, [](int attempt) {
        auto world = std::make_unique<EngineWorld>(0);   // no DirectX file: the problems found are the System log's
        std::string junk = "<";
        for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919 + 13) & 0xFF);
        writeText(logsOf(*world) / "Application.xml", junk);
        writeLongSystemLog(*world, sessionSystemLog(attempt));
        return world;
    }, name, scale, std::string("21905 '") + lang + "'", "unfinished");
    if (s.status == testsupport::kSessionTooLate) return;   // nothing of the case to look at
    const std::string log = readAll(made->dir() / "state.txt");
    EXPECT_NE(log.find("event-log-tab Application not-scanned unreadable\nevent-log-tab System found 4 cut-short\n"
                       "all-tab found 4 not-finished Application,System,DLL,Runtime\nscan-finished 4\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("repair-finished 4 4\n"), std::string::npos) << log;
    for (const char* shot : {"2-all-stopped", "3-system-stopped", "4-system-stopped-repaired", "5-application-unreadable"})
        expectScannedHeader(s, s.shot(shot), shot);
}

}  // namespace

TEST_P(ScreenAtDpi, AStoppedScanAndAnUnreadableLogInEnglish) { expectStoppedScanAndUnreadableLog(GetParam(), "English.ini"); }

TEST_P(ScreenAtDpi, AStoppedScanAndAnUnreadableLogInChinese) {
    expectStoppedScanAndUnreadableLog(GetParam(), "Chinese(Simplified).ini");
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenAtDpi, ::testing::Values(100, 150),
                         [](const ::testing::TestParamInfo<int>& info) { return "Dpi" + std::to_string(info.param * 96 / 100); });

TEST(Screen, ChineseTextsWhenTheLauncherNamesTheLanguage) {
    ASSERT_TRUE(onPath("Xvfb") && onPath("xdotool") && onPath("import"));
    EngineWorld world;
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    const Session s = runSession(world, "kestrum-chinese", 100, "21905 'Chinese(Simplified).ini' 3");
    EXPECT_NE(readAll(world.dir() / "state.txt").find("scan-finished 4\n"), std::string::npos);
    expectScannedHeader(s, s.shot("2-scanned"), "2-scanned");
    // The choice came from the command line: nothing is stored.
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "data/Tovrel/Quillon/Lang.ini"));
}

namespace {

// A copy of the real program in a folder of its own, bound to the legacy engine (which reads the database
// beside the program), with the program's language files and pictures beside it.
std::filesystem::path legacyHost(const EngineWorld& world) {
    const std::filesystem::path host = world.dir() / "legacy-host";
    std::filesystem::create_directories(host);
    std::filesystem::copy_file(KESTRUM_EXECUTABLE, host / "Kestrum");
    std::filesystem::copy_file(KESTRUM_LEGACY_LIBRARY, host / "libKestrumCore.so");
    for (const char* folder : {"Lang", "Images"})
        if (std::filesystem::exists(std::filesystem::path(KESTRUM_SUITE_DIR) / folder))
            std::filesystem::create_directory_symlink(std::filesystem::path(KESTRUM_SUITE_DIR) / folder, host / folder);
    return host;
}

}  // namespace

// The real program on the legacy engine with the database beside it.
TEST(Screen, TheRealProgramOnTheLegacyEngine) {
    ASSERT_TRUE(onPath("Xvfb") && onPath("xdotool") && onPath("import"));
    EngineWorld world;
    const std::filesystem::path host = legacyHost(world);
    std::filesystem::rename(world.dir() / "data/KestrumAssistant/fileinfo.db", host / "fileinfo.db");

    const std::filesystem::path state = world.dir() / "state.txt";
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", state.string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv libraries("LD_LIBRARY_PATH", std::nullopt);
    const Session session = runSession(world, "kestrum-legacy", 100, "21905 English.ini 3", {}, host / "Kestrum");
    // m1-m3 and one DirectX file, found through the database beside the program.
    EXPECT_NE(readAll(state).find("scan-finished 4\n"), std::string::npos) << readAll(state);
    // The scanned header on screen: the finished picture, the track gone.
    expectScannedHeader(session, session.shot("2-scanned"), "2-scanned");
}

// The legacy engine reads the database beside the program only: with none there (a database in the per-user
// folder, as the current build keeps it, does not count) the program says so instead of showing a clean PC.
TEST(Screen, TheLegacyEngineWithoutADatabaseBesideTheProgramIsToldNotScanned) {
    ASSERT_TRUE(onPath("Xvfb") && onPath("xdotool") && onPath("import"));
    EngineWorld world;
    const std::filesystem::path host = legacyHost(world);
    ASSERT_TRUE(std::filesystem::exists(world.dir() / "data/KestrumAssistant/fileinfo.db"));

    const std::filesystem::path state = world.dir() / "state.txt";
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", state.string());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv libraries("LD_LIBRARY_PATH", std::nullopt);
    testsupport::ScopedEnv notice("SESSION_NOTICE", "^notice strNoDatabase");
    runSession(world, "kestrum-legacy-nodb", 100, {}, "notice", host / "Kestrum");
    EXPECT_EQ(readAll(state).find("scan-finished"), std::string::npos) << "nothing is scanned: " << readAll(state);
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
