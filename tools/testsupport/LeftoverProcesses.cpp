#include "testsupport/LeftoverProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

constexpr int kDaemons = 3;

std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string commandLineOf(pid_t pid) {
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // the process ended meanwhile
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

LeftoverProcesses::LeftoverProcesses(const fs::path& folder) : m_ready(folder / "leftovers-running") {
    // A duration `sleep` takes, of a fixed width so that no marker is part of another: this process and a
    // count of its own.
    static std::atomic<int> count{0};
    char text[32];
    std::snprintf(text, sizeof text, "4242.%07d%03d", static_cast<int>(::getpid()) % 10000000, ++count % 1000);
    m_marker = text;
}

LeftoverProcesses::~LeftoverProcesses() { killAll(); }

std::string LeftoverProcesses::startScript() const {
    const std::string ready = quoted(m_ready);
    std::string script;
    script += "i=0; while [ $i -lt " + std::to_string(kDaemons) + " ]; do i=$((i+1));\n";
    script += "  setsid sh -c 'echo daemon >> \"$1\"; exec sleep " + m_marker + "' sh " + ready + " &\n";
    script += "done\n";
    // Each fork is a daemon of its own at once: its parent, a subshell, ends and leaves it an orphan.
    script += "setsid sh -c 'first=yes; while :; do (setsid sleep " + m_marker +
              " &); if [ $first ]; then echo forker >> \"$1\"; first=; fi; sleep 0.02; done' sh " + ready + " &\n";
    return script;
}

std::string LeftoverProcesses::waitScript() const {
    return "until [ \"$(cat " + quoted(m_ready) + " 2>/dev/null | wc -l)\" -ge " + std::to_string(kDaemons + 1) +
           " ]; do sleep 0.02; done\n";
}

bool LeftoverProcesses::awaitRunning() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(m_ready);
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        if (lines >= kDaemons + 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<pid_t> LeftoverProcesses::running() const {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (commandLineOf(pid).find(m_marker) != std::string::npos) found.push_back(pid);
    }
    return found;
}

std::string LeftoverProcesses::describeRunning() const {
    std::string text;
    for (pid_t pid : running()) text += std::to_string(pid) + ": " + commandLineOf(pid) + "\n";
    return text;
}

void LeftoverProcesses::killAll() const {
    // The forker dies among the first; what it forked meanwhile is found in the next round.
    for (int round = 0; round < 500; ++round) {
        const auto pids = running();
        if (pids.empty()) return;
        for (pid_t pid : pids)
            if (commandLineOf(pid).find(m_marker) != std::string::npos) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testsupport
