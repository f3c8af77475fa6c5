#include "ThreadScanSystem.h"

#include <algorithm>
#include <cmath>

#include "RowList.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "eventlog/LogFileCheck.h"
#include "paths/SystemImage.h"

namespace kestrum {

TThreadScanSystem::TThreadScanSystem(int32_t nScanType, int32_t serial, RowLists* rows, QObject* uiTarget)
    : FnScanType(nScanType), m_serial(serial), m_rows(rows), m_target(uiTarget), m_image(platform::holdImage()) {}

float TThreadScanSystem::CombinedPercent(int32_t base, float single) {
    const float value = std::round(static_cast<float>(base) + std::clamp(single, 0.0f, 100.0f) / 5.0f);
    return std::clamp(value, 0.0f, 100.0f);
}

void TThreadScanSystem::StopScan() {
    Terminate();
    const int32_t id = CategoryTaskIds().get(FnSingleType.load());
    if (id != 0) ::Stop(id);
}

void TThreadScanSystem::Execute() {
    ScanProgress().store(0.0f);
    FnPercent.store(0.0f);
    FnSinglePercent = 0;
    ScanQueue().create();

    for (const Category& c : kOrder) {
        if (Terminated()) break;
        if (FnScanType != 0 && FnScanType != c.type) continue;
        if (FnScanType == 0) FnSinglePercent = c.base;
        RunCategory(c.type);
    }

    ScanQueue().destroy();
    FnSingleType.store(3);
    LayoutList(kTabDll, 0, 0);
    FbFinished.store(true);
    platform::ui::PostMessage(m_target, WM_FINISHSCAN);
}

void TThreadScanSystem::RunCategory(int32_t type) {
    ScanQueue().clear();
    ScanProgress().store(0.0f);
    // The old task of this category goes, and its id with it: nothing may stop or repair a closed task.
    CategoryTaskIds().close(type);
    FnAddIndex = 0;
    FnSingleType.store(type);

    int32_t id = 0;
    if (::StartTask(type, ScanProgressCallback, ScanResultCallback, TaskUserValue(m_serial, type), &id) != kEngineOk) return;
    CategoryTaskIds().set(type, id);
    // A stop pressed between StartTask and now found no id to stop; stop the new task here instead.
    if (Terminated()) ::Stop(id);

    // The task ran to its end only when it was seen stopped before any stop of the scan was asked: a stop
    // asked first may be what stopped it (StopScan terminates this thread before it stops the task).
    bool ranToItsEnd = false;
    for (int pass = 1; !Terminated(); ++pass) {
        DrainQueue();
        int32_t stopped = 0;
        ::IsStopped(id, &stopped);
        if (stopped != 0) {
            ranToItsEnd = !Terminated();
            DrainQueue();
            break;
        }
        SleepUnlessTerminated(std::chrono::milliseconds(PollMs));
        const float single = ScanProgress().load();
        FnPercent.store(FnScanType != 0 ? std::clamp(single, 0.0f, 100.0f) : CombinedPercent(FnSinglePercent, single));
        if (LaysOutAllOnPass(pass)) LayoutList(kTabAll, 0, 50);
    }
    LayoutList(type, 0, 0);
    // Rows below the first 51 of the All list keep the place they were given on arrival, which a later
    // insertion above them has taken; the whole list is put in order once the category is done.
    LayoutList(kTabAll, 0, 0);
    // A log whose reading was cut short is not looked at: nothing the file shows would make it read. A
    // look at it that a stop cut short leaves it unchecked, and the category's run cut short with it.
    if (ranToItsEnd && (type == kTabApp || type == kTabSystem))
        ranToItsEnd = CheckEventLog(type) != LogVerdict::Unchecked;
    if (!ranToItsEnd) DebugTrace(QStringLiteral("category %1 cut short by a stop").arg(type));
    m_cutShort[static_cast<size_t>(type)].store(!ranToItsEnd);
}

LogVerdict TThreadScanSystem::CheckEventLog(int32_t type) {
    const platform::Result<platform::SystemImage>& image = *m_image;
    // A stop during the check ends the opening and the reading of the log (1223).
    const platform::Status check =
        image ? platform::checkEventLogFile(*image, type == kTabApp ? "Application" : "System", [this] { return Terminated(); })
              : platform::Status(platform::makeError(image.error()));
    LogVerdict verdict = LogVerdict::Readable;
    if (!check) {
        const bool cut = check.error().rfind(std::to_string(platform::kErrorCancelled) + ":", 0) == 0;
        verdict = cut ? LogVerdict::Unchecked : LogVerdict::Unreadable;
        DebugTrace(QStringLiteral("event log of tab %1 %2: %3")
                       .arg(type)
                       .arg(cut ? QStringLiteral("not checked") : QStringLiteral("not read"))
                       .arg(QString::fromStdString(check.error())));
    }
    m_logVerdicts[static_cast<size_t>(type)].store(verdict);
    return verdict;
}

void TThreadScanSystem::DrainQueue() {
    size_t count = 0;
    const std::vector<std::string> lines = ScanQueue().readFrom(FnAddIndex, count);
    // Rows go to the UI thread in small batches, in arrival order: one round trip per row would make the
    // window, not the engine, the slow part of a long scan, and a small batch keeps each stall short.
    std::vector<TFileInfo> batch;
    batch.reserve(kRowsPerCall);
    auto flush = [&] {
        if (batch.empty()) return;
        Synchronize([rows = m_rows, infos = std::move(batch)] {
            for (const TFileInfo& info : infos) {
                rows->AddResultRow(info, kTabAll);
                rows->AddResultRow(info, info.nType);
            }
        });
        batch.clear();
    };
    for (const std::string& line : lines) {
        if (Terminated()) break;
        TFileInfo info;
        info.nType = FnSingleType.load();
        if (!ParseScanResultLine(line, info)) continue;
        batch.push_back(std::move(info));
        if (batch.size() >= kRowsPerCall) flush();
    }
    flush();
    FnAddIndex = count;
}

void TThreadScanSystem::LayoutList(int32_t listType, int first, int last) {
    Synchronize([rows = m_rows, listType, first, last] {
        rows->LayoutRows(rows->get(listType), first, last);
    });
}

}  // namespace kestrum
