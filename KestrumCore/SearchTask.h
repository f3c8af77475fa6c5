#pragma once
// Task type 7: finds known files by name. It does nothing when started; every search call runs on a thread
// of its own over a reader made for that call, and the task keeps every result for later repairs.
//
// Each result gets an id of the task's own (its place among all results, from 1): database row ids repeat
// across tables, and a repair by such an id could fetch another file. The task reads as stopped only once
// every search under way has reported all its results.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "IReader.h"
#include "ScanTask.h"

namespace kestrum {

// Whether a folder a host chose may receive a repaired file: a path of the serviced PC (which resolves
// inside the system image, never above it), or an absolute folder of this machine without "..".
bool isAcceptableTargetFolder(const std::string& folder);

// The repair of the engine: the file server of the settings, this PC's facts.
bool downloadSearchResult(const std::shared_ptr<FileInfo>& file, const std::string& destination,
                          const std::atomic<bool>& cancel);

// A reader that can look a name up; a search reader is an IReader as well.
class ISearchable {
public:
    virtual ~ISearchable() = default;
    // True when at least one record was found.
    virtual bool search(const std::string& name) = 0;
};

// Makes the reader of one search (on the search thread); it must be both IReader and ISearchable.
using SearchReaderFactory = std::function<std::shared_ptr<IReader>()>;
// Downloads `file` into `destination` (a Windows folder path in the ANSI code page, or an absolute folder of
// this machine), giving up when `cancel` is set; true only when the file is in place.
using SearchRepairFunction =
    std::function<bool(const std::shared_ptr<FileInfo>& file, const std::string& destination,
                       const std::atomic<bool>& cancel)>;

class SearchTask : public ScanTask {
public:
    SearchTask(int32_t id, SearchReaderFactory readers, SearchRepairFunction repair);

    void start() override {}
    int32_t resultCount() override;
    // Stores the result read back from `json`, then hands it to the host; a text that does not read back is
    // logged and dropped.
    int32_t reportResult(const std::string& category, const std::string& json) override;
    bool repairAll() override { return false; }
    bool repairFile(int32_t itemId, const std::string& category) override;
    bool repairFileToPath(int32_t itemId, const std::string& targetPath, const std::string& category) override;
    // Starts the search on a new thread and returns; false when no thread can be created.
    bool search(const std::string& name) override;
    int32_t run() override { return 0; }
    // The stopped flag, no search under way and no repair under way.
    bool isStopped() const override;

    std::vector<std::shared_ptr<FileInfo>> storedResults();

private:
    void searchThread(const std::string& name);
    static int readerProgress(int percent, const char* text, void* context);
    static void readerReport(const char* category, const char* json, void* context);

    SearchReaderFactory m_readers;
    SearchRepairFunction m_repair;
    std::vector<std::shared_ptr<FileInfo>> m_results;   // guarded by m_storeLock
    std::mutex m_storeLock;
    std::atomic<int32_t> m_nSearches{0};                 // searches started and not yet ended
};

} // namespace kestrum
