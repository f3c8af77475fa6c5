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
