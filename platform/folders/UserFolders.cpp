#include "folders/UserFolders.h"

#include <system_error>

#include "core/Settings.h"

namespace platform {

namespace fs = std::filesystem;

Result<fs::path> roamingAppDataFolder() {
    // A relative XDG_DATA_HOME is invalid and must be ignored; it would otherwise resolve against
    // whatever folder the program happened to start in.
    const fs::path xdg = settings::get("XDG_DATA_HOME");
    if (xdg.is_absolute()) return xdg;
    const fs::path home = settings::get("HOME");
    if (home.is_absolute()) return home / ".local" / "share";
    return makeError("no folder for application data: neither XDG_DATA_HOME nor HOME is set to an absolute path");
}

fs::path tempFolder() {
    const fs::path tmp = settings::get("TMPDIR");
    return tmp.is_absolute() ? tmp : fs::path("/tmp");
}

fs::path programFile() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path programFolder() { return programFile().parent_path(); }

} // namespace platform
