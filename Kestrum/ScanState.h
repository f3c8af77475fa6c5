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
// scan thread gets a new number, handed to the engine as the callbacks' user value.
std::atomic<int32_t>& CurrentScanSerial();
int32_t NextScanSerial();

// The engine's callbacks for scan tasks.
int32_t ScanProgressCallback(int32_t percent, const char* text, int32_t userValue);
int32_t ScanResultCallback(const char* category, const char* json, int32_t userValue);

}  // namespace kestrum
