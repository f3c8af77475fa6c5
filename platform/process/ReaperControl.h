#pragma once
// The process reaper seen from the side that starts it (internal to platform/process): its messages on the
// control socket, the deadlines of a reaper that has to end, its reaping, and its start.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/Result.h"
#include "process/Process.h"
#include "process/ProcessTree.h"

namespace platform::detail {

using Clock = std::chrono::steady_clock;

// A message of the reaper on its control socket: three int32 (see reaper/ReaperMain.cpp).
inline constexpr int32_t kReaperStarted = 0;
inline constexpr int32_t kReaperProgramEnded = 3;
inline constexpr int32_t kReaperDone = 4;  // nothing is left below it; it ends now
// How long before the deadline this side walks the tree of a reaper that has not ended it, so that what it
// kills is gone before the reaper is, and nothing stopped is left to init; also how long after an order
// (and the grace) a reaper held stopped is left before its tree is walked from here.
inline constexpr auto kReaperNudge = std::chrono::milliseconds(200);
static_assert(tree::kLeftoverGrace == kLeftoverGrace);
static_assert(kLeftoverGrace + 2 * kReaperNudge < kReaperDeadline);

// The process reaper, beside the module that holds this code.
Result<std::string> reaperProgram();

// The reaper's messages, read as they come.
struct ReaperMessages {
    char bytes[12] = {};
    size_t have = 0;

    // Reads what `fd` holds now and hands each whole message to `take`; false once the socket ended.
    template <class Take>
    bool read(int fd, Take&& take) {
        for (;;) {
            const ssize_t n = ::recv(fd, bytes + have, sizeof bytes - have, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (n == 0) return false;
            have += static_cast<size_t>(n);
            if (have < sizeof bytes) continue;
            have = 0;
            int32_t words[3];
            std::memcpy(words, bytes, sizeof words);
            take(words);
        }
    }
};

// The program's end as the reaper tells it: a wait status.
ExitStatus statusFromWait(int wait);

// Reaps a reaper of ours that has ended or is ending; what stayed in its process group is killed first,
// while the unreaped reaper still holds the group's number (one killed from outside could not end it).
siginfo_t reapReaper(pid_t pid);

// A reaper that ended before it said that nothing was left below it (a process of its tree killed it, say):
// what it had not ended went to init, and is said in the log.
void noteReaperEndedEarly(const std::string& description, const siginfo_t& info);

// The deadlines of a reaper that has to end: ordered to, or whose program ended while it has not told that.
// The reaper normally needs milliseconds; this side takes over only when it does not act. A reaper held
// stopped (by a program it watches) cannot: kReaperNudge after the order (and the leftovers' grace) or
// after the program's end, its tree is walked from here and the reaper let go on. A reaper that is only
// late is left until kReaperNudge before the deadline; then its tree is walked from here and it is killed.
struct ReaperDeadlines {
    bool nudged = false;
    bool forced = false;

    // Looks at the deadlines; returns the milliseconds until the next look, or -1 when there is none.
    int look(pid_t pid, int pidfd, const std::string& description, std::optional<Clock::time_point> ordered,
             bool graceful, std::optional<Clock::time_point> programGone);

    static void signal(pid_t pid, int pidfd, int sig);
};

// A reaper just spawned, until the object takes it: when the start fails, the reaper and what it started
// are ended, and the reaper reaped, so that no zombie is left.
struct SpawnedReaper {
    pid_t pid = -1;
    int pidfd = -1;  // not owned

    SpawnedReaper() = default;
    SpawnedReaper(const SpawnedReaper&) = delete;
    SpawnedReaper& operator=(const SpawnedReaper&) = delete;
    ~SpawnedReaper();
};

// The reaper's start message: the program's pid, or why the start failed. Every copy of the reaper's end of
// the socket is closed by now, so that a reaper that ends gives end of file at once. The wait has the
// deadline of every ending: a reaper that has not answered by then (held stopped, say, by the program it
// started) is ended with its tree, as after an order; a program killed so never reads as one that ran.
Result<pid_t> awaitReaperStart(SpawnedReaper& reaper, int hostEnd, const std::string& programText);

} // namespace platform::detail
