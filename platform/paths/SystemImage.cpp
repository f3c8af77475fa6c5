#include "paths/SystemImage.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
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

// The key under which a name is found whatever its letter case.
std::u16string foldedName(std::string_view name) {
    std::u16string wide = utf8ToUtf16(name);
    for (auto& c : wide) c = foldCase(c);
    return wide;
}

// One folder's entries by folded name, and the state of the folder they were read from. A scan looks up
// thousands of names in a few folders that hold thousands of files: each folder is read once and the
// listing reused for as long as the folder has not changed.
struct FolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    // False when the folder changed so shortly before it was read that a later change may carry the same
    // time stamp (file systems stamp with a clock that advances in ticks): such a listing is read again.
    bool settled = false;
    std::unordered_map<std::u16string, std::string> byFoldedName;   // the smallest of case twins
};

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool describes(const FolderListing& listing, const struct stat& st) {
    return listing.settled && listing.device == st.st_dev && listing.inode == st.st_ino &&
           sameTime(listing.modified, st.st_mtim) && sameTime(listing.changed, st.st_ctim);
}

std::shared_ptr<const FolderListing> readListing(const fs::path& folder, const struct stat& st) {
    // A change up to this long before the reading may share its time stamp with one made right after it.
    constexpr int64_t kStampTickNs = 50'000'000;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto listing = std::make_shared<FolderListing>();
    listing->device = st.st_dev;
    listing->inode = st.st_ino;
    listing->modified = st.st_mtim;
    listing->changed = st.st_ctim;
    const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    listing->settled = std::max(ns(st.st_mtim), ns(st.st_ctim)) + kStampTickNs < ns(now);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return nullptr;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return nullptr;
        std::string entry = it->path().filename().string();
        auto [slot, added] = listing->byFoldedName.try_emplace(foldedName(entry), entry);
        if (!added && entry < slot->second) slot->second = std::move(entry);
    }
    return listing;
}

// Listings of the folders looked up lately, shared by every image of the process.
class ListingCache {
public:
    std::shared_ptr<const FolderListing> listing(const fs::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
        const std::string key = folder.string();
        {
            std::lock_guard lock(m_mutex);
            auto found = m_listings.find(key);
            if (found != m_listings.end() && describes(*found->second, st)) return found->second;
        }
        auto fresh = readListing(folder, st);   // outside the lock: other folders need not wait
        if (!fresh) return nullptr;
        std::lock_guard lock(m_mutex);
        if (m_listings.size() >= kCapacity) m_listings.clear();
        m_listings[key] = fresh;
        return fresh;
    }

private:
    static constexpr size_t kCapacity = 256;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const FolderListing>> m_listings;
};

ListingCache g_listings;

// The entry of `folder` that matches `name`: the exact name first, then one that differs only in letter
// case (the smallest such name, so the choice is stable when Linux holds several).
std::optional<std::string> findEntry(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / name, ec))) return name;
    auto listing = g_listings.listing(folder);
    if (!listing) return std::nullopt;
    auto found = listing->byFoldedName.find(foldedName(name));
    if (found == listing->byFoldedName.end()) return std::nullopt;
    return found->second;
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

Result<fs::path> SystemImage::resolveForWrite(std::string_view windowsPath) const {
    auto host = resolve(windowsPath);
    if (!host) return host;
    std::error_code ec;
    fs::path target = fs::weakly_canonical(host->parent_path(), ec) / host->filename();
    if (ec) return makeError("\"" + std::string(windowsPath) + "\" cannot be resolved: " + ec.message());
    // The last component may itself be a link (one that dangles too: opening it would create its target).
    for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        if (hops == 40) return makeError("\"" + std::string(windowsPath) + "\" is a loop of symbolic links");
        fs::path link = fs::read_symlink(target, ec);
        if (ec) return makeError("\"" + std::string(windowsPath) + "\" cannot be resolved: " + ec.message());
        if (link.is_relative()) link = target.parent_path() / link;
        target = fs::weakly_canonical(link.parent_path(), ec) / link.filename();
        if (ec) return makeError("\"" + std::string(windowsPath) + "\" cannot be resolved: " + ec.message());
    }
    const fs::path rel = target.lexically_normal().lexically_relative(m_root);
    if (rel.empty() || *rel.begin() == "..")
        return makeError("\"" + std::string(windowsPath) + "\" leads through a symbolic link to " + target.string() +
                         ", outside the system image: nothing is written there");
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
