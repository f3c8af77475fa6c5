#include "paths/SystemImage.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Fd.h"
#include "core/Log.h"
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

// The state of a folder that tells whether a listing of it still holds: which folder it is (device, inode,
// and its birth time where the file system keeps one) and its time stamps.
struct FolderState {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool hasBirth = false;
    timespec born{};
};

timespec timeOf(const struct statx_timestamp& t) { return timespec{time_t(t.tv_sec), long(t.tv_nsec)}; }

// The state of the folder at `path` beneath `at` (with `flags` of statx); nullopt when it is no folder.
std::optional<FolderState> folderState(int at, const char* path, int flags) {
    struct statx sx {};
    if (::statx(at, path, flags, STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    if (!S_ISDIR(sx.stx_mode)) return std::nullopt;
    FolderState state;
    state.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    state.inode = sx.stx_ino;
    state.modified = timeOf(sx.stx_mtime);
    state.changed = timeOf(sx.stx_ctime);
    state.hasBirth = (sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
    state.born = timeOf(sx.stx_btime);
    return state;
}

// One folder's entries by folded name, and the state of the folder they were read from. A scan looks up
// thousands of names in a few folders that hold thousands of files: each folder is read once and the
// listing reused for as long as the folder has not changed.
struct FolderListing {
    FolderState state;
    // False when the folder changed so shortly before it was read that a later change may carry the same
    // time stamp (file systems stamp with a clock that advances in ticks): such a listing is read again.
    bool settled = false;
    // The folder holds more than a listing may: nothing of it is kept, its names are found only as written.
    bool tooLarge = false;
    int64_t readAt = 0;     // steady clock, ns, when the reading began
    int64_t readEnd = 0;    // ... and when it ended
    size_t bytes = 0;       // memory the listing holds, as far as it can be told
    size_t entries = 0;     // read (up to one more than a listing may hold)
    std::unordered_map<std::u16string, std::string> byFoldedName;   // the smallest of case twins
};

struct FolderKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderKey&) const = default;
};
struct FolderKeyHash {
    size_t operator()(const FolderKey& k) const { return std::hash<uint64_t>()(uint64_t(k.inode) * 31 + uint64_t(k.device)); }
};

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t steadyNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return nanoseconds(now);
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The folder is in the state the listing was read in (it may have changed since within the same tick).
bool sameState(const FolderState& a, const FolderState& b) {
    return a.device == b.device && a.inode == b.inode && sameTime(a.modified, b.modified) &&
           sameTime(a.changed, b.changed) && a.hasBirth == b.hasBirth && (!a.hasBirth || sameTime(a.born, b.born));
}

// Memory an entry of a listing takes: the map's node and bucket, and the heap blocks of names too long to
// be kept inside their strings.
size_t entryBytes(const std::u16string& folded, const std::string& name) {
    size_t bytes = 112;
    if (folded.size() > 7) bytes += (folded.size() + 1) * sizeof(char16_t) + 16;
    if (name.size() > 15) bytes += name.size() + 1 + 16;
    return bytes;
}

// Reads the listing of the open folder `dir` (closed here). Reading stops as soon as the folder proves to
// hold more than `limits` let a listing keep: what comes back then is only the mark that it is too large.
std::shared_ptr<FolderListing> readListing(DIR* dir, const FolderListingLimits& limits) {
    if (!dir) return nullptr;
    const auto state = folderState(::dirfd(dir), "", AT_EMPTY_PATH);
    if (!state) {
        ::closedir(dir);
        return nullptr;
    }
    // A change up to this long before the reading may share its time stamp with one made right after it.
    constexpr int64_t kStampTickNs = 50'000'000;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto listing = std::make_shared<FolderListing>();
    listing->state = *state;
    listing->readAt = steadyNow();
    listing->settled =
        std::max(nanoseconds(state->modified), nanoseconds(state->changed)) + kStampTickNs < nanoseconds(now);
    bool ok = true;
    size_t entries = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            ok = errno == 0;
            break;
        }
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        std::u16string folded = foldedName(entry);
        const size_t bytes = entryBytes(folded, entry);
        if (++entries > limits.entries || listing->bytes + bytes > limits.bytes) {
            listing->tooLarge = true;
            listing->byFoldedName = {};
            listing->bytes = 0;
            break;
        }
        auto [slot, added] = listing->byFoldedName.try_emplace(std::move(folded), entry);
        if (added)
            listing->bytes += bytes;
        else if (entry < slot->second)
            slot->second = std::move(entry);
    }
    ::closedir(dir);
    listing->entries = entries;
    listing->readEnd = steadyNow();
    return ok ? listing : nullptr;
}

// Listings of the folders looked up lately, shared by every image of the process, under each folder's device
// and inode, the least recently used given up first when they take too much.
class ListingCache {
public:
    std::shared_ptr<const FolderListing> listing(const fs::path& folder) {
        const auto state = folderState(AT_FDCWD, folder.c_str(), 0);
        if (!state) return nullptr;
        return lookup(folder, *state, [&] { return ::opendir(folder.c_str()); });
    }
    // The listing of the folder open as `folder` (an O_PATH handle will do), whose host path is `folderPath`:
    // what is listed is the folder of the handle, whatever the path names meanwhile.
    std::shared_ptr<const FolderListing> listingAt(int folder, const fs::path& folderPath) {
        const auto state = folderState(folder, "", AT_EMPTY_PATH);
        if (!state) return nullptr;
        return lookup(folderPath, *state, [&]() -> DIR* {
            const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return nullptr;
            DIR* dir = ::fdopendir(fd);
            if (!dir) ::close(fd);
            return dir;
        });
    }

    void release() {
        Kept gone;
        Noted noted;
        {
            std::lock_guard lock(m_mutex);
            gone.swap(m_listings);
            m_bytes = 0;
            noted.swap(m_noted);
        }
        gone.clear();
        noted.clear();
        ::malloc_trim(0);   // the names' blocks go back to the system, not only to the allocator
    }

    FolderListingStats stats() {
        std::lock_guard lock(m_mutex);
        return {m_listings.size(), m_bytes, m_reads};
    }

    FolderListingLimits setLimits(const FolderListingLimits& limits) {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_limits, limits);
    }

private:
    struct Slot {
        std::shared_ptr<const FolderListing> listing;
        uint64_t lastUse = 0;
        std::vector<fs::path> paths;   // by which the folder was reached while the listing described it
        int64_t changeReadAt = -1;     // steady clock, ns: when it was last read again for a change
    };
    using Kept = std::unordered_map<FolderKey, Slot, FolderKeyHash>;
    using Noted = std::unordered_set<FolderKey, FolderKeyHash>;

    // How long a listing answers before its folder is read again: for a small folder no time; else, for a
    // folder that changed, the bound of the limits, and in any case nine times its reading, so that a folder
    // whose reading takes long (one that holds many names, or is changed all the while it is read) is read
    // again for at most a tenth of the time.
    static int64_t pauseAfter(const FolderListing& listing, const FolderListingLimits& limits, bool changed) {
        const int64_t bound = int64_t(limits.rereadAfter.count()) * 1'000'000;
        if (bound <= 0 || listing.entries <= limits.smallFolder) return 0;   // cheap to read at every change
        const int64_t share = 9 * (listing.readEnd - listing.readAt);
        return changed ? std::max(bound, share) : share;
    }

    // Whether the folder in `state`, reached as `folder`, is the one the slot's listing was read from, only
    // changed since: a folder made after another was removed may be given its inode. Told by the birth time
    // where the file system keeps one, else by a path the folder was known by.
    static bool sameFolder(const Slot& slot, const FolderState& state, const fs::path& folder) {
        const FolderState& read = slot.listing->state;
        if (read.device != state.device || read.inode != state.inode) return false;
        if (read.hasBirth && state.hasBirth) return sameTime(read.born, state.born);
        return std::find(slot.paths.begin(), slot.paths.end(), folder) != slot.paths.end();
    }

    // Adds `folder` to the paths the slot's folder is known by, up to kPathsPerSlot of them.
    static void rememberPath(Slot& slot, const fs::path& folder) {
        if (slot.paths.size() < kPathsPerSlot && std::find(slot.paths.begin(), slot.paths.end(), folder) == slot.paths.end())
            slot.paths.push_back(folder);
    }

    template <class Open>
    std::shared_ptr<const FolderListing> lookup(const fs::path& folder, const FolderState& state, Open open) {
        FolderListingLimits limits;
        bool changed = false;   // the folder was listed before and has changed since
        {
            std::lock_guard lock(m_mutex);
            limits = m_limits;
            auto found = m_listings.find(FolderKey{state.device, state.inode});
            if (found != m_listings.end()) {
                Slot& slot = found->second;
                slot.lastUse = ++m_uses;
                if (sameState(slot.listing->state, state)) {
                    // The folder the listing was read from, also when reached by another path now.
                    rememberPath(slot, folder);
                    if (slot.listing->settled) return slot.listing;
                    // A change within the tick of its stamps would not show in them: such a listing is read
                    // again, only not at every lookup.
                    if (steadyNow() - slot.listing->readEnd < pauseAfter(*slot.listing, limits, false))
                        return slot.listing;
                } else if (sameFolder(slot, state, folder)) {
                    // A folder that changed is read again at once, one that keeps changing only now and then:
                    // in between its last listing answers (a name that exists as written is found without it
                    // all the same).
                    if (slot.changeReadAt >= 0 &&
                        steadyNow() - slot.changeReadAt < pauseAfter(*slot.listing, limits, true))
                        return slot.listing;
                    changed = true;
                }
            }
        }
        std::shared_ptr<const FolderListing> fresh = readListing(open(), limits);   // outside the lock
        if (!fresh) return nullptr;
        const FolderKey key{fresh->state.device, fresh->state.inode};
        std::vector<std::shared_ptr<const FolderListing>> evicted;   // freed once the lock is given back
        bool note = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_reads;
            if (fresh->tooLarge) {
                if (m_noted.size() >= kNotedCapacity) m_noted.clear();
                note = m_noted.insert(key).second;
            }
            Slot& slot = m_listings[key];
            if (slot.listing && slot.listing->readAt > fresh->readAt) return slot.listing;   // a newer one
            if (slot.listing && sameFolder(slot, fresh->state, folder)) {
                // The same folder: the paths it was known by stay.
                if (changed) slot.changeReadAt = fresh->readEnd;
                rememberPath(slot, folder);
            } else {
                slot.paths = {folder};
                slot.changeReadAt = -1;
            }
            if (slot.listing) {
                m_bytes -= slot.listing->bytes;
                evicted.push_back(std::move(slot.listing));
            }
            slot.listing = fresh;
            slot.lastUse = ++m_uses;
            m_bytes += fresh->bytes;
            while (m_listings.size() > 1 && (m_listings.size() > kCapacity || m_bytes > limits.cacheBytes)) {
                auto oldest = m_listings.end();
                for (auto it = m_listings.begin(); it != m_listings.end(); ++it)
                    if (!(it->first == key) && (oldest == m_listings.end() || it->second.lastUse < oldest->second.lastUse))
                        oldest = it;
                m_bytes -= oldest->second.listing->bytes;
                evicted.push_back(std::move(oldest->second.listing));
                m_listings.erase(oldest);
            }
        }
        if (note)
            logNote("the folder " + folder.string() + " holds more than " + std::to_string(limits.entries) +
                    " entries or " + std::to_string(limits.bytes >> 20) +
                    " MiB of names: it is not listed, and a name in it is found only as written");
        return fresh;
    }

    static constexpr size_t kCapacity = 256;
    static constexpr size_t kNotedCapacity = 4096;
    static constexpr size_t kPathsPerSlot = 8;
    std::mutex m_mutex;
    FolderListingLimits m_limits;
    Kept m_listings;
    size_t m_bytes = 0;
    uint64_t m_uses = 0;
    uint64_t m_reads = 0;
    Noted m_noted;   // folders too large whose note was written
};

// Never destroyed: the engine frees the listings at the very end of an exit, which may come after the static
// objects are gone. It lives in static storage rather than on the heap, so a library that holds it leaves
// nothing behind when it is unloaded once its listings are freed.
alignas(ListingCache) unsigned char g_listingsStorage[sizeof(ListingCache)];
ListingCache& g_listings = *new (g_listingsStorage) ListingCache;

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

// findEntry in the folder open as `folder` (host path `folderPath`), without following a link.
std::optional<std::string> findEntryAt(int folder, const fs::path& folderPath, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    auto listing = g_listings.listingAt(folder, folderPath);
    if (!listing) return std::nullopt;
    auto found = listing->byFoldedName.find(foldedName(name));
    if (found == listing->byFoldedName.end()) return std::nullopt;
    return found->second;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The components of a Windows path below the image's root, ".." taken away; an error for a path that is
// not one of the image or climbs above its root.
Result<std::vector<std::string>> windowsPathParts(std::string_view windowsPath) {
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
    return parts;
}

// The text of the link `name` in `folder` ("" names the link the handle is open on).
std::optional<std::string> readLink(int folder, const char* name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name, text.data(), text.size());
        if (n < 0) return std::nullopt;
        if (size_t(n) < text.size()) {
            text.resize(size_t(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

} // namespace

namespace {
// The held image of the innermost scope on this thread. A plain pointer to the scope's own copy: a thread_local
// object with a destructor would tie the library to every thread that ever held one, and keep it loaded.
thread_local const HeldImage* t_heldImage = nullptr;

Result<SystemImage> imageFromSetting() {
    const std::string root = settings::get(settings::kSystemDrive);
    if (root.empty())
        return makeError(std::string(settings::kSystemDrive) + " is not set: there is no system image to service");
    return SystemImage::open(root);
}
} // namespace

Result<SystemImage> SystemImage::fromEnvironment() {
    if (t_heldImage) return **t_heldImage;
    return imageFromSetting();
}

Result<SystemImage> SystemImage::open(const fs::path& root) {
    if (root.empty()) return makeError("no system image folder given");
    // The handle is taken first and the path read from it: the two name the same folder even when a link on
    // the way is pointed elsewhere while the image opens.
    Fd handle(::open(root.c_str(), O_PATH | O_CLOEXEC));
    if (handle.get() < 0) {
        if (errno == ENOENT) return makeError("system image " + root.string() + " does not exist");
        return makeError("system image " + root.string() + " cannot be opened: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(handle.get(), &st) != 0)
        return makeError("system image " + root.string() + " cannot be opened: " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return makeError("system image " + root.string() + " is not a folder");
    std::error_code ec;
    fs::path canonical = fs::read_symlink("/proc/self/fd/" + std::to_string(handle.get()), ec);
    if (ec || !canonical.is_absolute())
        return makeError("system image " + root.string() + " cannot be opened: " +
                         (ec ? ec.message() : "its folder has no path"));
    return SystemImage(std::move(canonical), std::make_shared<const Fd>(std::move(handle)));
}

HeldImage holdImage() {
    if (t_heldImage) return *t_heldImage;
    return std::make_shared<const Result<SystemImage>>(imageFromSetting());
}

ImageScope::ImageScope(HeldImage image) : m_image(std::move(image)) {
    if (m_image) m_previous = std::exchange(t_heldImage, &m_image);
}

ImageScope::~ImageScope() {
    if (m_image) t_heldImage = m_previous;
}

Result<fs::path> SystemImage::resolve(std::string_view windowsPath) const {
    auto parts = windowsPathParts(windowsPath);
    if (!parts) return makeError(parts.error());
    fs::path host = m_root;
    bool existing = true;
    for (const auto& part : *parts) {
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
    if (*host == m_root) return host;   // the root itself: no link on the way
    // The check is the walk a write makes, without creating anything: a folder that does not exist ends it.
    auto target = openForWrite(windowsPath);
    if (!target) return makeError(target.error());
    return host;
}

ImageWriteTarget::ImageWriteTarget(ImageWriteTarget&& other) noexcept
    : m_folder(std::exchange(other.m_folder, -1)),
      m_name(std::move(other.m_name)),
      m_folderPath(std::move(other.m_folderPath)) {}

ImageWriteTarget& ImageWriteTarget::operator=(ImageWriteTarget&& other) noexcept {
    if (this != &other) {
        if (m_folder >= 0) ::close(m_folder);
        m_folder = std::exchange(other.m_folder, -1);
        m_name = std::move(other.m_name);
        m_folderPath = std::move(other.m_folderPath);
    }
    return *this;
}

ImageWriteTarget::~ImageWriteTarget() {
    if (m_folder >= 0) ::close(m_folder);
}

Result<ImageWriteTarget> SystemImage::openForWrite(std::string_view windowsPath, const WriteWalk& walk) const {
    auto parts = windowsPathParts(windowsPath);
    if (!parts) return makeError(parts.error());
    const std::string quoted = "\"" + std::string(windowsPath) + "\"";
    auto failed = [&](const std::string& why) { return makeError(quoted + " cannot be resolved: " + why); };

    // Every step opens one name beneath the handle of the folder before it, never following a link: a folder
    // swapped for a link after it was looked at only makes the walk fail, or the link is read and checked.
    // The walk starts at the handle the image was opened with, never at its path looked up again.
    if (!m_rootHandle) return failed("the system image is not open");
    const int root = m_rootHandle->get();
    Fd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));   // keeps O_PATH, and the copy is not inherited
    if (folder.get() < 0) return failed(std::strerror(errno));
    fs::path folderPath = m_root;
    std::deque<std::string> pending(parts->begin(), parts->end());
    int hops = 0;
    // Lookups repeated because the folder changed between two steps; a folder that keeps changing fails.
    int retries = 0;
    constexpr int kMaxRetries = 100;

    // Continues the walk where the link `text`, found in the current folder, leads. Reads may leave the image
    // through a link, writes may not: a link is followed only to a place inside it, walked from the root.
    auto follow = [&](const std::string& text) -> Status {
        if (++hops > 40) return makeError(quoted + " is a loop of symbolic links");
        const fs::path link(text);
        const fs::path target = (link.is_absolute() ? link : folderPath / link).lexically_normal();
        auto inside = [&](const fs::path& p) -> std::optional<fs::path> {
            const fs::path rel = p.lexically_relative(m_root);
            if (rel.empty() || *rel.begin() == "..") return std::nullopt;
            return rel;
        };
        auto rel = inside(target);
        if (!rel) {
            // The image may be named through another path (a link to its folder); where such a link leads is
            // looked up here only to name the components, which are then walked beneath the root as any.
            std::error_code ec;
            const fs::path canonical = fs::weakly_canonical(target, ec);
            if (!ec) rel = inside(canonical);
        }
        if (!rel)
            return makeError(quoted + " leads through a symbolic link to " +
                             std::accumulate(pending.begin(), pending.end(), target, [](fs::path p, const std::string& s) { return p / s; }).string() +
                             ", outside the system image: nothing is written there");
        folder = Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        if (folder.get() < 0) return makeError(quoted + " cannot be resolved: " + std::strerror(errno));
        folderPath = m_root;
        std::vector<std::string> next;
        for (const auto& part : *rel)
            if (part != "." && !part.empty()) next.push_back(part.string());
        pending.insert(pending.begin(), next.begin(), next.end());
        return Status::success();
    };

    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        const bool last = pending.empty() && !walk.wholePathIsFolder;
        const auto entry = findEntryAt(folder.get(), folderPath, part);

        if (last) {
            if (entry && walk.followLastLink) {
                struct stat st {};
                if (::fstatat(folder.get(), entry->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    auto text = readLink(folder.get(), entry->c_str());
                    if (!text) {
                        if (++retries > kMaxRetries) return failed(std::strerror(errno));
                        pending.push_front(part);   // no longer a link: look again
                        continue;
                    }
                    if (Status followed = follow(*text); !followed) return makeError(followed.error());
                    continue;
                }
            }
            ImageWriteTarget target;
            target.m_name = entry ? *entry : part;
            target.m_folderPath = folderPath;
            target.m_folder = folder.release();
            return target;
        }

        // A folder on the way.
        if (!entry) {
            if (!walk.createFolders) {
                ImageWriteTarget unreached;   // nothing below a folder that is not there
                unreached.m_name = part;
                unreached.m_folderPath = folderPath;
                return unreached;
            }
            if (::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return failed(std::strerror(errno));
            if (++retries > kMaxRetries) return failed("the folder keeps changing");
            pending.push_front(part);   // made (or made meanwhile): open it as any other
            continue;
        }
        Fd next(::openat(folder.get(), entry->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (next.get() < 0 || ::fstat(next.get(), &st) != 0) {
            if (errno != ENOENT) return failed(std::strerror(errno));
            if (++retries > kMaxRetries) return failed("the folder keeps changing");
            pending.push_front(part);   // gone since the lookup: look again
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            auto text = readLink(next.get(), "");
            if (!text) return failed(std::strerror(errno));
            if (Status followed = follow(*text); !followed) return makeError(followed.error());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return failed(std::strerror(ENOTDIR));
        folder = std::move(next);
        folderPath /= *entry;
    }

    // Every component was a folder on the way: the path names a folder.
    if (!walk.wholePathIsFolder) return makeError(quoted + " is the root of the system image: nothing is written there");
    ImageWriteTarget target;
    target.m_name = ".";
    target.m_folderPath = folderPath;
    target.m_folder = folder.release();
    return target;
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

void releaseFolderListings() { g_listings.release(); }

FolderListingStats folderListingStats() { return g_listings.stats(); }

FolderListingLimits setFolderListingLimitsForTests(const FolderListingLimits& limits) {
    return g_listings.setLimits(limits);
}

fs::path SystemImage::windowsFolder() const { return resolve("C:\\Windows").value(); }
fs::path SystemImage::system32Folder() const { return resolve("C:\\Windows\\System32").value(); }
fs::path SystemImage::sysWow64Folder() const { return resolve("C:\\Windows\\SysWOW64").value(); }
fs::path SystemImage::configFolder() const { return resolve("C:\\Windows\\System32\\config").value(); }

} // namespace platform
