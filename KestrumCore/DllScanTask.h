#pragma once
// Task type 3: the system-DLL scan, and the repair of its findings by download from the file server.
#include <memory>
#include <optional>
#include <string>

#include "FileDownloader.h"
#include "FileScanTask.h"

namespace kestrum {

class DllScanTask : public FileScanTask {
public:
    DllScanTask(int32_t id, std::shared_ptr<IReader> reader);

    // Downloads the file of the finding `itemId` of `category` into its folder, from the server folder of
    // this Windows version and, failing that, from the folder common to the architecture. True only when
    // the new file is in place.
    bool repairFile(int32_t itemId, const std::string& category) override;
    // Repairs every reported file that is missing (version folder only). True only when all of them are
    // in place; a stop ends the run after the file under way.
    bool repairAll() override;

protected:
    // The record a repair downloads: the finding's name and its folder below the Windows folder, with the
    // download's destination folder; none when the full name is not a "C:\Windows\<folder>\<name>" path.
    struct RepairTarget {
        std::shared_ptr<FileInfo> fileInfo;
        std::string destinationFolder;
    };
    static std::optional<RepairTarget> rebuild(const EventData& finding);
};

// Task type 4: the DirectX scan; its findings are repaired as DLL findings.
class DxScanTask : public DllScanTask {
public:
    using DllScanTask::DllScanTask;
};

// The task factory's builders for types 3 and 4: the task over its reader, with a WinDllParser, a new
// Config and a FileDatabase of its own.
std::shared_ptr<ScanTask> makeDllScanTask(int32_t id);
std::shared_ptr<ScanTask> makeDxScanTask(int32_t id);

} // namespace kestrum
