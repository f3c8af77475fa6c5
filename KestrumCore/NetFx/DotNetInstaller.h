#pragma once
// Enables the .NET Windows features through the image's DISM and runs the downloaded .NET Framework
// installers, as commands of the repair step that owns it (so a stop of the step ends them).
#include <string>
#include <vector>

#include "NetRepairTask.h"

namespace kestrum {

class DotNetInstaller {
public:
    explicit DotNetInstaller(RepairTaskBase& step) : m_step(step) {}

    // DISM for each entry; false at an entry of a kind other than 3.5, 4 Client and 4.5.
    bool installFeatures(const std::vector<InstalledFramework>& required, float* progress);
    // The installer of each entry (none for 3.5); false at an entry of another kind.
    bool installPackages(const std::vector<InstalledFramework>& required, float* progress);
    // Runs one program hidden and waits; a file of the download folder only after it passed the trust
    // check. True only when the program ran to its end.
    bool installViaCommand(const std::string& file, const std::string& arguments);

    // The DISM argument lines of a kind for a Windows version kind; empty for a kind without features.
    static std::vector<std::string> dismArguments(int frameworkKind, int windowsKind);

private:
    RepairTaskBase& m_step;
};

// The full path of a program of the image's system folder ("C:\Windows\System32\dism.exe").
std::string systemProgram(const std::string& name);
// Splits an argument line at blanks (the lines here hold no quoted parts).
std::vector<std::string> splitArguments(const std::string& line);
// Runs `file` (a program of the image, or a file of the download folder after the trust check) through
// `step`; true only when it ran to its end.
bool runInstallCommand(RepairTaskBase& step, const std::string& file, const std::vector<std::string>& arguments,
                       const char* caller);

} // namespace kestrum
