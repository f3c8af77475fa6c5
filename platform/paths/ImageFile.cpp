#include "ImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace fs = std::filesystem;

namespace {

Error notRegular(const fs::path& shownAs) {
    return makeError(shownAs.string() + " is not a regular file");
}

constexpr int kAlways = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

Result<ImageFile> ImageFile::fromOpen(int fd, const fs::path& shownAs, int* errorNumber) {
    if (fd < 0) {
        const int err = errno;
        // A FIFO without a reader opened for writing, a socket, a device without its device; a folder
        // opened for writing.
        const bool notFile = err == ENXIO || err == EISDIR;
        if (errorNumber) *errorNumber = notFile ? 0 : err;
        if (notFile) return notRegular(shownAs);
        return makeError(shownAs.string() + ": " + std::strerror(err));
    }
    ImageFile file;
    file.m_fd = Fd(fd);
    auto fail = [&](int err) {
        if (errorNumber) *errorNumber = err;
        return makeError(shownAs.string() + ": " + std::strerror(err));
    };
    if (::fstat(fd, &file.m_status) != 0) return fail(errno);
    if (!S_ISREG(file.m_status.st_mode)) {
        if (errorNumber) *errorNumber = 0;
        return notRegular(shownAs);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    return file;
}

Result<ImageFile> ImageFile::reopen(int handle, int flags, bool link, const fs::path& shownAs, int* errorNumber) {
    if (handle < 0) return fromOpen(-1, shownAs, errorNumber);
    const Fd entry(handle);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) return fromOpen(-1, shownAs, errorNumber);
    if (link && S_ISLNK(st.st_mode)) {
        errno = ELOOP;   // what an open with O_NOFOLLOW says of a link
        return fromOpen(-1, shownAs, errorNumber);
    }
    if (!S_ISREG(st.st_mode)) {
        if (errorNumber) *errorNumber = 0;
        return notRegular(shownAs);
    }
    // The handle's own entry in /proc reaches its file without a second lookup of the name. O_NONBLOCK
    // still: an open of a regular file can wait too (for a lease held on it).
    const std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    auto file = fromOpen(::open(self.c_str(), flags | kAlways), shownAs, errorNumber);
    if (file && (file->m_status.st_dev != st.st_dev || file->m_status.st_ino != st.st_ino)) {
        if (errorNumber) *errorNumber = 0;
        return notRegular(shownAs);
    }
    return file;
}

Result<ImageFile> ImageFile::open(const fs::path& path, int* errorNumber) {
    return reopen(::open(path.c_str(), O_PATH | O_CLOEXEC), O_RDONLY, false, path, errorNumber);
}

Result<ImageFile> ImageFile::openAt(int folder, const std::string& name, const fs::path& shownAs, int flags,
                                    int* errorNumber) {
    flags &= O_ACCMODE | O_TRUNC | O_APPEND;
    // O_TRUNC waits for the type check: a truncation must reach only a regular file.
    auto file = reopen(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), flags & ~O_TRUNC, true, shownAs,
                       errorNumber);
    if (file && (flags & O_TRUNC) && file->size() != 0) {
        if (::ftruncate(file->fd(), 0) != 0) {
            const int err = errno;
            if (errorNumber) *errorNumber = err;
            return makeError(shownAs.string() + ": " + std::strerror(err));
        }
        file->m_status.st_size = 0;
    }
    return file;
}

Result<ImageFile> ImageFile::create(int folder, const std::string& name, const fs::path& shownAs, mode_t mode,
                                    int* errorNumber) {
    return fromOpen(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kAlways, mode), shownAs,
                    errorNumber);
}

namespace {

constexpr size_t kZeroBlock = 4096;

// Whether the `n` bytes at `p` are all zero: the first 16 one by one, the rest compared with the bytes 16
// before them (a compare the C library makes word by word), which all match only when every byte is zero.
bool allZero(const char* p, size_t n) {
    const size_t head = std::min<size_t>(n, 16);
    for (size_t i = 0; i < head; ++i)
        if (p[i] != 0) return false;
    return n <= 16 || std::memcmp(p, p + 16, n - 16) == 0;
}

// Writes all `n` bytes at `p` to `out` at `at`: 0, or the errno of the write that failed.
int writeAll(int out, const char* p, size_t n, off_t at) {
    for (size_t put = 0; put < n;) {
        const ssize_t written = ::pwrite(out, p + put, n - put, at + off_t(put));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        put += size_t(written);
    }
    return 0;
}

// Writes the `n` bytes read from `at` into `out` at the same place, leaving out each stretch between two
// multiples of kZeroBlock that holds only zeros; the errno of a failed write otherwise.
int writeWithoutZeros(int out, const char* p, size_t n, off_t at) {
    size_t pending = 0;   // where the bytes not yet written begin
    bool inData = false;
    for (size_t i = 0; i < n;) {
        const size_t length = std::min(n - i, kZeroBlock - size_t((at + off_t(i)) % off_t(kZeroBlock)));
        const bool zero = allZero(p + i, length);
        if (zero && inData) {
            if (const int err = writeAll(out, p + pending, i - pending, at + off_t(pending)); err != 0) return err;
            inData = false;
        } else if (!zero && !inData) {
            pending = i;
            inData = true;
        }
        i += length;
    }
    return inData ? writeAll(out, p + pending, n - pending, at + off_t(pending)) : 0;
}

} // namespace

int forEachDataPart(int in, off_t size, const std::function<int(off_t from, off_t to)>& copy) {
    for (off_t at = 0; at < size;) {
        // The next part that holds data, and where it ends; a file system that does not know holes has
        // its whole file as data.
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;   // only a hole is left
            if (errno != EINVAL) return errno;
            data = at;
        }
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (const int err = copy(data, hole); err != 0) return err;
        at = hole;
    }
    return 0;
}

Status copyFileKeepingHoles(int in, int out, const CopyControl& control) {
    auto failed = [](int err) {
        Status status(makeError(std::strerror(err)));
        errno = err;
        return status;
    };
    struct stat st {};
    if (::fstat(in, &st) != 0) return failed(errno);
    const off_t size = st.st_size;
    if (control.largest >= 0 && size > control.largest) return failed(EFBIG);
    constexpr size_t kPart = 1u << 18;
    const auto buffer = std::make_unique<char[]>(kPart);
    const int err = forEachDataPart(in, size, [&](off_t data, off_t hole) {
        for (off_t done = data; done < hole;) {
            if (control.cancelled && control.cancelled()) return ECANCELED;
            const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kPart), hole - done));
            const ssize_t got = ::pread(in, buffer.get(), want, done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errno;
            if (got == 0) return EIO;   // the file became shorter while it was copied
            if (const int written = writeWithoutZeros(out, buffer.get(), size_t(got), done); written != 0) return written;
            done += got;
        }
        return 0;
    });
    if (err != 0) return failed(err);
    if (::ftruncate(out, size) != 0) return failed(errno);
    return Status::success();
}

} // namespace platform
