#pragma once
// The scan thread: runs the engine's scan categories one after another and turns their results into rows.
#include <atomic>
#include <cstdint>

#include <QObject>

#include "UIStructAndFunction.h"
#include "ui/Messages.h"
#include "ui/Thread.h"

namespace kestrum {

// Window messages the worker threads post; both parameters are 0.
inline constexpr unsigned WM_FINISHSCAN = platform::ui::WM_USER + 280;
inline constexpr unsigned WM_FINISHREPAIRALL = platform::ui::WM_USER + 290;
inline constexpr unsigned WM_FINISHREPAIR = platform::ui::WM_USER + 291;

class RowLists;

class TThreadScanSystem : public platform::ui::Thread {
public:
    // `uiTarget` (the hidden window) carries the synchronised calls and receives WM_FINISHSCAN.
    TThreadScanSystem(int32_t nScanType, int32_t serial, RowLists* rows, QObject* uiTarget);

    // The body uses this object's members: it must have ended before they go.
    ~TThreadScanSystem() override {
        Terminate();
        WaitFor();
    }

    float Percent() const { return FnPercent.load(); }
    int32_t Serial() const { return m_serial; }
    int32_t SingleType() const { return FnSingleType.load(); }
    // Terminate, and stop the engine task of the running category.
    void StopScan();

    // Order of the categories in a full scan, with the base percentage of each.
    struct Category {
        int32_t type;
        int32_t base;
    };
    static constexpr Category kOrder[5] = {{1, 0}, {4, 20}, {2, 40}, {5, 60}, {3, 80}};
    // Passes that re-lay the top of the All list: multiples of 10 that are not multiples of 6.
    static bool LaysOutAllOnPass(int pass) { return pass % 10 == 0 && pass % 6 != 0; }
    // Overall percentage of a full scan: the base plus a fifth of the category's own, rounded, in 0-100.
    static float CombinedPercent(int32_t base, float single);

    // Results handed to the UI thread per synchronised call.
    static constexpr size_t kRowsPerCall = 32;
    // Poll interval of the queue, in milliseconds.
    static inline int PollMs = 500;

protected:
    void Execute() override;

private:
    void RunCategory(int32_t type);
    void DrainQueue();
    void LayoutList(int32_t listType, int first, int last);

    const int32_t FnScanType;
    std::atomic<int32_t> FnSingleType{0};
    std::atomic<float> FnPercent{0.0f};
    int32_t FnSinglePercent = 0;
    size_t FnAddIndex = 0;
    std::atomic<bool> FbFinished{false};
    const int32_t m_serial;
    RowLists* m_rows;
    QObject* m_target;
};

}  // namespace kestrum
