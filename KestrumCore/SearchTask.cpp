/*
 * Runs name searches on threads of the task and keeps what they report, so the host can repair a
 * found file by its id. Each search is counted before its thread starts and uncounted when the
 * thread ends, and the task reads as stopped only when that count is zero. Reader callbacks come
 * back through static functions into reportResult, which numbers and stores each result. A repair
 * copies the stored record under the store lock and passes the copy to the repair function with
 * its own cancel flag.
 */
#include "SearchTask.h"

#include <filesystem>

#include "Config.h"
#include "CoreLog.h"
#include "EnginePolicy.h"
#include "FileDownloader.h"
#include "FileSystem.h"

namespace kestrum {

// Empty strings and embedded NULs are refused, and a Windows path must map to a host path. Any
// other path must be absolute with no ".." part, so /tmp/x passes while x and /a/../b do not.
bool isAcceptableTargetFolder(const std::string& folder) {
    if (folder.empty() || folder.find('\0') != std::string::npos) return false;
    // Resolved now, so a folder that later fails to resolve is never kept with the result.
    if (isWindowsPath(folder)) return FileSystem().hostPath(folder).has_value();
    const std::filesystem::path path(folder);
    if (!path.is_absolute()) return false;
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

bool downloadSearchResult(const std::shared_ptr<FileInfo>& file, const std::string& destination,
                          const std::atomic<bool>& cancel) {
    FileDownloader downloader;
    return downloader.download(file, destination, cancel, makeConfig()).succeeded();
}

SearchTask::SearchTask(int32_t id, SearchReaderFactory readers, SearchRepairFunction repair)
    : ScanTask(id), m_readers(std::move(readers)), m_repair(std::move(repair)) {}

// Reader callbacks arrive here with the task as the context passed to setCallbacks, and a null
// text reads as empty.
int SearchTask::readerProgress(int percent, const char* text, void* context) {
    return static_cast<SearchTask*>(context)->reportProgress(percent, text ? text : "");
}

void SearchTask::readerReport(const char* category, const char* json, void* context) {
    static_cast<SearchTask*>(context)->reportResult(category ? category : "", json ? json : "");
}

int32_t SearchTask::resultCount() {
    std::lock_guard lock(m_storeLock);
    return static_cast<int32_t>(m_results.size());
}

// The task also reads as busy while any search is counted, even after the base stopped flag has
// been set.
bool SearchTask::isStopped() const {
    return m_nSearches.load() == 0 && ScanTask::isStopped();
}

int32_t SearchTask::reportResult(const std::string& category, const std::string& json) {
    std::shared_ptr<FileInfo> file;
    try {
        file = fileInfoFromText(json);
    } catch (const std::exception& e) {
        logError("task {}: dropped a search result that does not read back ({}): {}", id(), e.what(), json);
        return 0;
    }
    std::string text;
    {
        std::lock_guard lock(m_storeLock);
        // Ids start at 1: the first stored result gets 0+1 and the third gets 2+1 = 3. The text
        // sent on to the host carries this id, not the reader's.
        file->id = static_cast<int32_t>(m_results.size()) + 1;
        text = fileInfoToText(*file);
        m_results.push_back(std::move(file));
    }
    return ScanTask::reportResult(category, text);
}

bool SearchTask::search(const std::string& name) {
    ++m_nSearches;
    setRunning(true);
    setStopped(false);
    try {
        launchThread([this, name] { searchThread(name); });
    } catch (const std::exception& e) {
        logError("task {}: cannot start the search for {}: {}", id(), name, e.what());
        setRunning(false);
        // The count went up before the launch, so a failed launch takes it back, and it marks the
        // task stopped only when no other search is still running.
        if (--m_nSearches == 0) setStopped(true);
        return false;
    }
    return true;
}

void SearchTask::searchThread(const std::string& name) {
    setRunning(false);
    std::shared_ptr<IReader> reader;
    try {
        if (m_readers) reader = m_readers();
    } catch (const std::exception& e) {
        logError("task {}: no search reader: {}", id(), e.what());
    }
    auto* searchable = dynamic_cast<ISearchable*>(reader.get());
    if (searchable) {
        reader->setCallbacks(&SearchTask::readerProgress, &SearchTask::readerReport, this);
        try {
            searchable->search(name);
        } catch (const std::exception& e) {
            logError("task {}: search for {} failed: {}", id(), name, e.what());
        }
    } else {
        reportProgress(100, "");   // no database to ask: the same as a name that matches nothing
    }
    reader.reset();   // closes its database before the task reads as stopped
    // Only the last search to end marks the task stopped: the host reads the results once it is.
    if (--m_nSearches == 0) setStopped(true);
}

bool SearchTask::repairFile(int32_t itemId, const std::string& category) {
    return repairFileToPath(itemId, "", category);
}

bool SearchTask::repairFileToPath(int32_t itemId, const std::string& targetPath, const std::string&) {
    // The scope is held from the start, so the task reads as busy and a stop during the download
    // sets this repair's own flag.
    RepairScope repairing(*this);
    if (!targetPath.empty() && !isAcceptableTargetFolder(targetPath)) {
        logError("task {}: repair refused: '{}' is not a folder a file may be written to", id(), targetPath);
        return false;
    }
    std::shared_ptr<FileInfo> file;
    {
        std::lock_guard lock(m_storeLock);
        for (const auto& stored : m_results) {
            if (stored->id != itemId) continue;
            // The stored record keeps a chosen path for later repairs of the same file.
            if (!targetPath.empty()) stored->fullPath = targetPath;
            // The repair works on this copy outside the lock.
            file = std::make_shared<FileInfo>(*stored);
            break;
        }
    }
    if (!file) return false;
    const bool logged = enginePolicy().searchRepairLogs;
    if (logged) logInfo("start repair file: {}", file->fileName);
    bool success = false;
    if (m_repair) {
        success = m_repair(file, file->fullPath, repairing.cancelFlag());
    } else {
        logError("task {}: no downloader to repair {}", id(), file->fileName);
    }
    if (logged) logInfo("repair file  success: {}", success);
    if (enginePolicy().searchRepairMarksStopped) setStopped(true);
    return success;
}

// This returns a copy of the list, but the records in it are shared, so a later repair with a path
// changes their fullPath.
std::vector<std::shared_ptr<FileInfo>> SearchTask::storedResults() {
    std::lock_guard lock(m_storeLock);
    return m_results;
}

} // namespace kestrum
