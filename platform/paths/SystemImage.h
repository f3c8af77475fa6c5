#pragma once
// The serviced Windows installation is a folder laid out like drive C: (the system image). Windows paths
// ("C:\Windows\System32\x.dll", "\Windows\System32", "Windows/System32") resolve inside it: each component
// is matched exactly, then case-insensitively; ".." never leaves the image; both separators are accepted.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace platform {

class SystemImage {
public:
    // The image named by TOVREL_SYSTEM_DRIVE; an error when unset, missing or not a folder.
    static Result<SystemImage> fromEnvironment();
    // The image at `root`; an error when it is missing or not a folder.
    static Result<SystemImage> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return m_root; }

    // Host path of a Windows path (UTF-8). Components that exist are matched exactly, then ignoring letter
    // case; the rest of the path is kept as given (so a file about to be written resolves too). Refused:
    // a drive letter other than C:, UNC paths, and any ".." that would climb above the image's root.
    Result<std::filesystem::path> resolve(std::string_view windowsPath) const;
    // resolve() for a path about to be written, replaced or removed. Reads may follow symbolic links out of
    // the image (a junction of a mounted partition), writes may not: an error when the path, after every
    // link on the way and the link it may itself be, ends outside the image.
    Result<std::filesystem::path> resolveForWrite(std::string_view windowsPath) const;

    // "C:\..." form of a host path inside the image; an error for a path outside it.
    Result<std::string> toWindowsPath(const std::filesystem::path& hostPath) const;

    // Well-known folders of the image (resolved, may not exist): C:\Windows, C:\Windows\System32,
    // C:\Windows\SysWOW64, C:\Windows\System32\config.
    std::filesystem::path windowsFolder() const;
    std::filesystem::path system32Folder() const;
    std::filesystem::path sysWow64Folder() const;
    std::filesystem::path configFolder() const;

private:
    explicit SystemImage(std::filesystem::path root) : m_root(std::move(root)) {}
    std::filesystem::path m_root;
};

} // namespace platform
