#pragma once
// Process-wide state shared by the scan, repair and shutdown flows, and the two callbacks handed to every
// scan task. The callbacks run on the engine's threads; everything else here is thread-safe on its own.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrum {

// Engine task of the last scan of each category type 1-5; 0 = none. A closed id is set to 0 at once so
// that no later stop or repair can address it.
class CategoryTaskTable {
public:
    int32_t get(int32_t type) const;
    void set(int32_t type, int32_t id);
    // Close the category's task in the engine (if one is held) and forget its id.
    void close(int32_t type);
    // Close every held task, in the order 1, 2, 4, 3, 5.
    void closeAll();

private:
    static bool valid(int32_t type) { return type >= 1 && type <= 5; }
    std::array<std::atomic<int32_t>, 6> m_ids{};
};

CategoryTaskTable& CategoryTaskIds();
std::atomic<int32_t>& SearchTaskId();

// The queue of result lines between the engine's threads and the scan thread.
class ResultQueue {
public:
    void create();    // no-op when it exists
    void destroy();   // later appends are dropped
    void clear();
    bool append(std::string line);   // false when there is no queue
    // Lines [from, count) and the count, read under the lock.
    std::vector<std::string> readFrom(size_t from, size_t& count) const;
    bool exists() const;

private:
    mutable std::mutex m_lock;
    std::optional<std::vector<std::string>> m_lines;
};

ResultQueue& ScanQueue();

// Last percentage the current scan task reported.
std::atomic<float>& ScanProgress();

// Serial number of the scan thread that is running or whose end message is still due; 0 = none. Each
// scan thread gets a new number, below kSerialLimit.
std::atomic<int32_t>& CurrentScanSerial();
int32_t NextScanSerial();
inline constexpr int32_t kSerialLimit = 1 << 27;

// The callbacks' user value of a category's task: the scan's serial, and the category above it, so that a
// report that comes after the scan (an event-log task's repair run) can still be told by its category.
int32_t TaskUserValue(int32_t serial, int32_t type);
inline int32_t SerialOfUserValue(int32_t userValue) { return userValue & (kSerialLimit - 1); }
inline int32_t TypeOfUserValue(int32_t userValue) { return (userValue >> 27) & 7; }

// What an event-log task's repair run reports while a repair waits for it. The engine answers a repair
// request on such a task at once and runs its list on a thread of its own; the list reports its progress
// through the task's progress callback and ends with a report of 100, also when it was stopped.
class EventRepairWatch {
public:
    void begin();   // reports count from now on
    void end();     // later reports are ignored
    void report(int32_t percent);
    float percent() const { return m_percent.load(); }
    // Reports of 100 (a run's last report) received while watched.
    int32_t finalReports() const { return m_finalReports.load(); }

private:
    std::atomic<bool> m_watching{false};
    std::atomic<float> m_percent{0.0f};
    std::atomic<int32_t> m_finalReports{0};
};

// The watch of the Application (1) or System (2) log's task; null for other types.
EventRepairWatch* EventRepairWatchOf(int32_t type);

// The engine's callbacks for scan tasks.
int32_t ScanProgressCallback(int32_t percent, const char* text, int32_t userValue);
int32_t ScanResultCallback(const char* category, const char* json, int32_t userValue);

}  // namespace kestrum
