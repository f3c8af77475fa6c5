#pragma once
// What a scan reports: one finding (`EventData`), with the runtime part of a runtime finding
// (`VCRuntimeInfo`). Strings are 8-bit texts in the ANSI code page; their JSON keeps the bytes unchanged.
#include <cstdint>
#include <memory>
#include <string>

#include "Json.h"

namespace kestrum {

struct VCRuntimeInfo {
    std::string name;
    std::string version;
    std::string architecture;
    std::string vcVersion;
    std::string vcBitVersion;
    bool exists = false;
    bool isDesktop = false;   // a .NET desktop runtime rather than a Visual C++ one
};

// A point in time as seconds since 1970 UTC and as local time "%Y-%m-%d %H:%M:%S".
struct TimeRecord {
    int64_t timestamp = 0;
    std::string text;
};

struct EventData {
    int32_t id = 0;
    int32_t eventId = -1;   // -1 for findings that are not events
    TimeRecord createTime;
    std::string name;
    std::string fullName;   // files: "C:\Windows\System32\x.dll"; empty for events and runtimes
    bool exists = false;    // false: a problem to repair
    std::shared_ptr<VCRuntimeInfo> vcInfo;
};

JsonValue vcRuntimeInfoToJson(const VCRuntimeInfo& info);
// Empty for null; JsonTypeError/JsonKeyError for a value that is not a complete object.
std::shared_ptr<VCRuntimeInfo> vcRuntimeInfoFromJson(const JsonValue& value);

JsonValue eventDataToJson(const EventData& data);
std::string eventDataToText(const EventData& data);
EventData eventDataFromJson(const JsonValue& value);
// JsonParseError, JsonKeyError or JsonTypeError for a text the writer did not produce.
std::shared_ptr<EventData> eventDataFromText(std::string_view text);

} // namespace kestrum
