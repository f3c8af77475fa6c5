#include "LoadedModule.h"

#include <dlfcn.h>

namespace platform {

std::optional<LoadedModule> loadedModuleOf(const std::string& knownExport, const std::string& wanted) {
    void* address = ::dlsym(RTLD_DEFAULT, knownExport.c_str());
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname) return std::nullopt;
    LoadedModule module{info.dli_fname, false};
    // The library's own symbols only: a name found through the global scope could come from another library.
    void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return std::nullopt;
    void* own = ::dlsym(handle, knownExport.c_str());
    void* other = ::dlsym(handle, wanted.c_str());
    Dl_info otherInfo{};
    // dlsym on a handle also searches the library's dependencies; only a symbol inside this library counts.
    module.exportsWanted = own == address && other && ::dladdr(other, &otherInfo) != 0 && otherInfo.dli_fbase == info.dli_fbase;
    ::dlclose(handle);
    return module;
}

} // namespace platform
