/*
 * Chooses the DirectX table by installation bits and settles file names through the version table.
 */
#include "DirectX.h"

namespace kestrum {

DirectXDetector::~DirectXDetector() = default;

std::vector<std::string> DirectXDetector::tableNames() {
    return {config->bits == 32 ? "DirectX_x86" : "DirectX_x64"};
}

std::string DirectXDetector::resolveName(const std::string& fileName) {
    // The empty third argument leaves that search term unused.
    auto rows = database->search(configPlatformName(*config), fileName, "");
    return rows.empty() ? fileName : rows.front()->fileName;
}

} // namespace kestrum
