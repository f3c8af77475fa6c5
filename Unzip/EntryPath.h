#pragma once
// Archive entry paths made safe to write: an entry may only name a place inside the folder it is
// extracted to. Absolute paths, drive letters, ".." and paths through existing links are refused.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"

namespace unzip {

// The entry path's components ('/' and '\' both separate; "." and empty ones dropped). An error for an
// empty path, an absolute or drive-qualified path, or a ".." component.
platform::Result<std::vector<std::string>> SafeEntryComponents(std::string_view entryPath);

std::filesystem::path JoinComponents(const std::filesystem::path& root, const std::vector<std::string>& parts);

// Creates root/parts[0]/.../parts[count-1] as real folders and returns it. An error when one of them
// exists as a link or as something other than a folder, so nothing is ever written through a link.
platform::Result<std::filesystem::path> EnsureFolders(const std::filesystem::path& root,
                                                      const std::vector<std::string>& parts, size_t count);

// Whether anything (a file, a folder, a link, even a dangling one) has this name.
bool PathNamesSomething(const std::filesystem::path& path);

} // namespace unzip
