#pragma once
// The scan thread: runs the engine's scan categories one after another and turns their results into rows.
#include <array>
#include <atomic>
#include <cstdint>

#include <QObject>

#include "UIStructAndFunction.h"
#include "paths/SystemImage.h"
#include "ui/Messages.h"
#include "ui/Thread.h"

namespace kestrum {

// Window messages the worker threads post; both parameters are 0.
inline constexpr unsigned WM_FINISHSCAN = platform::ui::WM_USER + 280;
inline constexpr unsigned WM_FINISHREPAIRALL = platform::ui::WM_USER + 290;
inline constexpr unsigned WM_FINISHREPAIR = platform::ui::WM_USER + 291;

class RowLists;

// What the scan thread found of an event-log category's log once the category's task had ended: whether a
// query can open it and get its entries. Unchecked when no task ran, when the task was cut short, or when a
// stop cut the opening short.
enum class LogVerdict { Unchecked, Readable, Unreadable };

class TThreadScanSystem : public platform::ui::Thread {
public:
    // `uiTarget` (the hidden window) carries the synchronised calls and receives WM_FINISHSCAN. The look at
    // the event logs serves the system image named when the thread is made, to the scan's end, whatever the
    // setting says meanwhile.
    TThreadScanSystem(int32_t nScanType, int32_t serial, RowLists* rows, QObject* uiTarget);

    // The body uses this object's members: it must have ended before they go.
    ~TThreadScanSystem() override {
        Terminate();
        WaitFor();
    }

    float Percent() const { return FnPercent.load(); }
    int32_t Serial() const { return m_serial; }
    int32_t SingleType() const { return FnSingleType.load(); }
    // For the event-log categories (1 Application, 2 System); Unchecked for any other type.
    LogVerdict EventLogVerdict(int32_t type) const {
        return type == kTabApp || type == kTabSystem ? m_logVerdicts[static_cast<size_t>(type)].load() : LogVerdict::Unchecked;
    }
    // Whether the run of a category (1-5) was cut short: its task was under way when the scan was stopped,
    // so what it reported is only part of what it would have found. False for a category that ran to its
    // end, and for one that got no task.
    bool CutShort(int32_t type) const { return type >= 1 && type <= 5 && m_cutShort[static_cast<size_t>(type)].load(); }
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
    // No export tells that a log could not be read, and a log that was not read reports nothing, as a
    // clean one does: the log is opened here as the engine's query opens it, off the window's thread.
    // Unchecked when a stop cut the look short.
    LogVerdict CheckEventLog(int32_t type);

    const int32_t FnScanType;
    std::atomic<int32_t> FnSingleType{0};
    std::atomic<float> FnPercent{0.0f};
    int32_t FnSinglePercent = 0;
    size_t FnAddIndex = 0;
    std::atomic<bool> FbFinished{false};
    const int32_t m_serial;
    RowLists* m_rows;
    QObject* m_target;
    std::array<std::atomic<LogVerdict>, 3> m_logVerdicts{};   // by type; [1] Application, [2] System
    std::array<std::atomic<bool>, 6> m_cutShort{};            // by type 1-5
    const platform::HeldImage m_image;
};

}  // namespace kestrum
