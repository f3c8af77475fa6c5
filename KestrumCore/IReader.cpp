/*
 * Keeps a reader's findings per category in a map guarded by one process-wide lock and passes each
 * finding on to the owner's callbacks. The stop and pause flags live under flagLock, while a
 * separate mutex and condition variable let the scanning thread sleep while paused. Owner threads
 * change a flag first and then notify, and the scan thread checks the flags between items.
 */
#include "IReader.h"

#include "TextConvert.h"

namespace kestrum {

IReader::IReader(ReaderProgressCallback progress, ReportCallback report)
    : progressCallback(progress), reportCallback(report) {}

IReader::~IReader() = default;

ResultMap IReader::results() {
    std::lock_guard lock(resultsLock);
    return resultsByCategory;
}

void IReader::clear() {
    std::lock_guard lock(resultsLock);
    resultsByCategory.clear();
}

void IReader::addResult(const std::shared_ptr<EventData>& finding) {
    if (!finding) return;
    std::lock_guard lock(resultsLock);
    const std::string& category = finding->name;
    resultsByCategory[category].push_back(finding);
    // The callback runs while resultsLock is held, and that is one non-recursive mutex shared by
    // every reader. A report callback that calls results, clear or addResult on any reader would
    // therefore block forever.
    if (reportCallback) {
        std::string json = eventDataToText(*finding);
        reportCallback(category.c_str(), json.c_str(), context);
    }
}

// Nothing is locked here, so this depends on being called before scan starts, as the header
// requires.
void IReader::setCallbacks(ReaderProgressCallback progress, ReportCallback report, void* ctx) {
    progressCallback = progress;
    reportCallback = report;
    context = ctx;
}

// A waiter holds pauseMutex from its predicate check until the wait releases it. Taking pauseMutex
// before notifying therefore puts the wake-up either before that check or after the sleep, so a
// flag change made just before cannot be lost in the gap.
void IReader::wakePaused() {
    std::lock_guard lock(pauseMutex);
    pauseCondition.notify_all();
}

void IReader::requestStop() {
    {
        std::lock_guard lock(flagLock);
        pauseRequested = false;
    }
    // Clearing the pause and waking first lets a paused scan leave its wait and return false; the
    // stop set afterwards is seen at its next check.
    wakePaused();
    {
        std::lock_guard lock(flagLock);
        stopRequested = true;
    }
    wakePaused();
}

void IReader::requestPause() {
    std::lock_guard lock(flagLock);
    pauseRequested = true;
}

void IReader::requestResume() {
    {
        std::lock_guard lock(flagLock);
        pauseRequested = false;
    }
    wakePaused();
}

bool IReader::isStopRequested() {
    std::lock_guard lock(flagLock);
    return stopRequested;
}

bool IReader::isPauseRequested() {
    std::lock_guard lock(flagLock);
    return pauseRequested;
}

// Stop is tested before any wait, so a stopped scan never blocks here; when not paused, the
// predicate is true at once and the call returns without sleeping.
bool IReader::checkStopAndWaitWhilePaused() {
    if (isStopRequested()) return true;
    std::unique_lock pause(pauseMutex);
    pauseCondition.wait(pause, [this] {
        std::lock_guard flags(flagLock);
        return !pauseRequested || stopRequested;
    });
    return false;
}

void IReader::reportProgress(int percent, const std::string& text) {
    if (progressCallback) progressCallback(percent, text.c_str(), context);
}

void IReader::reportFinding(const std::string& category, const EventData& finding) {
    if (reportCallback) reportJson(category, eventDataToText(finding));
}

void IReader::reportJson(const std::string& category, const std::string& json) {
    if (reportCallback) reportCallback(category.c_str(), json.c_str(), context);
}

void IReader::storeCategory(const std::string& category, std::vector<std::shared_ptr<EventData>> findings) {
    std::lock_guard lock(resultsLock);
    resultsByCategory[category] = std::move(findings);
}

// Only `text` is tested for emptiness; an empty `extra` is still converted and passed on.
std::shared_ptr<EventData> IParser::parseWide(const std::u16string& text, const std::u16string& extra) {
    if (text.empty()) return nullptr;
    return parse(wideToAnsi(text), wideToAnsi(extra));
}

} // namespace kestrum
