#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "folders/PrivateFolder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

int modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr uid_t kNobody = 65534;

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
    dir.writeFile("data/Kept/file", "bytes");

    struct Case {
        fs::path folder;
        fs::path privateFrom;
    };
    const Case cases[] = {
        {dir / "data/Kept/run", dir / "data/Kept"},
        {dir / "data/Kept/run/inner", dir / "data/Kept"},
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

namespace {

// A link at the first private folder, or below it, to a folder or what is no folder, its owners given.
struct LinkCase {
    const char* name;
    uid_t linkOwner;
    uid_t targetOwner;
    const char* target;       // where the link at data/Kept leads, below the test's folder
    const char* linkedBelow;  // a link at this name below data/Kept, to the target, instead
    bool privateFromGiven;
    bool opens;
    int targetMode;           // afterwards
};

// Lays out the case in a folder of its own, opens the private folder and checks what came of it.
void expectLinkCase(const LinkCase& c) {
    const uid_t self = ::geteuid();
    TempDir dir("tovrel-private-folder");
    fs::create_directories(dir / "disk/Kept");
    fs::create_directories(dir / "data");
    dir.writeFile("disk/file", "bytes");
    fs::permissions(dir / "disk/Kept", fs::perms(0755));
    fs::permissions(dir / "disk/file", fs::perms(0644));
    ASSERT_EQ(::lchown((dir / "disk/Kept").c_str(), c.targetOwner, c.targetOwner), 0);
    const fs::path link = c.linkedBelow ? dir / "data/Kept" / c.linkedBelow : dir / "data/Kept";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(dir / c.target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

    const fs::path folder = c.privateFromGiven ? dir / "data/Kept/logs" : dir / "data/Kept";
    auto opened = platform::openPrivateFolder(folder, c.privateFromGiven ? dir / "data/Kept" : fs::path());
    EXPECT_EQ(modeOf(dir / c.target), c.targetMode);
    if (!c.opens) {
        ASSERT_FALSE(opened.ok());
        if (c.linkOwner != self) {
            EXPECT_NE(opened.error().find("a link or no folder is there"), std::string::npos) << opened.error();
        }
        EXPECT_FALSE(fs::exists(dir / c.target / "logs"));
        return;
    }
    ASSERT_TRUE(opened) << opened.error();
    // The handle is that of the folder where the link leads, and what is made below is made there.
    const fs::path reached = c.privateFromGiven ? dir / c.target / "logs" : dir / c.target;
    struct stat st {};
    ASSERT_EQ(::fstat(opened->get(), &st), 0);
    EXPECT_EQ(st.st_ino, inodeOf(reached));
    EXPECT_TRUE(fs::is_symlink(dir / "data/Kept")) << "the link was replaced";
    if (c.privateFromGiven) {
        EXPECT_EQ(modeOf(reached), 0700);
    }
}

} // namespace

// The first private folder may be a link: followed when the effective user owns the link itself, to a
// folder that is made 0700. A link below it, and a link to what is no folder, are refused, and where they
// lead is left as it was.
TEST(PrivateFolder, TheFirstFolderMayBeALinkOfTheUsersOwn) {
    const uid_t self = ::geteuid();
    const LinkCase cases[] = {
        {"the user's link to the user's folder", self, self, "disk/Kept", nullptr, true, true, 0700},
        {"the same, the folder alone", self, self, "disk/Kept", nullptr, false, true, 0700},
        {"the user's link to a file", self, self, "disk/file", nullptr, true, false, 0644},
        {"the user's link leading nowhere", self, self, "disk/none", nullptr, true, false, -1},
        {"the user's link below the first folder", self, self, "disk/Kept", "logs", true, false, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLinkCase(c);
    }
}

// Someone else's at the first private folder: the user's link to a folder of someone else is followed and
// the folder used as it is; a link of someone else is refused, and where it leads is left as it was.
TEST(PrivateFolderAsRoot, ALinkOrAFolderOfSomeoneElse) {
    const uid_t self = ::geteuid();
    if (self != 0) GTEST_SKIP() << "giving the link or the folder another owner than the user takes the superuser";
    const LinkCase cases[] = {
        {"the user's link to a folder of someone else", self, kNobody, "disk/Kept", nullptr, true, true, 0755},
        {"a link of someone else", kNobody, self, "disk/Kept", nullptr, true, false, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLinkCase(c);
    }
}
