/*
 * Installs one missing runtime at a time, or in run the whole requiredRuntimes list.
 * fetchInstaller takes the address of the first required runtime and either reuses a trusted local
 * copy or downloads one while watching the cancel flag. runInstaller checks the file and runs it
 * through runCommand, and installRuntime then asks a detector whether the runtime is present.
 * DesktopInstaller follows the same path with its own address, arguments and detector.
 * RuntimeInstaller holds one of each over a shared config and file system, so cancelAll and
 * clearCancel reach both.
 */
#include "RuntimeInstaller.h"

#include <algorithm>
#include <map>

#include "CheckedInstaller.h"
#include "CoreLog.h"
#include "FileDownloader.h"
#include "RuntimeDetector.h"

namespace kestrum {

namespace {

// The package switch of the all-in-one Visual C++ installer for each runtime year.
const std::map<std::string, std::string>& packageCodes() {
    static const std::map<std::string, std::string> kCodes = {
        {"2005", "5"}, {"2008", "8"}, {"2010", "X"}, {"2012", "2"}, {"2013", "3"}, {"2015", "9"}, {"2022", "9"}};
    return kCodes;
}

bool hasRuntime(const RuntimeList& installed, const VCRuntimeInfo& runtime) {
    return std::any_of(installed.begin(), installed.end(), [&](const auto& r) {
        // Matches on year and architecture only, so any build of a 2013 x64 runtime counts.
        return r->vcVersion == runtime.vcVersion && r->architecture == runtime.architecture;
    });
}

} // namespace

VCInstaller::VCInstaller(std::shared_ptr<Config> config, std::shared_ptr<IFileSystem> fileSystem)
    : config(std::move(config)), fileSystem(std::move(fileSystem)) {
    // One fixed address serves every VC year; the installer selects its packages from its
    // arguments.
    downloadUrl = this->config->serverBase + "/runtime/VisualCppRedist_AIO_x86_x64.exe";
}

VCInstaller::~VCInstaller() = default;

std::string VCInstaller::installerArguments() {
    std::string arguments = "/ai";
    for (const auto& runtime : requiredRuntimes) {
        auto code = packageCodes().find(runtime->vcVersion);
        // Example: required runtimes 2013 and 2010 give "/ai3X".
        if (code != packageCodes().end()) arguments += code->second;
    }
    return arguments;
}

// runCommand joins these with one blank, so the command ends in "/ai3X /gm2".
std::vector<std::string> VCInstaller::commandArguments() { return {installerArguments(), "/gm2"}; }

std::string VCInstaller::downloadAddress(const VCRuntimeInfo&) { return downloadUrl; }

std::variant<std::string, std::string> VCInstaller::fetchInstaller() {
    using Answer = std::variant<std::string, std::string>;
    if (requiredRuntimes.empty()) return Answer(std::in_place_index<1>, "No VC runtime to install");
    const std::string address = downloadAddress(*requiredRuntimes.front());
    // The file name is the text after the last slash; with no slash, npos + 1 wraps to 0 and the
    // whole address is used.
    const std::string name = address.substr(address.find_last_of('/') + 1);
    const std::string local = fileSystem->downloadDir(name);
    if (local.empty()) return Answer(std::in_place_index<1>, "No download folder");
    // An installer once fetched is reused, unless it is empty, cut short or no longer trusted.
    if (isTrustedFile(local)) return Answer(std::in_place_index<0>, local);
    FileDownloader downloader(config->serverBase, fileSystem);
    auto result = downloader.downloadUrl(address, local, cancelFlag());
    if (result.succeeded()) return Answer(std::in_place_index<0>, local);
    // A result that holds a value but did not succeed gets a fixed text; otherwise the
    // downloader's error text is passed on.
    if (result.hasValue()) return Answer(std::in_place_index<1>, "Failed to download file");
    return Answer(std::in_place_index<1>, result.error());
}

bool VCInstaller::runInstaller(const std::string& file, const std::vector<std::string>& arguments) {
    std::string reason;
    auto checked = CheckedInstaller::prepare(*fileSystem, file, reason);
    if (!checked) {
        logError("installer not run: {}", reason);
        return false;
    }
    // The command's own result is not looked at: true means only that the check passed and the
    // installer was started.
    runCommand(checked->path(), arguments);
    return true;
}

bool VCInstaller::isInstalled(const VCRuntimeInfo& runtime) {
    return hasRuntime(VCRuntimeDetector().installedRuntimes(), runtime);
}

bool VCInstaller::installRuntime(const std::shared_ptr<VCRuntimeInfo>& runtime) {
    if (!runtime) return false;
    // Replacing requiredRuntimes makes fetchInstaller and installerArguments see this one runtime.
    requiredRuntimes = {runtime};
    auto installer = fetchInstaller();
    if (installer.index() == 0) {
        if (!runInstaller(std::get<0>(installer), commandArguments())) return false;
    } else {
        // A failed download is only logged; the answer below still comes from the registry.
        logError("download VCInstaller failed: {}", std::get<1>(installer));
    }
    // Only the registry says whether the runtime is there now (also one installed in the meantime).
    return isInstalled(*runtime);
}

void VCInstaller::run() {
    // run uses requiredRuntimes as the caller left it; the installer is fetched for the first
    // entry and run once for all of them.
    if (requiredRuntimes.empty()) {
        logWarn("No VC runtime to install");
        return;
    }
    auto installer = fetchInstaller();
    if (installer.index() != 0) {
        logError("download installer failed: {}", std::get<1>(installer));
        return;
    }
    runInstaller(std::get<0>(installer), commandArguments());
}

DesktopInstaller::~DesktopInstaller() = default;

std::string DesktopInstaller::installerArguments() { return "/install /quiet /norestart"; }

std::vector<std::string> DesktopInstaller::commandArguments() { return {"/install", "/quiet", "/norestart"}; }

std::string DesktopInstaller::downloadAddress(const VCRuntimeInfo& runtime) {
    static const std::vector<std::pair<std::string, std::string>> kVersions = {
        {"9.0", "9.0.0"}, {"8.0", "8.0.10"}, {"7.0", "7.0.20"}, {"6.0", "6.0.35"}};
    std::string version;
    for (const auto& [marker, full] : kVersions) {
        // The first marker found in vcVersion picks the full version; with none it stays empty,
        // giving a name such as "windowsdesktop-runtime--win-x64.exe".
        if (runtime.vcVersion.find(marker) != std::string::npos) {
            version = full;
            break;
        }
    }
    return fmt::format("{}/runtime/{}/windowsdesktop-runtime-{}-win-{}.exe", config->serverBase,
                       runtime.architecture, version, runtime.architecture);
}

bool DesktopInstaller::isInstalled(const VCRuntimeInfo& runtime) {
    return hasRuntime(DesktopRuntimeDetector().installedRuntimes(), runtime);
}

bool DesktopInstaller::installRuntime(const std::shared_ptr<VCRuntimeInfo>& runtime) {
    if (!runtime) return false;
    requiredRuntimes = {runtime};
    auto installer = fetchInstaller();
    // Unlike VCInstaller, a failed download returns false without asking the registry.
    if (installer.index() != 0) {
        logInfo("download DesktopInstaller failed");
        return false;
    }
    logInfo("download DesktopInstaller path: {}", std::get<0>(installer));
    if (!runInstaller(std::get<0>(installer), commandArguments())) return false;
    return isInstalled(*runtime);
}

RuntimeInstaller::RuntimeInstaller(std::shared_ptr<Config> config, std::shared_ptr<IFileSystem> fileSystem)
    : vcInstaller(std::make_shared<VCInstaller>(config, fileSystem)),
      desktopInstaller(std::make_shared<DesktopInstaller>(config, fileSystem)) {}

void RuntimeInstaller::cancelAll() {
    // Each stop sets that installer's cancel flag and ends any command it is running.
    vcInstaller->stop();
    desktopInstaller->stop();
}

void RuntimeInstaller::clearCancel() {
    // Needed before the installers run again, because runCommand starts nothing while the flag is
    // set.
    vcInstaller->clearCancel();
    desktopInstaller->clearCancel();
}

} // namespace kestrum
