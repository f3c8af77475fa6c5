#include "registry/Registry.h"

#include <fcntl.h>
#include <hivex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "paths/ImageFile.h"
#include "text/CodePage.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The hive files the image provides, by the name of their key under HKEY_LOCAL_MACHINE.
struct HiveMount {
    const char* keyName;
    const char* file;
};
constexpr HiveMount kHives[] = {
    {"SOFTWARE", "C:\\Windows\\System32\\config\\SOFTWARE"},
    {"SYSTEM", "C:\\Windows\\System32\\config\\SYSTEM"},
};

struct KeyPath {
    const HiveMount* hive = nullptr;
    std::vector<std::string> parts;   // below the hive's root
};

Result<KeyPath> parseKeyPath(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty() || !(sameIgnoringCase(parts[0], "HKEY_LOCAL_MACHINE") || sameIgnoringCase(parts[0], "HKLM")))
        return makeError("registry key \"" + std::string(text) + "\" is not under HKEY_LOCAL_MACHINE");
    if (parts.size() < 2) return makeError("registry key \"" + std::string(text) + "\" names no hive");
    KeyPath key;
    for (const auto& hive : kHives)
        if (sameIgnoringCase(parts[1], hive.keyName)) key.hive = &hive;
    if (!key.hive)
        return makeError("registry key \"" + std::string(text) + "\" lies in a hive the system image does not provide");
    key.parts.assign(parts.begin() + 2, parts.end());
    return key;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileIdentity identityOf(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

struct HiveCloser {
    void operator()(hive_h* h) const { hivex_close(h); }
};
using HiveHandle = std::unique_ptr<hive_h, HiveCloser>;

// No hive comes near this size (a real SOFTWARE hive is tens of megabytes); a larger file is not read.
constexpr off_t kLargestHive = off_t(1) << 30;

Error hiveError(const fs::path& file, const std::string& what) {
    return makeError("registry hive " + file.string() + " is damaged: " + what);
}

// hivex maps the file it reads, so a hive file cut short while it is read would fault the reading thread.
// It reads a copy instead: a memory file holding the hive as it was, sealed so that it can neither shrink,
// grow nor be written any more. There is one copy of each version of a hive in the process, made once and
// shared by the handles of every thread that reads it: the memory held stays about one hive's size however
// many threads read it. The newest copy of each hive file is kept between lookups, since a task's threads
// come and go and each would otherwise copy the hive anew, until a newer version of the file takes its
// place or releaseHiveCopies lets it go; an older version goes with the last handle that reads it.
struct HiveCopy {
    std::string file;        // the hive file that was copied
    FileIdentity identity;   // of that file
    Fd memory;
    size_t users = 0;        // guarded by the list's mutex; a kept copy counts as one
    bool kept = false;       // guarded by the list's mutex
    HiveCopy* next = nullptr;
};

// A version being copied, on the stack of the thread that copies it: the others that need that version
// wait for its copy instead of making their own.
struct CopyInMaking {
    FileIdentity identity;
    CopyInMaking* next = nullptr;
};

// The live copies. Never destroyed, and in static storage: a library that is unloaded once every copy
// is gone leaves nothing behind.
struct HiveCopies {
    std::mutex mutex;
    std::condition_variable settled;   // a copy in the making was made known, or failed
    HiveCopy* first = nullptr;         // guarded by mutex
    CopyInMaking* making = nullptr;    // guarded by mutex
    std::atomic<uint64_t> made{0};
    std::atomic<void (*)(const fs::path&)> copiedHook{nullptr};
};
alignas(HiveCopies) unsigned char g_copiesStorage[sizeof(HiveCopies)];
HiveCopies& g_copies = *new (g_copiesStorage) HiveCopies;

// One use of a copy.
class CopyUse {
public:
    CopyUse() = default;
    explicit CopyUse(HiveCopy* copy) : m_copy(copy) {}
    CopyUse(CopyUse&& other) noexcept : m_copy(std::exchange(other.m_copy, nullptr)) {}
    CopyUse& operator=(CopyUse&& other) noexcept {
        if (this != &other) {
            release();
            m_copy = std::exchange(other.m_copy, nullptr);
        }
        return *this;
    }
    CopyUse(const CopyUse&) = delete;
    CopyUse& operator=(const CopyUse&) = delete;
    ~CopyUse() { release(); }

    explicit operator bool() const { return m_copy != nullptr; }
    const HiveCopy& operator*() const { return *m_copy; }
    const HiveCopy* operator->() const { return m_copy; }

    // A use of the live copy of that version of a hive; an empty use when there is none.
    static CopyUse find(const FileIdentity& identity) {
        std::lock_guard lock(g_copies.mutex);
        return useLocked(identity);
    }

    // A use of the copy of that version of `file`, made by `make` when there is none. While one thread
    // makes it, the others that need the same version wait for it; when it fails, each of them tries once
    // for itself.
    template <typename Make>
    static Result<CopyUse> obtain(const std::string& file, const FileIdentity& identity, Make&& make) {
        std::unique_ptr<HiveCopy> replaced;   // freed once the list is unlocked
        std::unique_lock lock(g_copies.mutex);
        while (true) {
            if (CopyUse found = useLocked(identity)) return found;
            const CopyInMaking* other = g_copies.making;
            while (other && !(other->identity == identity)) other = other->next;
            if (!other) break;
            g_copies.settled.wait(lock);
        }
        CopyInMaking mine{identity, g_copies.making};
        g_copies.making = &mine;
        lock.unlock();
        Result<std::unique_ptr<HiveCopy>> made = makeError("no copy");
        try {
            made = make();
        } catch (...) {
            lock.lock();
            settle(&mine);
            throw;
        }
        lock.lock();
        settle(&mine);
        if (!made) return Error{made.error()};
        g_copies.made.fetch_add(1, std::memory_order_relaxed);
        // The newest version of the file is the one kept from now on.
        for (HiveCopy* c = g_copies.first; c; c = c->next)
            if (c->kept && c->file == file) {
                c->kept = false;
                if (--c->users == 0) replaced.reset(unlinkLocked(c));
                break;
            }
        HiveCopy* copy = made->release();
        copy->file = file;
        copy->users = 2;
        copy->kept = true;
        copy->next = g_copies.first;
        g_copies.first = copy;
        return CopyUse(copy);
    }

    // Lets go the kept copy of `file` unless it is of that version: a version that is about to be copied
    // replaces it, and it is freed before the new copy is made when no handle reads it any more.
    static void letGoKept(const std::string& file, const FileIdentity& identity) {
        std::unique_ptr<HiveCopy> gone;
        std::lock_guard lock(g_copies.mutex);
        for (HiveCopy* c = g_copies.first; c; c = c->next)
            if (c->kept && c->file == file) {
                if (c->identity == identity) return;
                c->kept = false;
                if (--c->users == 0) gone.reset(unlinkLocked(c));
                return;
            }
    }

    // Lets every kept copy go: each is freed with the last handle that still reads it.
    static void releaseKept() {
        HiveCopy* gone = nullptr;
        {
            std::lock_guard lock(g_copies.mutex);
            for (HiveCopy* c = g_copies.first; c;) {
                HiveCopy* next = c->next;
                if (c->kept) {
                    c->kept = false;
                    if (--c->users == 0) {
                        unlinkLocked(c);
                        c->next = gone;
                        gone = c;
                    }
                }
                c = next;
            }
        }
        while (gone) delete std::exchange(gone, gone->next);
    }

private:
    static CopyUse useLocked(const FileIdentity& identity) {
        for (HiveCopy* c = g_copies.first; c; c = c->next)
            if (c->identity == identity) {
                ++c->users;
                return CopyUse(c);
            }
        return CopyUse();
    }
    static void settle(CopyInMaking* mine) {
        for (CopyInMaking** at = &g_copies.making; *at; at = &(*at)->next)
            if (*at == mine) {
                *at = mine->next;
                break;
            }
        g_copies.settled.notify_all();
    }
    static HiveCopy* unlinkLocked(HiveCopy* copy) {
        for (HiveCopy** at = &g_copies.first; *at; at = &(*at)->next)
            if (*at == copy) {
                *at = copy->next;
                break;
            }
        return copy;
    }
    void release() {
        if (!m_copy) return;
        HiveCopy* gone = nullptr;
        {
            std::lock_guard lock(g_copies.mutex);
            if (--m_copy->users == 0) gone = unlinkLocked(m_copy);
        }
        m_copy = nullptr;
        delete gone;
    }
    HiveCopy* m_copy = nullptr;
};

// Copies the file open as `in` (a regular file of `size` bytes) into the empty file `out` in one pass, the
// kernel moving the data from the one to the other; holes stay holes. A file that becomes shorter meanwhile
// fails the copy with EIO. A file system that cannot send its files is copied through a buffer instead.
Status copyInOnePass(int in, int out, off_t size) {
    bool sent = false, refused = false;
    const int err = forEachDataPart(in, size, [&](off_t data, off_t hole) {
        if (::lseek(out, data, SEEK_SET) != data) return errno;
        for (off_t from = data; from < hole;) {
            const ssize_t n = ::sendfile(out, in, &from, static_cast<size_t>(hole - from));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                refused = !sent && (errno == EINVAL || errno == ENOSYS);
                return errno;
            }
            if (n == 0) return EIO;   // the file became shorter while it was copied
            sent = true;
        }
        return 0;
    });
    if (refused) return copyFileKeepingHoles(in, out);
    if (err == 0 && ::ftruncate(out, size) == 0) return Status::success();
    const int failure = err != 0 ? err : errno;
    Status status(makeError(std::strerror(failure)));
    errno = failure;
    return status;
}

// Copies the hive file open as `source` (checked as a regular file, its state `identity`) into a new
// sealed memory file. A file that changes while it is copied is an error, never a copy of half of it.
Result<std::unique_ptr<HiveCopy>> copyHive(const fs::path& file, int source, const FileIdentity& identity) {
    auto failed = [&](const std::string& why) { return makeError("registry hive " + file.string() + " cannot be read: " + why); };
    auto copy = std::make_unique<HiveCopy>();
    copy->identity = identity;
    copy->memory = Fd(::memfd_create("registry hive", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy->memory.get() < 0) return failed(std::string("no memory file: ") + std::strerror(errno));
    if (auto copied = copyInOnePass(source, copy->memory.get(), identity.size); !copied) {
        if (errno == EIO) return failed("the file changed while it was read");
        return failed(copied.error());
    }
    if (auto hook = g_copies.copiedHook.load()) hook(file);
    struct stat after {};
    if (::fstat(source, &after) != 0) return failed(std::strerror(errno));
    if (!(identityOf(after) == identity)) return failed("the file changed while it was read");
    // Not F_SEAL_WRITE: before Linux 6.7 it refuses the shared read-only mapping hivex makes.
    if (::fcntl(copy->memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0)
        return failed(std::string("the copy cannot be sealed: ") + std::strerror(errno));
    return copy;
}

// Opening a hive reads and checks the whole file, which for a real SOFTWARE hive is tens of megabytes, so
// each thread keeps its own recently used handles (hivex handles must not be shared between threads) and
// opens the hive afresh as soon as it has changed on disk. The cache's mutex is held by its thread for the
// whole of a lookup, and by releaseHiveCopies or another thread's lookup while they close its handles.
class ThreadHiveCache {
public:
    std::mutex mutex;

    // The handle of `file` as it is now. `opened` is set when it is a new one.
    Result<hive_h*> open(const fs::path& file, bool& opened) {
        // A FIFO or device under a hive's name would block or never end, and opening a device may do
        // something of its own: only plain files are hives. What is there is first only looked at, which
        // opens nothing (and costs less than even an O_PATH open): all that a hive that has not changed costs.
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            return makeError("registry hive " + file.string() + " cannot be read: " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return makeError("registry hive " + file.string() + " is not a regular file");
        const FileIdentity seen = identityOf(st);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if ((*it)->path != file) continue;
            if ((*it)->identity == seen) return (*it)->handle.get();
            m_entries.erase(it);
            break;
        }
        if (st.st_size > kLargestHive) return tooLarge(file, st.st_size);

        CopyUse copy = CopyUse::find(seen);
        if (!copy) {
            // The file is opened so that no entry can block the open and checked on its descriptor; the
            // copy is of that very file, whatever the path leads to by then.
            int err = 0;
            auto opened = ImageFile::open(file, &err);
            if (!opened && err == 0) return makeError("registry hive " + opened.error());
            if (!opened) return makeError("registry hive " + file.string() + " cannot be read: " + std::strerror(err));
            const FileIdentity identity = identityOf(opened->status());
            if (opened->status().st_size > kLargestHive) return tooLarge(file, opened->status().st_size);
            CopyUse::letGoKept(file.string(), identity);
            auto obtained = CopyUse::obtain(file.string(), identity, [&] { return copyHive(file, opened->fd(), identity); });
            if (!obtained) return Error{obtained.error()};
            copy = std::move(*obtained);
        }
        errno = 0;
        const std::string name = "/proc/self/fd/" + std::to_string(copy->memory.get());
        HiveHandle handle(hivex_open(name.c_str(), 0));
        if (!handle) {
            const int err = errno;
            return makeError("registry hive " + file.string() + " cannot be opened" +
                             (err == ENOTSUP || err == EINVAL || err == 0 ? std::string(": the file is not a valid hive")
                                                                          : std::string(": ") + std::strerror(err)));
        }
        if (m_entries.size() >= kCapacity) m_entries.erase(m_entries.begin());
        const FileIdentity identity = copy->identity;
        m_entries.push_back(std::make_unique<Entry>(Entry{file, identity, std::move(copy), std::move(handle)}));
        opened = true;
        return m_entries.back()->handle.get();
    }

    // Closes every handle (with the mutex held).
    void clear() { m_entries.clear(); }

    // Closes the handles of `file` that read a version other than `current` (with the mutex held).
    void dropOtherVersions(const fs::path& file, const FileIdentity& current) {
        std::erase_if(m_entries, [&](const auto& e) { return e->path == file && !(e->identity == current); });
    }

    // The version of `file` this cache reads, if any (with the mutex held).
    std::optional<FileIdentity> versionOf(const fs::path& file) const {
        for (const auto& e : m_entries)
            if (e->path == file) return e->identity;
        return std::nullopt;
    }

private:
    static Error tooLarge(const fs::path& file, off_t size) {
        return hiveError(file, "it holds " + std::to_string(size) + " bytes, more than the " +
                                   std::to_string(kLargestHive) + " a hive can");
    }

    static constexpr size_t kCapacity = 4;
    struct Entry {
        fs::path path;
        FileIdentity identity;
        CopyUse copy;        // outlives the handle that reads it
        HiveHandle handle;
    };
    std::vector<std::unique_ptr<Entry>> m_entries;
};

// Each thread reaches its cache through a plain pointer, not a thread_local object: a thread_local object
// with a destructor keeps the library that holds it loaded until that thread ends, so a host that unloads
// the engine from a thread that once read the registry would keep it (and its running scans) alive. The
// caches are listed here instead, freed as their thread ends or all at once by releaseHiveCaches.
// Lock order: the list's mutex, then a cache's, then the copies'.
struct HiveCaches {
    std::mutex mutex;
    std::vector<ThreadHiveCache*> all;   // guarded by mutex
    pthread_key_t key{};
    bool keyMade = false;                // guarded by mutex
    uint64_t generation = 0;             // guarded by mutex; advances with every release of all caches
};
// Never destroyed: a release at the very end of an exit may still come after static objects are gone. It
// lives in static storage rather than on the heap, so a library that holds it leaves nothing behind when
// it is unloaded (its caches and their list are freed by releaseHiveCaches).
alignas(HiveCaches) unsigned char g_cachesStorage[sizeof(HiveCaches)];
HiveCaches& g_caches = *new (g_cachesStorage) HiveCaches;
thread_local ThreadHiveCache* t_cache = nullptr;
thread_local uint64_t t_cacheGeneration = 0;

void dropCache(ThreadHiveCache* cache) {
    {
        std::lock_guard lock(g_caches.mutex);
        auto it = std::find(g_caches.all.begin(), g_caches.all.end(), cache);
        if (it == g_caches.all.end()) return;   // already freed by releaseHiveCaches
        g_caches.all.erase(it);
    }
    delete cache;
}

void threadEnded(void* cache) { dropCache(static_cast<ThreadHiveCache*>(cache)); }

ThreadHiveCache& hiveCache() {
    std::lock_guard lock(g_caches.mutex);
    if (t_cache && t_cacheGeneration == g_caches.generation) return *t_cache;
    if (!g_caches.keyMade) {
        if (pthread_key_create(&g_caches.key, &threadEnded) != 0) throw std::runtime_error("no thread key");
        g_caches.keyMade = true;
    }
    auto cache = std::make_unique<ThreadHiveCache>();
    pthread_setspecific(g_caches.key, cache.get());
    g_caches.all.push_back(cache.get());
    t_cache = cache.release();
    t_cacheGeneration = g_caches.generation;
    return *t_cache;
}

// One lookup of this thread: its cache, locked until the lookup is over. A lookup that opened a hive afresh
// then closes what the other threads' caches still hold of other versions of it, unless a cache is in use
// right then (its thread drops them at its own next lookup of that hive, or releaseHiveCopies does).
class Lookup {
public:
    Lookup() : m_cache(hiveCache()), m_lock(m_cache.mutex) {}
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    ~Lookup() {
        if (!m_opened) return;
        const std::optional<FileIdentity> current = m_cache.versionOf(*m_opened);
        m_lock.unlock();
        if (!current) return;
        std::lock_guard list(g_caches.mutex);
        for (ThreadHiveCache* other : g_caches.all) {
            if (other == &m_cache) continue;
            std::unique_lock busy(other->mutex, std::try_to_lock);
            if (busy.owns_lock()) other->dropOtherVersions(*m_opened, *current);
        }
    }

    Result<hive_h*> open(const fs::path& file) {
        bool opened = false;
        auto hive = m_cache.open(file, opened);
        if (opened) m_opened = file;
        return hive;
    }

private:
    ThreadHiveCache& m_cache;
    std::unique_lock<std::mutex> m_lock;
    std::optional<fs::path> m_opened;
};

// One open key: the hive handle of this thread and the node.
struct OpenKey {
    hive_h* hive = nullptr;
    hive_node_h node = 0;
};

// Finds the key; an empty optional when it does not exist. The handle serves while `lookup` lasts.
Result<std::optional<OpenKey>> openKey(Lookup& lookup, const SystemImage& image, std::string_view keyPath,
                                       RegistryView view) {
    auto key = parseKeyPath(keyPath);
    if (!key) return Error{key.error()};
    auto file = image.resolve(key->hive->file);
    if (!file) return Error{file.error()};
    auto hive = lookup.open(*file);
    if (!hive) return Error{hive.error()};

    errno = 0;
    hive_node_h node = hivex_root(*hive);
    if (node == 0) return hiveError(*file, "it has no root key");

    auto child = [&](hive_node_h parent, const std::string& name) -> Result<hive_node_h> {
        errno = 0;
        hive_node_h c = hivex_node_get_child(*hive, parent, name.c_str());
        if (c == 0 && errno != 0) return hiveError(*file, std::strerror(errno));
        return c;
    };

    std::vector<std::string> parts = key->parts;
    if (view == RegistryView::Bits32 && std::strcmp(key->hive->keyName, "SOFTWARE") == 0 &&
        !(parts.size() > 0 && sameIgnoringCase(parts[0], "WOW6432Node"))) {
        auto wow = child(node, "WOW6432Node");
        if (!wow) return Error{wow.error()};
        if (*wow != 0) parts.insert(parts.begin(), "WOW6432Node");
    }
    for (const auto& part : parts) {
        auto c = child(node, part);
        if (!c) return Error{c.error()};
        if (*c == 0) return std::optional<OpenKey>();
        node = *c;
    }
    return std::optional<OpenKey>(OpenKey{*hive, node});
}

Result<OpenKey> openExistingKey(Lookup& lookup, const SystemImage& image, std::string_view keyPath, RegistryView view) {
    auto key = openKey(lookup, image, keyPath, view);
    if (!key) return Error{key.error()};
    if (!*key) return makeError("registry key \"" + std::string(keyPath) + "\" does not exist");
    return **key;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

std::string missingValue(std::string_view keyPath, std::string_view valueName) {
    return "registry value \"" + std::string(valueName) + "\" of \"" + std::string(keyPath) + "\" does not exist";
}

std::u16string utf16FromBytes(const std::vector<uint8_t>& data) {
    std::u16string s(data.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return s;
}

} // namespace

void releaseHiveCaches() {
    std::vector<ThreadHiveCache*> all;
    {
        std::lock_guard lock(g_caches.mutex);
        all.swap(g_caches.all);
        if (g_caches.keyMade) pthread_key_delete(g_caches.key);
        g_caches.keyMade = false;
        ++g_caches.generation;
    }
    for (auto* cache : all) delete cache;
    CopyUse::releaseKept();
}

void releaseHiveCopies() {
    {
        std::lock_guard lock(g_caches.mutex);
        for (ThreadHiveCache* cache : g_caches.all) {
            std::lock_guard own(cache->mutex);
            cache->clear();
        }
    }
    CopyUse::releaseKept();
}

uint64_t hiveCopiesMade() { return g_copies.made.load(std::memory_order_relaxed); }

void setHiveCopiedHook(void (*hook)(const std::filesystem::path& file)) { g_copies.copiedHook.store(hook); }

Result<Registry> Registry::fromEnvironment() {
    auto image = SystemImage::fromEnvironment();
    if (!image) return Error{image.error()};
    return Registry(std::move(*image));
}

Result<bool> Registry::keyExists(std::string_view keyPath, RegistryView view) const {
    Lookup lookup;
    auto key = openKey(lookup, m_image, keyPath, view);
    if (!key) return Error{key.error()};
    return key->has_value();
}

Result<std::vector<std::string>> Registry::subkeyNames(std::string_view keyPath, RegistryView view) const {
    Lookup lookup;
    auto key = openExistingKey(lookup, m_image, keyPath, view);
    if (!key) return Error{key.error()};
    errno = 0;
    std::unique_ptr<hive_node_h, FreeDeleter> children(hivex_node_children(key->hive, key->node));
    if (!children) return makeError("subkeys of \"" + std::string(keyPath) + "\" cannot be read: the hive is damaged");
    std::vector<std::string> names;
    for (hive_node_h* c = children.get(); *c != 0; ++c) {
        std::unique_ptr<char, FreeDeleter> name(hivex_node_name(key->hive, *c));
        if (!name) return makeError("a subkey name of \"" + std::string(keyPath) + "\" cannot be read: the hive is damaged");
        names.emplace_back(name.get());
    }
    return names;
}

Result<std::vector<std::string>> Registry::valueNames(std::string_view keyPath, RegistryView view) const {
    Lookup lookup;
    auto key = openExistingKey(lookup, m_image, keyPath, view);
    if (!key) return Error{key.error()};
    std::unique_ptr<hive_value_h, FreeDeleter> values(hivex_node_values(key->hive, key->node));
    if (!values) return makeError("values of \"" + std::string(keyPath) + "\" cannot be read: the hive is damaged");
    std::vector<std::string> names;
    for (hive_value_h* v = values.get(); *v != 0; ++v) {
        std::unique_ptr<char, FreeDeleter> name(hivex_value_key(key->hive, *v));
        if (!name) return makeError("a value name of \"" + std::string(keyPath) + "\" cannot be read: the hive is damaged");
        names.emplace_back(name.get());
    }
    return names;
}

Result<RegistryValue> Registry::readValue(std::string_view keyPath, std::string_view valueName, RegistryView view,
                                          size_t maxBytes) const {
    Lookup lookup;
    auto key = openExistingKey(lookup, m_image, keyPath, view);
    if (!key) return Error{key.error()};
    if (valueName.find('\0') != std::string_view::npos) return makeError(missingValue(keyPath, valueName));
    const std::string name(valueName);
    errno = 0;
    const hive_value_h value = hivex_node_get_value(key->hive, key->node, name.c_str());
    if (value == 0) {
        if (errno != 0 && errno != ENOENT)
            return makeError("registry value \"" + name + "\" of \"" + std::string(keyPath) +
                             "\" cannot be read: the hive is damaged");
        return makeError(missingValue(keyPath, valueName));
    }
    hive_type type{};
    size_t length = 0;
    if (hivex_value_type(key->hive, value, &type, &length) != 0)
        return makeError("registry value \"" + name + "\" of \"" + std::string(keyPath) + "\" cannot be read: the hive is damaged");
    if (length > maxBytes)
        return makeError("registry value \"" + name + "\" of \"" + std::string(keyPath) + "\" holds " +
                         std::to_string(length) + " bytes, more than the " + std::to_string(maxBytes) + " allowed");
    std::unique_ptr<char, FreeDeleter> data(hivex_value_value(key->hive, value, &type, &length));
    if (!data)
        return makeError("registry value \"" + name + "\" of \"" + std::string(keyPath) + "\" cannot be read: the hive is damaged");
    RegistryValue out;
    out.type = static_cast<RegistryValueType>(type);
    out.data.assign(data.get(), data.get() + length);
    return out;
}

Result<std::string> registryString(const RegistryValue& value) {
    if (value.type != RegistryValueType::String && value.type != RegistryValueType::ExpandString &&
        value.type != RegistryValueType::Link)
        return makeError("the registry value is not a string (type " + std::to_string(static_cast<uint32_t>(value.type)) + ")");
    std::u16string text = utf16FromBytes(value.data);
    // A program reading the value sees the text up to its first NUL.
    if (auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    return utf16ToUtf8(text);
}

Result<std::string> Registry::readString(std::string_view keyPath, std::string_view valueName, RegistryView view,
                                         size_t maxBytes) const {
    auto value = readValue(keyPath, valueName, view, maxBytes);
    if (!value) return Error{value.error()};
    if (value->type != RegistryValueType::String && value->type != RegistryValueType::ExpandString)
        return makeError("registry value \"" + std::string(valueName) + "\" of \"" + std::string(keyPath) + "\" is not a string");
    return registryString(*value);
}

Result<uint32_t> Registry::readDword(std::string_view keyPath, std::string_view valueName, RegistryView view) const {
    auto value = readValue(keyPath, valueName, view);
    if (!value) return Error{value.error()};
    const auto& d = value->data;
    if (d.size() == 4 && value->type == RegistryValueType::Dword)
        return static_cast<uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24));
    if (d.size() == 4 && value->type == RegistryValueType::DwordBigEndian)
        return static_cast<uint32_t>(d[3] | (d[2] << 8) | (d[1] << 16) | (static_cast<uint32_t>(d[0]) << 24));
    return makeError("registry value \"" + std::string(valueName) + "\" of \"" + std::string(keyPath) + "\" is not a DWORD");
}

Result<uint64_t> Registry::readQword(std::string_view keyPath, std::string_view valueName, RegistryView view) const {
    auto value = readValue(keyPath, valueName, view);
    if (!value) return Error{value.error()};
    const auto& d = value->data;
    const bool qword = value->type == RegistryValueType::Qword && d.size() == 8;
    const bool dword = value->type == RegistryValueType::Dword && d.size() == 4;
    if (!qword && !dword)
        return makeError("registry value \"" + std::string(valueName) + "\" of \"" + std::string(keyPath) + "\" is not a QWORD");
    uint64_t v = 0;
    for (size_t i = d.size(); i-- > 0;) v = (v << 8) | d[i];
    return v;
}

Result<std::vector<std::string>> Registry::readMultiString(std::string_view keyPath, std::string_view valueName,
                                                           RegistryView view) const {
    auto value = readValue(keyPath, valueName, view);
    if (!value) return Error{value.error()};
    if (value->type != RegistryValueType::MultiString)
        return makeError("registry value \"" + std::string(valueName) + "\" of \"" + std::string(keyPath) + "\" is not a multi-string");
    std::u16string text = utf16FromBytes(value->data);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t start = 0;
    while (true) {
        const size_t nul = text.find(u'\0', start);
        out.push_back(utf16ToUtf8(std::u16string_view(text).substr(start, nul == std::u16string::npos ? nul : nul - start)));
        if (nul == std::u16string::npos) break;
        start = nul + 1;
    }
    return out;
}

} // namespace platform
