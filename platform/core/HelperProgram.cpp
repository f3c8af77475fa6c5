/*
 * Finds a helper program beside the shared object that contains helperProgram. It asks the dynamic
 * linker for that object's path and falls back to the running executable's path.
 */
#include "core/HelperProgram.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>

namespace platform {

Result<std::string> helperProgram(const char* name, const std::string& what) {
    Dl_info info{};
    link_map* map = nullptr;
    std::filesystem::path module;
    // An empty l_name, which the main program's own entry has, also takes the fallback.
    if (::dladdr1(reinterpret_cast<void*>(&helperProgram), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
        map && map->l_name && *map->l_name)
        module = map->l_name;
    else {
        std::error_code ec;
        module = std::filesystem::read_symlink("/proc/self/exe", ec);   // the main program itself
        if (ec) return makeError("the " + what + " cannot be found: " + ec.message());
    }
    const auto program = std::filesystem::absolute(module).parent_path() / name;
    // X_OK asks whether the file may be executed, so a file present without execute permission
    // counts as missing too.
    if (::access(program.c_str(), X_OK) != 0) return makeError("the " + what + " " + program.string() + " is missing");
    return program.string();
}

} // namespace platform
