#pragma once
// Libraries the running program has loaded, as Windows' GetModuleHandle and GetProcAddress see them: a
// program bound to a library at load time can learn which build of it it got from what that build exports.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct LoadedModule {
    std::filesystem::path file;   // the library's file, as the loader found it
    bool exportsWanted = false;   // whether that library exports the symbol asked about
};

// The loaded library that provides the exported function `knownExport`, and whether that same library also
// exports `wanted`; none when no loaded library exports `knownExport`.
std::optional<LoadedModule> loadedModuleOf(const std::string& knownExport, const std::string& wanted);

} // namespace platform
