#pragma once
// Turns the system time of an event ("2024-05-01T12:34:56.1234567Z") into a timestamp and local time text.
#include <string>

#include "EventData.h"

namespace kestrum {

class ITimeProvider {
public:
    virtual TimeRecord convert(const std::string& text) = 0;
    virtual ~ITimeProvider() = default;
};

class FormatTimeProvider : public ITimeProvider {
public:
    // The first 19 characters as "%Y-%m-%dT%H:%M:%S" in UTC; {0, ""} when they do not read.
    TimeRecord convert(const std::string& text) override;
};

} // namespace kestrum
