#include "process/ReaperControl.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/HelperProgram.h"
#include "core/Log.h"
#include "process/ProcessImpl.h"

namespace platform::detail {

namespace {
constexpr const char* kReaperProgram = "tovrel-reaper";
} // namespace

Result<std::string> reaperProgram() { return helperProgram(kReaperProgram, "process reaper"); }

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

int ReaperDeadlines::look(pid_t pid, int pidfd, const std::string& description,
                          std::optional<Clock::time_point> ordered, bool graceful,
                          std::optional<Clock::time_point> programGone) {
    if (forced) return -1;
    std::optional<Clock::time_point> from = ordered;
    if (programGone && (!from || *programGone < *from)) from = programGone;
    if (!from) return -1;
    const auto deadline = *from + kReaperDeadline;
    const auto force = deadline - kReaperNudge;
    if (Clock::now() >= force) {
        forced = true;
        const size_t left = tree::endTree(pid, pidfd, deadline);
        signal(pid, pidfd, SIGKILL);
        if (left > 0)
            logNote("\"" + description + "\": " + std::to_string(left) + " of the processes it started had not ended " +
                    std::to_string(kReaperDeadline.count()) + " seconds after " +
                    (ordered ? "the order to end them" : "the program ended without its process reaper telling it") +
                    ", and may still be running");
        return -1;
    }
    const auto takeOver = *from + (ordered && graceful ? kLeftoverGrace : std::chrono::milliseconds(0)) + kReaperNudge;
    if (!nudged && Clock::now() >= takeOver) {
        if (!tree::isStopped(pid)) return std::min(50, millisecondsUntil(force)) + 1;
        nudged = true;
        tree::endTree(pid, pidfd, deadline);
        signal(pid, pidfd, SIGCONT);
    }
    return millisecondsUntil(nudged ? force : takeOver) + 1;
}

void ReaperDeadlines::signal(pid_t pid, int pidfd, int sig) {
    if (pidfd >= 0) tree::pidfdSignal(pidfd, sig);
    else ::kill(pid, sig);
}

SpawnedReaper::~SpawnedReaper() {
    if (pid > 0) {
        tree::endTree(pid, pidfd, Clock::now() + kReaperDeadline);
        ReaperDeadlines::signal(pid, pidfd, SIGKILL);
        reapReaper(pid);
    }
}

Result<pid_t> awaitReaperStart(SpawnedReaper& reaper, int hostEnd, const std::string& programText) {
    const auto deadline = Clock::now() + kReaperDeadline;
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
        if (Clock::now() >= deadline) {
            const size_t left = tree::endTree(reaper.pid, reaper.pidfd, Clock::now() + kReaperDeadline);
            ReaperDeadlines::signal(reaper.pid, reaper.pidfd, SIGKILL);
            reapReaper(std::exchange(reaper.pid, -1));
            return makeError("cannot start \"" + programText + "\": the process reaper did not answer within " +
                             std::to_string(kReaperDeadline.count()) + " seconds; it was ended with all it started" +
                             (left ? " but " + std::to_string(left) + " processes, which may still be running" : ""));
        }
        // Without a pidfd the reaper's end shows as the socket's end alone, so a look every few milliseconds.
        pollfd fds[2] = {{hostEnd, POLLIN, 0}, {reaper.pidfd, POLLIN, 0}};
        const int wait = millisecondsUntil(deadline) + 1;
        ::poll(fds, reaper.pidfd >= 0 ? 2 : 1, reaper.pidfd >= 0 ? wait : std::min(wait, 20));
        if (reaper.pidfd >= 0 && (fds[1].revents & POLLIN) && !(fds[0].revents & POLLIN)) ended = true;
    }
    if (got == sizeof said && said[0] == kReaperStarted) return static_cast<pid_t>(said[2]);
    const siginfo_t info = reapReaper(std::exchange(reaper.pid, -1));
    if (got == sizeof said && said[0] == 2)
        return makeError("cannot start \"" + programText + "\": " + spawnErrorText(said[1]));
    if (got == sizeof said)
        return makeError("cannot start \"" + programText + "\": the process reaper failed (" + errnoText(said[1]) + ")");
    return makeError("cannot start \"" + programText + "\": the process reaper ended before the start (" +
                     statusFrom(info).describe() + ")");
}

} // namespace platform::detail
