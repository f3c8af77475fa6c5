/*
 * The legacy build's engine policy: no runtime scans, so the search task takes type 6; only the
 * platform's own table is read, never a Common_ one; every transport failure reads "download file
 * failed".
 */
#include "EnginePolicy.h"

namespace kestrum {

const EnginePolicy& enginePolicy() {
    static constexpr EnginePolicy legacy{
        .buildName = "legacy",
        .runtimeScans = false,
        .searchTaskType = 6,
        .databaseBesideHost = true,
        .sharedTables = false,
        .recordTableName = false,
        .recordVcInfo = false,
        .transferFailure = "download file failed",
        .cancelOutranksTransferFailure = false,
        .downloadLogLines = false,
        .eventScanObservesStop = false,
        .eventNamesAsProgress = false,
        .repairRequestResetsCancel = false,
        .logStartClearEvents = false,
        .netStepClosesWhenComplete = false,
        .installerChecksFile = false,
        .searchRepairMarksStopped = true,
        .searchRepairLogs = false,
    };
    // A constexpr static, so every caller gets the same object.
    return legacy;
}

} // namespace kestrum
