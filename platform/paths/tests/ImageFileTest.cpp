#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "core/Fd.h"
#include "paths/ImageFile.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using testsupport::TempDir;

namespace {

// Runs `open` on a thread of its own; a FIFO that blocks it is given a partner after 20 s, so the test ends
// with a failure instead of hanging.
Result<ImageFile> openWithDeadline(const std::function<Result<ImageFile>()>& open, const fs::path& fifo) {
    auto done = std::async(std::launch::async, open);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the open of " << fifo << " was still blocked after 20 s";
        const Fd partner(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        done.wait();
    }
    return done.get();
}

Fd folderHandle(const fs::path& folder) {
    return Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// Whatever is put under a file's name, the open returns at once: a regular file is opened (in blocking
// mode), anything else is refused as no regular file, a link is refused where the walk did not check it.
TEST(ImageFile, OnlyRegularFilesOpenAndNoOpenBlocks) {
    TempDir dir("tovrel-imagefile");
    dir.writeFile("plain", "bytes");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    dir.writeFile("other", "bytes");
    fs::create_symlink(dir / "other", dir / "link");
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    const Fd serverOwner(server);
    const Fd folder = folderHandle(dir.path());

    struct Case {
        const char* name;
        bool opens;          // by path, following links
        bool opensAt;        // in the folder, not following links, for reading and for writing
    };
    const Case cases[] = {
        {"plain", true, true},
        {"link", true, false},
        {"fifo", false, false},
        {"socket", false, false},
        {"folder", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        int err = -1;
        auto byPath = openWithDeadline([&] { return ImageFile::open(path, &err); }, path);
        EXPECT_EQ(byPath.ok(), c.opens) << byPath.error();
        if (byPath) {
            EXPECT_EQ(byPath->size(), 5u);
            EXPECT_EQ(::fcntl(byPath->fd(), F_GETFL) & O_NONBLOCK, 0) << "blocking mode again";
            EXPECT_NE(::fcntl(byPath->fd(), F_GETFD) & FD_CLOEXEC, 0);
        } else if (std::string(c.name) != "link") {
            EXPECT_EQ(byPath.error(), path.string() + " is not a regular file");
            EXPECT_EQ(err, 0);
        }
        for (int flags : {O_RDONLY, O_WRONLY | O_TRUNC}) {
            auto at = openWithDeadline([&] { return ImageFile::openAt(folder.get(), c.name, path, flags); }, path);
            EXPECT_EQ(at.ok(), c.opensAt) << at.error();
            if (!at && std::string(c.name) != "link") {
                EXPECT_TRUE(endsWith(at.error(), " is not a regular file")) << at.error();
            }
        }
    }
    EXPECT_EQ(fs::file_size(dir / "plain"), 0u) << "opened for writing with O_TRUNC";
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
}

// A new file is made only where nothing is: a name taken by a file, a link or a FIFO is EEXIST, and what
// is there is neither opened nor changed.
TEST(ImageFile, CreateMakesANewFileOnly) {
    TempDir dir("tovrel-imagefile");
    const fs::path kept = dir.writeFile("elsewhere/kept", "host bytes");
    fs::create_hard_link(kept, dir / "hardlink");
    fs::create_symlink(kept, dir / "symlink");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Fd folder = folderHandle(dir.path());
    for (const char* name : {"hardlink", "symlink", "fifo"}) {
        SCOPED_TRACE(name);
        int err = 0;
        auto made = openWithDeadline([&] { return ImageFile::create(folder.get(), name, dir / name, 0644, &err); }, dir / name);
        EXPECT_FALSE(made.ok());
        EXPECT_EQ(err, EEXIST);
    }
    EXPECT_EQ(testsupport::fileBytes(kept), "host bytes");
    auto fresh = ImageFile::create(folder.get(), "fresh", dir / "fresh", 0600);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(::write(fresh->fd(), "new", 3), 3);
    EXPECT_EQ(testsupport::fileBytes(dir / "fresh"), "new");
}

// A copy of a sparse file keeps its holes: only the parts that hold data take room in the copy, which has
// the same size and the same bytes, however the data and holes lie (at the start, at the end, none at all).
TEST(ImageFile, CopiesKeepHoles) {
    TempDir dir("tovrel-imagefile");
    constexpr off_t kSize = off_t{1} << 30;
    std::mt19937 random(7);
    auto pieceOf = [&](size_t size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() | 1);
        return bytes;
    };
    struct Piece {
        off_t at;
        std::string bytes;
    };
    struct Case {
        const char* what;
        off_t size;
        std::vector<Piece> pieces;
    };
    const std::vector<Case> cases = {
        {"1 GiB, data at the start, inside and at the very end", kSize,
         {{0, pieceOf(5000)}, {off_t{300} << 20, pieceOf(3 << 20)}, {kSize - 10, pieceOf(10)}}},
        {"1 GiB of nothing but a hole", kSize, {}},
        {"a small file without holes", 70000, {{0, pieceOf(70000)}}},
        {"an empty file", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / "source";
        const fs::path copy = dir / "copy";
        fs::remove(source);
        fs::remove(copy);
        {
            const Fd out(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_GE(out.get(), 0);
            for (const auto& p : c.pieces)
                ASSERT_EQ(::pwrite(out.get(), p.bytes.data(), p.bytes.size(), p.at), ssize_t(p.bytes.size()));
            ASSERT_EQ(::ftruncate(out.get(), c.size), 0);
        }
        const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        const Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(copyFileKeepingHoles(in.get(), out.get()).ok());

        struct stat from {}, to {};
        ASSERT_EQ(::stat(source.c_str(), &from), 0);
        ASSERT_EQ(::stat(copy.c_str(), &to), 0);
        EXPECT_EQ(to.st_size, c.size);
        EXPECT_LE(to.st_blocks, from.st_blocks + 2 * (1 << 20) / 512) << "the copy holds little more than the source";
        // The same bytes all through, compared part by part.
        const Fd a(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        const Fd b(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        std::string x(4 << 20, '\0'), y(4 << 20, '\0');
        for (off_t at = 0; at < c.size; at += off_t(x.size())) {
            const ssize_t n = ::pread(a.get(), x.data(), x.size(), at);
            ASSERT_GT(n, 0);
            ASSERT_EQ(::pread(b.get(), y.data(), size_t(n), at), n);
            ASSERT_EQ(std::memcmp(x.data(), y.data(), size_t(n)), 0) << "the copy differs in the 4 MiB at " << at;
        }
    }
}

namespace {

// Whether the two files hold the same bytes, compared part by part.
::testing::AssertionResult sameBytes(const fs::path& first, const fs::path& second) {
    const Fd a(::open(first.c_str(), O_RDONLY | O_CLOEXEC));
    const Fd b(::open(second.c_str(), O_RDONLY | O_CLOEXEC));
    std::string x(4 << 20, '\0'), y(4 << 20, '\0');
    for (off_t at = 0;; at += off_t(x.size())) {
        const ssize_t n = ::pread(a.get(), x.data(), x.size(), at);
        const ssize_t m = ::pread(b.get(), y.data(), y.size(), at);
        if (n != m) return ::testing::AssertionFailure() << "the files differ in length after " << at;
        if (n <= 0) return ::testing::AssertionSuccess();
        if (std::memcmp(x.data(), y.data(), size_t(n)) != 0)
            return ::testing::AssertionFailure() << "the files differ in the 4 MiB at " << at;
    }
}

// Writes `size` bytes to `path`, every one of them (no hole), zeros but for `pieces`.
void writeDensely(const fs::path& path, off_t size, const std::vector<std::pair<off_t, std::string>>& pieces) {
    const Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(out.get(), 0);
    const std::string zeros(1 << 20, '\0');
    for (off_t at = 0; at < size; at += off_t(zeros.size())) {
        const size_t n = size_t(std::min<off_t>(off_t(zeros.size()), size - at));
        ASSERT_EQ(::pwrite(out.get(), zeros.data(), n, at), ssize_t(n));
    }
    for (const auto& [at, bytes] : pieces)
        ASSERT_EQ(::pwrite(out.get(), bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
}

} // namespace

// Zeros written out in full take room on the disk, and a file system that reports no holes (a mounted NTFS
// partition) shows even its holes so: every stretch between multiples of 4 KiB that holds only zeros is
// left a hole in the copy, whose bytes are the same. Data next to zeros, runs of zeros shorter than 4 KiB
// or off the 4 KiB steps, and zeros at the end all come out as they were.
TEST(ImageFile, CopiesLeaveZerosWrittenOutAsHoles) {
    TempDir dir("tovrel-imagefile");
    std::mt19937 random(11);
    auto dataOf = [&](size_t size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() | 1);
        return bytes;
    };
    // 64 KiB of data whose runs of zeros are all shorter than 4 KiB or not on the 4 KiB steps.
    std::string mixed = dataOf(64 << 10);
    std::fill_n(mixed.begin() + 4096, 4095, '\0');          // one byte short of a block
    std::fill_n(mixed.begin() + 3 * 4096 + 100, 4096, '\0');  // a block's worth, off the steps
    std::fill_n(mixed.begin() + 6 * 4096, 4096, '\0');        // one block on the steps: a hole
    struct Case {
        const char* what;
        off_t size;
        std::vector<std::pair<off_t, std::string>> pieces;
        off_t room;   // what the copy may take on the disk at most
    };
    const std::vector<Case> cases = {
        {"64 MiB of zeros", off_t(64) << 20, {}, 64 << 10},
        {"zeros, and not a whole block of them at the end", (off_t(8) << 20) + 1000, {}, 64 << 10},
        {"data at the start, inside and at the end among 24 MiB of zeros", off_t(24) << 20,
         {{0, dataOf(5000)}, {(off_t(9) << 20) + 123, dataOf(70 << 10)}, {(off_t(24) << 20) - 10, dataOf(10)}},
         (5000 + (70 << 10) + 10) + (64 << 10)},
        {"short runs of zeros and runs off the 4 KiB steps among data", 64 << 10, {{0, mixed}}, (64 << 10) + (64 << 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / "source";
        const fs::path copy = dir / "copy";
        fs::remove(copy);
        writeDensely(source, c.size, c.pieces);
        struct stat from {};
        ASSERT_EQ(::stat(source.c_str(), &from), 0);
        if (from.st_blocks * 512 < c.size / 2) GTEST_SKIP() << "this file system does not store zeros written out";
        const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        const Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(copyFileKeepingHoles(in.get(), out.get()).ok());
        struct stat to {};
        ASSERT_EQ(::stat(copy.c_str(), &to), 0);
        EXPECT_EQ(to.st_size, c.size);
        EXPECT_LE(to.st_blocks * 512, c.room) << "the copy takes room for its zeros";
        EXPECT_TRUE(sameBytes(source, copy));
    }
    // The one block of zeros on the steps among data is a hole in the copy.
    const Fd copied(::open((dir / "copy").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::lseek(copied.get(), 0, SEEK_HOLE), 6 * 4096);
}

// A copy is asked whether to end before every part it reads (many times for each MiB, also through zeros
// written out), and ends when the answer is yes; a source larger than the copy's bound is not copied.
TEST(ImageFile, CopiesEndWhenCancelledAndRefuseASourceBeyondTheirBound) {
    TempDir dir("tovrel-imagefile");
    constexpr off_t kSize = off_t(16) << 20;
    const fs::path source = dir / "source";
    writeDensely(source, kSize, {{off_t(8) << 20, std::string(1 << 20, 'x')}});
    const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    auto copyWith = [&](const fs::path& copy, const CopyControl& control) {
        const Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        errno = 0;
        const bool ok = copyFileKeepingHoles(in.get(), out.get(), control).ok();
        return std::pair<bool, int>(ok, ok ? 0 : errno);
    };

    int asked = 0;
    auto whole = copyWith(dir / "whole", {[&] { return ++asked, false; }, kSize});
    EXPECT_EQ(whole, (std::pair<bool, int>(true, 0)));
    EXPECT_GE(asked, int(kSize >> 20)) << "asked less than once for each MiB";
    EXPECT_TRUE(sameBytes(source, dir / "whole"));

    asked = 0;
    EXPECT_EQ(copyWith(dir / "cancelled", {[&] { return ++asked == 3; }, -1}), (std::pair<bool, int>(false, ECANCELED)));
    EXPECT_EQ(asked, 3);

    EXPECT_EQ(copyWith(dir / "beyond", {{}, kSize - 1}), (std::pair<bool, int>(false, EFBIG)));
    EXPECT_EQ(fs::file_size(dir / "beyond"), 0u);
}
