#pragma once
// Event logs as a PC collects them, for the tests, the demo and the benchmarks: a run of everyday entries
// (services starting, the clock set, the log service's own notes, a few warnings) with the error and critical
// entries of chosen sources spread among them, ready for the platform's .evtx writer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eventlog/EvtxWriter.h"

namespace testsupport {

struct EventSource {
    std::string provider;
    std::string eventSourceName;   // empty: none (the engine names a finding by it when there is one)
    uint32_t eventId = 0;
    std::optional<uint16_t> qualifiers;
    std::string providerGuid;
};

// `count` entries of `source` at `level` (1 critical, 2 error).
struct Problems {
    EventSource source;
    size_t count = 0;
    uint8_t level = 2;
};

// Sources of problems every System log knows.
EventSource dcomSource();                    // DCOM 10016 (Microsoft-Windows-DistributedCOM)
EventSource serviceControlManagerSource();   // Service Control Manager 7000
EventSource windowsUpdateSource();           // Microsoft-Windows-WindowsUpdateClient 20
EventSource bluetoothSource();               // BTHUSB 17
EventSource kernelPowerSource();             // Microsoft-Windows-Kernel-Power 41 (a critical entry)

// `total` entries numbered from `firstRecordId`, 37 s apart from 2024-05-01 08:00:00 UTC. The problems
// are spread evenly over the log, their sources taking turns, in the order given; every other entry is an
// everyday one (information, now and then a warning). Throws when the problems outnumber `total`.
std::vector<platform::EvtxEntry> everydayLog(size_t total, const std::vector<Problems>& problems,
                                             uint64_t firstRecordId = 1);

} // namespace testsupport
