#include "ThreadRepair.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "AppGlobals.h"
#include "RowList.h"
#include "ScanAPI.h"
#include "ScanState.h"

namespace kestrum {

namespace {

bool IsEventLogType(int32_t type) { return type == kTabApp || type == kTabSystem; }

// Categories whose repair puts the file itself back on disk.
bool RestoresFile(int32_t type) { return type == kTabDll || type == kTabGame || type == kTabCPlus; }

// The system DLLs and DirectX can both report one file; it then stands once in the All list and once on each
// tab. Once the file is back on disk, each of those rows is repaired, whichever of them the repair started from.
void MarkSameFileRepaired(const RowLists& rows, const TFileInfo& info) {
    for (int32_t list : {kTabAll, kTabDll, kTabGame, kTabCPlus}) {
        TImageMaterial* r = FindRowByFile(rows.get(list), info);
        if (r && RestoresFile(r->FileInfo.nType) && r->IsProblem()) r->setRepaired(true);
    }
}

}  // namespace

TThreadRepair::TThreadRepair(int32_t nScanType, RowLists* rows, QObject* uiTarget,
                             std::function<void(const QString&)> showRepairing)
    : FnScanType(nScanType), m_items(Snapshot(*rows, nScanType)), m_rows(rows),
      m_target(uiTarget), m_showRepairing(std::move(showRepairing)) {}

std::vector<RepairItem> TThreadRepair::Snapshot(const RowLists& rows, int32_t nScanType) {
    std::vector<RepairItem> items;
    const TRowList* list = rows.get(nScanType);
    if (!list) return items;
    for (TImageMaterial* row : list->rows()) {
        if (!row->IsProblem() || !row->Checked()) continue;
        items.push_back({row, nScanType, row->FileInfo.nID, row->FileInfo.nType, row->FileInfo.strType,
                         row->FileInfo.strName});
    }
    return items;
}

bool TThreadRepair::CountsAsRepaired(int32_t rowType, int32_t engineStatus) {
    // An event-log task answers every repair request with a refusal, whatever its run then does: the window
    // learns the outcome by waiting for the run (RunEventLogRepair), never from this answer.
    if (IsEventLogType(rowType)) return false;
    return engineStatus == kEngineOk;
}

void TThreadRepair::StopRepair() {
    Terminate();
    {
        std::lock_guard lock(m_requestLock);
        const int32_t id = FnCurrentTaskID.load();
        if (id != 0) {
            int32_t stopped = 1;
            ::IsStopped(id, &stopped);
            if (stopped == 0) m_runStopped = true;
            ::Stop(id);
        }
    }
    // A run reads as not stopped from its request until its end; no scan runs beside a repair, so an
    // event-log task that reads so has its run under way.
    for (int32_t type : {kTabApp, kTabSystem}) {
        const int32_t id = CategoryTaskIds().get(type);
        int32_t stopped = 1;
        if (id != 0 && ::IsStopped(id, &stopped) == kEngineOk && stopped == 0) ::Stop(id);
    }
}

void TThreadRepair::Execute() {
    FnPercent.store(0.0f);
    FnCurrentIndex = 0;
    FnSuccessCount.store(0);
    const int32_t total = static_cast<int32_t>(m_items.size());
    FnTotalCount.store(total);
    const auto step = [&](int32_t rows) {
        FnCurrentIndex += rows;
        FnPercent.store(std::clamp(static_cast<float>((FnCurrentIndex * 100) / std::max(total, 1)), 0.0f, 100.0f));
    };

    std::vector<int32_t> logsDone;
    bool stopped = false;
    for (const RepairItem& item : m_items) {
        if (Terminated()) {
            stopped = true;
            break;
        }
        FnCurrentTaskID.store(0);
        if (IsEventLogType(item.nType)) {
            // One run repairs the whole log: asked for once, at the first of its rows, which counts them all.
            if (std::find(logsDone.begin(), logsDone.end(), item.nType) != logsDone.end()) continue;
            logsDone.push_back(item.nType);
            std::vector<const RepairItem*> rows;
            for (const RepairItem& other : m_items)
                if (other.nType == item.nType) rows.push_back(&other);
            if (RunEventLogRepair(item.nType, rows)) {
                for (const RepairItem* row : rows) {
                    FnSuccessCount.fetch_add(1);
                    MarkRepaired(*row);
                }
            }
            // A stop that came while the log's run was asked for or under way may have cut it short.
            stopped = stopped || Terminated();
            step(static_cast<int32_t>(rows.size()));
            continue;
        }
        const int32_t id = CategoryTaskIds().get(item.nType);
        if (id != 0) {
            if (m_showRepairing) Synchronize([fn = m_showRepairing, name = item.strName] { fn(name); });
            {
                // A stop handled while the row was named found no request to stop: the row is not started.
                std::lock_guard lock(m_requestLock);
                if (Terminated()) {
                    stopped = true;
                    break;
                }
                FnCurrentTaskID.store(id);
            }
            const std::string category = EncodeEngineText(item.strType);
            const int32_t r = ::RepairFile(id, item.nID, category.c_str());
            FnCurrentTaskID.store(0);
            // A stop during the request stopped the engine task: the row's repair may have been cut short.
            stopped = stopped || Terminated();
            if (CountsAsRepaired(item.nType, r)) {
                FnSuccessCount.fetch_add(1);
                MarkRepaired(item);
            }
        }
        step(1);
    }
    FnCurrentTaskID.store(0);
    FnHandledCount.store(FnCurrentIndex);
    FbStopped.store(stopped);
    FbFinished.store(true);
    platform::ui::PostMessage(m_target, WM_FINISHREPAIRALL);
}

bool TThreadRepair::RunEventLogRepair(int32_t type, const std::vector<const RepairItem*>& rows) {
    const int32_t id = CategoryTaskIds().get(type);
    EventRepairWatch* watch = EventRepairWatchOf(type);
    if (id == 0 || !watch || rows.empty()) return false;
    const RepairItem& first = *rows.front();
    if (m_showRepairing) Synchronize([fn = m_showRepairing, name = first.strName] { fn(name); });

    watch->begin();
    const int32_t finalsBefore = watch->finalReports();
    bool runStarted = false;
    {
        std::lock_guard lock(m_requestLock);
        if (Terminated()) {
            watch->end();
            return false;
        }
        m_runStopped = false;
        FnCurrentTaskID.store(id);
        const std::string category = EncodeEngineText(first.strType);
        // The answer says nothing of the run (an event-log task always refuses); only "no such task"
        // means that nothing was started.
        if (::RepairFile(id, first.nID, category.c_str()) != kEngineNoTask) {
            // From an accepted request until its end the task reads as not stopped; a run that already
            // ended has made its final report.
            int32_t stopped = 1;
            ::IsStopped(id, &stopped);
            runStarted = stopped == 0 || watch->finalReports() != finalsBefore;
        }
    }

    const int32_t total = std::max(FnTotalCount.load(), 1);
    const auto rowsDone = static_cast<float>(FnCurrentIndex);
    const auto share = static_cast<float>(rows.size());
    bool ended = false;
    while (runStarted) {
        // The run has ended once the task reads stopped again after the run's final report (the report
        // comes first, so a task read as stopped before the report was counted has made it already).
        int32_t stopped = 0;
        ::IsStopped(id, &stopped);
        const bool finalReport = watch->finalReports() != finalsBefore;
        if (stopped != 0 && finalReport) {
            ended = true;
            break;
        }
        if (Terminated()) {
            std::lock_guard lock(m_requestLock);
            // A stop that reached the run while under way: its end is still due, and until it comes the
            // task must not be asked again. Otherwise there is nothing left to wait for.
            if (!m_runStopped) break;
        } else if (stopped != 0 && !finalReport) {
            break;   // stopped without its final report: not by this window, and not a run that ended well
        }
        // The run's own percentage moves the bar across this log's share of the rows.
        FnPercent.store(std::floor((rowsDone + share * watch->percent() / 100.0f) * 100.0f / static_cast<float>(total)));
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    bool stoppedRun = false;
    {
        std::lock_guard lock(m_requestLock);
        FnCurrentTaskID.store(0);
        stoppedRun = m_runStopped;
    }
    watch->end();
    return ended && !stoppedRun;
}

void TThreadRepair::MarkRepaired(const RepairItem& item) {
    Synchronize([rows = m_rows, item] {
        TImageMaterial* row = item.row.data();
        if (!row) return;   // freed meanwhile: nothing to mark
        TImageMaterial* twin = item.listType == kTabAll
                                   ? FindRowByIdAndType(rows->get(item.nType), item.nID, item.nType)
                                   : FindRowByIdAndType(rows->get(kTabAll), item.nID, item.nType);
        row->setRepaired(true);
        if (twin) twin->setRepaired(true);
        if (RestoresFile(item.nType)) MarkSameFileRepaired(*rows, row->FileInfo);
    });
}

}  // namespace kestrum
