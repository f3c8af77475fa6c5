/*
 * Makes sure the engine has a known-files database where the engine reads one. For the current
 * build, InstallKnownFilesDatabase copies the shipped file into the engine's per-user folder, but
 * only when no non-empty file is there yet. For the legacy build, EngineHasKnownFilesDatabase only
 * checks beside the program. The two builds are told apart by the exports of the loaded engine
 * library.
 */
#include "KnownFilesSetup.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "EngineFolders.h"
#include "folders/PrivateFolder.h"
#include "folders/UserFolders.h"
#include "modules/LoadedModule.h"

namespace kestrum {

namespace fs = std::filesystem;

namespace {

bool isDatabaseFile(const fs::path& file) {
    std::error_code ec;
    // A file counts only when it is a regular file of nonzero size and neither check failed, so an
    // empty file is treated as missing.
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

} // namespace

fs::path EngineDatabaseFile() {
    auto roaming = platform::roamingAppDataFolder();
    if (!roaming) return {};
    return *roaming / kEngineDataFolderName / "fileinfo.db";
}

bool InstallKnownFilesDatabase(const fs::path& shipped) {
    const fs::path target = EngineDatabaseFile();
    if (target.empty()) return false;
    if (isDatabaseFile(target)) return true;
    if (!isDatabaseFile(shipped)) return false;
    if (!platform::openPrivateFolder(target.parent_path())) return false;
    std::error_code ec;
    fs::path temp = target;
    // The temporary name carries the process id, for example "fileinfo.db.part1234", so two
    // instances starting together write different files.
    temp += ".part" + std::to_string(::getpid());
    if (!fs::copy_file(shipped, temp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

EngineBuild LoadedEngineBuild() {
    const auto engine = platform::loadedModuleOf("StartTask", "RepairFileToPath");
    // An engine that cannot be found counts as the current build, as does one that has the wanted
    // export.
    return engine && !engine->exportsWanted ? EngineBuild::Legacy : EngineBuild::Current;
}

bool EngineHasKnownFilesDatabase(const fs::path& shipped) {
    // The legacy build opens "fileinfo.db" in the folder of the program that loaded it, whatever the
    // per-user folder holds.
    if (LoadedEngineBuild() == EngineBuild::Legacy) return isDatabaseFile(platform::programFolder() / "fileinfo.db");
    return InstallKnownFilesDatabase(shipped);
}

} // namespace kestrum
