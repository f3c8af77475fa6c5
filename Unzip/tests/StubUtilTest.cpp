// The stub's routines: time and size texts, unique names, entry-path safety, folders and the progress
// arithmetic of the one-second display.
#include <gtest/gtest.h>

#include <fstream>

#include "EntryPath.h"
#include "StubUtil.h"
#include "testsupport/TempDir.h"

namespace unzip {
namespace {

namespace fs = std::filesystem;

// Negative input shows as zero and hours are not wrapped at 24: 360000 s is 100 h. 3725 s is 1 h
// (3600) + 2 min (120) + 5 s, giving "01:02:05".
TEST(StubUtil, SecondsToHMS) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00"}, {-5, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {86399, "23:59:59"}, {360000, "100:00:00"}};
    // Streaming the input after the check names the failing case in the message.
    for (const auto& [seconds, text] : cases) EXPECT_EQ(SecondsToHMS(seconds), text) << seconds;
}

// Below 1024 the size stays in bytes, so 1000 is "1000 B". Above that it is divided by 1024 per
// unit, rounded to two decimals, with trailing zeros dropped. 1536 / 1024 = 1.5 gives "1.5 KB",
// and 1024 * 1024 gives "1 MB" rather than "1.00 MB".
TEST(StubUtil, FormatByteSize) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1000, "1000 B"},
        // 0.999 KB rounds to 1.
        {1023, "1 KB"},
        {1536, "1.5 KB"},
        {1024 * 1024, "1 MB"},
        {5LL * 1024 * 1024 + 1024 * 1024 / 4, "5.25 MB"},
        {3LL * 1024 * 1024 * 1024, "3 GB"},
        // Past 4 GiB the size must not wrap.
        {5LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024, "5.5 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
    // The second argument replaces the decimal separator.
    EXPECT_EQ(FormatByteSize(1536, ","), "1,5 KB");
}

// The number goes before the extension, counting up from 1 to the first free name. The plain name
// itself is never offered, even though report.txt was never written here.
TEST(StubUtil, MakeUniqueNameTakesTheFirstFreeNumber) {
    testsupport::TempDir dir("unzip-util");
    EXPECT_EQ(MakeUniqueName(dir / "report.txt"), dir / "report(1).txt");
    dir.writeFile("report(1).txt", "x");
    EXPECT_EQ(MakeUniqueName(dir / "report.txt"), dir / "report(2).txt");
    // A dangling link still takes its name.
    fs::create_symlink(dir / "nowhere", dir / "report(2).txt");
    EXPECT_EQ(MakeUniqueName(dir / "report.txt"), dir / "report(3).txt");
    // Without an extension the number goes at the end.
    EXPECT_EQ(MakeUniqueName(dir / "noext"), dir / "noext(1)");
}

// Only the last extension and the folders are stripped: "a.b.exe" keeps "a.b".
TEST(StubUtil, FileNameWithoutExt) {
    EXPECT_EQ(FileNameWithoutExt("/x/data.exe"), "data");
    EXPECT_EQ(FileNameWithoutExt("/x/setup"), "setup");
    EXPECT_EQ(FileNameWithoutExt("/x/a.b.exe"), "a.b");
}

TEST(StubUtil, WorkFoldersAreAlwaysNewAndRemovedWhole) {
    testsupport::TempDir dir("unzip-util");
    // 10 << 20 asks for 10 MiB of room under the only candidate.
    auto a = MakeTempWorkFolder(10 << 20, {dir.path()});
    auto b = MakeTempWorkFolder(10 << 20, {dir.path()});
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), dir.path());
    // An rfind from position 0 is a prefix test: the folder name starts with "qz_".
    EXPECT_EQ(a->filename().string().rfind("qz_", 0), 0u);
    EXPECT_TRUE(fs::is_empty(*a));
    // No room anywhere: the first candidate is used all the same.
    auto huge = MakeTempWorkFolder(UINT64_MAX, {dir.path()});
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(huge->parent_path(), dir.path());
    // Removal takes links away without following them.
    fs::create_directories(dir / "keep");
    std::ofstream(dir / "keep" / "file") << "stays";
    // The link inside the work folder points at "keep". Deleting must remove the link but leave
    // keep/file in place.
    fs::create_directory_symlink(dir / "keep", *a / "link");
    EXPECT_TRUE(DeleteFolderTree(*a));
    EXPECT_FALSE(fs::exists(*a));
    EXPECT_TRUE(fs::exists(dir / "keep" / "file"));
    // A candidate that does not exist fails even for one byte.
    EXPECT_FALSE(MakeTempWorkFolder(1, {dir / "missing"}).ok());
}

// Both slash kinds split the path, and empty or "." parts drop out. A whole ".." part, a leading
// slash, a server path, or any drive letter (even "c:relative") refuses it. A path with no part
// left is refused too. "a..b" passes because only a whole ".." part counts.
TEST(EntryPath, SafeComponents) {
    struct Case {
        const char* path;
        std::vector<std::string> parts;   // empty: refused
    };
    const Case cases[] = {
        {"a.txt", {"a.txt"}},
        {"docs/guide.txt", {"docs", "guide.txt"}},
        {"docs\\guide.txt", {"docs", "guide.txt"}},
        {"./docs//x", {"docs", "x"}},
        {"dir/", {"dir"}},
        {"a..b/c..", {"a..b", "c.."}},
        {"../secret", {}},
        {"docs/../../secret", {}},
        {"docs\\..\\x", {}},
        {"/etc/passwd", {}},
        {"\\\\server\\share\\x", {}},
        {"C:\\Windows\\x.dll", {}},
        {"c:relative", {}},
        {"", {}},
        {".", {}},
        {"./", {}},
    };
    for (const auto& c : cases) {
        auto r = SafeEntryComponents(c.path);
        if (c.parts.empty()) {
            EXPECT_FALSE(r.ok()) << c.path;
        } else {
            // ASSERT ends the test here, so *r is never read from a failed result.
            ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
            EXPECT_EQ(*r, c.parts) << c.path;
        }
    }
}

TEST(EntryPath, EnsureFoldersRefusesLinksAndFiles) {
    testsupport::TempDir dir("unzip-util");
    // Only the first 2 parts become folders, so the file name "c.txt" is left out of the returned
    // path.
    auto made = EnsureFolders(dir.path(), {"a", "b", "c.txt"}, 2);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, dir / "a" / "b");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    // A link is refused as a step even when it leads to a real directory, and so is a plain file.
    fs::create_directory_symlink("/tmp", dir / "link");
    EXPECT_FALSE(EnsureFolders(dir.path(), {"link", "x"}, 1).ok());
    dir.writeFile("file", "x");
    EXPECT_FALSE(EnsureFolders(dir.path(), {"file", "x"}, 1).ok());
}

TEST(Progress, EachPhase) {
    ProgressClock clock;
    ProgressSnapshot s;
    s.totalSize = 1000;

    // Busy or without a size: nothing shown.
    s.busy = true;
    clock.seconds = 1;
    // While busy, no update is made.
    EXPECT_FALSE(TickProgress(s, clock).update);
    s.busy = false;

    // Reading the archive: up to 20%, remaining time with 30 s for what follows.
    s.currentSize = 500;
    clock.seconds = 2;
    ProgressView v = TickProgress(s, clock);
    EXPECT_TRUE(v.update);
    EXPECT_EQ(v.percent, 10);
    EXPECT_EQ(v.bytesPerSecond, 250);
    // Speed is 500 bytes / 2 s = 250; remaining is (1000 - 500) / 250 + 30 = 32.
    EXPECT_EQ(v.remainingSeconds, 500 / 250 + 30);
    EXPECT_EQ(clock.copySeconds, 1);

    // Extracting straight into the target: 20..100%.
    s.extracting = true;
    s.currentSize = 0;
    v = TickProgress(s, clock);
    EXPECT_EQ(v.percent, 20);
    EXPECT_EQ(v.remainingSeconds, 0);
    s.currentSize = 600;
    v = TickProgress(s, clock);
    EXPECT_EQ(clock.extractTicks, 2);
    // Extraction maps onto 20..100%: 600 of 1000 gives 80 * 0.6 + 20 = 68. Speed is 600 / 2 ticks
    // = 300, and remaining is 400 / 300 = 1 in whole seconds.
    EXPECT_EQ(v.percent, 80 * 600 / 1000 + 20);
    EXPECT_EQ(v.bytesPerSecond, 300);
    EXPECT_EQ(v.remainingSeconds, 400 / 300);
    // Current past total is capped.
    s.currentSize = 5000;
    EXPECT_EQ(TickProgress(s, clock).percent, 100);

    // Extracting into staging: 20..80%, 30 s more for the copy.
    ProgressClock staged;
    staged.seconds = 1;
    s.toStaging = true;
    s.currentSize = 500;
    v = TickProgress(s, staged);
    // Staging compresses extraction to 20..80%: 500 of 1000 gives 50.
    EXPECT_EQ(v.percent, 60 * 500 / 1000 + 20);
    EXPECT_EQ(v.remainingSeconds, 30);

    // Copying from staging: 80..100% by files, 10 s while none is done.
    s.toStaging = false;
    s.stagedCopy = true;
    s.fileCount = 4;
    s.filesDone = 0;
    v = TickProgress(s, staged);
    EXPECT_EQ(v.percent, 80);
    EXPECT_EQ(v.remainingSeconds, 10);
    s.filesDone = 2;
    v = TickProgress(s, staged);
    // Copying counts files, not bytes: 2 of 4 gives 80 + 20 * 2 / 4 = 90. No speed is shown in
    // this phase.
    EXPECT_EQ(v.percent, 90);
    EXPECT_EQ(v.remainingSeconds, 2 * 2 / 2);
    EXPECT_FALSE(v.showSpeed);
}

} // namespace
} // namespace unzip
