#pragma once
// The serviced Windows installation is a folder laid out like drive C: (the system image). Windows paths
// ("C:\Windows\System32\x.dll", "\Windows\System32", "Windows/System32") resolve inside it: each component
// is matched exactly, then case-insensitively; ".." never leaves the image; both separators are accepted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/Fd.h"
#include "core/Result.h"

namespace platform {

// How SystemImage::openForWrite walks to the entry it opens.
struct WriteWalk {
    bool createFolders = false;   // make the folders on the way that do not exist
    bool followLastLink = true;   // false: the entry is the link itself (to remove it), not where it leads
    bool wholePathIsFolder = false;   // the path names a folder: the handle is on it and the name is "."
};

// An entry of the system image about to be written: a handle on its folder, opened beneath the image's
// root with every link on the way followed by hand and checked to stay inside, and the entry's name in
// that folder. Writes made relative to the handle (openat with O_NOFOLLOW, renameat, unlinkat) land in the
// folder that was checked, even when a folder on the path is swapped for a link while they run.
class ImageWriteTarget {
public:
    ImageWriteTarget() = default;
    ImageWriteTarget(ImageWriteTarget&& other) noexcept;
    ImageWriteTarget& operator=(ImageWriteTarget&& other) noexcept;
    ImageWriteTarget(const ImageWriteTarget&) = delete;
    ImageWriteTarget& operator=(const ImageWriteTarget&) = delete;
    ~ImageWriteTarget();

    // False when a folder on the way does not exist (only when folders are not created): nothing is there.
    bool reached() const { return m_folder >= 0; }
    // An O_PATH handle on the folder, for the *at calls; -1 when not reached.
    int folder() const { return m_folder; }
    // The entry's name in the folder ("." when the path names the folder itself).
    const std::string& name() const { return m_name; }
    // Host path of the folder as the walk reached it (links replaced by where they lead), for messages.
    const std::filesystem::path& folderPath() const { return m_folderPath; }
    std::filesystem::path path() const { return m_name == "." ? m_folderPath : m_folderPath / m_name; }

private:
    friend class SystemImage;
    int m_folder = -1;
    std::string m_name;
    std::filesystem::path m_folderPath;
};

// An image is opened once: a handle on its root folder is taken then, and its path (links replaced by where
// they lead) is read from that handle. Copies share the handle. Writes walk beneath it (openForWrite), so an
// image named through a link that is later pointed elsewhere is still the folder that was opened.
class SystemImage {
public:
    // The image named by TOVREL_SYSTEM_DRIVE; an error when unset, missing or not a folder. On a thread that
    // holds an ImageScope, the image of that scope (the same handle), looked up when the scope's work began.
    static Result<SystemImage> fromEnvironment();
    // The image at `root`; an error when it is missing or not a folder.
    static Result<SystemImage> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return m_root; }
    // The O_PATH handle on the root folder, open as long as a copy of this image lives.
    int rootHandle() const { return m_rootHandle ? m_rootHandle->get() : -1; }

    // Host path of a Windows path (UTF-8). Components that exist are matched exactly, then ignoring letter
    // case; the rest of the path is kept as given (so a file about to be written resolves too). Refused:
    // a drive letter other than C:, UNC paths, and any ".." that would climb above the image's root.
    Result<std::filesystem::path> resolve(std::string_view windowsPath) const;
    // resolve() for a path about to be written, replaced or removed. Reads may follow symbolic links out of
    // the image (a junction of a mounted partition), writes may not: an error when the path, after every
    // link on the way and the link it may itself be, ends outside the image.
    Result<std::filesystem::path> resolveForWrite(std::string_view windowsPath) const;
    // The entry a write of `windowsPath` goes to, opened for writing beneath a handle on the image's root:
    // each component matched as resolve() matches it and opened without following links; a link is followed
    // by reading it (up to 40 of them) and only where it stays inside the image. Refused with the texts of
    // resolveForWrite. The path naming the root itself is refused unless it names a folder.
    Result<ImageWriteTarget> openForWrite(std::string_view windowsPath, const WriteWalk& walk = {}) const;

    // "C:\..." form of a host path inside the image; an error for a path outside it.
    Result<std::string> toWindowsPath(const std::filesystem::path& hostPath) const;

    // Well-known folders of the image (resolved, may not exist): C:\Windows, C:\Windows\System32,
    // C:\Windows\SysWOW64, C:\Windows\System32\config.
    std::filesystem::path windowsFolder() const;
    std::filesystem::path system32Folder() const;
    std::filesystem::path sysWow64Folder() const;
    std::filesystem::path configFolder() const;

private:
    SystemImage(std::filesystem::path root, std::shared_ptr<const Fd> rootHandle)
        : m_root(std::move(root)), m_rootHandle(std::move(rootHandle)) {}
    std::filesystem::path m_root;
    std::shared_ptr<const Fd> m_rootHandle;
};

// Names that are not found as written are looked up in a listing of their folder, kept while the folder
// stays unchanged and shared by every image of the process. A listing is kept under the folder's device and
// inode (a folder reached through a link is listed once) and bounded: a folder with more entries, or whose
// names take more memory, than a listing may hold is not listed (a name in it is found only as written, and
// the program's log says so once per folder); a folder of more than `smallFolder` entries that keeps changing
// is read again at most once per `rereadAfter` (and for at most a tenth of the time), a smaller one at every
// change; and all listings together stay under `cacheBytes`.
struct FolderListingLimits {
    size_t entries = 100'000;
    size_t bytes = size_t(64) << 20;        // one listing: its names, as kept, and their bookkeeping
    size_t cacheBytes = size_t(128) << 20;  // all listings kept
    size_t smallFolder = 1000;
    std::chrono::milliseconds rereadAfter{1000};   // 0: every folder is read again at every change
};

// Frees every folder listing kept (a listing in use on another thread goes when that use ends). The engine
// calls it when its last task is closed: a scan's listings do not outlive it.
void releaseFolderListings();

// What the listings hold now, for tests.
struct FolderListingStats {
    size_t listings = 0;   // folders kept, those too large to be listed among them
    size_t bytes = 0;
    uint64_t reads = 0;    // folders read since the process began
};
FolderListingStats folderListingStats();
// Lowered bounds for tests; the previous ones are returned.
FolderListingLimits setFolderListingLimitsForTests(const FolderListingLimits& limits);

// The image a piece of work (an engine task) was started on, or why there was none: looked up once and held
// until the work ends, so that every read and write of the work goes to the same image even when the setting,
// or a link on the way to the image, names another folder meanwhile.
using HeldImage = std::shared_ptr<const Result<SystemImage>>;

// The image of the calling thread's scope, or else SystemImage::fromEnvironment() looked up now.
HeldImage holdImage();

// While it lives, SystemImage::fromEnvironment() on this thread answers `image` (nothing changes for a null
// one). Scopes nest; each gives back the one before it.
class ImageScope {
public:
    explicit ImageScope(HeldImage image);
    ~ImageScope();
    ImageScope(const ImageScope&) = delete;
    ImageScope& operator=(const ImageScope&) = delete;

private:
    HeldImage m_image;
    const HeldImage* m_previous = nullptr;
};

} // namespace platform
