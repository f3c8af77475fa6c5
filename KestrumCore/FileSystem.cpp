#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "TextConvert.h"
#include "CoreLog.h"
#include "EngineFolders.h"
#include "core/Fd.h"
#include "core/PathNames.h"
#include "folders/PrivateFolder.h"
#include "folders/UserFolders.h"
#include "paths/ImageFile.h"
#include "paths/SystemImage.h"

namespace kestrum {

namespace fs = std::filesystem;

namespace {

std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    char buf[48];
    std::snprintf(buf, sizeof buf, ".%d.%u.%08x", static_cast<int>(getpid()), counter.fetch_add(1),
                  static_cast<unsigned>(rng()));
    return buf;
}

using platform::Fd;
using platform::ImageFile;

// Writes the whole of `in` into `out`, gives it exactly `mode` (the creation mode passed the umask) and
// flushes it to the disk. The holes of a sparse file stay holes: a file of any size that holds little
// costs little in a backup.
bool copyInto(int in, int out, mode_t mode) {
    return platform::copyFileKeepingHoles(in, out).ok() && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
}

// Writes the file open as `in` into a new file `name` (which must not exist) of the folder open as
// `folder`, flushed to the disk; a copy that fails is removed.
bool writeCopyAt(int in, int folder, const std::string& name, mode_t mode) {
    const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return false;
    bool ok = copyInto(in, out, mode);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlinkat(folder, name.c_str(), 0);
    return ok;
}

// Where a write goes: a handle on the folder and the entry's name in it. For a Windows path the folder is
// opened beneath the image's root (see SystemImage::openForWrite), so every write made relative to the
// handle stays in the folder that was checked; a path of this machine is the engine's own.
struct WritePlace {
    platform::ImageWriteTarget image;
    Fd own;
    int folder = -1;      // -1: a folder on the way does not exist
    std::string name;
    fs::path path;        // for messages
};

// Removes the entry `name` of the folder open as `folder`: a file or link, or a folder with everything in
// it. Never follows a link: a folder swapped for one makes the removal fail.
bool removeAt(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != "..") entries.push_back(entry);
    }
    bool ok = true;
    for (const auto& entry : entries) ok = removeAt(::dirfd(dir), entry) && ok;
    ::closedir(dir);
    return ok && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace

bool isWindowsPath(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return !path.empty() && path[0] == '\\';
}

std::optional<fs::path> IFileSystem::hostPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (!isWindowsPath(path)) return fs::path(path);
    auto image = platform::SystemImage::fromEnvironment();
    if (!image) return std::nullopt;
    // A path the code page cannot read names no file; as the empty text it would be the image's root.
    const std::string utf8 = ansiToUtf8(path);
    if (utf8.empty()) return std::nullopt;
    auto resolved = image->resolve(utf8);
    if (!resolved) return std::nullopt;
    return *resolved;
}

std::optional<fs::path> IFileSystem::hostPathForWrite(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (!isWindowsPath(path)) return fs::path(path);
    auto image = platform::SystemImage::fromEnvironment();
    if (!image) return std::nullopt;
    const std::string utf8 = ansiToUtf8(path);
    if (utf8.empty()) return std::nullopt;
    auto resolved = image->resolveForWrite(utf8);
    if (!resolved) {
        logError("write refused: {}", resolved.error());
        return std::nullopt;
    }
    return *resolved;
}

namespace {

// The place a write of `path` goes to; none (and a log line for a Windows path the walk refuses) when there
// is none.
std::optional<WritePlace> placeForWrite(IFileSystem& self, const std::string& path, const platform::WriteWalk& walk,
                                        std::string* refusal = nullptr) {
    if (path.empty()) return std::nullopt;
    WritePlace place;
    if (isWindowsPath(path)) {
        auto image = platform::SystemImage::fromEnvironment();
        if (!image) return std::nullopt;
        const std::string utf8 = ansiToUtf8(path);
        if (utf8.empty()) return std::nullopt;
        auto target = image->openForWrite(utf8, walk);
        if (!target) {
            if (refusal) *refusal = target.error();
            logError("write refused: {}", target.error());
            return std::nullopt;
        }
        place.image = std::move(*target);
        place.folder = place.image.folder();
        place.name = place.image.name();
        place.path = place.image.path();
        return place;
    }
    fs::path host(path);
    if (!host.has_filename()) host = host.parent_path();   // "dir/" names dir
    std::error_code ec;
    if (walk.followLastLink && fs::is_symlink(fs::symlink_status(host, ec))) {
        host = fs::weakly_canonical(host, ec);
        if (ec) return std::nullopt;
    }
    fs::path folder = walk.wholePathIsFolder ? host : host.parent_path();
    if (folder.empty()) folder = ".";
    if (walk.createFolders && !self.createDirectories(folder)) return std::nullopt;
    place.own = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (place.own.get() < 0 && (walk.createFolders || errno != ENOENT)) return std::nullopt;
    place.folder = place.own.get();
    place.name = walk.wholePathIsFolder ? "." : host.filename().string();
    place.path = host;
    return place;
}

// backupFile of the file open as `in`, shown as `file`.
std::optional<fs::path> backupFrom(IFileSystem& self, int in, const fs::path& file) {
    const std::string data = self.dataDir();
    if (data.empty() || !file.has_filename()) return std::nullopt;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // A folder of its own per copy: the same file replaced twice keeps both earlier versions.
    const fs::path folder = fs::path(data) / "backup" / (stamp + uniqueSuffix());
    if (!self.createDirectories(folder)) return std::nullopt;
    struct stat st {};
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 07777) : 0644;
    const fs::path copy = folder / file.filename();
    const Fd target(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (target.get() < 0 || !writeCopyAt(in, target.get(), copy.filename().string(), mode | S_IRUSR | S_IWUSR)) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        logError("backup of {} failed", file.string());
        return std::nullopt;
    }
    logInfo("backup of {}: {}", file.string(), copy.string());
    return copy;
}

} // namespace

std::string IFileSystem::moduleDir() { return platform::programFolder().string(); }

bool IFileSystem::exists(const fs::path& path) {
    std::error_code ec;
    // A path whose state cannot be read (a folder without access) counts as missing.
    return fs::exists(path, ec) && !ec;
}
bool IFileSystem::exists(const std::string& path) {
    auto p = hostPath(path);
    return p && exists(*p);
}

bool IFileSystem::isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}
bool IFileSystem::isDirectory(const std::string& path) {
    auto p = hostPath(path);
    return p && isDirectory(*p);
}

bool IFileSystem::createDirectories(const fs::path& path) {
    // The data folder and everything below it are the user's alone, also when they are already there.
    if (const std::string data = dataDir(); !data.empty() && platform::liesWithin(path.lexically_normal(), fs::path(data).lexically_normal())) {
        auto made = platform::openPrivateFolder(path, data);
        if (!made) logError("create dir {} failed: {}", path.string(), made.error());
        return made.ok();
    }
    if (isDirectory(path)) return true;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        logError("create dir {} failed: {}", path.string(), ec.message());
        return false;
    }
    return isDirectory(path);
}
bool IFileSystem::createDirectories(const std::string& path) {
    if (!path.empty() && !isWindowsPath(path)) return createDirectories(fs::path(path));
    // Each missing folder is made beneath the one before it, never through a link that leaves the image.
    platform::WriteWalk walk;
    walk.createFolders = true;
    walk.wholePathIsFolder = true;
    if (std::string why = "no place in the system image"; !placeForWrite(*this, path, walk, &why)) {
        logError("create dir {} failed: {}", path, why);
        return false;
    }
    return true;
}

bool IFileSystem::remove(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return !ec || ec == std::errc::no_such_file_or_directory;
    fs::remove_all(path, ec);
    return !ec;
}
bool IFileSystem::remove(const std::string& path) {
    if (path.empty()) return false;
    if (!isWindowsPath(path)) return remove(fs::path(path));
    // A path that leads out of the image (the link it may be too) is refused, as every write there is; a
    // link inside it is removed itself, not what it leads to.
    if (!hostPathForWrite(path)) return false;
    platform::WriteWalk walk;
    walk.followLastLink = false;
    auto place = placeForWrite(*this, path, walk);
    if (!place) return false;
    return place->folder < 0 || removeAt(place->folder, place->name);
}

bool IFileSystem::copyFile(const fs::path& source, const fs::path& destination) {
    if (exists(destination)) return true;
    if (destination.has_parent_path() && !isDirectory(destination.parent_path()))
        createDirectories(destination.parent_path());
    // The source may be a file of the system image: opened only as a regular file, so a FIFO or device put at
    // its name neither blocks the copy nor feeds it without end.
    auto in = ImageFile::open(source);
    if (!in) return false;
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const Fd target(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return target.get() >= 0 &&
           writeCopyAt(in->fd(), target.get(), destination.filename().string(), in->status().st_mode & 07777);
}
bool IFileSystem::copyFile(const std::string& source, const std::string& destination) {
    auto s = hostPath(source);
    if (!s) return false;
    if (!isWindowsPath(destination)) {
        auto d = hostPathForWrite(destination);
        return d && copyFile(*s, *d);
    }
    platform::WriteWalk walk;
    walk.createFolders = true;
    auto place = placeForWrite(*this, destination, walk);
    if (!place) return false;
    struct stat st {};
    if (::fstatat(place->folder, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    auto in = ImageFile::open(*s);
    if (!in) return false;
    return writeCopyAt(in->fd(), place->folder, place->name, in->status().st_mode & 07777);
}

int64_t IFileSystem::fileSize(const std::string& path) {
    auto p = hostPath(path);
    if (!p) return 0;
    std::error_code ec;
    if (!fs::is_regular_file(*p, ec)) return 0;
    auto size = fs::file_size(*p, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

bool IFileSystem::replaceFile(const std::string& source, const std::string& destination, int64_t largestReplaced) {
    auto s = hostPath(source);
    if (!s) return false;
    auto in = ImageFile::open(*s);
    if (!in) return false;
    // Every step below is made relative to the handle on the destination's folder: a folder on the way
    // swapped for a link meanwhile cannot redirect the backup, the new file or the renaming.
    platform::WriteWalk walk;
    walk.createFolders = true;
    auto place = placeForWrite(*this, destination, walk);
    if (!place || place->folder < 0 || place->name.empty() || place->name == ".") return false;
    const int folder = place->folder;

    mode_t mode = 0644;
    // The file there, if any, is opened once (never as a FIFO or other entry that could block, never through
    // a link), and everything below is decided on that very file.
    int err = 0;
    auto current = ImageFile::openAt(folder, place->name, place->path, O_RDONLY, &err);
    if (!current && err != ENOENT) {
        logError("replace {} refused: {}", destination, current.error());
        return false;
    }
    if (current) {
        if (largestReplaced >= 0 && current->size() > static_cast<uint64_t>(largestReplaced)) {
            logError("replace {} refused: the file there has {} bytes, more than the {} bytes a file of its name can have",
                     destination, current->size(), largestReplaced);
            return false;
        }
        // What the engine downloaded into its own folder is no file of the user's: it is fetched again
        // whenever needed, and a copy of it would pile up with every repair.
        if (!isInDownloadFolder(place->path) && !backupFrom(*this, current->fd(), place->path)) {
            logError("replace {} refused: the file it replaces cannot be backed up", destination);
            return false;
        }
        mode = current->status().st_mode & 07777;
    }
    const std::string temp = place->name + uniqueSuffix() + ".tmp";
    if (!writeCopyAt(in->fd(), folder, temp, mode)) return false;
    if (::renameat(folder, temp.c_str(), folder, place->name.c_str()) != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    return true;
}

std::optional<fs::path> IFileSystem::backupFile(const fs::path& file) {
    auto in = ImageFile::open(file);
    if (!in) {
        logError("backup of {} failed: {}", file.string(), in.error());
        return std::nullopt;
    }
    return backupFrom(*this, in->fd(), file);
}

bool IFileSystem::isInDownloadFolder(const fs::path& path) {
    const std::string data = dataDir();
    if (data.empty()) return false;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::path(data) / "download", ec);
    if (ec) return false;
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end() && rest != file.end();
}

std::string IFileSystem::createDownloadFile(const std::string& name) {
    const std::string base = downloadDir(name);
    if (base.empty() || !isDirectory(fs::path(base).parent_path())) return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = base + uniqueSuffix() + ".part";
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

FileSystem::FileSystem() = default;

std::string FileSystem::dataDir() {
    // Without a roaming folder the data folder stays empty, so nothing is written relative to the working
    // folder; the next call asks again.
    if (dataFolder.empty()) dataFolder = engineDataFolder().string();
    return dataFolder;
}

std::string FileSystem::downloadDir(const std::string& name) {
    const std::string data = dataDir();
    if (data.empty()) return {};
    const fs::path folder = fs::path(data) / "download";
    createDirectories(folder);
    return (folder / name).string();
}

} // namespace kestrum
