#pragma once
// Scratch folders a program makes for one run. A folder is made atomically under a name nobody held, and
// only folders made so by this process (or folders inside them) can be removed through here, so a bad
// path can never wipe anything else.
#include <filesystem>
#include <string>

#include "core/Result.h"

namespace platform::ui {

// A new, empty folder `parent`/`prefix`XXXX`suffix` (X hexadecimal); other names are tried while one is
// taken. Remembered as this process's own.
Result<std::filesystem::path> createUniqueFolder(const std::filesystem::path& parent, const std::string& prefix,
                                                 const std::string& suffix);

// Whether `path` is a folder made by createUniqueFolder in this process, or lies inside one.
bool isOwnFolder(const std::filesystem::path& path);

// Removes `path` with everything in it, without following symbolic links. Files that cannot be deleted
// stay, and so do their folders. Refuses (false, nothing touched) a path that is not an own folder.
bool removeOwnFolderTree(const std::filesystem::path& path);

} // namespace platform::ui
