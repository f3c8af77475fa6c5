// Where the launcher keeps what it stores and what it downloads: never in the current folder when there is no
// per-user folder, and its work folder gone however the program ends.
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "LauncherWorld.h"
#include "testsupport/SignalledRun.h"

using namespace velandratest;

namespace {

// Runs in a scratch current folder that holds a stored choice a relative name would find.
class ScratchCurrentFolder {
public:
    explicit ScratchCurrentFolder(const fs::path& folder) : m_old(fs::current_path()) {
        writeText(folder / "Lang.ini", "[Language]\r\nSelected=Chinese(Simplified).ini\r\n");
        fs::current_path(folder);
    }
    ~ScratchCurrentFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(UserFolder, WithoutOneNothingIsReadOrStoredAndTheCurrentFolderIsNeverUsed) {
    LauncherWorld world(false);
    const fs::path scratch = world.dir.path() / "cwd";
    testsupport::ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    testsupport::ScopedEnv noHome("HOME", std::nullopt);
    ScratchCurrentFolder cwd(scratch);
    auto main = world.window();
    EXPECT_TRUE(UserConfigFolder.isEmpty());
    EXPECT_EQ(main->m_strSelectedLang, QStringLiteral("English.ini"));
    QAction* chinese = nullptr;
    for (QAction* a : main->popShowMore_LangMenu->actions())
        if (a->property("hint") == QStringLiteral("Chinese(Simplified).ini")) chinese = a;
    ASSERT_NE(chinese, nullptr);
    chinese->trigger();
    EXPECT_EQ(main->m_strSelectedLang, QStringLiteral("Chinese(Simplified).ini"));
    EXPECT_EQ(names(scratch), std::vector<std::string>{"Lang.ini"});
    EXPECT_EQ(readText(scratch / "Lang.ini"), "[Language]\r\nSelected=Chinese(Simplified).ini\r\n");
}

TEST(Executable, WithoutAPerUserFolderClearConfigTouchesNothingAndSaysSo) {
    testsupport::TempDir dir("velandra-nohome");
    const fs::path scratch = dir.path() / "cwd";
    writeText(scratch / "Lang.ini", "[Language]\r\nSelected=English.ini\r\n");
    const std::string command = "cd '" + scratch.string() +
                                "' && env -u HOME -u XDG_DATA_HOME -u DISPLAY QT_QPA_PLATFORM=none '" VELANDRA_EXECUTABLE
                                "' /clearconfig 2> '" + (dir.path() / "trace.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(names(scratch), std::vector<std::string>{"Lang.ini"});
    EXPECT_NE(readText(dir.path() / "trace.txt").find("No per-user folder"), std::string::npos);
}

// Ended by SIGTERM, SIGINT or SIGHUP, the launcher closes as it closes normally: its work folder and what was
// downloaded into it are gone.
TEST(Executable, TheWorkFolderGoesWhenTheProgramIsEndedBySignal) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        testsupport::TempDir dir("velandra-signal");
        const fs::path temp = dir.path() / "tmp";
        fs::create_directories(temp);
        const auto run = testsupport::runUntilSignalled(VELANDRA_EXECUTABLE, {}, temp, signalNumber,
                                                        {{"XDG_DATA_HOME", (dir.path() / "data").string()}});
        EXPECT_TRUE(run.workFolderMade);
        EXPECT_TRUE(run.status.exited()) << run.status.describe();
        EXPECT_EQ(run.status.code, 128 + signalNumber);
        EXPECT_TRUE(run.leftWorkFolders.empty()) << run.leftWorkFolders.front();
    }
    // Started under nohup, it outlives its terminal: the hang-up stays ignored, the other signals close it.
    testsupport::TempDir dir("velandra-nohup");
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);
    const auto run = testsupport::runUntilSignalled("/usr/bin/nohup", {VELANDRA_EXECUTABLE}, temp, SIGTERM,
                                                    {{"XDG_DATA_HOME", (dir.path() / "data").string()}});
    EXPECT_TRUE(run.workFolderMade);
    const uint64_t hangUp = uint64_t{1} << (SIGHUP - 1);
    EXPECT_TRUE(run.ignoredSignals & hangUp);
    EXPECT_FALSE(run.caughtSignals & hangUp);
    EXPECT_TRUE(run.status.exited()) << run.status.describe();
    EXPECT_EQ(run.status.code, 128 + SIGTERM);
    EXPECT_TRUE(run.leftWorkFolders.empty()) << run.leftWorkFolders.front();
}
