#pragma once
// Binding of the repair engine (libKestrumCore.so), linked at load time: the program does not start
// without it. The program calls ScanInitialize, StartTask, RepairFile, SearchByName, IsStopped, Stop and
// Close; the callbacks' user value carries a scan serial number (never a pointer), so a late callback of
// an earlier scan can be recognised and dropped.
#include "ScanInterface.h"
