#include "FileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "EntryPath.h"

namespace fs = std::filesystem;

namespace unzip {

namespace {

// The longest file name, in bytes, that the file systems an output folder may lie on accept.
constexpr size_t kMaxNameBytes = 255;

// The process's file-creation mask. The temporary file starts private (0600); once complete it gets the
// mode any new file of the user would get. Read from the kernel's status, since umask() cannot be asked
// without being changed meanwhile under other threads.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    return 022;
}

} // namespace

std::string ErrnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

platform::Result<std::unique_ptr<FileSink>> FileSink::create(const fs::path& finalPath) {
    // The final name may already use the whole length a name can have; then the temporary one is short.
    std::string tempName = "." + finalPath.filename().string() + ".qz-XXXXXX";
    if (tempName.size() > kMaxNameBytes) tempName = ".qz-XXXXXX";
    std::string pattern = (finalPath.parent_path() / tempName).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return platform::makeError(ErrnoText("cannot create", finalPath));
    return std::unique_ptr<FileSink>(new FileSink(fd, pattern, finalPath));
}

FileSink::FileSink(int fd, std::string temp, fs::path finalPath)
    : m_fd(fd), m_temp(std::move(temp)), m_final(std::move(finalPath)) {}

FileSink::~FileSink() { discard(); }

bool FileSink::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_error = ErrnoText("cannot write", m_final);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

platform::Status FileSink::commit(std::optional<int64_t> modifiedNs) {
    if (!m_error.empty()) return platform::makeError(m_error);
    if (::fchmod(m_fd, 0666 & ~creationMask()) != 0 && errno != EPERM)
        return platform::makeError(ErrnoText("cannot set the mode of", m_final));
    if (modifiedNs) {
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(*modifiedNs / 1000000000);
        times[1].tv_nsec = static_cast<long>(*modifiedNs % 1000000000);
        if (times[1].tv_nsec < 0) {
            times[1].tv_nsec += 1000000000;
            times[1].tv_sec -= 1;
        }
        ::futimens(m_fd, times);
    }
    int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0) return platform::makeError(ErrnoText("cannot write", m_final));
    if (::rename(m_temp.c_str(), m_final.c_str()) != 0) return platform::makeError(ErrnoText("cannot create", m_final));
    m_temp.clear();
    return {};
}

void FileSink::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

platform::Result<std::unique_ptr<FileSink>> OpenEntryFile(const fs::path& root, const ArchiveEntry& e) {
    auto parts = SafeEntryComponents(e.path);
    if (!parts) return platform::makeError(parts.error());
    if (e.isLink()) return platform::makeError("the archive entry \"" + e.path + "\" is a link");
    auto folder = EnsureFolders(root, *parts, e.isDir ? parts->size() : parts->size() - 1);
    if (!folder) return platform::makeError(folder.error());
    if (e.isDir) return std::unique_ptr<FileSink>();
    return FileSink::create(*folder / parts->back());
}

} // namespace unzip
