/*
 * Generates deterministic System event log entries for the platform's evtx writer. Five functions
 * return fixed problem sources. everydayLog orders the requested problems by taking turns between
 * sources, spreads them evenly among filler entries produced by everyday, and stamps every entry
 * with a time from timeText, a record id, process and thread ids and a computer name. The same
 * arguments always give the same entries.
 */
#include "testsupport/EventLogs.h"

#include <ctime>
#include <stdexcept>

namespace testsupport {

EventSource dcomSource() {
    // Fields in order: provider, event source name, event id, qualifiers, provider GUID. An empty
    // name or empty GUID, or nullopt qualifiers, means none.
    return {"Microsoft-Windows-DistributedCOM", "DCOM", 10016, 0, "{1B562E86-B7AA-4131-BADC-B6F3A001407E}"};
}
EventSource serviceControlManagerSource() {
    return {"Service Control Manager", "Service Control Manager", 7000, 49152,
            "{555908D1-A6D7-4695-8E1E-26931D2012F4}"};
}
EventSource windowsUpdateSource() {
    return {"Microsoft-Windows-WindowsUpdateClient", "", 20, std::nullopt, "{945A8954-C147-4ACD-923F-40C45405A658}"};
}
EventSource bluetoothSource() {
    return {"BTHUSB", "", 17, 49152, ""};
}
EventSource kernelPowerSource() {
    return {"Microsoft-Windows-Kernel-Power", "", 41, std::nullopt, "{331C3B3A-2005-44C2-AC5E-77220C37D6B4}"};
}

namespace {

std::string timeText(size_t index) {
    const std::time_t start = 1714550400;   // 2024-05-01 08:00:00 UTC
    // Entries are 37 s apart: index 100 lies 3700 s after the start, at 09:01:40.
    const std::time_t at = start + std::time_t(index) * 37;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Adding 1000000 and dropping the leading 1 pads the value to six digits, and the appended 0
    // makes seven. Index 3 gives 23757, then "1023757", then ".0237570Z".
    return std::string(text) + "." + std::to_string(1000000 + (index * 7919) % 1000000).substr(1) + "0Z";
}

// Only the source fields and the level are set; data, task, keywords and times keep their
// defaults.
platform::EvtxEntry fromSource(const EventSource& s, uint8_t level) {
    platform::EvtxEntry e;
    e.provider = s.provider;
    e.eventSourceName = s.eventSourceName;
    e.eventId = s.eventId;
    e.qualifiers = s.qualifiers;
    e.providerGuid = s.providerGuid;
    e.level = level;
    return e;
}

// The everyday entries, taking turns.
platform::EvtxEntry everyday(size_t n) {
    static const std::vector<std::string> services = {"Windows Update", "Background Intelligent Transfer Service",
                                                      "Print Spooler", "Windows Modules Installer",
                                                      "WinHTTP Web Proxy Auto-Discovery Service"};
    platform::EvtxEntry e;
    // Of every six entries, three are service state notes, one is a kernel version note, one is an
    // EventLog note and one is a DNS warning at level 3.
    switch (n % 6) {
    case 0:
    case 1:
    case 2:
        e = fromSource({"Service Control Manager", "Service Control Manager", 7036, 16384,
                        "{555908D1-A6D7-4695-8E1E-26931D2012F4}"}, 4);
        // n = 7 falls in case 1 and gives services[2], "Print Spooler", "running".
        e.data = {{"param1", services[n % services.size()]}, {"param2", n % 2 ? "running" : "stopped"}};
        break;
    case 3:
        e = fromSource({"Microsoft-Windows-Kernel-General", "", 12, std::nullopt,
                        "{A68CA8B7-004F-D7B6-A698-07E2DE0F1F5D}"}, 4);
        e.task = 1;
        e.keywords = 0x8000000000000080;
        e.data = {{"MajorVersion", "10"}, {"MinorVersion", "0"}, {"BuildVersion", "19045"}};
        break;
    case 4:
        e = fromSource({"EventLog", "", 6013, 32768, ""}, 4);
        e.data = {{"", std::to_string(3600 + n)}, {"", "60"}, {"", "W. Europe Standard Time"}};
        break;
    default:
        e = fromSource({"Microsoft-Windows-DNS-Client", "", 1014, std::nullopt,
                        "{1C95126E-7EEA-49A9-A3FE-A378B03DDB4D}"}, 3);
        e.task = 1014;
        e.data = {{"QueryName", "update.example.invalid"}, {"AddressLength", "128"}};
        break;
    }
    return e;
}

} // namespace

std::vector<platform::EvtxEntry> everydayLog(size_t total, const std::vector<Problems>& problems,
                                             uint64_t firstRecordId) {
    // The sources in turn: one entry of each source that has some left, over and over.
    std::vector<const Problems*> order;
    std::vector<size_t> left;
    for (const Problems& p : problems) left.push_back(p.count);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < problems.size(); ++i)
            if (left[i] > 0) {
                --left[i];
                order.push_back(&problems[i]);
                more = true;
            }
    }
    if (order.size() > total) throw std::runtime_error("more problems than entries in the log");

    std::vector<platform::EvtxEntry> entries;
    entries.reserve(total);
    size_t next = 0;   // the next problem to place
    for (size_t i = 0; i < total; ++i) {
        // Problem k sits at entry (2k + 1) * total / (2 * problems): spread evenly, none first or last.
        const bool problem = next < order.size() && i == (2 * next + 1) * total / (2 * order.size());
        // Filler is chosen by i, not by a filler count, so a problem replaces its slot instead of
        // shifting the cycle.
        platform::EvtxEntry e = problem ? fromSource(order[next]->source, order[next]->level) : everyday(i);
        if (problem) {
            e.data = {{"param1", order[next]->source.provider}, {"param2", std::to_string(i)}};
            ++next;
        }
        e.timeCreated = timeText(i);
        e.recordId = firstRecordId + i;
        // Process ids run 4 to 800 in steps of 4, repeating every 200 entries; thread ids run 8 to
        // 204, repeating every 50.
        e.processId = 4 + 4 * uint32_t(i % 200);
        e.threadId = 8 + 4 * uint32_t(i % 50);
        e.computer = "DEMO-PC";
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace testsupport
