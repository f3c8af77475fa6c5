/*
 * Repairs stored DLL findings by fetching each file from the file server into the folder its full
 * path names, and makes the DLL and DirectX scan tasks. rebuild turns a finding into a download
 * target. repairFile handles one finding by category and id, and repairAll handles every missing
 * one. Both hold a RepairScope for the whole call, check its cancel flag between downloads, and
 * give up before any download when makeConfig cannot identify the image's Windows.
 */
#include "DllScanTask.h"

#include <vector>

#include "Config.h"
#include "CoreLog.h"
#include "DirectX.h"
#include "EnginePolicy.h"
#include "SystemDllReader.h"

namespace kestrum {

namespace {

// Splits at every backslash and keeps empty pieces: "C:\Windows\" gives "C:", "Windows" and "",
// and an empty text gives one empty piece.
std::vector<std::string> splitAtBackslash(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t cut = text.find('\\', start);
        parts.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return parts;
}

} // namespace

DllScanTask::DllScanTask(int32_t id, std::shared_ptr<IReader> reader) : FileScanTask(id, std::move(reader)) {}

// Needs at least two backslashes and a non-empty name. For "C:\Windows\System32\x.dll", parts[2]
// is "System32", which is sent as the file path, and the destination is "C:\Windows\System32".
std::optional<DllScanTask::RepairTarget> DllScanTask::rebuild(const EventData& finding) {
    const auto parts = splitAtBackslash(finding.fullName);
    if (parts.size() < 3 || finding.name.empty()) return std::nullopt;
    const size_t lastSep = finding.fullName.find_last_of('\\');
    size_t end = lastSep;
    while (end > 0 && finding.fullName[end - 1] == '\\') --end;
    if (end == 0) return std::nullopt;

    RepairTarget target;
    target.fileInfo = std::make_shared<FileInfo>();
    target.fileInfo->fileName = finding.name;
    target.fileInfo->filePath = parts[2];
    target.destinationFolder = finding.fullName.substr(0, end);
    return target;
}

bool DllScanTask::repairFile(int32_t itemId, const std::string& category) {
    RepairScope scope(*this);
    auto finding = findStoredResult(category, itemId);
    if (!finding) return false;
    auto target = rebuild(*finding);
    if (!target) {
        logError("repair file: {}, success: {} (not a system file path: {})", finding->name, false,
                 finding->fullName);
        return false;
    }

    auto downloader = std::make_shared<FileDownloader>();
    auto config = makeConfig();
    if (!config->identified) {
        logInfo("repair file: {}, success: {} (the Windows of the system image is not known)",
                target->fileInfo->fileName, false);
        return false;
    }
    bool repaired = false;
    // The server folder of this Windows version first, then the one shared by all versions.
    std::vector<std::string> tables{std::string()};
    if (enginePolicy().sharedTables) tables.push_back("Common_" + config->arch);
    // The loop stops at the first download that succeeds, or after a failed one once the scope's
    // cancel flag is set.
    for (const std::string& table : tables) {
        target->fileInfo->tableName = table;
        if (downloader->download(target->fileInfo, target->destinationFolder, scope.cancelFlag(), config).succeeded()) {
            repaired = true;
            break;
        }
        if (scope.cancelFlag().load()) break;
    }
    logInfo("repair file: {}, success: {}", target->fileInfo->fileName, repaired);
    return repaired;
}

bool DllScanTask::repairAll() {
    RepairScope scope(*this);
    auto downloader = std::make_shared<FileDownloader>();
    auto config = makeConfig();
    // An unknown Windows makes the result false even when no finding is missing.
    if (!config->identified) return false;
    bool allRepaired = true;
    for (const auto& [category, findings] : storedResults()) {
        for (const auto& finding : findings) {
            if (finding->exists) continue;
            // A cancel only leaves this category; each later category then stops at its first
            // missing finding, so nothing more is downloaded.
            if (scope.cancelFlag().load()) {
                allRepaired = false;
                break;
            }
            auto target = rebuild(*finding);
            // A finding that cannot be rebuilt or downloaded clears the result, but the loop goes
            // on with the rest.
            if (!target ||
                !downloader->download(target->fileInfo, target->destinationFolder, scope.cancelFlag(), config).succeeded())
                allRepaired = false;
        }
    }
    return allRepaired;
}

// Each task gets its own file database and a Config read when the task is made.
std::shared_ptr<ScanTask> makeDllScanTask(int32_t id) {
    auto reader = std::make_shared<WinDllReader>(std::make_shared<FileDatabase>(), makeConfig(),
                                                 std::make_unique<WinDllParser>());
    return std::make_shared<DllScanTask>(id, reader);
}

// Built like the DLL task, but with the DirectX reader and the DxScanTask type.
std::shared_ptr<ScanTask> makeDxScanTask(int32_t id) {
    auto reader = std::make_shared<DirectXDetector>(std::make_shared<FileDatabase>(), makeConfig(),
                                                    std::make_unique<WinDllParser>());
    return std::make_shared<DxScanTask>(id, reader);
}

} // namespace kestrum
