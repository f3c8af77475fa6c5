// The real executable on an X server: a search typed into the Hand tab, a hit's details and its repair by
// clicks, with screenshots kept in the build's artifacts folder.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "SearchWorld.h"
#include "testsupport/ScreenSession.h"

using testsupport::onPath;

using namespace kestrumtest;

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How many pixels of `rect` (window coordinates, inside the screenshot at the window's place) have `colour`.
int pixelsOf(const QImage& shot, const QRect& rect, QRgb colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

}  // namespace

// One run's world: the search world, and a file server slow enough (some seconds for the repaired file) for
// the session to see the repair dialog, which shows until a second after the engine's answer.
struct SlowSearchWorld {
    SlowSearchWorld() {
        setUpSearchWorld(world);
        testsupport::HttpsServer::writePatternFile(served, 256 * 1024);
    }
    static testsupport::HttpsServerOptions slowly() {
        testsupport::HttpsServerOptions slow;
        slow.slowRate = 64 * 1024;
        return slow;
    }
    EngineWorld world;
    const std::filesystem::path served = world.dir() / "server/DllFiles/Win10/Common/x64/System32/msvcp140.dll";
    testsupport::HttpsServer slowServer{world.dir() / "server", slowly()};
    testsupport::ScopedEnv base{"TOVREL_FILE_SERVER", slowServer.url("/_slow")};
    const std::filesystem::path state = world.dir() / "state.txt";
    testsupport::ScopedEnv stateEnv{"KESTRUM_STATE_FILE", state.string()};
};

TEST(Screen, SearchShowDetailsAndRepairOneHitInTheRealProgram) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    const std::filesystem::path shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum-search-screen";
    // A run whose repair dialog went before a screenshot showed it comes too late and runs again.
    std::unique_ptr<SlowSearchWorld> run;
    const int status = testsupport::runUntilInTime([&](int seconds) {
        run.reset();
        run = std::make_unique<SlowSearchWorld>();
        std::filesystem::remove_all(shots);
        // The program on the X server, not on the test process's offscreen platform.
        const std::string cmd = "env -u QT_QPA_PLATFORM bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 1280x800x24' bash '" TOVREL_SOURCE_DIR
                                "/Kestrum/tests/search-screen-session.sh' '" +
                                std::string(KESTRUM_EXECUTABLE) + "' '" + run->state.string() + "' '" + shots.string() +
                                "' msvcp";
        return testsupport::runWithin(cmd, seconds);
    });
    const EngineWorld& world = run->world;
    const std::filesystem::path& served = run->served;
    const std::filesystem::path& state = run->state;
    ASSERT_EQ(status, 0) << testsupport::sessionOutcome(status) << "\n" << readAll(state);

    const std::string log = readAll(state);
    EXPECT_NE(log.find("search-finished 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("search-repair-finished 1\n"), std::string::npos) << log;
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/msvcp140.dll"), readAll(served));

    for (const char* name : {"5-hand-tab", "6-search-hits", "7-details", "8-repair-dialog", "9-repaired"}) {
        const QImage shot(QString::fromStdString((shots / (std::string(name) + ".png")).string()));
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_EQ(shot.size(), QSize(1280, 800)) << name;
    }
    const QImage hits(QString::fromStdString((shots / "6-search-hits.png").string()));
    const QImage details(QString::fromStdString((shots / "7-details.png").string()));
    const QImage repaired(QString::fromStdString((shots / "9-repaired.png").string()));
    // Places below are in window coordinates; the session notes where the window is on the screen.
    int wx = 0, wy = 0;
    const auto at = log.find("window ");
    ASSERT_NE(at, std::string::npos) << log;
    std::istringstream(log.substr(at + 7)) >> wx >> wy;
    const auto pixelsAt = [&](const QImage& shot, const QRect& r, QRgb c) { return pixelsOf(shot, r.translated(wx, wy), c); };
    // Two white rows of 40 pixels in the search list, the window's own colour below them.
    const QRect list(216 + 20, 255 + 2, 400, 76);
    EXPECT_GT(pixelsAt(hits, list, qRgb(255, 255, 255)), list.width() * list.height() * 8 / 10);
    EXPECT_GT(pixelsAt(hits, QRect(216 + 20, 255 + 84, 400, 30), qRgb(0xF1, 0xF4, 0xFD)), 400 * 30 * 9 / 10);
    // The details dialog is white where the dimmed window around it is darker.
    EXPECT_GT(pixelsAt(details, QRect(235 + 300, 170 + 300, 60, 60), qRgb(255, 255, 255)), 3000);
    EXPECT_EQ(pixelsAt(details, QRect(100, 700, 60, 40), qRgb(0xF1, 0xF4, 0xFD)), 0) << "the window is dimmed";
    // The repaired row shows its success text in green where its repair link was.
    EXPECT_GT(pixelsAt(repaired, QRect(216 + 700 + 20, 255 + 10, 150, 20), qRgb(0x05, 0x82, 0x05)), 10);
}
