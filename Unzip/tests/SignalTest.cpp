// The self-extracting stub ended by SIGTERM, SIGINT or SIGHUP while it waits for its password closes as it closes
// normally: its work folder is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include "SfxFixture.h"
#include "testsupport/SignalledRun.h"

namespace unzip::testing {
namespace {

TEST(Executable, TheWorkFolderGoesWhenTheStubIsEndedBySignal) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        testsupport::TempDir dir("unzip-signal");
        const fs::path sfx = makeSfx(dir.path(), ArchiveSpec{{{"a.txt", "a"}}});
        const fs::path temp = dir.path() / "tmp";
        fs::create_directories(temp);
        const auto run = testsupport::runUntilSignalled(sfx, {}, temp, signalNumber);
        EXPECT_TRUE(run.workFolderMade);
        EXPECT_TRUE(run.status.exited()) << run.status.describe();
        EXPECT_TRUE(run.leftWorkFolders.empty()) << run.leftWorkFolders.front();
    }
}

} // namespace
} // namespace unzip::testing
