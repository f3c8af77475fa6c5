#pragma once
// The engine logger "CoreLog": console plus a file named by the day of set-up in the "logs" folder of the
// engine's data folder. Every log site takes its own reference, so a second set-up can replace the logger
// while other threads are writing.
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kestrum {

inline constexpr const char* kCoreLoggerName = "CoreLog";
inline constexpr const char* kCoreLogPattern = "%^[%Y-%m-%d %T] [%l] %v%$";

// The process-wide logger; empty until setUpLogger has run.
std::shared_ptr<spdlog::logger> coreLogger();
// Builds a new logger and makes it the process-wide one. A log folder that cannot be written leaves the
// new logger on the console alone (and says so there); it never throws.
void setUpLogger();
// "2025_04_30[Core].log" for a local time on 30 April 2025.
std::string coreLogFileName(std::time_t when);
// The folder the log file goes to: <engine data folder>/logs; empty when there is no data folder.
std::filesystem::path coreLogFolder();

// "ScanInterface.cpp" from a compiler's __FILE__.
constexpr std::string_view sourceBaseName(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

template <class... Args>
void logLine(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
    if (auto log = coreLogger()) log->log(level, format, std::forward<Args>(args)...);
}
template <class... Args>
void logInfo(fmt::format_string<Args...> format, Args&&... args) {
    logLine(spdlog::level::info, format, std::forward<Args>(args)...);
}
template <class... Args>
void logWarn(fmt::format_string<Args...> format, Args&&... args) {
    logLine(spdlog::level::warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
    logLine(spdlog::level::err, format, std::forward<Args>(args)...);
}

} // namespace kestrum

// A line behind the source prefix "[file:#line] function: message"; nothing is formatted without a logger.
#define KESTRUM_LOG_SRC(level, ...)                                                                        \
    do {                                                                                                   \
        if (auto kestrumLog_ = ::kestrum::coreLogger())                                                    \
            kestrumLog_->log(level, "[{}:#{}] {}: {}", ::kestrum::sourceBaseName(__FILE__), __LINE__,     \
                             __func__, fmt::format(__VA_ARGS__));                                          \
    } while (0)
#define KESTRUM_INFO_SRC(...) KESTRUM_LOG_SRC(spdlog::level::info, __VA_ARGS__)
#define KESTRUM_ERROR_SRC(...) KESTRUM_LOG_SRC(spdlog::level::err, __VA_ARGS__)
