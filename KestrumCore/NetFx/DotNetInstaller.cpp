/*
 * Builds and runs the commands that put .NET Framework on the image: DISM feature lines for each
 * framework kind, and the downloaded installers of the 4-series kinds. Every program goes through
 * runInstallCommand. A file that isWindowsPath does not accept must first pass
 * CheckedInstaller::prepare, and the path it returns is what runs. The split arguments then go to
 * the owning step's runCommand, so a stop of that step ends the child. installFeatures and
 * installPackages each add a share of the caller's progress per entry, and installPackages finally
 * sets it to 100.
 */
#include "NetFx/DotNetInstaller.h"

#include <cstdio>
#include <sstream>

#include "CheckedInstaller.h"
#include "Config.h"
#include "CoreLog.h"
#include "EnginePolicy.h"

namespace kestrum {

namespace {
constexpr const char* kInstallerArguments = "/q /norestart /ChainingPackage FullX64Bootstrapper";
constexpr int kWindows7 = 0;
} // namespace

// The folder is fixed text, not looked up on the image.
std::string systemProgram(const std::string& name) { return "C:\\Windows\\System32\\" + name; }

// Splits at any whitespace through operator>>; quote characters stay inside their words, and an
// empty or all-blank line gives an empty vector. For example, "/q /norestart" becomes {"/q",
// "/norestart"}.
std::vector<std::string> splitArguments(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// True only when runCommand reports the program ran to its end. It is false when the file is
// missing under the policy check, fails the trust check, or the step was stopped or could not
// start it.
bool runInstallCommand(RepairTaskBase& step, const std::string& file, const std::vector<std::string>& arguments,
                       const char* caller) {
    FileSystem fileSystem;
    std::unique_ptr<CheckedInstaller> checked;
    std::string program = file;
    if (!isWindowsPath(file)) {
        // The legacy build does not look first; the trust check below refuses a missing file all the same.
        if (enginePolicy().installerChecksFile && !fileSystem.exists(file)) {
            logError("{}: file not exist! --> {}", caller, file);
            return false;
        }
        std::string reason;
        checked = CheckedInstaller::prepare(fileSystem, file, reason);
        if (!checked) {
            logError("{}: not installed, {}", caller, reason);
            return false;
        }
        // The checked path, not `file`, is what runs; `checked` stays held in this scope until the
        // command returns.
        program = checked->path();
    }
    std::string line;
    // Joins the words with single blanks only for the log and console; runCommand receives the
    // vector. For example, {"/q", "/norestart"} becomes "/q /norestart".
    for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    logInfo("install command: {} {}", file, line);
    std::printf("%s\n", line.c_str());
    const bool ran = step.runCommand(program, arguments);
    if (ran) logInfo("install finished");
    else logError("install command did not run to its end: {}", file);
    return ran;
}

std::vector<std::string> DotNetInstaller::dismArguments(int frameworkKind, int windowsKind) {
    switch (frameworkKind) {
    case kFramework35:
        if (windowsKind == kWindows7) return {"/online /enable-feature /featurename:NetFx3 /NoRestart"};
        return {"/online /enable-feature /all /featurename:NetFx3 /NoRestart"};
    case kFramework4Client:
    case kFramework45:
        return {"/online /enable-feature /all /featurename:NetFx4-AdvSrvs /NoRestart",
                "/online /enable-feature /all /featurename:Netfx4 /NoRestart"};
    default:
        return {};
    }
}

// Returns true once every entry had a non-empty line list, whatever the commands returned. An
// unknown kind returns false after the earlier entries have already run and added their progress.
// Each entry adds 25/n; with n = 2 that is 12.5 each.
bool DotNetInstaller::installFeatures(const std::vector<InstalledFramework>& required, float* progress) {
    const int windowsKind = windowsVersionKind();
    for (const auto& framework : required) {
        const auto lines = dismArguments(framework.kind, windowsKind);
        if (lines.empty()) return false;
        // Only the first line of the kind goes to the console.
        std::printf("%s\n", lines.front().c_str());
        for (const auto& line : lines) installViaCommand(systemProgram("dism.exe"), line);
        if (progress) *progress += 25.0f / static_cast<float>(required.size());
    }
    return true;
}

// The "pre" figure is printed, never stored: it is progress + 45/n. For example, one entry at 45
// prints 90, then progress becomes 45 + 30 = 75, and after the loop it becomes 100.
bool DotNetInstaller::installPackages(const std::vector<InstalledFramework>& required, float* progress) {
    std::printf("install count: %zu\n", required.size());
    FileSystem fileSystem;
    for (const auto& framework : required) {
        const float share = static_cast<float>(required.size());
        std::printf("Install progress pre: %f\n", (progress ? *progress : 0.0f) + 45.0f / share);
        std::string file;
        switch (framework.kind) {
        // 3.5 has no installer, so `file` stays empty and only progress moves.
        case kFramework35:
            break;
        case kFramework4Client:
            file = fileSystem.downloadDir("nettool/netfx/fx40.exe");
            break;
        case kFramework45:
            file = fileSystem.downloadDir("nettool/netfx/fx461.exe");
            break;
        // Leaves progress without this entry's share and without the final 100.
        default:
            return false;
        }
        // kInstallerArguments splits into four words.
        if (!file.empty()) installViaCommand(file, kInstallerArguments);
        if (progress) {
            *progress += 30.0f / share;
            std::printf("Install progress: %f\n", *progress);
        }
    }
    if (progress) *progress = 100.0f;
    return true;
}

bool DotNetInstaller::installViaCommand(const std::string& file, const std::string& arguments) {
    return runInstallCommand(m_step, file, splitArguments(arguments), "DotNetInstaller::installViaCommand");
}

} // namespace kestrum
