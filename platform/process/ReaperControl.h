#pragma once
// The process reaper seen from the side that starts it (internal to platform/process): its messages on the
// control socket, the deadlines of a reaper that has to end, its reaping, and its start.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/Result.h"
#include "process/Process.h"
#include "process/ProcessTree.h"

namespace platform::detail {

using Clock = std::chrono::steady_clock;

// A message of the reaper on its control socket: three int32 (see reaper/ReaperMain.cpp).
inline constexpr int32_t kReaperStarted = 0;
inline constexpr int32_t kReaperProgramEnded = 3;
inline constexpr int32_t kReaperDone = 4;  // nothing is left below it; it ends now
// How long after an order, after its program's end, or after its start, a reaper held stopped (by a
// signal, T, or by a tracer, t) is left before this side takes its tree over; and how long after an order
// and the leftovers' grace a reaper that can run but has not ended its tree is left before this side walks
// the tree beside it.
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

// Signals a reaper through its pidfd, or through its number where there is none (our child, unreaped).
void signalReaper(pid_t pid, int pidfd, int sig);

// The deadlines of a reaper that has to end: ordered to, or whose program ended while it has not told that.
// The reaper normally needs milliseconds; this side steps in only when it does not act, and walks the tree
// itself then, on a thread of its own (a walk may take a while; the caller's thread watches other things):
// - held stopped (T or t: by a program it watches, or by a tracer): kReaperNudge after the order or after
//   the program's end, this side takes the tree over: what a program that had ended left gets SIGTERM and
//   the grace from here, then the tree is frozen and killed;
// - able to run but not done kReaperNudge after the order and the grace: the tree is walked from here as
//   well, beside the reaper's own walk;
// - able to run but silent about its program's end, with no order: it is waited for kReaperPatience.
// The reaper is never killed while its tree still holds a process that can be killed: it holds the tree
// (orphans come to it, not to init), and what it froze is killed by the walk. Once the walk found the tree
// gone, the reaper is let go on (SIGCONT: a reaper held stopped ends by itself, telling what it knows), and
// killed only at the deadline if it is still there. The walk does not give up while it finds a process
// to kill; what it cannot end (stuck in the kernel, not ours to signal) is said in the log, with its count.
class ReaperDeadlines {
public:
    ReaperDeadlines() = default;
    ReaperDeadlines(const ReaperDeadlines&) = delete;
    ReaperDeadlines& operator=(const ReaperDeadlines&) = delete;
    ~ReaperDeadlines() { finish(); }

    // Looks at the deadlines; returns the milliseconds until the next look, or -1 when there is none.
    // `graceful`: the program had ended before the order (its leftovers are warned). One thread calls it.
    int look(pid_t pid, int pidfd, const std::string& description, std::optional<Clock::time_point> ordered,
             bool graceful, std::optional<Clock::time_point> programGone);

    // Ends a walk of this side that still runs (its grace cut short): call before the reaper is reaped or
    // its pidfd closed.
    void finish();

    // This side killed the reaper.
    bool forced() const { return m_forced; }

private:
    void startWalk(pid_t pid, int pidfd, bool warn, Clock::time_point deadline);

    std::thread m_walker;
    std::atomic<bool> m_walkDone{false};
    std::atomic<bool> m_cancel{false};
    bool m_walking = false;
    bool m_walked = false;
    bool m_forced = false;
    Clock::time_point m_deadline{};
    tree::Unended m_unended;  // the walker's, read once it is done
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

    // Ends the tree below the reaper (what could not be ended is counted in `unended`, may be null), then
    // kills and reaps the reaper; returns how many processes could not be ended.
    size_t end(Clock::time_point deadline, tree::Unended* unended);
};

// How long a reaper that can run is waited for when nothing orders it to end: for its start message, and
// for the news of its program's end. A loaded machine may keep a process from running for seconds; that is
// no fault of the reaper's.
inline constexpr std::chrono::seconds kReaperPatience{30};

// The reaper's start message: the program's pid, or why the start failed. Every copy of the reaper's end of
// the socket is closed by now, so that a reaper that ends gives end of file at once. A reaper held stopped
// (T or t) before it told the start is ended with its tree within kReaperDeadline, its walk begun
// kReaperNudge after the start; one that can run is waited for kReaperPatience, then ended so. A program
// killed so never reads as one that ran; a reaper that ended before the start may have started the program,
// which may still run: the error and the log say so.
Result<pid_t> awaitReaperStart(SpawnedReaper& reaper, int hostEnd, const std::string& programText);

} // namespace platform::detail
