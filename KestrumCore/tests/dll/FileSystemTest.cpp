// The engine's file system: its data and download folders, the file operations over paths of this
// machine and Windows paths of the system image, and the atomic replacement a repair relies on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "CoreLog.h"
#include "DllTestSupport.h"
#include "FileSystem.h"
#include "folders/UserFolders.h"
#include "testsupport/FolderSwapper.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(FileSystemTest, DataAndDownloadFoldersLieUnderTheRoamingFolder) {
    dlltest::DllWorld world;
    FileSystem fileSystem;
    EXPECT_EQ(fileSystem.dataDir(), world.dataFolder().string());
    EXPECT_FALSE(fs::exists(world.dataFolder())) << "dataDir does not create the folder";
    EXPECT_EQ(fileSystem.downloadDir("x.dll"), (world.downloadFolder() / "x.dll").string());
    EXPECT_TRUE(fs::is_directory(world.downloadFolder())) << "downloadDir creates the folder";
    EXPECT_EQ(fileSystem.moduleDir(), platform::programFolder().string());
}

// The data folder and every folder the engine makes or uses below it are the user's alone (0700), also
// when they were there before with other modes; a link on the way below the data folder is not followed.
// Folders elsewhere are made as before.
TEST(FileSystemTest, TheDataFolderAndEveryFolderBelowItAreTheUsersAlone) {
    dlltest::DllWorld world;
    const fs::path data = world.dataFolder();
    fs::create_directories(data / "download");
    fs::permissions(data, fs::perms(0755));
    fs::permissions(data / "download", fs::perms(0775));
    fs::create_directories(world.dir() / "elsewhere");
    fs::permissions(world.dir() / "elsewhere", fs::perms(0755));
    fs::create_directory_symlink(world.dir() / "elsewhere", data / "run");
    auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };

    setUpLogger();
    FileSystem fileSystem;
    EXPECT_FALSE(fileSystem.downloadDir("x.dll").empty());
    EXPECT_TRUE(fileSystem.createDirectories(data / "backup/20250101-000000"));
    EXPECT_FALSE(fileSystem.createDirectories(data / "run/inner"));
    for (const char* folder : {"", "download", "logs", "backup", "backup/20250101-000000"})
        EXPECT_EQ(mode(data / folder), fs::perms(0700)) << "KestrumAssistant/" << folder;
    EXPECT_EQ(mode(world.dir() / "elsewhere"), fs::perms(0755));
    EXPECT_FALSE(fs::exists(world.dir() / "elsewhere/inner"));

    const mode_t before = ::umask(022);
    EXPECT_TRUE(fileSystem.createDirectories(world.dir() / "other/folder"));
    ::umask(before);
    EXPECT_EQ(mode(world.dir() / "other/folder"), fs::perms(0755));
}

TEST(FileSystemTest, WithoutRoamingFolderNothingIsPlacedInTheWorkingFolder) {
    enginetest::ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
    enginetest::ScopedEnv home("HOME", "");
    FileSystem fileSystem;
    EXPECT_EQ(fileSystem.dataDir(), "");
    EXPECT_EQ(fileSystem.downloadDir("x.dll"), "");
    EXPECT_EQ(fileSystem.createDownloadFile("x.dll"), "");
}

TEST(FileSystemTest, WindowsPathsResolveInsideTheImageInAnyLetterCase) {
    dlltest::DllWorld world;
    world.image().file("C:\\Windows\\SysWOW64\\wow.dll", "w").build();
    FileSystem fileSystem;
    EXPECT_TRUE(fileSystem.exists(std::string("C:\\Windows\\SysWow64\\wow.dll")));
    EXPECT_TRUE(fileSystem.exists(std::string("c:/windows/syswow64/WOW.DLL")));
    EXPECT_TRUE(fileSystem.isDirectory(std::string("C:\\Windows\\System32")));
    EXPECT_FALSE(fileSystem.exists(std::string("C:\\Windows\\System32\\wow.dll")));
    EXPECT_EQ(fileSystem.fileSize("C:\\Windows\\SysWow64\\wow.dll"), 1);
    EXPECT_FALSE(fileSystem.exists(std::string("C:\\..\\..\\etc\\passwd"))) << "never leaves the image";
    EXPECT_FALSE(fileSystem.exists(std::string("D:\\Windows")));

    enginetest::ScopedEnv noImage("TOVREL_SYSTEM_DRIVE", "");
    EXPECT_FALSE(fileSystem.exists(std::string("C:\\Windows\\SysWow64\\wow.dll")));
    EXPECT_FALSE(fileSystem.createDirectories(std::string("C:\\Windows\\New")));
}

// A Windows path whose bytes are no text of the image's code page names no file. Read as the empty path
// it would be the image's root: "present", and removed with everything in it.
TEST(FileSystemTest, PathsTheCodePageCannotReadNameNothing) {
    dlltest::DllWorld world;
    auto facts = testsupport::WindowsFacts::windows10();
    facts.ansiCodePage = 65001;
    world.image(facts).file("C:\\Windows\\System32\\kept.dll", "k").build();
    const auto kept = world.imageRoot() / "Windows" / "System32" / "kept.dll";
    const auto source = world.dir() / "new.bin";
    std::ofstream(source, std::ios::binary) << "MZ";
    FileSystem fileSystem;
    for (const std::string bad : {"C:\\Windows\\System32\\\xE9t\xE9.dll", "C:\\\xFF"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fileSystem.hostPath(bad));
        EXPECT_FALSE(fileSystem.exists(bad));
        EXPECT_FALSE(fileSystem.isDirectory(bad));
        EXPECT_FALSE(fileSystem.copyFile(source.string(), bad)) << "nothing was copied";
        EXPECT_FALSE(fileSystem.replaceFile(source.string(), bad));
        EXPECT_FALSE(fileSystem.remove(bad));
        EXPECT_TRUE(fs::exists(kept)) << "the image is still there";
    }
}

// A folder that cannot be made is said in the log with the reason the system gave.
TEST(FileSystemTest, AFolderThatCannotBeMadeIsLoggedWithItsReason) {
    dlltest::DllWorld world;
    world.image().file("C:\\Windows\\System32\\kept.dll", "MZ").build();
    setUpLogger();
    FileSystem fileSystem;
    EXPECT_FALSE(fileSystem.createDirectories(std::string("C:\\Windows\\System32\\kept.dll\\sub")));
    const std::string log = readAll(coreLogFolder() / coreLogFileName(std::time(nullptr)));
    const size_t line = log.find("create dir C:\\Windows\\System32\\kept.dll\\sub failed: ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(std::strerror(ENOTDIR), line), std::string::npos) << log;
}

TEST(FileSystemTest, RemoveCreateAndSizeReportWhatIsThere) {
    testsupport::TempDir dir;
    FileSystem fileSystem;
    const auto tree = dir / "a" / "b";
    EXPECT_TRUE(fileSystem.createDirectories(tree.string()));
    EXPECT_TRUE(fileSystem.createDirectories(tree.string())) << "an existing folder is fine";
    dir.writeFile("a/b/f.bin", "12345");
    dir.writeFile("a/empty", "");
    EXPECT_EQ(fileSystem.fileSize((tree / "f.bin").string()), 5);
    EXPECT_EQ(fileSystem.fileSize((dir / "a" / "empty").string()), 0);
    EXPECT_EQ(fileSystem.fileSize((dir / "missing").string()), 0);
    EXPECT_EQ(fileSystem.fileSize(tree.string()), 0) << "a folder has no file size";

    const auto big = dir / "big.bin";
    { std::ofstream(big).put('x'); }
    fs::resize_file(big, 5'000'000'000ULL);   // sparse: no disk space used
    EXPECT_EQ(fileSystem.fileSize(big.string()), 5'000'000'000LL);

    EXPECT_FALSE(fileSystem.remove(std::string()));
    EXPECT_TRUE(fileSystem.remove((dir / "nothing-here").string()));
    EXPECT_TRUE(fileSystem.remove((dir / "a").string()));
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FileSystemTest, CopyFileKeepsAnExistingDestination) {
    testsupport::TempDir dir;
    FileSystem fileSystem;
    const auto src = dir.writeFile("src", "new");
    const auto old = dir.writeFile("dst", "old");
    EXPECT_TRUE(fileSystem.copyFile(src.string(), old.string()));
    EXPECT_EQ(readAll(old), "old");
    const auto fresh = dir / "made" / "here" / "dst";
    EXPECT_TRUE(fileSystem.copyFile(src.string(), fresh.string()));
    EXPECT_EQ(readAll(fresh), "new");
    EXPECT_FALSE(fileSystem.copyFile((dir / "missing").string(), (dir / "other").string()));
}

// A copy out of the image reads the source only as a regular file: a FIFO that the image's owner swaps in
// at its name, also between a look at the entry and its opening, neither blocks the copy nor is copied.
// The copies start once the swapping has: a file system that refuses the exchange fails the test, which
// would pass there without a single swap.
TEST(FileSystemTest, CopyOutOfTheImageNeverOpensAFifoSwappedInAtTheSource) {
    dlltest::DllWorld world;
    world.image().file("C:\\Windows\\System32\\msvcp140.dll", "MZ library").build();
    const fs::path system32 = world.imageRoot() / "Windows" / "System32";
    const fs::path source = system32 / "msvcp140.dll", fifo = system32 / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> swaps{0};
    std::atomic<int> refusal{0};   // errno of the last exchange refused
    std::thread swapper([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE) == 0)
                swaps.fetch_add(1);
            else
                refusal = errno;
        }
    });
    const auto refused = [&] { return refusal.load() == EINVAL || refusal.load() == ENOSYS; };
    enginetest::waitUntil([&] { return swaps.load() > 0 || refused(); }, std::chrono::seconds(30));
    if (swaps.load() == 0) {
        stop = true;
        swapper.join();
        FAIL() << "the file system of " << system32 << " never exchanged two entries (renameat2 RENAME_EXCHANGE: "
               << std::strerror(refusal.load()) << "); set TMPDIR to a folder on a file system that can";
    }
    const uint64_t swapsBefore = swaps.load();
    const fs::path out = world.dir() / "copies";
    auto copies = std::async(std::launch::async, [&] {
        FileSystem fileSystem;
        int copied = 0;
        for (int i = 0; i < 2000; ++i)
            copied += fileSystem.copyFile("C:\\Windows\\System32\\msvcp140.dll", (out / std::to_string(i)).string());
        return copied;
    });
    const bool ended = copies.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stop = true;
    swapper.join();
    if (!ended) {
        // The copy waits in the open of the FIFO: a writer's open lets it go on.
        for (const fs::path& name : {source, fifo}) ::close(::open(name.c_str(), O_WRONLY | O_NONBLOCK));
        copies.wait();
    }
    ASSERT_TRUE(ended) << "a copy waited on the FIFO swapped in at the source's name";
    EXPECT_GT(swaps.load(), swapsBefore) << "no swap while the copies ran";
    const int copied = copies.get();
    EXPECT_GT(copied, 0) << "the regular file was never there to copy";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        EXPECT_EQ(readAll(entry.path()), "MZ library") << entry.path();
    }
}

TEST(FileSystemTest, ReplaceFilePutsTheNewContentInPlaceOrLeavesTheOldOne) {
    dlltest::DllWorld world;
    world.image().file("C:\\Windows\\System32\\damaged.dll", "garbage").build();
    FileSystem fileSystem;
    const auto src = testsupport::TempDir().writeFile("x", "");   // the TempDir is gone: a missing source
    const auto good = world.dir() / "good.bin";
    std::ofstream(good, std::ios::binary) << "MZ fresh bytes";

    EXPECT_TRUE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\damaged.dll"));
    EXPECT_EQ(readAll(world.imageRoot() / "Windows" / "System32" / "damaged.dll"), "MZ fresh bytes");
    EXPECT_TRUE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\new\\made.dll"));
    EXPECT_EQ(readAll(world.imageRoot() / "Windows" / "System32" / "new" / "made.dll"), "MZ fresh bytes");

    EXPECT_FALSE(fileSystem.replaceFile(src.string(), "C:\\Windows\\System32\\damaged.dll"));
    EXPECT_FALSE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32")) << "a folder is not replaced";
    EXPECT_TRUE(fs::is_directory(world.imageRoot() / "Windows" / "System32"));

    // A destination folder that cannot be written: the old file stays, no temporary file is left.
    const auto locked = world.imageRoot() / "Windows" / "System32";
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(locked.c_str(), W_OK) != 0) {
        EXPECT_FALSE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\damaged.dll"));
    }
    fs::permissions(locked, fs::perms::owner_all);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(locked)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"config", "damaged.dll", "drivers", "new"}));
}

// Links inside the image are followed by every write as before: a folder link, and a file link whose file
// is replaced where it lies (and backed up); removing a link removes the link, not its file.
TEST(FileSystemTest, WritesFollowLinksThatStayInsideTheImage) {
    dlltest::DllWorld world;
    world.image().file("C:\\Windows\\SysWOW64\\kept.dll", "old bytes").build();
    const fs::path wow = world.imageRoot() / "Windows" / "SysWOW64";
    const fs::path sys = world.imageRoot() / "Windows" / "System32";
    fs::create_directory_symlink("../SysWOW64", sys / "wow");
    fs::create_symlink(wow / "kept.dll", sys / "alias.dll");   // absolute, inside the image
    const fs::path good = world.dir() / "good.bin";
    std::ofstream(good, std::ios::binary) << "MZ fresh bytes";
    FileSystem fileSystem;

    EXPECT_TRUE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\WOW\\new.dll"));
    EXPECT_EQ(readAll(wow / "new.dll"), "MZ fresh bytes");
    EXPECT_TRUE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\alias.dll"));
    EXPECT_EQ(readAll(wow / "kept.dll"), "MZ fresh bytes");
    EXPECT_TRUE(fs::is_symlink(sys / "alias.dll"));
    std::vector<std::string> backups;
    for (const auto& e : fs::recursive_directory_iterator(world.dataFolder() / "backup"))
        if (e.is_regular_file()) backups.push_back(e.path().filename().string() + ": " + readAll(e.path()));
    EXPECT_EQ(backups, std::vector<std::string>{"kept.dll: old bytes"});

    EXPECT_TRUE(fileSystem.copyFile(good.string(), "C:\\Windows\\System32\\wow\\copied.dll"));
    EXPECT_EQ(readAll(wow / "copied.dll"), "MZ fresh bytes");
    EXPECT_TRUE(fileSystem.createDirectories(std::string("C:\\Windows\\System32\\wow\\made\\deeper")));
    EXPECT_TRUE(fs::is_directory(wow / "made" / "deeper"));

    EXPECT_TRUE(fileSystem.remove(std::string("C:\\Windows\\System32\\alias.dll")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(sys / "alias.dll")));
    EXPECT_TRUE(fs::exists(wow / "kept.dll"));
    EXPECT_TRUE(fileSystem.remove(std::string("C:\\Windows\\System32\\wow\\made")));
    EXPECT_FALSE(fs::exists(wow / "made"));
    EXPECT_TRUE(fileSystem.remove(std::string("C:\\Windows\\System32\\wow\\gone\\never.dll")));
}

// A program of the image swaps SysWOW64 with a link to a folder outside over and over while repairs write
// into it: the replacements with their backups, copies, new folders and removals change nothing outside,
// and no backup holds a file of the outside.
TEST(FileSystemTest, AFolderSwappedForALinkDuringWritesGetsNothingWrittenOutside) {
    dlltest::DllWorld world;
    constexpr int kFiles = 8;
    auto builder = world.image();
    for (int i = 0; i < kFiles; i += 2) builder.file("C:\\Windows\\SysWOW64\\lib" + std::to_string(i) + ".dll", "image bytes");
    builder.build();
    const fs::path outside = world.dir() / "outside";
    for (int i = 0; i < kFiles; ++i) {
        fs::create_directories(outside / "sub");
        std::ofstream(outside / ("lib" + std::to_string(i) + ".dll"), std::ios::binary) << "host file";
    }
    const auto before = testsupport::treeSnapshot(outside);
    const fs::path source = world.dir() / "fresh.bin";
    std::ofstream(source, std::ios::binary) << "fresh bytes";

    FileSystem fileSystem;
    const std::string folder = "C:\\Windows\\SysWOW64\\";
    testsupport::FolderSwapper swapper(world.imageRoot() / "Windows" / "SysWOW64", outside);
    for (int round = 0; round < 30; ++round) {
        const std::string n = std::to_string(round);
        for (int i = 0; i < kFiles; ++i) fileSystem.replaceFile(source.string(), folder + "lib" + std::to_string(i) + ".dll");
        fileSystem.copyFile(source.string(), folder + "copy" + n + ".dll");
        fileSystem.createDirectories(folder + "made" + n + "\\deeper");
        fileSystem.remove(folder + "lib" + std::to_string(round % kFiles) + ".dll");
        fileSystem.remove(folder + "sub");
    }
    swapper.stop();

    EXPECT_EQ(testsupport::treeSnapshot(outside), before);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(world.dataFolder() / "backup", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            EXPECT_NE(readAll(it->path()), "host file") << it->path();
        }
    }
}

// A sparse file of 1 GiB at a file's place is backed up as it is: the backup has its size and its bytes,
// and takes on the disk only what its data takes, not a GiB.
TEST(FileSystemTest, TheBackupOfASparseFileKeepsItsHoles) {
    dlltest::DllWorld world;
    world.image().build();
    const fs::path big = world.imageRoot() / "Windows" / "System32" / "big.dll";
    constexpr off_t kSize = off_t{1} << 30;
    {
        std::ofstream(big, std::ios::binary) << "MZ old start";
        std::fstream middle(big, std::ios::binary | std::ios::in | std::ios::out);
        middle.seekp(kSize / 2);
        middle << std::string(1 << 20, 'x');
    }
    fs::resize_file(big, static_cast<uintmax_t>(kSize));
    const fs::path good = world.dir() / "good.bin";
    std::ofstream(good, std::ios::binary) << "MZ fresh bytes";
    FileSystem fileSystem;

    ASSERT_TRUE(fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\big.dll"));
    EXPECT_EQ(readAll(big), "MZ fresh bytes");
    std::vector<fs::path> backups;
    for (const auto& e : fs::recursive_directory_iterator(world.dataFolder() / "backup"))
        if (e.is_regular_file()) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(backups[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LE(st.st_blocks * 512, 64 << 20) << "the backup takes " << st.st_blocks * 512 << " bytes on the disk";
    // Its bytes: the start, the data in the middle, zeros everywhere else.
    const int fd = ::open(backups[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr off_t kPart = off_t{8} << 20;   // the middle's data lies inside one part
    std::string part(kPart, '\0');
    for (off_t at = 0; at < kSize; at += kPart) {
        std::string expected(kPart, '\0');
        if (at == 0) expected.replace(0, 12, "MZ old start");
        if (at <= kSize / 2 && kSize / 2 < at + kPart) expected.replace(size_t(kSize / 2 - at), 1 << 20, std::string(1 << 20, 'x'));
        ASSERT_EQ(::pread(fd, part.data(), part.size(), at), ssize_t(part.size()));
        if (part != expected) {
            ADD_FAILURE() << "the backup differs in the 8 MiB at " << at;
            break;
        }
    }
    ::close(fd);
}

// What is at a file's place is opened so that it cannot block: a FIFO there is no file to back up or
// replace, and the replacement ends by itself with the FIFO left as it was.
TEST(FileSystemTest, AFifoAtAFilesPlaceIsNeitherOpenedNorReplaced) {
    dlltest::DllWorld world;
    world.image().build();
    const fs::path fifo = world.imageRoot() / "Windows" / "System32" / "fifo.dll";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path good = world.dir() / "good.bin";
    std::ofstream(good, std::ios::binary) << "MZ fresh bytes";
    FileSystem fileSystem;
    auto replaced = std::async(std::launch::async, [&] {
        return fileSystem.replaceFile(good.string(), "C:\\Windows\\System32\\fifo.dll");
    });
    if (replaced.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the replacement was still held by the FIFO after 60 s";
        while (replaced.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    EXPECT_FALSE(replaced.get());
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(world.dataFolder() / "backup") && !fs::is_empty(world.dataFolder() / "backup"));
    auto backup = fileSystem.backupFile(fifo);
    EXPECT_FALSE(backup.has_value());
}

TEST(FileSystemTest, EveryDownloadGetsAFileOfItsOwn) {
    dlltest::DllWorld world;
    std::set<std::string> seen;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            FileSystem fileSystem;
            for (int i = 0; i < 25; ++i) {
                auto p = fileSystem.createDownloadFile("same.dll");
                std::lock_guard<std::mutex> g(m);
                EXPECT_FALSE(p.empty());
                EXPECT_TRUE(seen.insert(p).second) << p;
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& p : seen) {
        EXPECT_EQ(fs::path(p).parent_path(), world.downloadFolder());
        EXPECT_EQ(fs::path(p).filename().string().rfind("same.dll", 0), 0u);
    }
}

} // namespace
