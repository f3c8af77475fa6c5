#pragma once
// Starts a windowed program of the suite on the offscreen platform with its own temp folder, waits until it
// has made its work folder there, ends it with a signal (as a log-out or Ctrl+C would) and answers what the
// work folders are left there afterwards.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process/Process.h"

namespace testsupport {

struct SignalledRun {
    bool workFolderMade = false;         // the program made its work folder before the signal
    platform::ExitStatus status;
    std::vector<std::string> leftWorkFolders;  // work folders ("qz_...") in the temp folder after the end
    uint64_t ignoredSignals = 0;         // the program's ignored and caught signals (bit n-1 for signal n)
    uint64_t caughtSignals = 0;          // once its work folder was made, as the kernel tells them
};

// The bit mask of a "SigIgn:"-style line of /proc/<pid>/status.
inline uint64_t signalMask(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

inline SignalledRun runUntilSignalled(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& temp, int signalNumber,
                                      std::map<std::string, std::string> environment = {}) {
    namespace fs = std::filesystem;
    environment["TMPDIR"] = temp.string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = args;
    options.environment = std::move(environment);
    options.stdoutMode = platform::Stream::Discard;
    options.stderrMode = platform::Stream::Discard;
    auto started = platform::Process::start(std::move(options));
    if (!started) throw std::runtime_error(started.error());
    SignalledRun run;
    // A guard against a program that never gets that far, not a measure of speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run.workFolderMade && started->running() && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec)) {
            if (!e.is_directory() || e.path().filename().string().rfind("qz_", 0) != 0) continue;
            // Something downloaded into it, as a run of the program leaves there.
            std::ofstream(e.path() / "download.7z") << "archive";
            run.workFolderMade = true;
        }
        if (!run.workFolderMade) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The program listens for the signal from before it makes its work folder, so it may come at once.
    run.ignoredSignals = signalMask(started->pid(), "SigIgn");
    run.caughtSignals = signalMask(started->pid(), "SigCgt");
    ::kill(started->pid(), signalNumber);
    run.status = started->wait();
    for (const auto& e : fs::directory_iterator(temp))
        if (e.path().filename().string().rfind("qz_", 0) == 0) run.leftWorkFolders.push_back(e.path().filename().string());
    return run;
}

} // namespace testsupport
