// Hidden child processes: Windows command lines split as Windows programs split them, programs found in
// the system image, output captured, and a child that another thread ends.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "DllTestSupport.h"
#include "testsupport/LeftoverProcesses.h"

using namespace kestrum;

namespace {

TEST(ChildProcessTest, CommandLinesSplitLikeWindowsPrograms) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"setup.exe /q /norestart", {"setup.exe", "/q", "/norestart"}},
        {"\"C:\\Program Files\\x\\setup.exe\" /install", {"C:\\Program Files\\x\\setup.exe", "/install"}},
        {"C:\\dir\\prog.exe \"a b\" c", {"C:\\dir\\prog.exe", "a b", "c"}},
        {"p a\\\\b \\\"q\\\" \"c\\\\\"", {"p", "a\\\\b", "\"q\"", "c\\"}},
        {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
        {"p C:\\path\\", {"p", "C:\\path\\"}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

TEST(ChildProcessTest, RunsAProgramOfTheImageAndCapturesItsOutput) {
    dlltest::DllWorld world;
    world.image()
        .program("C:\\Windows\\System32\\tool.exe",
                 "#!/bin/sh\necho \"out:$1|$2\"\necho err >&2\nexit 3\n")
        .build();
    ChildProcess child;
    ASSERT_TRUE(child.start("tool.exe \"two words\" last")) << child.lastError();
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.output(), "out:two words|last\n");
    EXPECT_EQ(child.errorOutput(), "err\n");
    EXPECT_FALSE(child.start("tool.exe")) << "one child per record";
}

TEST(ChildProcessTest, RefusesWhatCannotBeStarted) {
    dlltest::DllWorld world;
    world.image().program("C:\\Windows\\System32\\tool.exe", "#!/bin/sh\nexit 0\n").build();
    const std::vector<std::string> refused = {
        "",
        "missing.exe /q",
        "tool.exe " + std::string(ChildProcess::kMaxCommandLine, 'x'),
    };
    for (const auto& line : refused) {
        ChildProcess child;
        EXPECT_FALSE(child.start(line)) << line.substr(0, 40);
        EXPECT_FALSE(child.lastError().empty());
        EXPECT_FALSE(child.started());
        EXPECT_EQ(child.wait(), std::nullopt);
    }
    ChildProcess fits;
    EXPECT_TRUE(fits.start("tool.exe " + std::string(ChildProcess::kMaxCommandLine - 9, 'x'))) << fits.lastError();
    EXPECT_EQ(fits.wait(), 0);
}

TEST(ChildProcessTest, AnotherThreadCanEndAWaitingChild) {
    dlltest::DllWorld world;
    const auto marker = world.dir() / "started";
    world.image()
        .program("C:\\Windows\\System32\\hang.exe", "#!/bin/sh\ntouch \"$1\"\nexec sleep 600\n")
        .build();
    ChildProcess child;
    ASSERT_TRUE(child.start("hang.exe \"" + marker.string() + "\"")) << child.lastError();
    std::optional<int> code;
    std::thread waiter([&] { code = child.wait(); });
    EXPECT_EQ(child.wait(std::chrono::milliseconds(50)), std::nullopt) << "still running";
    EXPECT_TRUE(child.terminate());
    waiter.join();
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(child.terminated());
    EXPECT_FALSE(child.terminate()) << "already ended";
}

// A program of the image that starts daemons (which call setsid) and one that keeps forking them: after a
// stop (terminate) and after the record went while it ran (a task's Close), none of them runs any more.
// After the program's own end, which is seen at once, they run until the work that started it ends them.
TEST(ChildProcessTest, NothingTheChildStartedOutlivesItsStopItsRecordOrItsWork) {
    enum class Ending { Stop, Close, OwnEnd };
    for (const Ending ending : {Ending::Stop, Ending::Close, Ending::OwnEnd}) {
        SCOPED_TRACE(ending == Ending::Stop ? "stop" : ending == Ending::Close ? "record gone" : "own end");
        dlltest::DllWorld world;
        testsupport::LeftoverProcesses leftovers(world.dir());
        world.image()
            .program("C:\\Windows\\System32\\daemons.exe",
                     "#!/bin/sh\n" + leftovers.startScript() +
                         (ending == Ending::OwnEnd ? leftovers.waitScript() + "exit 4\n"
                                                   : "exec sleep " + leftovers.marker() + "\n"))
            .build();
        platform::LeftoverKeeper work;
        const platform::LeftoverKeeper::Scope scope(work);
        auto child = std::make_unique<ChildProcess>();
        ASSERT_TRUE(child->start("daemons.exe /q")) << child->lastError();
        if (ending == Ending::OwnEnd) {
            EXPECT_EQ(child->wait(std::chrono::minutes(2)), 4);
            child.reset();
            EXPECT_GE(leftovers.running().size(), 4u) << "running:\n" << leftovers.describeRunning();
            work.endAll();
        } else {
            ASSERT_TRUE(leftovers.awaitRunning()) << "the daemons did not start";
            if (ending == Ending::Stop) {
                EXPECT_TRUE(child->terminate());
                EXPECT_EQ(child->wait(std::chrono::minutes(1)), -1);
                EXPECT_TRUE(child->terminated());
            } else {
                child.reset();
            }
        }
        EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "still running:\n" << leftovers.describeRunning();
    }
}

// A host executable inside the image (a compromised PC's) is named by its Windows name or by its host path:
// either way it starts only through the Windows runner, which here refuses it, and without a runner not at all.
TEST(ChildProcessTest, AHostExecutableOfTheImageNeverRunsOnTheHost) {
    dlltest::DllWorld world;
    const auto marker = world.dir() / "ran";
    world.image().file("C:\\Windows\\System32\\tool.exe", "#!/bin/sh\ntouch '" + marker.string() + "'\n").build();
    const auto hostPath = world.imageRoot() / "Windows/System32/tool.exe";
    std::filesystem::permissions(hostPath, std::filesystem::perms::owner_all);
    for (const std::string& line : {std::string("tool.exe"), "\"" + hostPath.string() + "\"",
                                    "\"" + (world.imageRoot() / "Windows/../Windows/System32/tool.exe").string() + "\""}) {
        SCOPED_TRACE(line);
        {
            ChildProcess child;
            if (child.start(line)) {
                EXPECT_NE(child.wait(), 0) << "refused by the stand-in runner";
            }
        }
        {
            enginetest::ScopedEnv noRunner("TOVREL_WINDOWS_RUNNER", "");
            ChildProcess child;
            EXPECT_FALSE(child.start(line));
            EXPECT_NE(child.lastError().find("TOVREL_WINDOWS_RUNNER"), std::string::npos) << child.lastError();
        }
        EXPECT_FALSE(std::filesystem::exists(marker)) << "a program of the image ran on the host";
    }
}

} // namespace
