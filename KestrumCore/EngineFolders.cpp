#include "EngineFolders.h"

#include <cstdio>
#include <mutex>

#include "folders/UserFolders.h"

namespace kestrum {

std::filesystem::path engineDataFolder() {
    auto roaming = platform::roamingAppDataFolder();
    if (!roaming) return {};
    return *roaming / kEngineDataFolderName;
}

std::filesystem::path netDownloadFolder() {
    auto roaming = platform::roamingAppDataFolder();
    if (!roaming) {
        std::fprintf(stderr, "Failed to get AppData Roaming folder path\n");
        return {};
    }
    std::printf("AppData Roaming folder path: %s\n", roaming->string().c_str());
    return *roaming / kEngineDataFolderName / "download" / "";
}

namespace {
// Namespace-scope, so it outlives the task service (see CoreLog.cpp).
std::once_flag g_hostFolderOnce;
std::filesystem::path g_hostFolder;
} // namespace

std::filesystem::path hostProgramFolder() {
    std::call_once(g_hostFolderOnce, [] { g_hostFolder = platform::programFolder() / ""; });
    return g_hostFolder;
}

} // namespace kestrum
