/*
 * Checks that the folder lookups follow the environment: the roaming data folder takes an absolute
 * XDG_DATA_HOME, else an absolute HOME plus .local/share, else fails; the temporary folder takes
 * TMPDIR, else /tmp; and the program file is this test binary. Each case sets or unsets its
 * variables through ScopedEnv objects that live only for that loop pass.
 */
#include <gtest/gtest.h>

#include "folders/UserFolders.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

namespace {

TEST(UserFolders, RoamingFolderFollowsXdgThenHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> expected;   // none: an error
    };
    const Case cases[] = {
        {"/data/xdg", "/home/u", fs::path("/data/xdg")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
        {"relative/xdg", "/home/u", fs::path("/home/u/.local/share")},   // a relative XDG value is ignored
        {"", "/home/u", fs::path("/home/u/.local/share")},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "relative-home", std::nullopt},
    };
    for (const auto& c : cases) {
        // Unset variables show as <unset> in the trace, so a failing case names both of its
        // settings.
        SCOPED_TRACE(c.xdg.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto folder = platform::roamingAppDataFolder();
        if (!c.expected) {
            EXPECT_FALSE(folder.ok());
            continue;
        }
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(*folder, *c.expected);
    }
}

TEST(UserFolders, TempFolderFollowsTmpdir) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/mine");
        EXPECT_EQ(platform::tempFolder(), fs::path("/var/tmp/mine"));
    }
    {
        ScopedEnv tmp("TMPDIR", std::nullopt);
        EXPECT_EQ(platform::tempFolder(), fs::path("/tmp"));
    }
}

TEST(UserFolders, ProgramFileIsTheRunningExecutable) {
    const fs::path exe = platform::programFile();
    EXPECT_TRUE(fs::is_regular_file(exe));
    // Holds only while the test binary is built under the name platform_tests.
    EXPECT_EQ(exe.filename(), "platform_tests");
    EXPECT_EQ(platform::programFolder(), exe.parent_path());
}

} // namespace
