#include "TaskFactories.h"

#include "DllScanTask.h"
#include "EnginePolicy.h"
#include "ScanInterface.h"
#include "SearchReader.h"
#include "SearchTask.h"

namespace kestrum {

namespace {

// Types whose readers are not in the engine yet still get a number and a task that ends at once.
std::shared_ptr<ScanTask> makePendingTask(int32_t id) {
    return std::make_shared<PendingScanTask>(id);
}

std::shared_ptr<ScanTask> makeSearchTask(int32_t id) {
    return std::make_shared<SearchTask>(id, [] { return std::make_shared<SearchReader>(); }, &downloadSearchResult);
}

} // namespace

TaskFactoryTable defaultTaskFactories() {
    TaskFactoryTable table{
        {kTaskApplicationEvents, makePendingTask},   // AppEventScanTask over ApplicationEventsReader
        {kTaskSystemEvents, makePendingTask},        // AppEventScanTask over SystemEventsReader
        {kTaskSystemDlls, makeDllScanTask},          // DllScanTask over WinDllReader
        {kTaskDirectX, makeDxScanTask},              // DxScanTask over DirectXDetector
    };
    if (enginePolicy().runtimeScans) {
        table[kTaskVcRuntimes] = makePendingTask;    // VcScanTask over VcRuntimeReader
        table[kTaskNetRuntimes] = makePendingTask;   // VcScanTask over NetRuntimeReader
    }
    table[enginePolicy().searchTaskType] = makeSearchTask;
    return table;
}

} // namespace kestrum
