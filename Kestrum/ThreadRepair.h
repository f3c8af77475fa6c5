#pragma once
// The repair thread: asks the engine to repair each ticked problem row of one list.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <QPointer>

#include "ImageMaterial.h"
#include "ThreadScanSystem.h"
#include "ui/Thread.h"

namespace kestrum {

class RowLists;

// One ticked problem row as it stood when the repair began. The thread reads only these copies; the rows
// themselves are touched on the user-interface thread, and only while they still exist.
struct RepairItem {
    QPointer<TImageMaterial> row;
    int32_t listType = 0;   // the list the row belongs to: 0 All, else its category
    int32_t nID = 0;
    int32_t nType = 0;
    QString strType;
    QString strName;
};

class TThreadRepair : public platform::ui::Thread {
public:
    // Takes the snapshot of the list of `nScanType` (0 All, else the category); call on the UI thread.
    // `showRepairing` runs on the UI thread with the name of the row being repaired.
    TThreadRepair(int32_t nScanType, RowLists* rows, QObject* uiTarget,
                  std::function<void(const QString&)> showRepairing = {});

    // The body uses this object's members: it must have ended before they go.
    ~TThreadRepair() override {
        Terminate();
        WaitFor();
    }

    float Percent() const { return FnPercent.load(); }
    int32_t TotalCount() const { return FnTotalCount.load(); }
    int32_t SuccessCount() const { return FnSuccessCount.load(); }
    // Rows the repair got to: all of them unless a stop cut it short.
    int32_t HandledCount() const { return FnHandledCount.load(); }
    // Whether a stop cut the repair short: it ended before its last row, or during a row's repair.
    bool WasStopped() const { return FbStopped.load(); }
    int32_t ScanType() const { return FnScanType; }
    // Terminate, and stop the engine task of the repair in progress and every event-log task whose repair
    // run is under way.
    void StopRepair();

    // How often the thread looks at an event-log task whose run it waits for.
    static inline int PollMs = 100;

    static std::vector<RepairItem> Snapshot(const RowLists& rows, int32_t nScanType);
    // Whether an engine answer counts as repaired for a row of this category.
    static bool CountsAsRepaired(int32_t rowType, int32_t engineStatus);

protected:
    void Execute() override;

private:
    void MarkRepaired(const RepairItem& item);
    // One run of the event-log task of `type` for all its rows of the list; true when it ended unstopped.
    bool RunEventLogRepair(int32_t type, const std::vector<const RepairItem*>& rows);

    const int32_t FnScanType;
    std::atomic<float> FnPercent{0.0f};
    std::atomic<bool> FbFinished{false};
    std::atomic<int32_t> FnTotalCount{0};
    std::atomic<int32_t> FnSuccessCount{0};
    int32_t FnCurrentIndex = 0;
    std::atomic<int32_t> FnHandledCount{0};
    std::atomic<bool> FbStopped{false};
    std::atomic<int32_t> FnCurrentTaskID{0};
    // Orders a stop against the start of a request: a stop either finds the request's task to stop or keeps
    // the request from starting, and never falls between an event-log request and the thread's first look
    // at the run it started. Never held while a request can take long.
    std::mutex m_requestLock;
    bool m_runStopped = false;   // the stop reached an event-log run still under way (under m_requestLock)
    std::vector<RepairItem> m_items;
    RowLists* m_rows;
    QObject* m_target;
    std::function<void(const QString&)> m_showRepairing;
};

}  // namespace kestrum
