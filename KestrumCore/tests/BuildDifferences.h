#pragma once
// What a host and the file server see of each engine build, written down once. Tests compiled into both
// test programs take the row of the build they are linked against (KESTRUM_TEST_LEGACY), so every
// difference is checked against both libraries.
#include <cstdint>
#include <set>
#include <string>

namespace enginetest {

struct BuildDifferences {
    std::set<std::string> exports;
    std::set<int32_t> taskTypes;          // StartTask types that make a task; every other one answers -1
    int32_t searchType;
    bool jsonTableName;                   // FileInfo's JSON has "tableName"
    bool jsonVcInfo;                      // EventData's JSON has "vcInfo"
    bool databaseBesideHost;              // fileinfo.db beside the program, else in the engine's data folder
    bool sharedTables;                    // "Common_" and "Search_" tables read, "Windows_Common" fetched
    std::string transferFailure;          // the failure text of a transfer the server refuses
};

inline const BuildDifferences kCurrentBuild{
    {"ScanInitialize", "StartTask", "Pause", "Stop", "Close", "IsStopped", "RepairFile", "RepairFileToPath",
     "SearchByName"},
    {1, 2, 3, 4, 5, 6, 7},
    7,
    true,
    true,
    false,
    true,
    "curl download failed",
};

inline const BuildDifferences kLegacyBuild{
    {"ScanInitialize", "StartTask", "Pause", "Stop", "Close", "IsStopped", "RepairFile", "SearchByName"},
    {1, 2, 3, 4, 6},
    6,
    false,
    false,
    true,
    false,
    "download file failed",
};

#ifdef KESTRUM_TEST_LEGACY
inline const BuildDifferences& kThisBuild = kLegacyBuild;
#else
inline const BuildDifferences& kThisBuild = kCurrentBuild;
#endif

} // namespace enginetest
