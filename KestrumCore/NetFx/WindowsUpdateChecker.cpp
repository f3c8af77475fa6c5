/*
 * Reads the IDs of the hotfixes installed on the image into `hotfixes`, then installs each of the
 * two updates that is not among them. The primary update is an .msu package run through the system
 * folder's wusa.exe; the framework update is run as its downloaded installer.
 * queryInstalledHotfixes belongs before installUpdates; with an empty list both updates count as
 * missing. Both routes run through the owning step, so a stop of the step ends them.
 */
#include "NetFx/WindowsUpdateChecker.h"

#include <algorithm>
#include <cstdio>

#include "CheckedInstaller.h"
#include "Config.h"
#include "CoreLog.h"
#include "FileSystem.h"
#include "NetFx/DotNetInstaller.h"
#include "registry/Registry.h"
#include "text/CodePage.h"
#include "updates/InstalledUpdates.h"

namespace kestrum {

int WindowsUpdateChecker::queryInstalledHotfixes() {
    // Cleared first, so a failed read leaves an empty list rather than an earlier one.
    hotfixes.clear();
    auto registry = platform::Registry::fromEnvironment();
    if (!registry) {
        std::printf("Could not connect. %s\n", registry.error().c_str());
        return 1;
    }
    auto ids = platform::installedHotfixIds(*registry);
    if (!ids) {
        std::printf("Query for processes failed. %s\n", ids.error().c_str());
        return 1;
    }
    std::printf("Connected to ROOT\\CIMV2 WMI namespace\n");
    for (const auto& id : *ids) {
        std::printf("HotFixID : %s\n", id.c_str());
        // Kept as UTF-16 so has() can compare against primaryUpdate and frameworkUpdate by exact
        // match; an ID spelled in a different case is not found.
        hotfixes.push_back(platform::utf8ToUtf16(id));
    }
    return 0;
}

bool WindowsUpdateChecker::has(const std::u16string& id) const {
    return std::find(hotfixes.begin(), hotfixes.end(), id) != hotfixes.end();
}

std::string WindowsUpdateChecker::packageSuffix() {
    // The programs are 64-bit, so the WOW64 question says nothing: the image's own architecture decides.
    return makeConfig()->bits == 64 ? "-x64.msu" : "-x86.msu";
}

// Each of the two updates adds 10 whether it was present, installed or failed, so progress goes
// from 0 to 20. The result is always true.
bool WindowsUpdateChecker::installUpdates(float* progress) {
    const std::string primary = platform::utf16ToUtf8(primaryUpdate);
    const std::string framework = platform::utf16ToUtf8(frameworkUpdate);
    if (!has(primaryUpdate)) {
        std::printf("%s: not installed\n", primary.c_str());
        // The name becomes, for example, primaryUpdate + "-x64.msu", which must match a file
        // downloaded under nettool/update.
        installMsu(primary + packageSuffix());
    } else {
        std::printf("%s: has installed\n", primary.c_str());
    }
    if (progress) *progress += 10;
    if (!has(frameworkUpdate)) {
        std::printf("%s: not installed\n", framework.c_str());
        installViaCommand(FileSystem().downloadDir("nettool/update/ndp48.exe"),
                          "/q /norestart /ChainingPackage FullX64Bootstrapper");
    } else {
        std::printf("%s: has installed\n", framework.c_str());
    }
    if (progress) *progress += 10;
    return true;
}

bool WindowsUpdateChecker::installMsu(const std::string& packageName) {
    FileSystem fileSystem;
    const std::string package = fileSystem.downloadDir("nettool/update/" + packageName);
    std::string reason;
    // The package must pass the trust check, and the quoted path handed to wusa is the one
    // `checked` returns. runCommand passes arguments as given, so the quotes keep a path with
    // blanks as one argument.
    auto checked = CheckedInstaller::prepare(fileSystem, package, reason);
    if (!checked) {
        logError("update package not installed: {}", reason);
        return false;
    }
    logInfo("install command: wusa.exe \"{}\" /quiet /norestart", package);
    // wusa of the image's own system folder, never one found elsewhere on a search path.
    return m_step.runCommand(systemProgram("wusa.exe"), {"\"" + checked->path() + "\"", "/quiet", "/norestart"});
}

// Same route as DotNetInstaller::installViaCommand; only the caller name in the log differs.
bool WindowsUpdateChecker::installViaCommand(const std::string& file, const std::string& arguments) {
    return runInstallCommand(m_step, file, splitArguments(arguments), "WindowsUpdateChecker::installViaCommand");
}

} // namespace kestrum
