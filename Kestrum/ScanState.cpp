/*
 * Keeps process-wide scan state in function-local statics, built on first use, and the two scan
 * callbacks that feed that state from the engine's threads. A task's user value carries the scan
 * serial in its low 27 bits and the category in the three bits above it. Both callbacks compare
 * the serial with CurrentScanSerial and drop reports from any other scan. The exception is a
 * progress report of an event-log category, which then goes to that category's repair watch.
 * Result lines enter the ResultQueue under its mutex, and the scan thread reads them back by
 * index.
 */
#include "ScanState.h"

#include <algorithm>

#include <QString>

#include "ScanAPI.h"
#include "UIStructAndFunction.h"

namespace kestrum {

int32_t CategoryTaskTable::get(int32_t type) const { return valid(type) ? m_ids[type].load() : 0; }

void CategoryTaskTable::set(int32_t type, int32_t id) {
    if (valid(type)) m_ids[type].store(id);
}

void CategoryTaskTable::close(int32_t type) {
    if (!valid(type)) return;
    // exchange clears the id before Close, so two closes of one type close the engine task only
    // once.
    const int32_t id = m_ids[type].exchange(0);
    if (id != 0) ::Close(id);
}

void CategoryTaskTable::closeAll() {
    for (int32_t type : {1, 2, 4, 3, 5}) close(type);
}

CategoryTaskTable& CategoryTaskIds() {
    static CategoryTaskTable table;
    return table;
}

std::atomic<int32_t>& SearchTaskId() {
    static std::atomic<int32_t> id{0};
    return id;
}

void ResultQueue::create() {
    std::lock_guard lock(m_lock);
    if (!m_lines) m_lines.emplace();
}

void ResultQueue::destroy() {
    std::lock_guard lock(m_lock);
    m_lines.reset();
}

void ResultQueue::clear() {
    std::lock_guard lock(m_lock);
    if (m_lines) m_lines->clear();
}

bool ResultQueue::append(std::string line) {
    std::lock_guard lock(m_lock);
    if (!m_lines) return false;
    m_lines->push_back(std::move(line));
    return true;
}

std::vector<std::string> ResultQueue::readFrom(size_t from, size_t& count) const {
    std::lock_guard lock(m_lock);
    count = m_lines ? m_lines->size() : 0;
    if (from >= count) return {};
    return {m_lines->begin() + static_cast<std::ptrdiff_t>(from), m_lines->end()};
}

bool ResultQueue::exists() const {
    std::lock_guard lock(m_lock);
    return m_lines.has_value();
}

ResultQueue& ScanQueue() {
    static ResultQueue queue;
    return queue;
}

std::atomic<float>& ScanProgress() {
    static std::atomic<float> progress{0.0f};
    return progress;
}

std::atomic<int32_t>& CurrentScanSerial() {
    static std::atomic<int32_t> serial{0};
    return serial;
}

int32_t NextScanSerial() {
    static std::atomic<int32_t> counter{0};
    int32_t next = ++counter;
    // Once the counter reaches kSerialLimit (1 << 27) it resets to 1, so every serial fits the
    // 27-bit field SerialOfUserValue masks out.
    if (next <= 0 || next >= kSerialLimit) {   // start again at 1; 0 stays "none"
        counter.store(1);
        next = 1;
    }
    return next;
}

int32_t TaskUserValue(int32_t serial, int32_t type) {
    // The serial is masked to 27 bits and the type goes into bits 27-29. For example, serial 5
    // with type 2 gives 5 | (2 << 27).
    return SerialOfUserValue(serial) | ((type & 7) << 27);
}

void EventRepairWatch::begin() {
    m_percent.store(0.0f);
    m_watching.store(true);
}

void EventRepairWatch::end() { m_watching.store(false); }

void EventRepairWatch::report(int32_t percent) {
    if (!m_watching.load()) return;
    m_percent.store(static_cast<float>(std::clamp(percent, 0, 100)));
    // The stored value is clamped, but the unclamped percent decides a final report, so any report
    // of 100 or more counts.
    if (percent >= 100) m_finalReports.fetch_add(1);
}

EventRepairWatch* EventRepairWatchOf(int32_t type) {
    static std::array<EventRepairWatch, 2> watches;
    return type == 1 || type == 2 ? &watches[static_cast<size_t>(type - 1)] : nullptr;
}

int32_t ScanProgressCallback(int32_t percent, const char* /*text*/, int32_t userValue) {
    const int32_t serial = SerialOfUserValue(userValue);
    if (serial == 0 || serial != CurrentScanSerial().load()) {
        // No scan of this task runs: an event-log task reports its repair run.
        if (EventRepairWatch* watch = EventRepairWatchOf(TypeOfUserValue(userValue))) watch->report(percent);
        return 0;
    }
    DebugTrace(QStringLiteral("ProgressCallback:%1").arg(percent));
    ScanProgress().store(static_cast<float>(std::clamp(percent, 0, 100)));
    return 0;
}

int32_t ScanResultCallback(const char* category, const char* json, int32_t userValue) {
    const int32_t serial = SerialOfUserValue(userValue);
    if (serial == 0 || serial != CurrentScanSerial().load()) return 0;
    std::string line = MakeEngineResultLine(DecodeEngineText(category), DecodeEngineText(json));
    DebugTrace(QString::fromStdString(line));
    ScanQueue().append(std::move(line));
    return 0;
}

}  // namespace kestrum
