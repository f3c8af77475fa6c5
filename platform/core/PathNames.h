#pragma once
// Questions about paths answered by their names alone, without a look at the file system.
#include <filesystem>

namespace platform {

// Whether `path` is `folder` or lies below it, compared part by part as they are written (normalise both
// first where "." or ".." may stand in them); a trailing separator of `folder` ("/mnt/") counts for nothing.
inline bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        if (f->empty()) continue;   // the trailing "" of "/mnt/"
        if (p == path.end() || *p != *f) return false;
        ++p;
    }
    return true;
}

} // namespace platform
