/*
 * Reads the first 19 characters as UTC, e.g. "2024-05-01T12:34:56" of
 * "2024-05-01T12:34:56.1234567Z", and returns the epoch seconds with the same moment as local time
 * text; any failed step gives an empty record.
 */
#include "TimeProvider.h"

#include <ctime>

namespace kestrum {

TimeRecord FormatTimeProvider::convert(const std::string& text) {
    std::string head = text.substr(0, 19);
    std::tm utc{};
    const char* end = strptime(head.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    if (!end || *end != '\0') return {};
    std::time_t timestamp = timegm(&utc);
    std::tm local{};
    if (timestamp == static_cast<std::time_t>(-1) || !localtime_r(&timestamp, &local)) return {};
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return {static_cast<int64_t>(timestamp), buf};
}

} // namespace kestrum
