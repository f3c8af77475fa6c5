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

std::string rawCommandLineOf(pid_t pid) {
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
    return text;
}

std::string commandLineOf(pid_t pid) {
    std::string text = rawCommandLineOf(pid);
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

LeftoverProcesses::LeftoverProcesses(const fs::path& folder) : m_ready(folder / "leftovers-running") {
    // A duration `sleep` takes, under ten minutes, of a fixed width so that no marker is part of another:
    // this process and a count of its own.
    static std::atomic<int> count{0};
    char text[32];
    std::snprintf(text, sizeof text, "599.%07d%03d", static_cast<int>(::getpid()) % 10000000, ++count % 1000);
    m_marker = text;
    // What each daemon runs: it looks every second whether this process still runs, and ends when it does
    // not, or after 590 looks. So a daemon that a test leaves running on purpose, or one that a failing
    // test leaves, is gone soon after the test process, and within ten minutes in any case.
    m_watch = "n=0; while [ $n -lt 590 ] && kill -0 " + std::to_string(::getpid()) +
              " 2>/dev/null; do sleep 1; n=$((n+1)); done";
}

LeftoverProcesses::~LeftoverProcesses() { killAll(); }

std::string LeftoverProcesses::startScript() const {
    const std::string ready = quoted(m_ready);
    const std::string watch = quoted(fs::path(m_watch));
    std::string script;
    // The marker is each daemon's $0, so it stands in its command line from its start.
    script += "i=0; while [ $i -lt " + std::to_string(kDaemons) + " ]; do i=$((i+1));\n";
    script += "  setsid sh -c 'echo daemon >> \"$1\"; eval \"$2\"' " + m_marker + " " + ready + " " + watch + " &\n";
    script += "done\n";
    // Each fork is a daemon of its own at once: its parent, a subshell, ends and leaves it an orphan. The
    // forker forks at most 200 of them, then watches as they do.
    script += "setsid sh -c 'first=yes; k=0; while [ $k -lt 200 ] && kill -0 " + std::to_string(::getpid()) +
              " 2>/dev/null; do (setsid sh -c \"$2\" \"$0\" &); if [ $first ]; then echo forker >> \"$1\"; first=; fi;"
              " sleep 0.02; k=$((k+1)); done; eval \"$2\"' " +
              m_marker + " " + ready + " " + watch + " &\n";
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

std::vector<pid_t> processesWith(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (commandLineOf(pid).find(marker) != std::string::npos) found.push_back(pid);
    }
    return found;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const auto close = text.rfind(')');  // the name in parentheses may hold blanks and parentheses
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

std::vector<pid_t> LeftoverProcesses::running() const { return processesWith(m_marker); }

std::vector<pid_t> LeftoverProcesses::stopped() const {
    std::vector<pid_t> found;
    for (const pid_t pid : running()) {
        const char state = processState(pid);
        if (state == 'T' || state == 't') found.push_back(pid);
    }
    return found;
}

std::string LeftoverProcesses::describeRunning() const {
    std::string text;
    for (pid_t pid : running()) {
        const char state = processState(pid);
        text += std::to_string(pid) + " (" + std::string(1, state ? state : '-') + "): " + commandLineOf(pid) + "\n";
    }
    return text;
}

void LeftoverProcesses::killAll() const {
    // The forker dies among the first; what it forked meanwhile is found in a later round. A look can miss
    // a process in the middle of its exec (its command line is empty for that moment), so only looks that
    // have found nothing for a while end the cleanup.
    int emptyLooks = 0;
    for (int round = 0; round < 1000 && emptyLooks < 10; ++round) {
        const auto pids = running();
        emptyLooks = pids.empty() ? emptyLooks + 1 : 0;
        for (pid_t pid : pids)
            if (commandLineOf(pid).find(m_marker) != std::string::npos) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testsupport
