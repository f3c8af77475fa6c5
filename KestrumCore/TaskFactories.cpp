/*
 * Builds the engine's table from task type number to factory: four scan types always, the two
 * runtime scans only when the engine policy allows them, and the search task at whatever type
 * number the policy names.
 */
#include "TaskFactories.h"

#include "DllScanTask.h"
#include "EnginePolicy.h"
#include "EventScanTask.h"
#include "ScanInterface.h"
#include "SearchReader.h"
#include "SearchTask.h"
#include "VcScanTask.h"

namespace kestrum {

namespace {

// Each search call gets a fresh SearchReader from the lambda, and repairs of its results go
// through downloadSearchResult.
std::shared_ptr<ScanTask> makeSearchTask(int32_t id) {
    return std::make_shared<SearchTask>(id, [] { return std::make_shared<SearchReader>(); }, &downloadSearchResult);
}

} // namespace

TaskFactoryTable defaultTaskFactories() {
    TaskFactoryTable table{
        {kTaskApplicationEvents, makeApplicationEventScanTask},   // AppEventScanTask over ApplicationEventsReader
        {kTaskSystemEvents, makeSystemEventScanTask},             // AppEventScanTask over SystemEventsReader
        {kTaskSystemDlls, makeDllScanTask},                       // DllScanTask over WinDllReader
        {kTaskDirectX, makeDxScanTask},                           // DxScanTask over DirectXDetector
    };
    if (enginePolicy().runtimeScans) {
        table[kTaskVcRuntimes] = makeVcScanTask;     // VcScanTask over VcRuntimeReader
        table[kTaskNetRuntimes] = makeNetScanTask;   // VcScanTask over NetRuntimeReader
    }
    // Assigned last, so it replaces any factory already at that number; the legacy policy puts the
    // search at 6, which is free there because its runtime scans are off.
    table[enginePolicy().searchTaskType] = makeSearchTask;
    return table;
}

} // namespace kestrum
