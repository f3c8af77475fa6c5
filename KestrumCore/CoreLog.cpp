#include "CoreLog.h"

#include <mutex>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "EngineFolders.h"
#include "core/Log.h"
#include "folders/PrivateFolder.h"

namespace kestrum {

namespace {

// Namespace-scope, so they are made when the library loads and destroyed only after the task service,
// whose tasks may still log while it stops them.
std::mutex g_loggerMutex;
std::shared_ptr<spdlog::logger> g_logger;

std::mutex& loggerMutex() {
    return g_loggerMutex;
}

std::shared_ptr<spdlog::logger>& loggerSlot() {
    return g_logger;
}

} // namespace

std::shared_ptr<spdlog::logger> coreLogger() {
    std::lock_guard lock(loggerMutex());
    return loggerSlot();
}

std::string coreLogFileName(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y_%m_%d", &local);
    return std::string(date) + "[Core].log";
}

std::filesystem::path coreLogFolder() {
    auto data = engineDataFolder();
    if (data.empty()) return {};
    return data / "logs";
}

void setUpLogger() {
    std::vector<spdlog::sink_ptr> sinks;
    std::string fileProblem;
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    } catch (const std::exception& e) {
        fileProblem = e.what();   // no console either; the file may still work
    }
    auto folder = coreLogFolder();
    if (folder.empty()) {
        fileProblem = "no per-user data folder";
    } else if (auto made = platform::openPrivateFolder(folder, engineDataFolder()); !made) {
        fileProblem = made.error();
    } else {
        auto file = folder / coreLogFileName(std::time(nullptr));
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
        } catch (const std::exception& e) {
            fileProblem = "cannot open log file " + file.string() + ": " + e.what();
        }
    }
    auto logger = std::make_shared<spdlog::logger>(kCoreLoggerName, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    logger->set_pattern(kCoreLogPattern, spdlog::pattern_time_type::local);
    {
        std::lock_guard lock(loggerMutex());
        loggerSlot().swap(logger);
    }
    // The platform layer's notes go to this log too.
    platform::setLogWriter([](std::string_view line) { logWarn("{}", line); });
    // `logger` now holds the previous one; it goes when the last log site using it has finished its line.
    if (!fileProblem.empty()) logWarn("logging to the console only: {}", fileProblem);
}

} // namespace kestrum
