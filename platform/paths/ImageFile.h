#pragma once
// Files of the system image opened so that no open can block and no device is ever opened. Whoever owns
// the image may put a FIFO, a socket, a device or a link to one under a file's name at any moment, also
// between a look at the entry and its opening; an ordinary open() of a FIFO waits for a writer for ever,
// where no stop reaches it, and the open of a device has effects of its own (a terminal allocated for
// /dev/ptmx). Every open of an image file goes through here instead: the entry is first opened as a mere
// handle (O_PATH), which opens nothing behind it; it must be a regular file (else "<path> is not a regular
// file"), and only then is that very file opened through the handle's /proc/self/fd entry, without a second
// lookup of the name. That open cannot block either (O_NONBLOCK, O_NOCTTY); the descriptor is then put back
// into blocking mode. What is read or written is the very file that was checked, whatever the name leads to
// by then.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/Fd.h"
#include "core/Result.h"

namespace platform {

// One opened regular file of the image: its descriptor (blocking, close-on-exec) and its state when opened.
class ImageFile {
public:
    ImageFile() = default;

    int fd() const { return m_fd.get(); }
    const struct stat& status() const { return m_status; }
    uint64_t size() const { return static_cast<uint64_t>(m_status.st_size); }
    // The descriptor, which the caller owns from now on.
    Fd release() { return std::move(m_fd); }

    // Opens `path` for reading; links on the way and at its end are followed (reads may follow links).
    // `errorNumber`, when given, gets the open's errno on failure (0 for an entry that is no regular file).
    static Result<ImageFile> open(const std::filesystem::path& path, int* errorNumber = nullptr);
    // Opens `name` in the folder open as `folder` (an O_PATH handle from the write walk), never following a
    // link there (the walk checked every link before this entry). `flags` is O_RDONLY, O_WRONLY or O_RDWR,
    // with O_TRUNC or O_APPEND if wanted; `shownAs` names the file in errors.
    static Result<ImageFile> openAt(int folder, const std::string& name, const std::filesystem::path& shownAs,
                                    int flags = 0, int* errorNumber = nullptr);
    // Creates `name` in the folder open as `folder`, where nothing may be yet (O_EXCL: never a file, link
    // or FIFO that is already there); opened for writing. `errorNumber` is EEXIST when the name is taken.
    static Result<ImageFile> create(int folder, const std::string& name, const std::filesystem::path& shownAs,
                                    mode_t mode, int* errorNumber = nullptr);

private:
    // Opens the file behind `handle` (an O_PATH descriptor, which this takes over; negative when its open
    // failed, errno telling why) with `flags`, when it is a regular file; a link there counts as ELOOP when
    // `link` is set.
    static Result<ImageFile> reopen(int handle, int flags, bool link, const std::filesystem::path& shownAs,
                                    int* errorNumber);
    static Result<ImageFile> fromOpen(int fd, const std::filesystem::path& shownAs, int* errorNumber);
    Fd m_fd;
    struct stat m_status {};
};

// What may end a copy early. `cancelled` answers true once the copy should end; it is asked before every
// part read (at most 256 KiB, so many times a second), also on a file system that reports no holes. A
// source larger than `largest` bytes when the copy starts is not copied (negative: no bound).
struct CopyControl {
    std::function<bool()> cancelled;
    off_t largest = -1;
};

// Hands `copy` each part [from, to) of the first `size` bytes of the file open as `in` that holds data, in
// order, as the file system reports its holes (a file system that reports none: the whole file). The walk
// ends at the first part for which `copy` gives an errno, or at a failed look-up (its errno); 0 when done.
int forEachDataPart(int in, off_t size, const std::function<int(off_t from, off_t to)>& copy);

// Copies the whole of the file open as `in` into the empty file open as `out` (both regular files), so that
// the copy takes no more room than what the file holds: the holes of a sparse file stay holes (only the
// parts that hold data are read, where the file system reports holes), and each stretch between two
// multiples of 4 KiB that holds only zeros is left unwritten, a hole in the copy (as `cp --sparse=always`
// makes it); the copy is then given the full size, so zeros at its end are a hole too. A file system that reports no holes (a
// mounted NTFS partition) thus costs the time to read the file, but no room for its zeros. A file that
// shrinks while it is copied fails the copy (errno EIO), as does any read or write that fails (its errno),
// a source larger than `control.largest` (EFBIG) and a copy that `control.cancelled` ends (ECANCELED). The
// caller removes what a failed copy wrote. Nothing is flushed.
Status copyFileKeepingHoles(int in, int out, const CopyControl& control = {});

} // namespace platform
