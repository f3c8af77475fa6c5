#include <gtest/gtest.h>

#include <sys/stat.h>

#include "folders/PrivateFolder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

int modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// From the first private folder down, missing folders are made 0700 and those that are there become 0700;
// above it, missing folders are made 0700 and those that are there are left as they are. The handle is
// that of the folder asked for.
TEST(PrivateFolder, FoldersFromThePrivateOneDownAreTheUsersAlone) {
    TempDir dir("tovrel-private-folder");
    fs::create_directories(dir / "home/data/Kept/logs");
    fs::permissions(dir / "home", fs::perms(0755));
    fs::permissions(dir / "home/data", fs::perms(0755));
    fs::permissions(dir / "home/data/Kept", fs::perms(0755));
    fs::permissions(dir / "home/data/Kept/logs", fs::perms(0777));

    auto logs = platform::openPrivateFolder(dir / "home/data/Kept/logs/", dir / "home/data/Kept");
    ASSERT_TRUE(logs) << logs.error();
    struct stat opened {}, there {};
    ASSERT_EQ(::fstat(logs->get(), &opened), 0);
    ASSERT_EQ(::stat((dir / "home/data/Kept/logs").c_str(), &there), 0);
    EXPECT_EQ(opened.st_ino, there.st_ino);
    EXPECT_EQ(modeOf(dir / "home/data/Kept"), 0700);
    EXPECT_EQ(modeOf(dir / "home/data/Kept/logs"), 0700);
    EXPECT_EQ(modeOf(dir / "home/data"), 0755) << "a folder above the private one was changed";

    const mode_t before = ::umask(0);
    auto made = platform::openPrivateFolder(dir / "new/data/Kept/EventLogBackup", dir / "new/data/Kept");
    ::umask(before);
    ASSERT_TRUE(made) << made.error();
    for (const char* folder : {"new", "new/data", "new/data/Kept", "new/data/Kept/EventLogBackup"})
        EXPECT_EQ(modeOf(dir / folder), 0700) << folder;

    // Only the folder itself when nothing else is named.
    fs::create_directories(dir / "alone");
    fs::permissions(dir / "alone", fs::perms(0750));
    ASSERT_TRUE(platform::openPrivateFolder(dir / "alone"));
    EXPECT_EQ(modeOf(dir / "alone"), 0700);
}

// Below the first private folder no link is followed, and what is no folder is not made one: the call fails
// and the place a link leads to is left as it was. A first private folder that is not on the way fails too.
TEST(PrivateFolder, ALinkOrAFileOnTheWayIsRefused) {
    TempDir dir("tovrel-private-folder");
    fs::create_directories(dir / "elsewhere/inner");
    fs::permissions(dir / "elsewhere", fs::perms(0755));
    fs::permissions(dir / "elsewhere/inner", fs::perms(0755));
    fs::create_directories(dir / "data/Kept");
    fs::create_directory_symlink(dir / "elsewhere", dir / "data/Kept/run");
    fs::create_directory_symlink(dir / "elsewhere", dir / "data/Linked");
    dir.writeFile("data/Kept/file", "bytes");

    struct Case {
        fs::path folder;
        fs::path privateFrom;
    };
    const Case cases[] = {
        {dir / "data/Kept/run", dir / "data/Kept"},
        {dir / "data/Kept/run/inner", dir / "data/Kept"},
        {dir / "data/Linked/inner", dir / "data/Linked"},
        {dir / "data/Kept/file/below", dir / "data/Kept"},
        {dir / "data/Kept/logs", dir / "data/Other"},
        {dir / "data/Kept/../Linked", dir / "data/Kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string() + " from " + c.privateFrom.string());
        EXPECT_FALSE(platform::openPrivateFolder(c.folder, c.privateFrom).ok());
    }
    EXPECT_EQ(modeOf(dir / "elsewhere"), 0755);
    EXPECT_EQ(modeOf(dir / "elsewhere/inner"), 0755);
    EXPECT_FALSE(fs::exists(dir / "data/Other"));
    EXPECT_TRUE(fs::is_regular_file(dir / "data/Kept/file"));
}
