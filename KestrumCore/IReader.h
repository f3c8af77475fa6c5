#pragma once
// A scan's data source. The owning task installs two plain callbacks and a context pointer, runs `scan` on
// its worker thread, and steers it from other threads through the stop and pause requests.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventData.h"

namespace kestrum {

using ReaderProgressCallback = int (*)(int percent, const char* text, void* context);
using ReportCallback = void (*)(const char* category, const char* json, void* context);

using ResultMap = std::map<std::string, std::vector<std::shared_ptr<EventData>>>;

class IReader {
public:
    // One lock over the result maps of every reader of the process.
    static inline std::mutex resultsLock;

    explicit IReader(ReaderProgressCallback progress = nullptr, ReportCallback report = nullptr);
    IReader(const IReader&) = delete;
    IReader& operator=(const IReader&) = delete;
    virtual ~IReader();

    // Walks the items; returns when all are done or a stop request was seen. The result carries no meaning.
    virtual int scan() = 0;
    virtual ResultMap results();
    virtual void clear();
    // Stores the finding under its `name` and reports it; the report is made while resultsLock is held.
    virtual void addResult(const std::shared_ptr<EventData>& finding);

    // Owner's side: installed before the first scan.
    void setCallbacks(ReaderProgressCallback progress, ReportCallback report, void* context);
    // Owner's side of the requests; each wakes a paused scan. A stop clears the pause first and is final.
    void requestStop();
    void requestPause();
    void requestResume();

    bool isStopRequested();
    bool isPauseRequested();

protected:
    // The check before an item: true when the scan must end; otherwise waits while paused. A stop that
    // comes during the wait is seen at the next check, so the item at hand is still examined.
    bool checkStopAndWaitWhilePaused();
    // Calls the progress callback when set.
    void reportProgress(int percent, const std::string& text);
    // Calls the report callback when set, without resultsLock (readers that collect a whole list).
    void reportFinding(const std::string& category, const EventData& finding);
    // Calls the report callback with a JSON text as it is (a search reports FileInfo texts).
    void reportJson(const std::string& category, const std::string& json);
    // Replaces one category's sequence under resultsLock (the end of a list-collecting scan).
    void storeCategory(const std::string& category, std::vector<std::shared_ptr<EventData>> findings);

    ResultMap resultsByCategory;   // guarded by resultsLock

private:
    void wakePaused();

    std::mutex flagLock;
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;
    ReaderProgressCallback progressCallback = nullptr;
    ReportCallback reportCallback = nullptr;
    void* context = nullptr;
    bool stopRequested = false;    // guarded by flagLock
    bool pauseRequested = false;   // guarded by flagLock
};

class IParser {
public:
    virtual ~IParser() = default;
    // Empty `text`: no finding; otherwise both texts in the ANSI code page go to `parse`.
    virtual std::shared_ptr<EventData> parseWide(const std::u16string& text, const std::u16string& extra);
    virtual std::shared_ptr<EventData> parse(const std::string& text, const std::string& extra) = 0;
};

} // namespace kestrum
