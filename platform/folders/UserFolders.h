#pragma once
// Per-user and per-process folders: where Windows would answer with a known folder, Linux answers with
// the XDG equivalent.
#include <filesystem>

#include "core/Result.h"

namespace platform {

// Roaming application data: $XDG_DATA_HOME, else $HOME/.local/share. An error when neither is usable.
Result<std::filesystem::path> roamingAppDataFolder();
// $TMPDIR, else /tmp.
std::filesystem::path tempFolder();
// The running program's file and folder (/proc/self/exe), as a host that loaded a library sees them.
std::filesystem::path programFile();
std::filesystem::path programFolder();

} // namespace platform
