#include "EngineFolders.h"

#include <cstdio>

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

std::filesystem::path hostProgramFolder() {
    static const auto* folder = new std::filesystem::path(platform::programFolder() / "");
    return *folder;
}

} // namespace kestrum
