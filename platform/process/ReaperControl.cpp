#include "process/ReaperControl.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/HelperProgram.h"
#include "core/Log.h"
#include "process/ProcessImpl.h"
#include "process/ReaperProgram.h"

namespace platform::detail {

namespace {
constexpr const char* kReaperProgram = "tovrel-reaper";

std::mutex g_reaperProgramMutex;
std::string g_reaperProgram;  // empty: the one beside the module
} // namespace

Result<std::string> reaperProgram() {
    {
        std::lock_guard lock(g_reaperProgramMutex);
        if (!g_reaperProgram.empty()) return g_reaperProgram;
    }
    return helperProgram(kReaperProgram, "process reaper");
}

UseReaperProgram::UseReaperProgram(std::string path) {
    std::lock_guard lock(g_reaperProgramMutex);
    m_previous = std::exchange(g_reaperProgram, std::move(path));
}

UseReaperProgram::~UseReaperProgram() {
    std::lock_guard lock(g_reaperProgramMutex);
    g_reaperProgram = std::move(m_previous);
}

ExitStatus statusFromWait(int wait) {
    ExitStatus ended;
    if (WIFEXITED(wait)) {
        ended.code = WEXITSTATUS(wait);
    } else {
        ended.kind = ExitStatus::Kind::Signaled;
        ended.code = -1;
        ended.signal = WIFSIGNALED(wait) ? WTERMSIG(wait) : SIGKILL;
    }
    return ended;
}

siginfo_t reapReaper(pid_t pid) {
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    return info;
}

void noteReaperEndedEarly(const std::string& description, const siginfo_t& info) {
    logNote("\"" + description + "\": its process reaper ended (" + statusFrom(info).describe() +
            ") before the processes it started; those still in its process group were ended, the others may "
            "still be running, or be left stopped");
}

void signalReaper(pid_t pid, int pidfd, int sig) {
    if (pidfd >= 0) tree::pidfdSignal(pidfd, sig);
    else ::kill(pid, sig);
}

namespace {

std::string unendedText(const std::string& description, const tree::Unended& unended) {
    std::string parts;
    if (unended.stuck) parts += std::to_string(unended.stuck) + " killed but stuck in the kernel";
    if (unended.unreachable)
        parts += (parts.empty() ? "" : ", ") + std::to_string(unended.unreachable) +
                 " out of reach (another user's, or no descriptor free to reach them)";
    return "\"" + description + "\": " + std::to_string(unended.total()) +
           " of the processes it started could not be ended (" + parts + "), and may still be running";
}

} // namespace

void ReaperDeadlines::startWalk(pid_t pid, int pidfd, bool warn, Clock::time_point deadline) {
    m_walking = true;
    m_deadline = deadline;
    auto walk = [this, pid, pidfd, warn, deadline] {
        if (warn) {
            // What a program that had ended left is warned, as its reaper would have: SIGTERM, then the grace.
            const auto graceEnd = Clock::now() + kLeftoverGrace;
            tree::signalTree(pid, pidfd, SIGTERM, graceEnd);
            while (!m_cancel && Clock::now() < graceEnd)
                std::this_thread::sleep_for(std::min<Clock::duration>(graceEnd - Clock::now(), std::chrono::milliseconds(5)));
        }
        tree::endTree(pid, pidfd, deadline, nullptr, nullptr, &m_unended);
        m_walkDone = true;
    };
    try {
        m_walker = std::thread(walk);
    } catch (const std::system_error&) {
        walk();  // no thread to be had: walked here
    }
}

void ReaperDeadlines::finish() {
    if (!m_walker.joinable()) return;
    m_cancel = true;
    m_walker.join();
    m_cancel = false;
}

int ReaperDeadlines::look(pid_t pid, int pidfd, const std::string& description,
                          std::optional<Clock::time_point> ordered, bool graceful,
                          std::optional<Clock::time_point> programGone) {
    if (m_forced) return -1;
    std::optional<Clock::time_point> from = ordered;
    if (programGone && (!from || *programGone < *from)) from = programGone;
    if (!from) return -1;
    if (m_walking) {
        if (!m_walkDone) return 10;
        if (m_walker.joinable()) m_walker.join();
        m_walking = false;
        m_walked = true;
        if (m_unended.total() > 0) logNote(unendedText(description, m_unended));
        signalReaper(pid, pidfd, SIGCONT);  // held stopped, it ends by itself now, telling what it knows
    }
    const auto now = Clock::now();
    if (m_walked) {
        if (now < m_deadline) return millisecondsUntil(m_deadline) + 1;
        // Its tree is gone (but for what the log named): nothing is left to go to init with it.
        m_forced = true;
        signalReaper(pid, pidfd, SIGKILL);
        return -1;
    }
    const bool held = tree::isStopped(pid);
    if (ordered) {
        const auto deadline = *ordered + kReaperDeadline;
        const auto helpAt = *ordered + (graceful ? kLeftoverGrace : std::chrono::milliseconds(0)) + kReaperNudge;
        if (held && now >= *ordered + kReaperNudge) {
            // The grace is given from here; a reaper that was let go on meanwhile may give it too.
            startWalk(pid, pidfd, graceful, deadline);
            return 10;
        }
        if (now >= helpAt) {
            startWalk(pid, pidfd, false, deadline);
            return 10;
        }
        return std::min(50, millisecondsUntil(std::max(helpAt, *ordered + kReaperNudge)) + 1);
    }
    // The program ended, and its reaper has not told it: held stopped, it is taken over; able to run, waited for.
    if ((held && now >= *programGone + kReaperNudge) || now >= *programGone + kReaperPatience) {
        startWalk(pid, pidfd, true, now + kReaperDeadline);
        return 10;
    }
    return 50;
}

size_t SpawnedReaper::end(Clock::time_point deadline, tree::Unended* unended) {
    const size_t left = tree::endTree(pid, pidfd, deadline, nullptr, nullptr, unended);
    signalReaper(pid, pidfd, SIGKILL);  // only now: while it lives, nothing of its tree can go to init
    reapReaper(std::exchange(pid, -1));
    return left;
}

SpawnedReaper::~SpawnedReaper() {
    if (pid > 0) end(Clock::now() + kReaperDeadline, nullptr);
}

Result<pid_t> awaitReaperStart(SpawnedReaper& reaper, int hostEnd, const std::string& programText) {
    const auto began = Clock::now();
    const auto patience = began + kReaperPatience;
    int32_t said[3] = {-1, 0, 0};
    size_t got = 0;
    bool ended = false;
    while (got < sizeof said && !ended) {
        const ssize_t n = ::recv(hostEnd, reinterpret_cast<char*>(said) + got, sizeof said - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ended = true;  // its end of the socket went: the reaper ended
            break;
        }
        const auto now = Clock::now();
        const bool held = now >= began + kReaperNudge && tree::isStopped(reaper.pid);
        if (held || now >= patience) {
            tree::Unended unended;
            const size_t left = reaper.end(held ? began + kReaperDeadline : now + kReaperDeadline, &unended);
            if (left) logNote(unendedText(programText, unended));
            const std::string why =
                held ? "the process reaper was held stopped (by a signal or a tracer) before it told the start"
                     : "the process reaper did not answer within " + std::to_string(kReaperPatience.count()) + " seconds";
            return makeError("cannot start \"" + programText + "\": " + why + "; it was ended with all it started" +
                             (left ? " but " + std::to_string(left) + " processes, which may still be running" : ""));
        }
        // Without a pidfd the reaper's end shows as the socket's end alone, so a look every few milliseconds.
        // A reaper that has not answered is looked at every 50 ms: held stopped, it is ended.
        pollfd fds[2] = {{hostEnd, POLLIN, 0}, {reaper.pidfd, POLLIN, 0}};
        const int wait = std::min(millisecondsUntil(patience) + 1, now < began + kReaperNudge ? millisecondsUntil(began + kReaperNudge) + 1 : 50);
        ::poll(fds, reaper.pidfd >= 0 ? 2 : 1, reaper.pidfd >= 0 ? wait : std::min(wait, 20));
        if (reaper.pidfd >= 0 && (fds[1].revents & POLLIN) && !(fds[0].revents & POLLIN)) ended = true;
    }
    if (got == sizeof said && said[0] == kReaperStarted) return static_cast<pid_t>(said[2]);
    const siginfo_t info = reapReaper(std::exchange(reaper.pid, -1));
    if (got == sizeof said && said[0] == 2)
        return makeError("cannot start \"" + programText + "\": " + spawnErrorText(said[1]));
    if (got == sizeof said)
        return makeError("cannot start \"" + programText + "\": the process reaper failed (" + errnoText(said[1]) + ")");
    // It may have started the program before it ended: in its process group, the program was ended with it;
    // in the caller's, or moved elsewhere, it runs on.
    const std::string why = "the process reaper ended before the start (" + statusFrom(info).describe() +
                            "); the program may have started, and may still be running";
    logNote("\"" + programText + "\": " + why);
    return makeError("cannot start \"" + programText + "\": " + why);
}

} // namespace platform::detail
