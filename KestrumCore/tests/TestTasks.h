#pragma once
// Readers and tasks whose timing the tests drive: each item can be held at a gate until the test opens it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileScanTask.h"
#include "IReader.h"

namespace enginetest {

// A one-way gate: waiters block until it opens; opening it twice is harmless.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }
    bool isOpen() {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// A reader of `items` files "C:\Windows\System32\f<i>.dll" that observes stop and pause before each item,
// reports every file under "DLL" and stores the list at the end. `holdAt` holds the scan just before it
// examines that item: `reached` opens, then the scan waits for `release`.
class GatedReader : public kestrum::IReader {
public:
    explicit GatedReader(int items, int holdAt = -1) : m_nItems(items), m_nHoldAt(holdAt) {}

    int scan() override {
        std::vector<std::shared_ptr<kestrum::EventData>> list;
        for (int i = 0; i < m_nItems; ++i) {
            if (checkStopAndWaitWhilePaused()) break;
            if (isPauseRequested()) examinedWhilePaused = true;
            if (i == m_nHoldAt) {
                reached.open();
                release.wait();
            }
            if (throwAt == i) throw std::runtime_error("the data source broke");
            auto finding = std::make_shared<kestrum::EventData>();
            finding->id = i;
            finding->name = "f" + std::to_string(i) + ".dll";
            finding->fullName = "C:\\Windows\\System32\\" + finding->name;
            finding->exists = i % 2 == 0;
            reportFinding("DLL", *finding);
            list.push_back(finding);
            examined.push_back(i);
            reportProgress((i + 1) * 100 / m_nItems, finding->name);
        }
        storeCategory("DLL", std::move(list));
        return 0;
    }

    Gate reached;
    Gate release;
    int throwAt = -1;
    // Written only by the scan thread; read once the task has no thread left.
    std::vector<int> examined;
    bool examinedWhilePaused = false;

private:
    int m_nItems;
    int m_nHoldAt;
};

// A file-scan task whose repair of any item holds a repair scope until `repairRelease` opens, and succeeds
// unless its cancel flag was set meanwhile. Its stop also opens the reader's gate, so a stopped scan is
// never left waiting there.
class GatedScanTask : public kestrum::FileScanTask {
public:
    GatedScanTask(int32_t id, std::shared_ptr<GatedReader> reader)
        : FileScanTask(id, reader), m_reader(std::move(reader)) {}

    void stop() override {
        FileScanTask::stop();
        m_reader->release.open();
    }
    bool repairFile(int32_t itemId, const std::string& category) override {
        RepairScope repairing(*this);
        if (!findStoredResult(category, itemId)) return false;
        repairStarted.open();
        repairRelease.wait();
        return !cancelFlag().load();
    }

    Gate repairStarted;
    Gate repairRelease;

private:
    std::shared_ptr<GatedReader> m_reader;
};

} // namespace enginetest
