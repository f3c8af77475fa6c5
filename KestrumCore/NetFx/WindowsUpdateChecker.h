#pragma once
// The two Windows updates the .NET repair needs: the hotfixes installed on the image, and the installation
// of what is missing (the update package through the image's wusa.exe, the .NET 4.8 installer directly), as
// commands of the repair step that owns the checker.
#include <string>
#include <vector>

#include "RepairTaskBase.h"

namespace kestrum {

class WindowsUpdateChecker {
public:
    explicit WindowsUpdateChecker(RepairTaskBase& step) : m_step(step) {}

    // 0 when the list was read, 1 on a failure (then every update counts as missing).
    int queryInstalledHotfixes();
    bool installUpdates(float* progress);
    // Installs the package of that name from the download folder; false when it is missing, untrusted or
    // did not run to its end.
    bool installMsu(const std::string& packageName);
    bool installViaCommand(const std::string& file, const std::string& arguments);
    // "-x64.msu" or "-x86.msu" by the image's native architecture.
    static std::string packageSuffix();

    std::vector<std::u16string> hotfixes;
    std::u16string primaryUpdate = u"KB2813430";
    std::u16string frameworkUpdate = u"KB4019990";

private:
    bool has(const std::u16string& id) const;
    RepairTaskBase& m_step;
};

} // namespace kestrum
