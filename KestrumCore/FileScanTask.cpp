/*
 * Bridges a reader's C-style callbacks to a ScanTask. The constructor registers two static
 * trampolines with the task as context. Each finding the reader reports is parsed and stored by
 * category under m_storeLock before it reaches the base class. stop, pause and resume pass their
 * requests to the reader alongside the base state, and run blocks on the reader's scan on the
 * calling thread.
 */
#include "FileScanTask.h"

#include "CoreLog.h"

namespace kestrum {

FileScanTask::FileScanTask(int32_t id, std::shared_ptr<IReader> reader) : ScanTask(id), m_reader(std::move(reader)) {
    if (m_reader) m_reader->setCallbacks(&FileScanTask::readerProgress, &FileScanTask::readerReport, this);
}

FileScanTask::~FileScanTask() = default;

// Casts the context back to the task the constructor registered; a null text becomes the empty
// string.
int FileScanTask::readerProgress(int percent, const char* text, void* context) {
    return static_cast<FileScanTask*>(context)->reportProgress(percent, text ? text : "");
}

void FileScanTask::readerReport(const char* category, const char* json, void* context) {
    static_cast<FileScanTask*>(context)->reportResult(category ? category : "", json ? json : "");
}

// The reader is asked to stop before the base stops and is resumed before the base resumes, while
// pause sets the base state before telling the reader.
void FileScanTask::stop() {
    if (m_reader) m_reader->requestStop();
    ScanTask::stop();
}

void FileScanTask::pause() {
    ScanTask::pause();
    if (m_reader) m_reader->requestPause();
}

void FileScanTask::resume() {
    if (m_reader) m_reader->requestResume();
    ScanTask::resume();
}

int32_t FileScanTask::resultCount() {
    std::lock_guard lock(m_storeLock);
    // Example: {"a": 3 findings} gives 3, {"a": 3, "b": 2} gives 2 (the categories), and an empty
    // store gives 0.
    if (m_results.size() == 1) return static_cast<int32_t>(m_results.begin()->second.size());
    return static_cast<int32_t>(m_results.size());
}

int32_t FileScanTask::reportResult(const std::string& category, const std::string& json) {
    std::shared_ptr<EventData> finding;
    try {
        finding = eventDataFromText(json);
    } catch (const std::exception& e) {
        // A finding that does not parse is neither stored nor passed to the base, and 0 is
        // returned.
        logError("task {}: dropped a result that does not read back ({}): {}", id(), e.what(), json);
        return 0;
    }
    {
        std::lock_guard lock(m_storeLock);
        // The lock is released before the base call, so the host is never called with the store
        // locked.
        m_results[category].push_back(std::move(finding));
    }
    return ScanTask::reportResult(category, json);
}

int32_t FileScanTask::run() {
    setRunning(true);
    if (m_reader) m_reader->scan();
    // The flags change only after scan returns, so the task counts as running for the whole scan.
    setRunning(false);
    setStopped(true);
    return 0;
}

ResultMap FileScanTask::storedResults() {
    std::lock_guard lock(m_storeLock);
    return m_results;
}

std::shared_ptr<EventData> FileScanTask::findStoredResult(const std::string& category, int32_t itemId) {
    std::lock_guard lock(m_storeLock);
    auto it = m_results.find(category);
    if (it == m_results.end()) return nullptr;
    // A linear search; when two findings share an id, the first one stored is returned.
    for (const auto& finding : it->second)
        if (finding->id == itemId) return finding;
    return nullptr;
}

} // namespace kestrum
