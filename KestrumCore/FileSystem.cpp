#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>

#include "TextConvert.h"
#include "CoreLog.h"
#include "EngineFolders.h"
#include "folders/UserFolders.h"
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

// Writes `source` into a new file `target` (which must not exist) and flushes it to the disk.
bool writeCopy(const fs::path& source, const fs::path& target, mode_t mode = 0644) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    // The creation mode passed the umask; the file gets exactly the mode asked for.
    if (ok && ::fchmod(out, mode) != 0) ok = false;
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    ::close(in);
    return ok;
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
    auto p = hostPathForWrite(path);
    if (!p) {
        logError("create dir {} failed: {}", path, "no such folder on the system image");
        return false;
    }
    return createDirectories(*p);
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
    auto p = hostPathForWrite(path);
    return p && remove(*p);
}

bool IFileSystem::copyFile(const fs::path& source, const fs::path& destination) {
    if (exists(destination)) return true;
    if (destination.has_parent_path() && !isDirectory(destination.parent_path()))
        createDirectories(destination.parent_path());
    std::error_code ec;
    return fs::copy_file(source, destination, fs::copy_options::none, ec) && !ec;
}
bool IFileSystem::copyFile(const std::string& source, const std::string& destination) {
    auto s = hostPath(source);
    auto d = hostPathForWrite(destination);
    return s && d && copyFile(*s, *d);
}

int64_t IFileSystem::fileSize(const std::string& path) {
    auto p = hostPath(path);
    if (!p) return 0;
    std::error_code ec;
    if (!fs::is_regular_file(*p, ec)) return 0;
    auto size = fs::file_size(*p, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

bool IFileSystem::replaceFile(const std::string& source, const std::string& destination) {
    auto s = hostPath(source);
    auto d = hostPathForWrite(destination);
    if (!s || !d || !d->has_filename()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(*s, ec)) return false;
    if (fs::is_directory(*d, ec)) return false;
    const fs::path folder = d->parent_path();
    if (!folder.empty() && !createDirectories(folder)) return false;

    mode_t mode = 0644;
    struct stat old {};
    if (::stat(d->c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) return false;
        // What the engine downloaded into its own folder is no file of the user's: it is fetched again
        // whenever needed, and a copy of it would pile up with every repair.
        if (!isInDownloadFolder(*d) && !backupFile(*d)) {
            logError("replace {} refused: the file it replaces cannot be backed up", destination);
            return false;
        }
        mode = old.st_mode & 07777;
    }
    fs::path temp = *d;
    temp += uniqueSuffix() + ".tmp";
    if (!writeCopy(*s, temp, mode)) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, *d, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

std::optional<fs::path> IFileSystem::backupFile(const fs::path& file) {
    const std::string data = dataDir();
    if (data.empty() || !file.has_filename()) return std::nullopt;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // A folder of its own per copy: the same file replaced twice keeps both earlier versions.
    const fs::path folder = fs::path(data) / "backup" / (stamp + uniqueSuffix());
    if (!createDirectories(folder)) return std::nullopt;
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const fs::path copy = folder / file.filename();
    if (!writeCopy(file, copy, mode | S_IRUSR | S_IWUSR)) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        logError("backup of {} failed", file.string());
        return std::nullopt;
    }
    logInfo("backup of {}: {}", file.string(), copy.string());
    return copy;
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
