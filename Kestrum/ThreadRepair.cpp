#include "ThreadRepair.h"

#include <algorithm>

#include "AppGlobals.h"
#include "RowList.h"
#include "ScanAPI.h"
#include "ScanState.h"

namespace kestrum {

namespace {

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
    if (engineStatus == kEngineOk) return true;
    // The event-log repair runs on the engine's own thread and its outcome never reaches this call, so a
    // refusal still means it was started; "no such task" means nothing was started at all.
    if (rowType == kTabApp || rowType == kTabSystem) return engineStatus == kEngineRefused;
    return false;
}

void TThreadRepair::StopRepair() {
    Terminate();
    const int32_t id = FnCurrentTaskID.load();
    if (id != 0) ::Stop(id);
}

void TThreadRepair::Execute() {
    FnPercent.store(0.0f);
    FnCurrentIndex = 0;
    FnSuccessCount.store(0);
    const int32_t total = static_cast<int32_t>(m_items.size());
    FnTotalCount.store(total);

    for (const RepairItem& item : m_items) {
        if (Terminated()) break;
        FnCurrentTaskID.store(0);
        const int32_t id = CategoryTaskIds().get(item.nType);
        if (id != 0) {
            if (m_showRepairing) Synchronize([fn = m_showRepairing, name = item.strName] { fn(name); });
            FnCurrentTaskID.store(id);
            const std::string category = EncodeEngineText(item.strType);
            const int32_t r = ::RepairFile(id, item.nID, category.c_str());
            FnCurrentTaskID.store(0);
            if (CountsAsRepaired(item.nType, r)) {
                FnSuccessCount.fetch_add(1);
                MarkRepaired(item);
            }
        }
        ++FnCurrentIndex;
        FnPercent.store(std::clamp(static_cast<float>((FnCurrentIndex * 100) / std::max(total, 1)), 0.0f, 100.0f));
    }
    FbFinished.store(true);
    platform::ui::PostMessage(m_target, WM_FINISHREPAIRALL);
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
