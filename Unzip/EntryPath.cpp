/*
 * Splits an archive entry's path into checked components, joins them under a root folder, and
 * creates the folders leading to an entry without passing through links. SafeEntryComponents comes
 * first, and its parts feed the other calls. PathNamesSomething uses lstat, so a dangling link
 * still counts as taken.
 */
#include "EntryPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace unzip {

platform::Result<std::vector<std::string>> SafeEntryComponents(std::string_view entryPath) {
    auto refuse = [&](const char* why) {
        return platform::makeError("the archive entry \"" + std::string(entryPath) + "\" " + why);
    };
    if (entryPath.empty()) return refuse("has no name");
    if (entryPath.front() == '/' || entryPath.front() == '\\') return refuse("has an absolute path");
    // A drive letter is refused even without a separator after the colon, so "C:x" fails too.
    if (entryPath.size() >= 2 && entryPath[1] == ':' &&
        ((entryPath[0] >= 'A' && entryPath[0] <= 'Z') || (entryPath[0] >= 'a' && entryPath[0] <= 'z')))
        return refuse("names a drive");
    if (entryPath.find('\0') != std::string_view::npos) return refuse("has a NUL character in its name");
    std::vector<std::string> parts;
    size_t start = 0;
    // The `<=` lets the last component, after the final separator, be read. For "a/b", "a" ends at
    // 1, then "b" runs to 3, and start becomes 4, which ends the loop.
    while (start <= entryPath.size()) {
        size_t end = entryPath.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = entryPath.size();
        std::string_view part = entryPath.substr(start, end - start);
        if (part == "..") return refuse("would leave the target folder");
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    // Paths such as "./." or "a/.." end here or above, since only "." and empty parts remain.
    if (parts.empty()) return refuse("has no name");
    return parts;
}

fs::path JoinComponents(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

platform::Result<fs::path> EnsureFolders(const fs::path& root, const std::vector<std::string>& parts, size_t count) {
    fs::path p = root;
    // `count` is capped at the number of parts, so a count that is too large cannot index past
    // them.
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        p /= parts[i];
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return platform::makeError("will not write through the link " + p.string());
            if (!S_ISDIR(st.st_mode)) return platform::makeError("cannot create folder " + p.string() + ": a file has that name");
            continue;
        }
        // EEXIST is tolerated because something may appear between the lstat and the mkdir. The
        // lstat below then refuses it unless it is a real folder.
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            return platform::makeError("cannot create folder " + p.string() + ": " + std::strerror(errno));
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return platform::makeError("cannot create folder " + p.string());
    }
    return p;
}

bool PathNamesSomething(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace unzip
