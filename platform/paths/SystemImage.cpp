#include "paths/SystemImage.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "core/Settings.h"
#include "text/CodePage.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Simple one-to-one upper-casing, the way NTFS compares names: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic cover the names found on real installations.
char16_t foldCase(char16_t c) {
    if (c >= u'a' && c <= u'z') return c - 32;
    if (c < 0x80) return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        const bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddLower ? (c % 2 == 0) : (c % 2 == 1)) return c - 1;
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        // Different byte lengths can still be equal names only outside ASCII.
        const auto ascii = [](const std::string& s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        };
        if (ascii(a) && ascii(b)) return false;
    }
    const std::u16string wa = utf8ToUtf16(a);
    const std::u16string wb = utf8ToUtf16(b);
    if (wa.size() != wb.size()) return false;
    for (size_t i = 0; i < wa.size(); ++i)
        if (foldCase(wa[i]) != foldCase(wb[i])) return false;
    return true;
}

// The entry of `folder` that matches `name`: the exact name first, then one that differs only in letter
// case (the smallest such name, so the choice is stable when Linux holds several).
std::optional<std::string> findEntry(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / name, ec))) return name;
    std::optional<std::string> best;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string entry = it->path().filename().string();
        if (equalsIgnoringCase(entry, name) && (!best || entry < *best)) best = std::move(entry);
    }
    return best;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

Result<SystemImage> SystemImage::fromEnvironment() {
    const std::string root = settings::get(settings::kSystemDrive);
    if (root.empty())
        return makeError(std::string(settings::kSystemDrive) + " is not set: there is no system image to service");
    return open(root);
}

Result<SystemImage> SystemImage::open(const fs::path& root) {
    std::error_code ec;
    if (root.empty()) return makeError("no system image folder given");
    const auto st = fs::status(root, ec);
    if (!fs::exists(st)) return makeError("system image " + root.string() + " does not exist");
    if (!fs::is_directory(st)) return makeError("system image " + root.string() + " is not a folder");
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return makeError("system image " + root.string() + " cannot be opened: " + ec.message());
    return SystemImage(std::move(canonical));
}

Result<fs::path> SystemImage::resolve(std::string_view windowsPath) const {
    if (windowsPath.find('\0') != std::string_view::npos) return makeError("path contains a NUL character");
    std::string p(windowsPath);
    std::replace(p.begin(), p.end(), '/', '\\');

    // "\\?\C:\..." and "\\.\C:\..." are C:\ paths in another spelling; every other "\\" form names a
    // network share or a device, which are not part of the image.
    if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) {
        if (p.size() >= 6 && isDriveLetter(p[4]) && p[5] == ':')
            p.erase(0, 4);
        else
            return makeError("\"" + std::string(windowsPath) + "\" is a device or network path, not inside the system image");
    }
    if (p.rfind("\\\\", 0) == 0)
        return makeError("\"" + std::string(windowsPath) + "\" is a network path, not inside the system image");
    if (p.size() >= 2 && p[1] == ':') {
        if (!isDriveLetter(p[0])) return makeError("\"" + std::string(windowsPath) + "\" is not a valid path");
        if (p[0] != 'C' && p[0] != 'c')
            return makeError("drive " + p.substr(0, 2) + " is not the system image (only C: is)");
        p.erase(0, 2);
    }

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('\\', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty())
                return makeError("\"" + std::string(windowsPath) + "\" climbs above the root of the system image");
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }

    fs::path host = m_root;
    bool existing = true;
    for (const auto& part : parts) {
        if (existing) {
            if (auto found = findEntry(host, part)) {
                host /= *found;
                continue;
            }
            existing = false;
        }
        host /= part;
    }
    return host;
}

Result<std::string> SystemImage::toWindowsPath(const fs::path& hostPath) const {
    std::error_code ec;
    auto relativeTo = [this](const fs::path& p) -> std::optional<fs::path> {
        fs::path rel = p.lexically_normal().lexically_relative(m_root);
        if (rel.empty()) return std::nullopt;
        if (!rel.empty() && *rel.begin() == "..") return std::nullopt;
        return rel;
    };
    auto rel = relativeTo(fs::absolute(hostPath, ec));
    if (!rel) {
        // The caller may reach the image through a symbolic link.
        const fs::path canonical = fs::weakly_canonical(hostPath, ec);
        if (!ec) rel = relativeTo(canonical);
    }
    if (!rel) return makeError(hostPath.string() + " is outside the system image");
    std::string out = "C:\\";
    bool first = true;
    for (const auto& part : *rel) {
        if (part == "." || part.empty()) continue;
        if (!first) out += '\\';
        out += part.string();
        first = false;
    }
    return out;
}

fs::path SystemImage::windowsFolder() const { return resolve("C:\\Windows").value(); }
fs::path SystemImage::system32Folder() const { return resolve("C:\\Windows\\System32").value(); }
fs::path SystemImage::sysWow64Folder() const { return resolve("C:\\Windows\\SysWOW64").value(); }
fs::path SystemImage::configFolder() const { return resolve("C:\\Windows\\System32\\config").value(); }

} // namespace platform
