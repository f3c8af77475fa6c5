// The real executable on an X server: a question whether to stop a scan or a repair, asked from its stop
// button or by closing the window, left open while that work ends. The question goes with the work, as a
// question closed in any other way (answer 0), and nothing it would have done follows; a close that was
// pending asks its next question only once the open one has gone. At 96 and 144 DPI; the screenshots are
// kept in the build's artifacts folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineWorld.h"
#include "EventLogWorld.h"
#include "testsupport/ScreenSession.h"
#include "testsupport/TempDir.h"

using testsupport::onPath;

using namespace kestrumtest;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The state lines of the questions, in order.
std::vector<std::string> questionLines(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& line : linesOf(log))
        if (line.rfind("question-", 0) == 0) out.push_back(line);
    return out;
}

// The state line that follows the first line beginning with `first`; empty when there is none.
std::string lineAfter(const std::string& log, const std::string& first) {
    const std::vector<std::string> lines = linesOf(log);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(first, 0) == 0) return lines[i + 1];
    return {};
}

// Runs question-session.sh in `mode` on a fresh X server within `seconds`; the script's exit status.
int runSession(const EngineWorld& world, const std::string& mode, int scale, int seconds) {
    const std::filesystem::path shots =
        std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts" / ("kestrum-question-" + mode + "-" + std::to_string(scale));
    std::filesystem::remove_all(shots);
    const std::string screen = scale > 100 ? "1920x1200x24" : "1280x800x24";
    // The program on the X server, not on the test process's offscreen platform.
    const std::string cmd = "env -u QT_QPA_PLATFORM SESSION_SCALE=" + std::to_string(scale) + " SESSION_MODE='" + mode +
                            "' bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 " + screen +
                            "' bash '" TOVREL_SOURCE_DIR "/Kestrum/tests/question-session.sh' '" KESTRUM_EXECUTABLE "' '" +
                            (world.dir() / "state.txt").string() + "' '" + shots.string() + "'";
    return testsupport::runWithin(cmd, seconds);
}

// Runs `mode` on a fresh world made by `make` until a session came in time (see runUntilInTime); the world
// of the last run stays in `world` for the test to look at.
template <class World, class Make>
int runInFreshWorlds(std::unique_ptr<World>& world, Make&& make, const std::string& mode, int scale) {
    return testsupport::runUntilInTime([&](int seconds, int attempt) {
        world.reset();   // its settings go before the next world's are made
        world = make(attempt);
        return runSession(*world, mode, scale, seconds);
    });
}

}  // namespace

class QuestionAtDpi : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    }
};

// The scan's questions, from Stop Scan and from the close button, left open while a long System log is read
// to its end: each goes at the scan's end with answer 0, the scan was not stopped, and the window that was
// asked about closing stays until it is closed again.
void expectScanQuestionGoesWithTheScan(const std::string& mode, int scale, const std::vector<std::string>& questions) {
    std::unique_ptr<EngineWorld> world;
    std::optional<testsupport::ScopedEnv> stateEnv;
    const int status = runInFreshWorlds(world, [&](int attempt) {
        stateEnv.reset();
        auto made = std::make_unique<EngineWorld>(0);
        writeLongSystemLog(*made, sessionSystemLog(attempt));
        stateEnv.emplace("KESTRUM_STATE_FILE", (made->dir() / "state.txt").string());
        return made;
    }, mode, scale);
    const std::string log = testsupport::fileBytes(world->dir() / "state.txt");
    EXPECT_EQ(status, 0) << testsupport::sessionOutcome(status) << "\n" << log;
    // Every category ran to its end: the four System sources and m1-m3.
    EXPECT_NE(log.find("all-tab found 7 not-finished -\nscan-finished 7\n"), std::string::npos) << log;
    EXPECT_EQ(lineAfter(log, "scan-finished"), "question-closed 2 0") << "the question goes with the scan's end\n" << log;
    EXPECT_EQ(questionLines(log), questions) << log;
}

TEST_P(QuestionAtDpi, AStopScanQuestionGoesWhenTheScanEnds) {
    expectScanQuestionGoesWithTheScan("stop-scan", GetParam(), {"question-shown 2", "question-closed 2 0"});
}

TEST_P(QuestionAtDpi, ACloseQuestionGoesWhenTheScanEnds) {
    expectScanQuestionGoesWithTheScan(
        "close-scan", GetParam(), {"question-shown 2", "question-closed 2 0", "question-shown 4", "question-closed 4 2"});
}

// Stop Repair left open while the engine's run of the Application log goes to its end: the question goes at
// the repair's end with answer 0, and the run was not stopped (the log is cleared, every row repaired).
TEST_P(QuestionAtDpi, AStopRepairQuestionGoesWhenTheRepairEnds) {
    SlowRunWorld world(0);
    testsupport::ScopedEnv hold("SESSION_INSTALLER_HOLD", world.holdInstallers().string());
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    // The repair is held until the question is up: a session never comes too late here.
    const int status = runSession(world, "stop-repair", GetParam(), testsupport::kSessionSeconds);
    const std::string log = testsupport::fileBytes(world.dir() / "state.txt");
    EXPECT_EQ(status, 0) << testsupport::sessionOutcome(status) << "\n" << log;
    EXPECT_EQ(lineAfter(log, "repair-finished"), "question-closed 3 0") << "the question goes with the repair's end\n" << log;
    EXPECT_NE(log.find("repair-finished 3 3\n"), std::string::npos) << log;
    EXPECT_EQ(questionLines(log), (std::vector<std::string>{"question-shown 3", "question-closed 3 0"})) << log;
    EXPECT_EQ(backupsOf(world), 1u);
    EXPECT_EQ(std::filesystem::file_size(logsOf(world) / "Application.xml"), 0u);
}

// A close agreed to during a scan stays pending: the repair chosen at the question about the problems left
// runs, a close question asked during it is left open, and when the repair ends that question goes first and
// the question about the problems left comes alone, never on top of it.
TEST_P(QuestionAtDpi, APendingCloseAsksItsNextQuestionOnlyOnceTheOpenOneHasGone) {
    std::unique_ptr<SlowRunWorld> made;
    std::optional<testsupport::ScopedEnv> hold, stateEnv;
    const int status = runInFreshWorlds(made, [&](int attempt) {
        hold.reset();
        stateEnv.reset();
        auto fresh = std::make_unique<SlowRunWorld>(0);
        writeLongSystemLog(*fresh, sessionSystemLog(attempt));
        hold.emplace("SESSION_INSTALLER_HOLD", fresh->holdInstallers().string());
        stateEnv.emplace("KESTRUM_STATE_FILE", (fresh->dir() / "state.txt").string());
        return fresh;
    }, "close-pending", GetParam());
    SlowRunWorld& world = *made;
    const std::string log = testsupport::fileBytes(world.dir() / "state.txt");
    EXPECT_EQ(status, 0) << testsupport::sessionOutcome(status) << "\n" << log;
    EXPECT_EQ(questionLines(log), (std::vector<std::string>{"question-shown 2", "question-closed 2 1", "question-shown 4",
                                                            "question-closed 4 1", "question-shown 3", "question-closed 3 0",
                                                            "question-shown 4", "question-closed 4 2"}))
        << log;
    EXPECT_EQ(lineAfter(log, "repair-finished"), "question-closed 3 0") << log;
    // Both logs' runs went to their end, not stopped by the question: each kept a backup and cleared its log.
    EXPECT_EQ(backupsOf(world), 2u);
    for (const char* name : {"Application.xml", "System.xml"}) EXPECT_EQ(std::filesystem::file_size(logsOf(world) / name), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Screen, QuestionAtDpi, ::testing::Values(100, 150),
                         [](const ::testing::TestParamInfo<int>& info) { return "Dpi" + std::to_string(info.param * 96 / 100); });
