#include "EnginePolicy.h"

namespace kestrum {

const EnginePolicy& enginePolicy() {
    static constexpr EnginePolicy current{
        .buildName = "current",
        .runtimeScans = true,
        .searchTaskType = 7,
        .databaseBesideHost = false,
        .sharedTables = true,
        .recordTableName = true,
        .recordVcInfo = true,
        .transferFailure = "curl download failed",
        .cancelOutranksTransferFailure = true,
        .downloadLogLines = true,
        .eventScanObservesStop = true,
        .eventNamesAsProgress = true,
        .repairRequestResetsCancel = true,
        .logStartClearEvents = true,
        .netStepClosesWhenComplete = true,
        .installerChecksFile = true,
        .searchRepairMarksStopped = false,
        .searchRepairLogs = true,
    };
    return current;
}

} // namespace kestrum
