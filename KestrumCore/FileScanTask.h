#pragma once
// A task that runs one reader on its worker thread and keeps what the reader reported, by category, so that
// single findings can be repaired later.
#include <memory>
#include <mutex>

#include "IReader.h"
#include "ScanTask.h"

namespace kestrum {

class FileScanTask : public ScanTask {
public:
    // Installs this task's progress and report functions into the reader, with the task as context.
    FileScanTask(int32_t id, std::shared_ptr<IReader> reader);
    ~FileScanTask() override;

    void stop() override;
    void pause() override;
    void resume() override;
    // One category: its number of findings; otherwise the number of categories.
    int32_t resultCount() override;
    // Stores the finding read back from `json`, then hands it to the host. A text that does not read back
    // is logged and dropped.
    int32_t reportResult(const std::string& category, const std::string& json) override;
    bool repairAll() override { return false; }
    bool repairFile(int32_t, const std::string&) override { return false; }
    int32_t run() override;

    const std::shared_ptr<IReader>& reader() const { return m_reader; }
    // A copy of the store (the copy shares the findings), in category order.
    ResultMap storedResults();

protected:
    // The first finding with `itemId` in `category`, or nullptr.
    std::shared_ptr<EventData> findStoredResult(const std::string& category, int32_t itemId);

private:
    static int readerProgress(int percent, const char* text, void* context);
    static void readerReport(const char* category, const char* json, void* context);

    std::shared_ptr<IReader> m_reader;
    ResultMap m_results;   // guarded by m_storeLock
    std::mutex m_storeLock;
};

} // namespace kestrum
