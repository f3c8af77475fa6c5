/*
 * Makes scratch folders with mkdir under random hexadecimal names and records each one, resolved,
 * in a process-wide list guarded by a mutex. isOwnFolder() resolves the asked path and checks it
 * against that list; removeOwnFolderTree() removes recursively only paths that pass, deleting
 * links as entries instead of descending into them.
 */
#include "ui/WorkFolder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "core/PathNames.h"

namespace platform::ui {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::vector<fs::path>& ownFolders() {
    static std::vector<fs::path> folders;
    return folders;
}

// Gives an empty path on failure, which isOwnFolder treats as not own; a trailing separator is
// dropped so "a/b/" compares as "a/b".
fs::path normalised(const fs::path& p) {
    // Links are resolved, so a link inside an own folder can never lead the removal out of it.
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return {};
    if (!abs.has_filename()) abs = abs.parent_path();
    return abs;
}

void removeTree(const fs::path& folder) {
    std::error_code ec;
    // An unreadable folder ends the loop early; its own removal below then fails and it stays.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path child = it->path();
        std::error_code sec;
        // A link to a directory is removed as a link; only real directories are descended.
        if (it->is_directory(sec) && !it->is_symlink(sec))
            removeTree(child);
        else
            fs::remove(child, sec);
    }
    fs::remove(folder, ec);
}

} // namespace

Result<fs::path> createUniqueFolder(const fs::path& parent, const std::string& prefix, const std::string& suffix) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::random_device rd;
    std::mt19937 gen(rd());
    // Four hexadecimal digits first, as the system's temporary names have; longer ones once those run out.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Attempts 0 to 99 draw 4 digits (0 to 0xFFFF), attempts 100 to 199 draw 8.
        const unsigned digits = attempt < 100 ? 4 : 8;
        std::uniform_int_distribution<unsigned long long> dist(0, (1ull << (4 * digits)) - 1);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%0*llX", int(digits), dist(gen));
        const fs::path candidate = parent / (prefix + hex + suffix);
        // mkdir fails with EEXIST on a taken name, so claiming the name and creating the folder
        // are one step.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            std::lock_guard lock(g_mutex);
            ownFolders().push_back(normalised(candidate));
            return candidate;
        }
        // Any failure other than a taken name ends at once with the system's message.
        if (errno != EEXIST) return makeError("cannot create folder " + candidate.string() + ": " + std::strerror(errno));
    }
    return makeError("no free folder name under " + parent.string());
}

bool isOwnFolder(const fs::path& path) {
    if (path.empty()) return false;
    const fs::path p = normalised(path);
    if (p.empty()) return false;
    std::lock_guard lock(g_mutex);
    for (const fs::path& own : ownFolders())
        if (liesWithin(p, own)) return true;
    return false;
}

bool removeOwnFolderTree(const fs::path& path) {
    if (!isOwnFolder(path)) return false;
    std::error_code ec;
    const fs::path p = normalised(path);
    if (!fs::is_directory(p, ec)) return false;
    removeTree(p);
    return true;
}

} // namespace platform::ui
