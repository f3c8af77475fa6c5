/*
 * Detects the installed .NET Framework kinds from the registry and compares them with the two
 * required kinds, 3.5 and 4.5. When one is missing, run downloads every package, installs the
 * missing Windows updates, then each missing framework, and finally detects again to report the
 * result. Kinds are integer indexes 0–17 shared by frameworkVersionNames and
 * frameworkReleaseMinimums; kFrameworkKeys covers 0–6. The cancel flag is checked between stages,
 * and a running command is ended through RepairTaskBase.
 */
#include "NetRepairTask.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "CoreLog.h"
#include "EnginePolicy.h"
#include "NetFx/DotNetInstaller.h"
#include "NetFx/WindowsUpdateChecker.h"
#include "RepairTexts.h"
#include "TextConvert.h"
#include "core/Settings.h"
#include "registry/Registry.h"
#include "text/CodePage.h"

namespace kestrum {

// Used here only for the status text in installFrameworks.
const std::map<int, std::u16string> frameworkVersionNames = {
    {0, u"1.0"},   {1, u"1.1"},     {2, u"2.0"},     {3, u"3.0"},     {4, u"3.5"},   {5, u"4 Client"},
    {6, u"4 Full"}, {7, u"4.5"},    {8, u"4.5.1"},   {9, u"4.5.2"},   {10, u"4.6"},  {11, u"4.6.1"},
    {12, u"4.6.2"}, {13, u"4.7"},   {14, u"4.7.1"},  {15, u"4.7.2"},  {16, u"4.8"},  {17, u"4.8.1"}};

// Values never decrease as the key grows, which the early break in detect relies on.
const std::map<int, uint32_t> frameworkReleaseMinimums = {
    {0, 1},       {1, 1},       {2, 2},       {3, 3},       {4, 3},       {5, 4},
    {6, 4},       {7, 378389},  {8, 378675},  {9, 379893},  {10, 393295}, {11, 394254},
    {12, 394802}, {13, 460798}, {14, 461308}, {15, 461808}, {16, 528040}, {17, 533320}};

namespace {

// The key of each older kind, then the key whose "Release" names 4.5 and later.
const std::vector<std::string> kFrameworkKeys = {
    "Software\\Microsoft\\.NETFramework\\Policy\\v1.0\\3705",
    "Software\\Microsoft\\NET Framework Setup\\NDP\\v1.1.4322",
    "Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727",
    "Software\\Microsoft\\NET Framework Setup\\NDP\\v3.0\\Setup",
    "Software\\Microsoft\\NET Framework Setup\\NDP\\v3.5",
    "Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client",
    "Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
};
// Its Release value picks the kind, and the kind is then recorded under this key.
constexpr const char* kReleaseKey = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";

std::string hklm(const std::string& key) { return "HKEY_LOCAL_MACHINE\\" + key; }

// 4.5 is met by any kind from 7 to 17; every other kind only by itself. Kind 16 meets 4.5, and
// kind 6 meets neither 3.5 nor 4.5.
bool satisfies(int installedKind, int requiredKind) {
    if (requiredKind == kFramework45) return installedKind >= kFramework45 && installedKind <= 17;
    return installedKind == requiredKind;
}

// Built fresh on each call; the entries carry kind only, with installed false and empty texts.
std::vector<InstalledFramework> requiredFrameworks() {
    return {InstalledFramework{kFramework35, false, {}, {}}, InstalledFramework{kFramework45, false, {}, {}}};
}

} // namespace

// Always returns checkOlderFrameworks' true, and recordFramework's result is not used. Release
// 461808 passes the minimums up to key 15 and breaks at key 16, so the kind is 15. Release 5 stops
// at key 7, so the kind is 6. Only 0 keeps 7.
bool NetFrameworkDetector::detect() {
    installed.clear();
    if (auto registry = platform::Registry::fromEnvironment()) {
        if (auto release = registry->readDword(hklm(kReleaseKey), "Release")) {
            // The last kind whose minimum the value reaches; below every minimum counts as 4.5.
            int kind = kFramework45;
            for (const auto& [k, minimum] : frameworkReleaseMinimums) {
                if (minimum > *release) break;
                kind = k;
            }
            recordFramework(kReleaseKey, kind);
        }
    }
    return checkOlderFrameworks();
}

// Opens the registry again on each call. Kind 3 reads "InstallSuccess", every other kind reads
// "Install". An entry is added only when that value and a string "Version" can both be read. An
// "Install" of 0 is still recorded, with installed false.
bool NetFrameworkDetector::recordFramework(const std::string& keyPath, int kind) {
    auto registry = platform::Registry::fromEnvironment();
    if (!registry) return true;
    std::printf("Version: %d\n", kind);
    auto install = registry->readDword(hklm(keyPath), kind == 3 ? "InstallSuccess" : "Install");
    if (!install) {
        std::printf("not installed\n");
        return true;
    }
    auto readText = [&](const char* name) -> std::optional<std::u16string> {
        auto value = registry->readValue(hklm(keyPath), name);
        // A value of any non-string type counts as absent.
        if (!value || value->type != platform::RegistryValueType::String) return std::nullopt;
        auto text = platform::registryString(*value);
        if (!text) return std::nullopt;
        return platform::utf8ToUtf16(*text);
    };
    // A missing InstallPath becomes empty and does not stop the entry.
    const std::u16string installPath = readText("InstallPath").value_or(u"");
    auto version = readText("Version");
    if (!version) {
        std::printf("not installed\n");
        return true;
    }
    std::printf("Really installed!!!\n");
    installed.push_back(InstalledFramework{kind, *install != 0, installPath, *version});
    return false;
}

// Kinds 0–6 index the seven entries of kFrameworkKeys, and a failed existence check counts as
// absent. Kind 6 uses the same key that detect reads for Release, so one install can appear in
// `installed` twice under two kinds.
bool NetFrameworkDetector::checkOlderFrameworks() {
    auto registry = platform::Registry::fromEnvironment();
    if (!registry) return true;
    for (int kind = 0; kind <= kFramework4Full; ++kind) {
        if (registry->keyExists(hklm(kFrameworkKeys[kind])).valueOr(false)) recordFramework(kFrameworkKeys[kind], kind);
    }
    return true;
}

// Only the kind is compared, so duplicates in `installed` change nothing. With installed kinds {6,
// 15}, 4.5 is met by 15 and the result is {3.5}.
std::vector<InstalledFramework> missingFrameworks(const std::vector<InstalledFramework>& required,
                                                  const std::vector<InstalledFramework>& installed) {
    std::vector<InstalledFramework> missing;
    for (const auto& need : required) {
        bool found = false;
        for (const auto& have : installed) found = found || satisfies(have.kind, need.kind);
        if (!found) missing.push_back(need);
    }
    return missing;
}

// Members start in declaration order, so baseUrl and fileSystem exist before downloader is built
// from them. Each path starts with '/' and is appended to baseUrl as is.
NetFileDownloader::NetFileDownloader()
    : baseUrl(platform::settings::fileServer()),
      packages{{1, "/nettool/netfx/fx40.exe"},
               {2, "/nettool/netfx/fx461.exe"},
               {3, "/nettool/update/KB2813430-x64.msu"},
               {4, "/nettool/update/KB2813430-x86.msu"},
               {5, "/nettool/update/ndp48.exe"},
               {6, "/nettool/runtime.exe"}},
      fileSystem(std::make_shared<FileSystem>()),
      downloader(std::make_shared<FileDownloader>(baseUrl, fileSystem)) {}

// The flag is read before each package, not during one; download results are not kept.
void NetFileDownloader::downloadAll(const std::atomic<bool>* cancel) {
    for (const auto& [key, path] : packages) {
        if (cancel && cancel->load()) break;
        downloadOne(key, cancel);
    }
}

std::string NetFileDownloader::downloadOne(int key, const std::atomic<bool>* cancel) {
    auto package = packages.find(key);
    if (package == packages.end()) return {};
    logInfo("download file start: {}", package->second);
    // substr(1) drops the leading '/', so "/nettool/netfx/fx40.exe" asks for
    // "nettool/netfx/fx40.exe", the same relative names the installers look up.
    const std::string local = fileSystem->downloadDir(package->second.substr(1));
    if (local.empty()) return {};
    fileSystem->createDirectories(std::filesystem::path(local).parent_path());
    // downloadUrl takes a flag reference, so a null `cancel` gets this flag, which stays false.
    static const std::atomic<bool> never{false};
    auto result = downloader->downloadUrl(baseUrl + package->second, local, cancel ? *cancel : never);
    logInfo("download file finished: {}", result.succeeded() ? "true" : "false");
    return result.succeeded() ? local : std::string();
}

// When nothing is missing, nothing is downloaded. Otherwise the last detection runs even after a
// stop, so the final status follows the image's actual state.
void NetRepairTask::run() {
    logInfo("start .net framework repair");
    report(gbkText("正在安装.NET Framework"));
    if (cancelled) return;
    NetFrameworkDetector detector;
    detector.detect();
    const auto required = missingFrameworks(requiredFrameworks(), detector.installed);
    if (required.empty()) {
        logInfo("Need install framework list is empty");
        if (enginePolicy().netStepClosesWhenComplete) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            report(gbkText(".NET Framework安装完成"));
        }
        return;
    }
    float progress = 0;
    logInfo("Download .net files start");
    report(gbkText("正在下载.NET Framework安装文件"));
    NetFileDownloader().downloadAll(&cancelFlag());
    logInfo("Download .net files finished");
    // A stop during the downloads installs nothing: the user asked to stop.
    if (!cancelled) {
        installUpdates(&progress);
        if (!cancelled) installFrameworks(required, &progress);
        logInfo(".net framework repair fnished");
    }
    NetFrameworkDetector after;
    after.detect();
    const bool present = missingFrameworks(requiredFrameworks(), after.installed).empty();
    report(gbkText(present ? ".NET Framework安装完成" : ".NET Framework安装失败"));
}

// The checker is built on this step, so its commands stop with it. If the hotfix query fails, the
// list is empty and both updates are tried. Progress rises by 20.
void NetRepairTask::installUpdates(float* progress) {
    report(gbkText("正在安装.NET Framework更新"));
    WindowsUpdateChecker checker(*this);
    checker.queryInstalledHotfixes();
    if (cancelled) return;
    logInfo("Install windows KB update start");
    checker.installUpdates(progress);
    logInfo("Install windows KB update finished");
}

// Each framework is passed alone, so installPackages' share count is 1. For example, 20 after the
// updates becomes 45 after features, then 75, then 100.
void NetRepairTask::installFrameworks(const std::vector<InstalledFramework>& required, float* progress) {
    logInfo("Install .net framework start");
    DotNetInstaller installer(*this);
    for (const auto& framework : required) {
        if (cancelled) break;
        auto name = frameworkVersionNames.find(framework.kind);
        if (name != frameworkVersionNames.end())
            report(gbkText("正在安装.NET Framework: ") + wideToAnsi(name->second));
        const std::vector<InstalledFramework> one{framework};
        installer.installFeatures(one, progress);
        installer.installPackages(one, progress);
    }
}

} // namespace kestrum
