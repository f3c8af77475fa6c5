#pragma once
// What a Process holds (internal to platform/process): the child, its streams and the state its io thread
// keeps, with the small helpers the files of the process code share. The io loop is in ProcessIo.cpp, the
// start in Process.cpp, the hand-over to a LeftoverKeeper in LeftoverKeeper.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "process/Process.h"
#include "process/ProcessTree.h"
#include "process/ReaperControl.h"

namespace platform {
namespace detail {

inline void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

inline std::string errnoText(int err) { return std::strerror(err); }

// A descriptor numbered above the standard streams: a caller may run with one of them closed, and a new
// descriptor would then take its number, where the child's stream is put. Close-on-exec.
inline int aboveStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Why a start failed, in the words a failed posix_spawn of the program itself gives.
inline std::string spawnErrorText(int err) {
    return err == ENOEXEC ? "not a program this system can run" : errnoText(err);
}

inline ExitStatus statusFrom(const siginfo_t& info) {
    ExitStatus s;
    if (info.si_code == CLD_EXITED) {
        s.kind = ExitStatus::Kind::Exited;
        s.code = info.si_status;
    } else {
        s.kind = ExitStatus::Kind::Signaled;
        s.code = -1;
        s.signal = info.si_status;
    }
    return s;
}

inline int millisecondsUntil(Clock::time_point when) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

// The keeper of the LeftoverKeeper::Scope held on this thread; null where none is.
const std::shared_ptr<LeftoverKeeper::State>* scopeKeeper();

// An object's child once the object is done with it (LeftoverKeeper.cpp).
void release(std::unique_ptr<Process::Impl> impl);

} // namespace detail

struct Process::Impl {
    using Clock = std::chrono::steady_clock;

    pid_t pid = -1;
    int pidfd = -1;
    bool ownGroup = true;
    std::string description;  // the program and its first argument, for the log
    // The child is the process reaper, which holds the other end of this socket: it ends all when the
    // socket ends, with the object's keeper or with this process.
    bool viaReaper = false;
    int reaperControl = -1;
    int programPidfd = -1;  // the program under the reaper, while it has not been seen to end
    std::weak_ptr<LeftoverKeeper::State> keeper;
    int wake = -1;  // an eventfd that wakes the io thread: an order came
    int outFd = -1;
    int errFd = -1;
    int inFd = -1;
    int callerOutFd = -1;  // Stream::Pipe: read by the caller, never by the io thread
    std::string input;
    size_t inputWritten = 0;

    mutable std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;  // the program's end is known and its output complete
    bool reaped = false;    // the child (the reaper, if any) is reaped: the io thread ends
    bool wasTerminated = false;
    std::optional<Clock::time_point> endOrdered;  // when the reaper was ordered to end the tree
    // The program had ended (its pidfd said so) when the order came, before its reaper told how.
    bool programEndedBeforeOrder = false;
    ExitStatus status;
    size_t keep = kCapturedOutputLimit;
    std::string out;
    std::string err;
    bool outCut = false;
    bool errCut = false;
    std::thread io;

    // Set when the object is done with a program that ended and its reaper still holds a tree: the io
    // thread returns without reaping, and the reaper goes to its keeper.
    std::atomic<bool> handOver{false};

    // Only the io thread's.
    detail::ReaperMessages messages;
    bool toldDone = false;  // the reaper said that nothing was left below it
    std::optional<Clock::time_point> programGone;  // when the program was seen to end, its end not yet told
    detail::ReaperDeadlines deadlines;

    ~Impl() {
        if (io.joinable()) io.join();
        deadlines.finish();
        detail::closeFd(pidfd);
        detail::closeFd(programPidfd);
        detail::closeFd(outFd);
        detail::closeFd(errFd);
        detail::closeFd(inFd);
        detail::closeFd(callerOutFd);
        detail::closeFd(reaperControl);
        detail::closeFd(wake);
    }

    void sendSignal(int sig) {
        if (pidfd >= 0) tree::pidfdSignal(pidfd, sig);
        else ::kill(pid, sig);
    }

    // Orders the reaper to end the tree (once), and wakes the io thread to watch the deadline. With the lock.
    void orderReaperEnd() {
        if (reaped) return;
        sendSignal(SIGTERM);
        sendSignal(SIGCONT);  // one stopped from outside must still take the order
        if (!endOrdered) endOrdered = Clock::now();
        wakeUp();
    }

    void wakeUp() {
        if (wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        }
    }

    // Until the program's end is known, or `until` passed (false then). Call with the lock.
    bool waitFinished(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> until) {
        while (!finished) {
            if (!until) cv.wait(lock);
            else if (cv.wait_until(lock, *until) == std::cv_status::timeout && !finished) return false;
        }
        return true;
    }

    // The program under the reaper has ended, as its pidfd shows (told or not). With the lock.
    bool programHasEnded() const {
        pollfd ended{programPidfd, POLLIN, 0};
        return programPidfd >= 0 && ::poll(&ended, 1, 0) > 0 && (ended.revents & POLLIN);
    }

    bool exitedNoReap() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    // The io thread's work (ProcessIo.cpp).

    // Reads what one pipe holds now; `limit` bounds it after the child ended, when a grandchild that inherited
    // the pipe could otherwise keep us reading for ever. Beyond `keep` bytes of the stream the text is
    // dropped, still read so that the child never waits on a full pipe, and the stream is marked as cut.
    void readSome(int& fd, std::string& target, bool& cut, size_t limit);
    void writeInput();
    static size_t available(int fd);
    // The program has ended: everything it wrote before it ended is in the pipes now (its writes
    // completed), so this much is read and the rest, which only something it left running could add, is
    // left; the waiters learn `ended`.
    void finishProgram(const ExitStatus& ended);
    // What the program left running may still write to its captured streams once it has ended: their read
    // ends go to the reaper, which reads and drops what comes, so that such a writer neither blocks nor dies
    // of SIGPIPE, and this side holds no descriptor for it.
    void handStreamsToReaper();
    // Takes in what the reaper said; a program's end is the caller's at once.
    void readReaper();
    // The reaper's deadlines, walked by the io thread; the time until the next look, or -1.
    int reaperTimers();
    // The child has ended: reaped here, its status the program's unless that was known already.
    void reap();
    // The program's status when its reaper ended without telling it.
    ExitStatus programStatusAtReaperEnd(const siginfo_t& info);
    // Watches the child and its streams until it is reaped (or handed over); also on a caller's thread,
    // when no thread could be had for it.
    void run();
};

} // namespace platform
