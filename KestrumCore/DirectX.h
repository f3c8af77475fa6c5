#pragma once
// The scan of task type 4: the DirectX files of the system folders, from the DirectX table of the
// installation's architecture, each name settled through the version table.
#include "SystemDllReader.h"

namespace kestrum {

class DirectXDetector : public WinDllReader {
public:
    using WinDllReader::WinDllReader;
    ~DirectXDetector() override;

    // "DirectX_x86" on 32-bit Windows, else "DirectX_x64" (the bits of the installation, not of the engine).
    std::vector<std::string> tableNames() override;
    // The name of the first row of the version table whose name contains `fileName`, else `fileName`.
    std::string resolveName(const std::string& fileName) override;
};

} // namespace kestrum
