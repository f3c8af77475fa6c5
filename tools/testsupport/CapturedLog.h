#pragma once
// The platform's notes for the program's log, kept while the object lives (one at a time).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Log.h"

namespace testsupport {

class CapturedLog {
public:
    CapturedLog() {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        platform::setLogWriter(&write);
    }
    ~CapturedLog() { platform::setLogWriter(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }
    // Every line so far, each ended by a newline.
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }

private:
    static void write(std::string_view line) {
        std::lock_guard lock(s_mutex);
        s_lines.emplace_back(line);
    }
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
};

} // namespace testsupport
