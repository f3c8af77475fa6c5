#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Log.h"

#include "paths/SystemImage.h"
#include "testsupport/CapturedLog.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using platform::SystemImage;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

class SystemImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"Windows/System32/drivers/etc", "Windows/SysWOW64", "Program Files/App", "Users/änne"})
            fs::create_directories(m_dir / d);
        m_dir.writeFile("Windows/System32/drivers/etc/hosts", "127.0.0.1 localhost\n");
        m_image = std::make_unique<SystemImage>(SystemImage::open(m_dir.path()).value());
    }
    fs::path root() const { return m_image->root(); }

    TempDir m_dir{"tovrel-image"};
    std::unique_ptr<SystemImage> m_image;
};

struct ResolveCase {
    std::string windowsPath;
    std::string expected;   // relative to the image's root
};

TEST_F(SystemImageTest, ResolvesWindowsPathsInsideTheImage) {
    const ResolveCase cases[] = {
        {"C:\\Windows\\System32", "Windows/System32"},
        {"c:/windows/system32/DRIVERS/etc/HOSTS", "Windows/System32/drivers/etc/hosts"},
        {"\\Windows\\SysWow64", "Windows/SysWOW64"},
        {"Windows/SysWow64/new.dll", "Windows/SysWOW64/new.dll"},
        {"C:\\WINDOWS\\NotThere\\Deeper\\file.txt", "Windows/NotThere/Deeper/file.txt"},
        {"C:\\Windows\\..\\program files\\APP", "Program Files/App"},
        {"C:\\Windows\\Missing\\Sub\\..\\x.dll", "Windows/Missing/x.dll"},
        {"C:\\Windows\\.\\\\System32\\", "Windows/System32"},
        {"C:\\Users\\ÄNNE", "Users/änne"},
        {"\\\\?\\C:\\Windows", "Windows"},
        {"C:\\", ""},
        {"C:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowsPath);
        auto p = m_image->resolve(c.windowsPath);
        ASSERT_TRUE(p.ok()) << p.error();
        EXPECT_EQ(*p, c.expected.empty() ? root() : root() / c.expected);
    }
}

TEST_F(SystemImageTest, RefusesPathsThatLeaveTheImage) {
    const std::string refused[] = {
        "C:\\..\\etc\\passwd",
        "..\\outside",
        "C:\\Windows\\..\\..\\outside",
        "Windows/System32/../../../outside",
        "D:\\data",
        "z:/x",
        "\\\\server\\share\\file",
        "//server/share/file",
        "\\\\?\\UNC\\server\\share",
        "\\\\.\\PhysicalDrive0",
        std::string("C:\\Windows\0\\..\\..\\x", 20),
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        auto p = m_image->resolve(path);
        EXPECT_FALSE(p.ok());
        EXPECT_FALSE(p.error().empty());
    }
}

TEST_F(SystemImageTest, PrefersTheExactNameAndChoosesStablyAmongCaseTwins) {
    fs::create_directories(m_dir / "Windows/Temp");
    fs::create_directories(m_dir / "Windows/temp");
    fs::create_directories(m_dir / "Windows/TEMP");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\temp").value(), root() / "Windows/temp");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\Temp").value(), root() / "Windows/Temp");
    // No exact match: the smallest of the names that differ only in case, every time.
    EXPECT_EQ(m_image->resolve("C:\\Windows\\tEmP").value(), root() / "Windows/TEMP");
}

namespace {
// Sets a folder's modification time as a file system's clock tick would have left it.
void setModified(const fs::path& folder, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}
timespec modifiedOf(const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(stat(folder.c_str(), &st), 0);
    return st.st_mtim;
}

// The bounds of the folder listings while it lives; the ones before it afterwards.
class ListingLimits {
public:
    explicit ListingLimits(const platform::FolderListingLimits& limits)
        : m_previous(platform::setFolderListingLimitsForTests(limits)) {}
    ~ListingLimits() { platform::setFolderListingLimitsForTests(m_previous); }
    ListingLimits(const ListingLimits&) = delete;
    ListingLimits& operator=(const ListingLimits&) = delete;

private:
    platform::FolderListingLimits m_previous;
};

// Bounds under which nothing is read again for changes while a test runs: what a test counts is then only
// what the bounds make the cache do.
platform::FolderListingLimits neverReadAgain() {
    platform::FolderListingLimits limits;
    limits.rereadAfter = std::chrono::hours(1);
    return limits;
}


// `count` empty files "Entry00000.dll"... in `folder` (made when missing).
void fill(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Entry%05d.dll", i);
        std::ofstream(folder / name).put('x');
    }
}

uint64_t folderReads() { return platform::folderListingStats().reads; }

// Waits until the folders' last changes lie further back than a file system's clock tick, so that a listing
// read now is kept while they stay as they are (and read again only for a change).
void letFoldersSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
} // namespace

// Names are looked up in a listing of each folder that is kept while the folder stays unchanged: every
// change of the folder must show in the next lookup, also two changes within one clock tick of the file
// system (same time stamp) and a folder replaced by another one.
TEST_F(SystemImageTest, LookupsFollowEveryChangeOfTheFolder) {
    const fs::path sys = root() / "Windows/System32";
    for (int i = 0; i < 50; ++i) m_dir.writeFile("Windows/System32/other" + std::to_string(i) + ".dll", "MZ");
    setModified(sys, timespec{1'600'000'000, 0});   // long settled: its listing is kept
    const std::string asked = "C:\\Windows\\System32\\NEW.dll";
    EXPECT_EQ(m_image->resolve(asked).value(), sys / "NEW.dll");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\OTHER7.DLL").value(), sys / "other7.dll");

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* expected;   // host name the lookup must give
    };
    const Step steps[] = {
        {"a case twin appears", [&] { m_dir.writeFile("Windows/System32/new.DLL", "MZ"); }, "new.DLL"},
        {"it is renamed to another case", [&] { fs::rename(sys / "new.DLL", sys / "New.Dll"); }, "New.Dll"},
        {"a second change in the same tick",
         [&] {
             const timespec stamp = modifiedOf(sys);
             fs::rename(sys / "New.Dll", sys / "nEW.dll");
             setModified(sys, stamp);
         },
         "nEW.dll"},
        {"it is removed", [&] { fs::remove(sys / "nEW.dll"); }, "NEW.dll"},
        {"the folder is replaced by one with the same time stamp",
         [&] {
             const timespec stamp = modifiedOf(sys);
             fs::rename(sys, root() / "Windows/System32.old");
             fs::create_directories(sys);
             m_dir.writeFile("Windows/System32/new.dll", "MZ");
             setModified(sys, stamp);
         },
         "new.dll"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(m_image->resolve(asked).value(), sys / step.expected);
        // Another image object of the same folder sees the same.
        EXPECT_EQ(SystemImage::open(root()).value().resolve(asked).value(), sys / step.expected);
    }
}

// A folder holding more than a listing may hold is not listed: its names are found as written only, it is
// read once for all the lookups in it (not again at every one), and the log says so once, also when the
// folder is reached by a second path.
TEST_F(SystemImageTest, AFolderBeyondTheCeilingIsNotListed) {
    const fs::path big = root() / "Windows/Big";
    fill(big, 3000);
    fill(root() / "Windows/Small", 100);
    fs::create_directory_symlink("Big", root() / "Windows/BigLink");

    struct Case {
        const char* what;
        size_t entries;
        size_t bytes;
    };
    const Case cases[] = {
        {"more entries than a listing may hold", 2000, size_t(64) << 20},
        {"names taking more memory than a listing may", 100'000, 256 << 10},
    };
    int changes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        letFoldersSettle();
        platform::FolderListingLimits lowered = neverReadAgain();
        lowered.entries = c.entries;
        lowered.bytes = c.bytes;
        const ListingLimits limits(lowered);
        const testsupport::CapturedLog log;
        platform::releaseFolderListings();
        const uint64_t readsBefore = folderReads();
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(m_image->resolve("C:\\WINDOWS\\BIG\\Entry00007.dll").value(), big / "Entry00007.dll");
            EXPECT_EQ(m_image->resolve("C:\\Windows\\Big\\ENTRY00007.DLL").value(), big / "ENTRY00007.DLL");
            EXPECT_EQ(m_image->resolve("C:\\Windows\\BigLink\\entry00008.dll").value(),
                      root() / "Windows/BigLink/entry00008.dll");
            auto target = m_image->openForWrite("C:\\Windows\\Big\\ENTRY00009.DLL");
            ASSERT_TRUE(target.ok()) << target.error();
            EXPECT_EQ(target->name(), "ENTRY00009.DLL");
            // A folder within the bounds is listed as before.
            EXPECT_EQ(m_image->resolve("C:\\Windows\\SMALL\\ENTRY00007.DLL").value(),
                      root() / "Windows/Small/Entry00007.dll");
        }
        // The root, Windows, Big (whichever path reached it) and Small: each read once.
        EXPECT_EQ(folderReads() - readsBefore, 4u);
        // Changed, the folder is read again, and found as large as before: that was said already.
        const std::string added = "More" + std::to_string(++changes) + ".dll";
        m_dir.writeFile("Windows/Big/" + added, "MZ");
        EXPECT_EQ(m_image->resolve("C:\\Windows\\BigLink\\MORE" + std::to_string(changes) + ".DLL").value(),
                  root() / "Windows/BigLink" / ("MORE" + std::to_string(changes) + ".DLL"));
        EXPECT_EQ(folderReads() - readsBefore, 5u);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(big.string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("it is not listed, and a name in it is found only as written"), std::string::npos)
            << lines[0];
    }
}

// A folder is known by its device and inode: reached as System32, through a link named SysWOW64, or by a
// write's walk, it is read once.
TEST_F(SystemImageTest, AFolderReachedThroughALinkIsListedOnce) {
    const fs::path sys = root() / "Windows/System32";
    fill(sys, 2000);
    fs::remove(root() / "Windows/SysWOW64");
    fs::create_directory_symlink("System32", root() / "Windows/SysWOW64");
    letFoldersSettle();
    const ListingLimits limits(neverReadAgain());
    platform::releaseFolderListings();
    const uint64_t readsBefore = folderReads();

    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\ENTRY00001.DLL").value(), sys / "Entry00001.dll");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\SysWOW64\\ENTRY00002.DLL").value(),
              root() / "Windows/SysWOW64/Entry00002.dll");
    auto target = m_image->openForWrite("C:\\Windows\\SysWOW64\\ENTRY00003.DLL");
    ASSERT_TRUE(target.ok()) << target.error();
    EXPECT_EQ(target->path(), sys / "Entry00003.dll");

    EXPECT_EQ(folderReads() - readsBefore, 1u);
    EXPECT_EQ(platform::folderListingStats().listings, 1u);
}

// A folder that changed is read again at the next lookup; one its owner changes again and again is not read
// at every lookup: the last listing answers until the folder may be read again, names that exist as written
// are found all the while, and a name added shows in its other spellings once the folder is read again.
TEST_F(SystemImageTest, AFolderThatKeepsChangingIsReadAgainOnlyNowAndThen) {
    const fs::path sys = root() / "Windows/System32";
    fill(sys, 2000);
    letFoldersSettle();
    const ListingLimits limits(neverReadAgain());
    platform::releaseFolderListings();
    const uint64_t readsBefore = folderReads();
    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\ENTRY00005.DLL").value(), sys / "Entry00005.dll");
    m_dir.writeFile("Windows/System32/Once.dll", "MZ");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\ONCE.DLL").value(), sys / "Once.dll");
    EXPECT_EQ(folderReads() - readsBefore, 2u);

    for (int i = 0; i < 100; ++i) {
        m_dir.writeFile("Windows/System32/churn.tmp", "x");
        fs::remove(sys / "churn.tmp");
        EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\ENTRY00005.DLL").value(), sys / "Entry00005.dll");
    }
    EXPECT_EQ(folderReads() - readsBefore, 2u);

    m_dir.writeFile("Windows/System32/Added.dll", "MZ");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\Added.dll").value(), sys / "Added.dll");
    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\ADDED.DLL").value(), sys / "ADDED.DLL")
        << "the folder was read again before it might be";

    platform::FolderListingLimits soon;
    soon.rereadAfter = std::chrono::milliseconds(100);
    const ListingLimits sooner(soon);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_image->resolve("C:\\Windows\\System32\\ADDED.DLL").value() != sys / "Added.dll" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_image->resolve("C:\\Windows\\System32\\ADDED.DLL").value(), sys / "Added.dll");
}

// All listings together stay under their bound: the one used least lately goes first.
TEST_F(SystemImageTest, AllListingsTogetherStayUnderTheirBound) {
    fill(root() / "Windows/First", 1000);
    fill(root() / "Windows/Second", 1000);
    platform::FolderListingLimits lowered = neverReadAgain();
    lowered.cacheBytes = 200 << 10;   // more than one of the folders takes, less than both
    const ListingLimits limits(lowered);
    platform::releaseFolderListings();
    const uint64_t readsBefore = folderReads();
    for (const char* folder : {"First", "Second", "First"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(m_image->resolve("C:\\Windows\\" + std::string(folder) + "\\ENTRY00001.DLL").value(),
                  root() / "Windows" / folder / "Entry00001.dll");
        const auto stats = platform::folderListingStats();
        EXPECT_EQ(stats.listings, 1u);
        EXPECT_GT(stats.bytes, 0u);
        EXPECT_LE(stats.bytes, lowered.cacheBytes);
    }
    EXPECT_EQ(folderReads() - readsBefore, 3u);
    platform::releaseFolderListings();
    EXPECT_EQ(platform::folderListingStats().listings, 0u);
    EXPECT_EQ(platform::folderListingStats().bytes, 0u);
}

// Listings are shared by the threads that look names up: one freeing them all, or a folder changing, while
// others use them loses no answer.
TEST_F(SystemImageTest, ListingsFreedWhileOtherThreadsUseThem) {
    const fs::path sys = root() / "Windows/System32";
    fill(sys, 1500);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> lookers;
    for (int t = 0; t < 3; ++t)
        lookers.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                char asked[64], found[32];
                std::snprintf(asked, sizeof asked, "C:\\WINDOWS\\SYSTEM32\\ENTRY%05d.DLL", (i * 7 + t) % 1500);
                std::snprintf(found, sizeof found, "Entry%05d.dll", (i * 7 + t) % 1500);
                if (m_image->resolve(asked).value() != sys / found) ++wrong;
            }
        });
    for (int i = 0; i < 200; ++i) {
        platform::releaseFolderListings();
        m_dir.writeFile("Windows/System32/churn" + std::to_string(i % 3) + ".tmp", "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    for (auto& looker : lookers) looker.join();
    EXPECT_EQ(wrong, 0);
}

// Writes may not leave the image through a symbolic link; reads may.
TEST_F(SystemImageTest, WritesAreRefusedWhereALinkLeadsOutOfTheImage) {
    TempDir outside("tovrel-outside");
    outside.writeFile("victim.dll", "host file");
    fs::create_directory_symlink(outside.path(), root() / "Windows/Junction");
    fs::create_symlink(outside / "victim.dll", root() / "Windows/System32/linked.dll");
    fs::create_symlink(outside / "absent.dll", root() / "Windows/System32/dangling.dll");
    fs::create_symlink("../SysWOW64", root() / "Windows/System32/wow");
    fs::create_symlink("linked.dll", root() / "Windows/System32/chain.dll");

    struct Case {
        const char* windowsPath;
        bool allowed;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\new.dll", true},
        {"C:\\Windows\\System32\\drivers\\etc\\hosts", true},
        {"C:\\Windows\\System32\\wow\\x.dll", true},            // a link that stays inside
        {"C:\\Windows\\Junction\\victim.dll", false},           // a folder link that leaves
        {"C:\\Windows\\junction\\Sub\\new.dll", false},
        {"C:\\Windows\\System32\\linked.dll", false},           // the file itself is a link out
        {"C:\\Windows\\System32\\dangling.dll", false},         // writing it would create the target
        {"C:\\Windows\\System32\\chain.dll", false},            // a link to a link out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowsPath);
        auto write = m_image->resolveForWrite(c.windowsPath);
        EXPECT_EQ(write.ok(), c.allowed) << (write.ok() ? write.value().string() : write.error());
        if (!write.ok()) {
            EXPECT_NE(write.error().find("outside the system image"), std::string::npos);
        }
        EXPECT_TRUE(m_image->resolve(c.windowsPath).ok());
    }
}

// A write opens its folder beneath the image's root and names the entry in it: links inside the image are
// followed as resolveForWrite follows them (relative ones, absolute ones that stay below the root, the entry
// itself being a link), links that leave it or loop are refused with the same texts.
TEST_F(SystemImageTest, WritesOpenTheirFolderWhereTheLinksInsideTheImageLead) {
    TempDir outside("tovrel-outside");
    fs::create_directory_symlink(outside.path(), root() / "Windows/Junction");
    fs::create_symlink("../SysWOW64", root() / "Windows/System32/wow");
    fs::create_symlink(root() / "Program Files/App", root() / "Windows/app");           // absolute, inside
    fs::create_symlink("../SysWOW64/made.dll", root() / "Windows/System32/dangling.dll");   // dangles, inside
    fs::create_symlink("dangling.dll", root() / "Windows/System32/chain.dll");
    fs::create_symlink("../../..", root() / "Windows/System32/up");                       // climbs out
    fs::create_symlink("loop2", root() / "Windows/loop1");
    fs::create_symlink("loop1", root() / "Windows/loop2");
    m_dir.writeFile("Windows/System32/kept.dll", "MZ");

    struct Case {
        const char* windowsPath;
        const char* folder;   // relative to the root; nullptr: refused
        const char* name;
        const char* refusal = "outside the system image";
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\new.dll", "Windows/System32", "new.dll"},
        {"c:/WINDOWS/system32/Drivers/ETC/HOSTS", "Windows/System32/drivers/etc", "hosts"},
        {"C:\\Windows\\System32\\wow\\x.dll", "Windows/SysWOW64", "x.dll"},
        {"C:\\Windows\\APP\\Sub\\..\\x.exe", "Program Files/App", "x.exe"},
        {"C:\\Windows\\System32\\Dangling.dll", "Windows/SysWOW64", "made.dll"},
        {"C:\\Windows\\System32\\chain.dll", "Windows/SysWOW64", "made.dll"},
        {"C:\\Windows\\Junction\\victim.dll", nullptr, nullptr},
        {"C:\\Windows\\System32\\up\\etc\\passwd", nullptr, nullptr},
        {"C:\\Windows\\loop1\\x.dll", nullptr, nullptr, "is a loop of symbolic links"},
        {"C:\\Windows\\loop1", nullptr, nullptr, "is a loop of symbolic links"},
        {"C:\\Windows\\System32\\kept.dll\\x.dll", nullptr, nullptr, "cannot be resolved"},
        {"C:\\", nullptr, nullptr, "is the root of the system image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowsPath);
        auto target = m_image->openForWrite(c.windowsPath);
        auto checked = m_image->resolveForWrite(c.windowsPath);
        if (!c.folder) {
            ASSERT_FALSE(target.ok());
            EXPECT_NE(target.error().find(c.refusal), std::string::npos) << target.error();
            if (std::string(c.windowsPath) != "C:\\") {
                EXPECT_FALSE(checked.ok());
                EXPECT_EQ(checked.error(), target.error());
            }
            continue;
        }
        ASSERT_TRUE(target.ok()) << target.error();
        EXPECT_TRUE(checked.ok()) << checked.error();
        ASSERT_TRUE(target->reached());
        EXPECT_EQ(target->folderPath(), root() / c.folder);
        EXPECT_EQ(target->name(), c.name);
        struct stat byHandle {}, byPath {};
        ASSERT_EQ(::fstat(target->folder(), &byHandle), 0);
        ASSERT_EQ(::stat((root() / c.folder).c_str(), &byPath), 0);
        EXPECT_EQ(byHandle.st_ino, byPath.st_ino);
    }
    // A refusal names the host file the write would have reached: where the link leads, and the rest.
    auto refused = m_image->openForWrite("C:\\Windows\\Junction\\Sub\\victim.dll");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(" to " + (outside.path() / "Sub/victim.dll").string() + ", outside the system image"),
              std::string::npos)
        << refused.error();
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(SystemImageTest, WritesMakeMissingFoldersOnlyWhenAsked) {
    auto missing = m_image->openForWrite("C:\\Windows\\New\\Deeper\\x.dll");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->reached());
    EXPECT_FALSE(fs::exists(root() / "Windows/New"));

    platform::WriteWalk create;
    create.createFolders = true;
    auto made = m_image->openForWrite("C:\\windows\\New\\Deeper\\x.dll", create);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(made->reached());
    EXPECT_EQ(made->folderPath(), root() / "Windows/New/Deeper");
    EXPECT_TRUE(fs::is_directory(root() / "Windows/New/Deeper"));
    EXPECT_FALSE(fs::exists(root() / "Windows/New/Deeper/x.dll"));

    create.wholePathIsFolder = true;
    auto folder = m_image->openForWrite("C:\\Windows\\new\\Folder", create);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder->name(), ".");
    EXPECT_EQ(folder->path(), root() / "Windows/New/Folder");
    EXPECT_TRUE(fs::is_directory(root() / "Windows/New/Folder"));

    // The entry itself when asked, not where its link leads.
    fs::create_symlink("../SysWOW64/x.dll", root() / "Windows/System32/link.dll");
    platform::WriteWalk itself;
    itself.followLastLink = false;
    auto link = m_image->openForWrite("C:\\Windows\\System32\\LINK.dll", itself);
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(link->path(), root() / "Windows/System32/link.dll");
}

// What was checked is what is written: a folder swapped for a link to a folder outside the image after the
// handle was opened gets the write into the image's folder, and a walk made after the swap refuses.
TEST_F(SystemImageTest, AFolderSwappedForALinkAfterTheCheckDoesNotRedirectTheWrite) {
    TempDir outside("tovrel-outside");
    auto target = m_image->openForWrite("C:\\Windows\\SysWOW64\\x.dll");
    ASSERT_TRUE(target.ok()) << target.error();
    fs::rename(root() / "Windows/SysWOW64", root() / "Windows/SysWOW64.real");
    fs::create_directory_symlink(outside.path(), root() / "Windows/SysWOW64");

    const int fd = ::openat(target->folder(), target->name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::exists(root() / "Windows/SysWOW64.real/x.dll"));
    EXPECT_TRUE(fs::is_empty(outside.path()));

    auto after = m_image->openForWrite("C:\\Windows\\SysWOW64\\x.dll");
    ASSERT_FALSE(after.ok());
    EXPECT_NE(after.error().find("outside the system image"), std::string::npos) << after.error();
}

TEST_F(SystemImageTest, WellKnownFoldersFollowTheImagesSpelling) {
    TempDir other("tovrel-image");
    fs::create_directories(other / "windows/system32/CONFIG");
    fs::create_directories(other / "windows/syswow64");
    auto image = SystemImage::open(other.path()).value();
    const fs::path r = image.root();
    EXPECT_EQ(image.windowsFolder(), r / "windows");
    EXPECT_EQ(image.system32Folder(), r / "windows/system32");
    EXPECT_EQ(image.sysWow64Folder(), r / "windows/syswow64");
    EXPECT_EQ(image.configFolder(), r / "windows/system32/CONFIG");
}

TEST_F(SystemImageTest, ConvertsHostPathsBackToWindowsPaths) {
    EXPECT_EQ(m_image->toWindowsPath(root() / "Windows/System32/x.dll").value(), "C:\\Windows\\System32\\x.dll");
    EXPECT_EQ(m_image->toWindowsPath(root()).value(), "C:\\");
    EXPECT_EQ(m_image->toWindowsPath(root() / "Windows/./System32/../SysWOW64").value(), "C:\\Windows\\SysWOW64");
    EXPECT_FALSE(m_image->toWindowsPath("/etc/passwd").ok());
    EXPECT_FALSE(m_image->toWindowsPath(root() / "../outside").ok());
    EXPECT_FALSE(m_image->toWindowsPath(root().parent_path()).ok());
}

TEST_F(SystemImageTest, ReachesTheImageThroughASymbolicLink) {
    TempDir links("tovrel-links");
    fs::create_directory_symlink(m_dir.path(), links / "c_drive");
    auto image = SystemImage::open(links / "c_drive");
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->toWindowsPath(links / "c_drive/Windows/System32").value(), "C:\\Windows\\System32");
    EXPECT_EQ(image->resolve("C:\\Windows").value(), root() / "Windows");
}

TEST(SystemImageOpen, RejectsMissingOrNonFolderImages) {
    TempDir dir("tovrel-image");
    const fs::path file = dir.writeFile("not-a-folder", "x");
    EXPECT_FALSE(SystemImage::open(dir / "missing").ok());
    EXPECT_FALSE(SystemImage::open(file).ok());
    EXPECT_FALSE(SystemImage::open("").ok());
}

TEST(SystemImageOpen, FromEnvironmentNeedsTheSetting) {
    TempDir dir("tovrel-image");
    {
        ScopedEnv unset("TOVREL_SYSTEM_DRIVE", std::nullopt);
        auto image = SystemImage::fromEnvironment();
        ASSERT_FALSE(image.ok());
        EXPECT_NE(image.error().find("TOVREL_SYSTEM_DRIVE"), std::string::npos);
    }
    {
        ScopedEnv missing("TOVREL_SYSTEM_DRIVE", (dir / "missing").string());
        EXPECT_FALSE(SystemImage::fromEnvironment().ok());
    }
    ScopedEnv set("TOVREL_SYSTEM_DRIVE", dir.path().string());
    auto image = SystemImage::fromEnvironment();
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->root(), fs::canonical(dir.path()));
}

// An image named through a link is the folder the link named when the image was opened: pointed elsewhere
// afterwards, the link changes neither where writes go nor, for a thread in a scope, what the setting answers.
TEST(SystemImageHeld, ALinkPointedElsewhereAfterTheOpenChangesNothingOfTheOpenedImage) {
    TempDir dir("tovrel-image");
    fs::create_directories(dir / "first/Windows/System32");
    fs::create_directories(dir / "second/Windows/System32");
    fs::create_directories(dir / "prefix/dosdevices");
    const fs::path link = dir / "prefix/dosdevices/c:";
    fs::create_directory_symlink(dir / "first", link);
    ScopedEnv drive("TOVREL_SYSTEM_DRIVE", link.string());

    const platform::HeldImage held = platform::holdImage();
    ASSERT_TRUE(held && held->ok()) << (held ? held->error() : "");
    fs::remove(link);
    fs::create_directory_symlink(dir / "second", link);

    EXPECT_EQ((*held)->root(), fs::canonical(dir / "first"));
    auto target = (*held)->openForWrite("C:\\Windows\\System32\\x.dll");
    ASSERT_TRUE(target.ok()) << target.error();
    const int fd = ::openat(target->folder(), target->name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::exists(dir / "first/Windows/System32/x.dll"));
    EXPECT_FALSE(fs::exists(dir / "second/Windows/System32/x.dll"));

    {
        const platform::ImageScope scope(held);
        auto inScope = SystemImage::fromEnvironment();
        ASSERT_TRUE(inScope.ok()) << inScope.error();
        EXPECT_EQ(inScope->root(), fs::canonical(dir / "first"));
        EXPECT_EQ(inScope->rootHandle(), (*held)->rootHandle()) << "the same handle, not a second look-up";
        EXPECT_EQ(platform::holdImage(), held);
        // Another thread holds no scope: it looks the setting up.
        fs::path elsewhere;
        std::thread([&] { elsewhere = SystemImage::fromEnvironment()->root(); }).join();
        EXPECT_EQ(elsewhere, fs::canonical(dir / "second"));
    }
    EXPECT_EQ(SystemImage::fromEnvironment()->root(), fs::canonical(dir / "second")) << "the scope is gone";
}

// An image that cannot be opened when the work begins stays the work's answer: no later look-up replaces it.
TEST(SystemImageHeld, AWorkStartedWithoutAnImageKeepsItsError) {
    TempDir dir("tovrel-image");
    ScopedEnv missing("TOVREL_SYSTEM_DRIVE", (dir / "missing").string());
    const platform::HeldImage held = platform::holdImage();
    ASSERT_FALSE(held->ok());
    fs::create_directories(dir / "missing");
    const platform::ImageScope scope(held);
    auto image = SystemImage::fromEnvironment();
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().find("does not exist"), std::string::npos) << image.error();
}

} // namespace
