#pragma once
// Everything in which the engine's two builds differ, as one row of settings fixed when the library is
// linked: EnginePolicy.cpp holds the current build's row, legacy/LegacyPolicy.cpp the legacy build's. The
// rest of the engine is compiled once and asks enginePolicy() where the builds part ways.
#include <cstdint>

namespace kestrum {

struct EnginePolicy {
    const char* buildName;

    // Task set: the runtime scans (types 5 and 6) and the number of the search task; other types are
    // refused once their number has been used.
    bool runtimeScans;
    int32_t searchTaskType;

    // Known-files database: where fileinfo.db lies, and whether the DLL reader, the search and a DLL
    // repair also use the tables shared by every Windows version ("Common_", "Search_").
    bool databaseBesideHost;
    bool sharedTables;

    // Result records: FileInfo's "tableName" and EventData's "vcInfo" in their JSON texts.
    bool recordTableName;
    bool recordVcInfo;

    // Downloads: the failure text of the transport, whether a cancel outranks a transport failure, and the
    // log lines of a successful download and of the move into place.
    const char* transferFailure;
    bool cancelOutranksTransferFailure;
    bool downloadLogLines;

    // Event-log scans: whether a stop ends the reading, and whether progress carries the event's name.
    bool eventScanObservesStop;
    bool eventNamesAsProgress;

    // Repairs: a repair request resets the repair list's cancel flags; "start clear events" is logged; the
    // .NET step pauses and reports its closing text when nothing is missing; installers test that their
    // file exists; the search task marks itself stopped after a repair, and logs its repairs.
    bool repairRequestResetsCancel;
    bool logStartClearEvents;
    bool netStepClosesWhenComplete;
    bool installerChecksFile;
    bool searchRepairMarksStopped;
    bool searchRepairLogs;
};

const EnginePolicy& enginePolicy();

} // namespace kestrum
