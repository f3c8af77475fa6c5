#include "TaskFactories.h"

#include "DllScanTask.h"
#include "EventScanTask.h"
#include "ScanInterface.h"
#include "SearchReader.h"
#include "SearchTask.h"
#include "VcScanTask.h"

namespace kestrum {

namespace {

std::shared_ptr<ScanTask> makeSearchTask(int32_t id) {
    return std::make_shared<SearchTask>(id, [] { return std::make_shared<SearchReader>(); }, &downloadSearchResult);
}

} // namespace

TaskFactoryTable defaultTaskFactories() {
    return {
        {kTaskApplicationEvents, makeApplicationEventScanTask},   // AppEventScanTask over ApplicationEventsReader
        {kTaskSystemEvents, makeSystemEventScanTask},             // AppEventScanTask over SystemEventsReader
        {kTaskSystemDlls, makeDllScanTask},          // DllScanTask over WinDllReader
        {kTaskDirectX, makeDxScanTask},              // DxScanTask over DirectXDetector
        {kTaskVcRuntimes, makeVcScanTask},           // VcScanTask over VcRuntimeReader
        {kTaskNetRuntimes, makeNetScanTask},         // VcScanTask over NetRuntimeReader
        {kTaskSearch, makeSearchTask},
    };
}

} // namespace kestrum
