/*
 * Keeps a guarded pointer to the main window and handles the finish messages of the scan and
 * repair-all threads. Each handler waits for its thread, reads the results, drops the thread,
 * hands the results to the main window and then lets a pending close go on. The constructor also
 * sets the shared font and text height of the result rows from its sample label. The destructor
 * stops and waits for every thread still held before it closes the engine tasks, the search queue
 * and the row images.
 */
#include "ProcessAIChangeFrm.h"

#include <optional>

#include <QFontMetrics>

#include "AppGlobals.h"
#include "MainFrm.h"
#include "ScanAPI.h"
#include "RepairFileFrm.h"
#include "ScanState.h"
#include "SearchFlow.h"
#include "ThreadRepair.h"
#include "ThreadScanSystem.h"

namespace kestrum {

TfrmProcessAIChange::TfrmProcessAIChange(TfrmMain* main) : m_main(main) {
    setObjectName(QStringLiteral("frmProcessAIChange"));
    lblExample = new QLabel(this);
    lblExample->setObjectName(QStringLiteral("lblExample"));
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(ScaleByDpi(12));
    lblExample->setFont(font);
    LoadRowImages();
    RowShared& shared = RowImages();
    shared.font = font;
    shared.textHeight = QFontMetrics(font).height();
}

TfrmProcessAIChange::~TfrmProcessAIChange() {
    // Threads first: a worker must not report into windows that are going away.
    if (m_main) {
        if (m_main->CurrentScanThread) {
            m_main->CurrentScanThread->StopScan();
            m_main->CurrentScanThread->WaitFor();
            m_main->CurrentScanThread.reset();
            // Cleared together with the thread, as WMFINISHSCAN also does.
            CurrentScanSerial().store(0);
        }
        if (m_main->CurrentRepairThread) {
            m_main->CurrentRepairThread->StopRepair();
            m_main->CurrentRepairThread->WaitFor();
            m_main->CurrentRepairThread.reset();
        }
    }
    if (auto& repair = CurrentSearchRepairThread()) {
        repair->StopRepair();
        repair->WaitFor();
        repair.reset();
    }
    CategoryTaskIds().closeAll();
    // The search task id is swapped to 0 before Close, so it is closed at most once and any later
    // reader sees no task.
    if (const int32_t id = SearchTaskId().exchange(0); id != 0) ::Close(id);
    SearchQueue().destroy();
    FreeRowImages();
}

void TfrmProcessAIChange::WndProc(unsigned msg, platform::ui::WPARAM, platform::ui::LPARAM) {
    switch (msg) {
    case WM_FINISHSCAN:
        WMFINISHSCAN();
        break;
    case WM_FINISHREPAIRALL:
        WMFINISHREPAIRALL();
        break;
    default:
        break;
    }
}

void TfrmProcessAIChange::WMFINISHSCAN() {
    if (!m_main) return;
    // The thread goes first, so the finished window no longer counts as scanning.
    std::array<LogVerdict, 3> logs{};
    std::array<bool, 6> cutShort{};
    if (m_main->CurrentScanThread) {
        // WaitFor comes before the reads, so the thread has finished writing its verdicts and
        // cut-short flags.
        m_main->CurrentScanThread->WaitFor();
        for (int32_t t : {kTabApp, kTabSystem}) logs[static_cast<size_t>(t)] = m_main->CurrentScanThread->EventLogVerdict(t);
        // Slots 1 to 5 are filled and slot 0 stays false; log verdicts are read only for the App
        // and System tabs.
        for (int32_t t = 1; t <= 5; ++t) cutShort[static_cast<size_t>(t)] = m_main->CurrentScanThread->CutShort(t);
        m_main->CurrentScanThread.reset();
    }
    CurrentScanSerial().store(0);
    m_main->ScanFinished(logs, cutShort);
    // A close asked for while the scan ran is taken up again now that the scan has stopped.
    if (m_main->ClosePending) m_main->CloseAgainAfterStop();
}

void TfrmProcessAIChange::WMFINISHREPAIRALL() {
    if (!m_main) return;
    int32_t total = 0;
    int32_t success = 0;
    // Stays empty unless the thread was stopped; in that case it holds how many files were handled
    // before the stop.
    std::optional<int32_t> handledBeforeStop;
    if (m_main->CurrentRepairThread) {
        m_main->CurrentRepairThread->WaitFor();
        total = m_main->CurrentRepairThread->TotalCount();
        success = m_main->CurrentRepairThread->SuccessCount();
        if (m_main->CurrentRepairThread->WasStopped()) handledBeforeStop = m_main->CurrentRepairThread->HandledCount();
        m_main->CurrentRepairThread.reset();
    }
    // With no thread, RepairFinished gets 0 of 0 and no stop count.
    m_main->RepairFinished(total, success, handledBeforeStop);
    if (m_main->ClosePending) m_main->CloseAgainAfterStop();
}

}  // namespace kestrum
