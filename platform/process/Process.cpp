#include "process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/Fd.h"
#include "core/HelperProgram.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "process/ProcessTree.h"

extern char** environ;

namespace platform {
namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string errnoText(int err) { return std::strerror(err); }

// A descriptor numbered above the standard streams: a caller may run with one of them closed, and a new
// descriptor would then take its number, where the child's stream is put. Close-on-exec.
int aboveStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// One pipe; both ends close-on-exec so a spawn on another thread never inherits them.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { closeFd(read); closeFd(write); }
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = aboveStreams(fds[0]);
        write = aboveStreams(fds[1]);
        return read >= 0 && write >= 0;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

constexpr const char* kReaperProgram = "tovrel-reaper";

// The process reaper, beside the module that holds this code.
Result<std::string> reaperProgram() { return helperProgram(kReaperProgram, "process reaper"); }

// Why a start failed, in the words a failed posix_spawn of the program itself gives.
std::string spawnErrorText(int err) {
    return err == ENOEXEC ? "not a program this system can run" : errnoText(err);
}

ExitStatus statusFrom(const siginfo_t& info) {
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

} // namespace

std::string ExitStatus::describe() const {
    if (exited()) return "exit code " + std::to_string(code);
    const char* name = ::strsignal(signal);
    return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : std::string());
}

// A message of the reaper on its control socket: three int32 (see reaper/ReaperMain.cpp).
constexpr int32_t kReaperStarted = 0;
constexpr int32_t kReaperProgramEnded = 3;
constexpr int32_t kReaperDone = 4;  // nothing is left below it; it ends now
// How long before the deadline this side walks the tree of a reaper that has not ended it, so that what it
// kills is gone before the reaper is, and nothing stopped is left to init; also how long after an order
// (and the grace) a reaper held stopped is left before its tree is walked from here.
constexpr auto kReaperNudge = std::chrono::milliseconds(200);
static_assert(tree::kLeftoverGrace == kLeftoverGrace);
static_assert(kLeftoverGrace + 2 * kReaperNudge < kReaperDeadline);

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point when) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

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

// Reaps a reaper of ours that has ended or is ending; what stayed in its process group is killed first,
// while the unreaped reaper still holds the group's number (one killed from outside could not end it).
siginfo_t reapReaper(pid_t pid) {
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    return info;
}

// A reaper that ended before it said that nothing was left below it (a process of its tree killed it, say):
// what it had not ended went to init, and is said in the log.
void noteReaperEndedEarly(const std::string& description, const siginfo_t& info) {
    logNote("\"" + description + "\": its process reaper ended (" + statusFrom(info).describe() +
            ") before the processes it started; those still in its process group were ended, the others may "
            "still be running, or be left stopped");
}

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
             bool graceful, std::optional<Clock::time_point> programGone) {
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

    static void signal(pid_t pid, int pidfd, int sig) {
        if (pidfd >= 0) tree::pidfdSignal(pidfd, sig);
        else ::kill(pid, sig);
    }
};

} // namespace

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
    ReaperMessages messages;
    bool toldDone = false;  // the reaper said that nothing was left below it
    std::optional<Clock::time_point> programGone;  // when the program was seen to end, its end not yet told
    ReaperDeadlines deadlines;

    ~Impl() {
        if (io.joinable()) io.join();
        closeFd(pidfd);
        closeFd(programPidfd);
        closeFd(outFd);
        closeFd(errFd);
        closeFd(inFd);
        closeFd(callerOutFd);
        closeFd(reaperControl);
        closeFd(wake);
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

    bool exitedNoReap() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    // Reads what one pipe holds now; `limit` bounds it after the child ended, when a grandchild that inherited
    // the pipe could otherwise keep us reading for ever. Beyond `keep` bytes of the stream the text is
    // dropped, still read so that the child never waits on a full pipe, and the stream is marked as cut.
    void readSome(int& fd, std::string& target, bool& cut, size_t limit) {
        char buffer[65536];
        size_t total = 0;
        while (fd >= 0 && total < limit) {
            ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - total));
            if (n > 0) {
                const size_t got = static_cast<size_t>(n);
                total += got;
                if (cut) continue;
                std::lock_guard lock(mutex);
                const size_t room = keep - std::min(keep, target.size());
                target.append(buffer, std::min(got, room));
                if (got > room) cut = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            closeFd(fd);  // end of file or a read error
        }
    }

    void writeInput() {
        while (inFd >= 0 && inputWritten < input.size()) {
            ssize_t n = ::write(inFd, input.data() + inputWritten, input.size() - inputWritten);
            if (n > 0) {
                inputWritten += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n < 0 && errno == EPIPE) {
                // The child closed its input; the SIGPIPE this raised is blocked in this thread: consume it.
                sigset_t pipeSet;
                sigemptyset(&pipeSet);
                sigaddset(&pipeSet, SIGPIPE);
                timespec zero{0, 0};
                ::sigtimedwait(&pipeSet, nullptr, &zero);
            }
            break;
        }
        closeFd(inFd);  // everything written (or the child stopped reading): the child sees end of file
    }

    static size_t available(int fd) {
        int n = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
        return static_cast<size_t>(n);
    }

    // The program has ended: everything it wrote before it ended is in the pipes now (its writes
    // completed), so this much is read and the rest, which only something it left running could add, is
    // left; the waiters learn `ended`.
    void finishProgram(const ExitStatus& ended) {
        readSome(outFd, out, outCut, available(outFd));
        readSome(errFd, err, errCut, available(errFd));
        handStreamsToReaper();
        closeFd(outFd);
        closeFd(errFd);
        closeFd(inFd);
        closeFd(programPidfd);
        std::lock_guard lock(mutex);
        if (finished) return;
        status = ended;
        // A child already on its way out when the signal came ended by itself.
        if (status.exited() || status.signal != SIGKILL) wasTerminated = false;
        finished = true;
        cv.notify_all();
    }

    // What the program left running may still write to its captured streams once it has ended: their read
    // ends go to the reaper, which reads and drops what comes, so that such a writer neither blocks nor dies
    // of SIGPIPE, and this side holds no descriptor for it.
    void handStreamsToReaper() {
        int fds[2];
        size_t count = 0;
        if (outFd >= 0) fds[count++] = outFd;
        if (errFd >= 0) fds[count++] = errFd;
        if (!viaReaper || reaperControl < 0 || count == 0) return;
        char byte = 'D';
        iovec part{&byte, 1};
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof fds)] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
        while (::sendmsg(reaperControl, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }

    // Takes in what the reaper said; a program's end is the caller's at once.
    void readReaper() {
        messages.read(reaperControl, [this](const int32_t* words) {
            if (words[0] == kReaperDone) toldDone = true;
            if (words[0] == kReaperProgramEnded) finishProgram(statusFromWait(words[1]));
        });
    }

    // The reaper's deadlines, walked by the io thread; the time until the next look, or -1.
    int reaperTimers() {
        if (!viaReaper) return -1;
        std::optional<Clock::time_point> ordered;
        bool known = false;
        {
            std::lock_guard lock(mutex);
            ordered = endOrdered;
            known = finished;
        }
        if (known) programGone.reset();
        return deadlines.look(pid, pidfd, description, ordered, known, programGone);
    }

    // The child has ended: reaped here, its status the program's unless that was known already.
    void reap() {
        if (viaReaper && reaperControl >= 0) readReaper();  // what it said before it ended
        siginfo_t info{};
        bool known = false;
        {
            // Reaped under the lock: until then `terminate` may still signal the child's group by its number.
            std::lock_guard lock(mutex);
            if (viaReaper) {
                info = reapReaper(pid);
            } else {
                while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
                }
            }
            reaped = true;
            known = finished;
        }
        if (viaReaper && !toldDone && !deadlines.forced) noteReaperEndedEarly(description, info);
        if (!known) finishProgram(statusFrom(info));
        std::lock_guard lock(mutex);
        cv.notify_all();
    }

    void run() {
        // SIGPIPE is blocked meanwhile (run also on a caller's thread, when no thread could be had for it).
        struct PipeBlocked {
            sigset_t before;
            PipeBlocked() {
                sigset_t pipeSet;
                sigemptyset(&pipeSet);
                sigaddset(&pipeSet, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipeSet, &before);
            }
            ~PipeBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
        } blocked;

        for (;;) {
            pollfd fds[7];
            nfds_t count = 0;
            int outIndex = -1, errIndex = -1, inIndex = -1, pidIndex = -1, controlIndex = -1, programIndex = -1,
                wakeIndex = -1;
            auto add = [&](int fd, short events, int& index) {
                if (fd < 0) return;
                index = static_cast<int>(count);
                fds[count++] = {fd, events, 0};
            };
            add(outFd, POLLIN, outIndex);
            add(errFd, POLLIN, errIndex);
            add(inFd, POLLOUT, inIndex);
            add(pidfd, POLLIN, pidIndex);
            add(reaperControl, POLLIN, controlIndex);
            if (!programGone) add(programPidfd, POLLIN, programIndex);
            add(wake, POLLIN, wakeIndex);
            // Without a pidfd the child's end is noticed by looking every few milliseconds.
            int timeout = reaperTimers();
            if (pidfd < 0 && (timeout < 0 || timeout > 20)) timeout = 20;
            int ready = ::poll(fds, count, timeout);
            if (handOver) return;
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) {
                if (pidfd < 0 && exitedNoReap()) break;
                continue;
            }
            if (wakeIndex >= 0 && fds[wakeIndex].revents) {
                uint64_t n = 0;
                [[maybe_unused]] auto got = ::read(wake, &n, sizeof n);
            }
            if (outIndex >= 0 && fds[outIndex].revents) readSome(outFd, out, outCut, SIZE_MAX);
            if (errIndex >= 0 && fds[errIndex].revents) readSome(errFd, err, errCut, SIZE_MAX);
            if (inIndex >= 0 && fds[inIndex].revents) {
                if (fds[inIndex].revents & (POLLERR | POLLHUP)) closeFd(inFd);
                else writeInput();
            }
            if (controlIndex >= 0 && fds[controlIndex].revents) {
                readReaper();
                if (fds[controlIndex].revents & (POLLHUP | POLLERR)) {
                    // The reaper's end of the socket went: it is ending; its pidfd tells when.
                    closeFd(reaperControl);
                }
            }
            if (programIndex >= 0 && fds[programIndex].revents) {
                std::lock_guard lock(mutex);
                if (!finished) programGone = Clock::now();
            }
            if (pidIndex >= 0 && (fds[pidIndex].revents & POLLIN)) break;
            if (pidfd < 0 && exitedNoReap()) break;
        }
        reap();
    }
};

Process::Process(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Process dying(std::move(*this));
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

namespace {

// The keeper of the threads that start programs under a LeftoverKeeper::Scope.
thread_local const std::shared_ptr<LeftoverKeeper::State>* t_keeper = nullptr;

} // namespace

struct LeftoverKeeper::State {
    // The keeper has ended; a tree still handed to it is ended at once.
    std::atomic<bool> closed = false;
};

namespace {

// A tree kept: a reaper whose program ended by itself and which still holds what the program left. It costs
// this process two descriptors (the reaper's pidfd and its control socket) and no thread.
struct KeptTree {
    const LeftoverKeeper::State* owner = nullptr;
    pid_t pid = -1;
    int pidfd = -1;
    int control = -1;
    std::string description;
    std::optional<Clock::time_point> ordered;  // under the watcher's mutex
    // Only the watcher thread's.
    ReaperMessages messages;
    bool done = false;
    ReaperDeadlines deadlines;

    ~KeptTree() {
        closeFd(pidfd);
        closeFd(control);
    }
};

// One thread watches every tree kept in this process: an epoll over the reapers' pidfds, and the deadlines
// of those ordered to end. Started with the first tree kept; stopped when the process keeper is released
// and no tree is kept (a module that is unloaded leaves no thread behind).
class Watcher {
public:
    // The watcher, made at the first tree kept. Not destroyed at exit, as the process keeper: kept trees end
    // with the process.
    static Watcher& get() {
        std::lock_guard lock(s_mutex);
        if (!s_watcher) s_watcher = new Watcher();
        return *s_watcher;
    }
    // The watcher if there is one: without one nothing is kept.
    static Watcher* existing() {
        std::lock_guard lock(s_mutex);
        return s_watcher;
    }
    // Lets the watcher go, its thread and descriptors with it, when nothing is kept: a module that is
    // unloaded leaves nothing of it behind. A later tree kept makes a new one.
    static void releaseIfIdle() {
        std::lock_guard lock(s_mutex);
        if (s_watcher && s_watcher->stopIfIdle()) {
            delete s_watcher;
            s_watcher = nullptr;
        }
    }

    // Takes the tree of `impl` (its pidfd and control socket) for `owner`; false when it cannot be watched
    // (no thread, no descriptor): the caller ends it itself then.
    bool adopt(LeftoverKeeper::State& owner, Process::Impl& impl);

    void orderEnd(const LeftoverKeeper::State* owner) {
        std::lock_guard lock(m_mutex);
        for (auto& tree : m_trees)
            if (tree->owner == owner) order(*tree);
    }

    // Orders the trees of `owner` to end and waits until all have ended.
    void endAll(LeftoverKeeper::State* owner) {
        std::unique_lock lock(m_mutex);
        for (auto& tree : m_trees)
            if (tree->owner == owner) order(*tree);
        m_ended.wait(lock, [&] { return count(owner) == 0; });
    }

    size_t running(const LeftoverKeeper::State* owner) {
        std::lock_guard lock(m_mutex);
        return count(owner);
    }

private:
    // Lets the thread and the descriptors go when nothing is kept; false when something is.
    bool stopIfIdle() {
        std::thread ending;
        {
            std::lock_guard lock(m_mutex);
            if (!m_trees.empty()) return false;
            if (m_thread.joinable()) {
                m_stopping = true;
                wakeUp();
                ending = std::move(m_thread);
            }
        }
        if (ending.joinable()) ending.join();
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        closeFd(m_epoll);
        closeFd(m_wake);
        return true;
    }

    size_t count(const LeftoverKeeper::State* owner) const {
        size_t n = 0;
        for (const auto& tree : m_trees) n += tree->owner == owner;
        return n;
    }

    // With the mutex. The reaper ends what the program left: SIGTERM, the grace, then all is killed.
    void order(KeptTree& tree) {
        if (tree.ordered) return;
        tree.ordered = Clock::now();
        tree::pidfdSignal(tree.pidfd, SIGTERM);
        tree::pidfdSignal(tree.pidfd, SIGCONT);  // one stopped from outside must still take the order
        wakeUp();
    }

    void wakeUp() {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

    // With the mutex: the epoll, the wake and the thread, unless there already.
    bool ready() {
        if (m_epoll < 0) m_epoll = aboveStreams(::epoll_create1(EPOLL_CLOEXEC));
        if (m_wake < 0) m_wake = aboveStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (m_epoll < 0 || m_wake < 0) return false;
        if (m_thread.joinable()) return true;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0 && errno != EEXIST) return false;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void run();
    void reap(KeptTree* tree);

    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::unique_ptr<KeptTree>> m_trees;  // oldest first
    int m_epoll = -1;
    int m_wake = -1;
    bool m_stopping = false;
    std::thread m_thread;

    static inline std::mutex s_mutex;
    static inline Watcher* s_watcher = nullptr;
};

} // namespace

bool Watcher::adopt(LeftoverKeeper::State& owner, Process::Impl& impl) {
    if (impl.pidfd < 0 || impl.reaperControl < 0) return false;
    std::lock_guard lock(m_mutex);
    if (!ready()) return false;
    auto tree = std::make_unique<KeptTree>();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tree.get();
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, impl.pidfd, &event) != 0) return false;
    tree->owner = &owner;
    tree->pid = impl.pid;
    tree->pidfd = std::exchange(impl.pidfd, -1);
    tree->control = std::exchange(impl.reaperControl, -1);
    tree->description = impl.description;
    tree->messages = impl.messages;
    tree->done = impl.toldDone;
    // The oldest trees past the bound end, with the grace.
    size_t waiting = 0;
    for (const auto& kept : m_trees) waiting += kept->owner == &owner && !kept->ordered;
    for (auto& kept : m_trees) {
        if (waiting < kKeptTreesPerKeeper) break;
        if (kept->owner != &owner || kept->ordered) continue;
        logNote("\"" + kept->description + "\": what it left running is ended: more than " +
                std::to_string(kKeptTreesPerKeeper) + " programs of the same work left processes running");
        order(*kept);
        --waiting;
    }
    if (owner.closed) order(*tree);
    m_trees.push_back(std::move(tree));
    wakeUp();
    return true;
}

void Watcher::run() {
    std::vector<std::pair<KeptTree*, std::optional<Clock::time_point>>> looks;
    for (;;) {
        looks.clear();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping && m_trees.empty()) return;
            for (const auto& tree : m_trees)
                if (tree->ordered) looks.emplace_back(tree.get(), tree->ordered);
        }
        // Only this thread takes trees out, so the pointers hold outside the lock.
        int timeout = -1;
        for (const auto& [tree, ordered] : looks) {
            const int next = tree->deadlines.look(tree->pid, tree->pidfd, tree->description, ordered, true, std::nullopt);
            if (next >= 0 && (timeout < 0 || next < timeout)) timeout = next;
        }
        epoll_event events[64];
        const int ready = ::epoll_wait(m_epoll, events, 64, timeout);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr) {
                reap(static_cast<KeptTree*>(events[i].data.ptr));
            } else {
                uint64_t n = 0;
                [[maybe_unused]] auto got = ::read(m_wake, &n, sizeof n);
            }
        }
    }
}

void Watcher::reap(KeptTree* tree) {
    tree->messages.read(tree->control, [&](const int32_t* words) {
        if (words[0] == kReaperDone) tree->done = true;
    });
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, tree->pidfd, nullptr);
    const siginfo_t info = reapReaper(tree->pid);
    if (!tree->done && !tree->deadlines.forced) noteReaperEndedEarly(tree->description, info);
    std::unique_ptr<KeptTree> gone;
    std::lock_guard lock(m_mutex);
    for (auto it = m_trees.begin(); it != m_trees.end(); ++it) {
        if (it->get() != tree) continue;
        gone = std::move(*it);
        m_trees.erase(it);
        break;
    }
    m_ended.notify_all();
}

LeftoverKeeper::LeftoverKeeper() : m_state(std::make_shared<State>()) {}
LeftoverKeeper::~LeftoverKeeper() {
    m_state->closed = true;
    if (Watcher* watcher = Watcher::existing()) watcher->endAll(m_state.get());
}
void LeftoverKeeper::orderEnd() {
    if (Watcher* watcher = Watcher::existing()) watcher->orderEnd(m_state.get());
}
void LeftoverKeeper::endAll() {
    if (Watcher* watcher = Watcher::existing()) watcher->endAll(m_state.get());
}
size_t LeftoverKeeper::running() const {
    Watcher* watcher = Watcher::existing();
    return watcher ? watcher->running(m_state.get()) : 0;
}

namespace {
std::mutex g_processKeeperMutex;
LeftoverKeeper* g_processKeeper = nullptr;
} // namespace

LeftoverKeeper& LeftoverKeeper::processKeeper() {
    // Not destroyed at exit: its trees end with the process, when their reapers' sockets close, and its
    // objects are never torn down under threads that still run then. A module that is unloaded releases it.
    std::lock_guard lock(g_processKeeperMutex);
    if (!g_processKeeper) g_processKeeper = new LeftoverKeeper();
    return *g_processKeeper;
}

void LeftoverKeeper::releaseProcessKeeper() {
    LeftoverKeeper* keeper = nullptr;
    {
        std::lock_guard lock(g_processKeeperMutex);
        keeper = std::exchange(g_processKeeper, nullptr);
    }
    delete keeper;  // ends its trees
    Watcher::releaseIfIdle();
}

LeftoverKeeper::Scope::Scope(LeftoverKeeper& keeper) : m_previous(std::exchange(t_keeper, &keeper.m_state)) {}
LeftoverKeeper::Scope::~Scope() { t_keeper = static_cast<const std::shared_ptr<State>*>(m_previous); }

namespace {

// An object's child once the object is done with it: a reaper whose program ended but whose tree still
// runs goes to its keeper (or, with the keeper gone or no watcher to be had, is ended now, the grace
// given); anything else goes now.
void release(std::unique_ptr<Process::Impl> impl) {
    bool reaperRuns = false;
    {
        std::lock_guard lock(impl->mutex);
        reaperRuns = impl->viaReaper && !impl->reaped;
    }
    // A reaper with nothing left below it is ending by itself; the order only makes sure it does.
    if (reaperRuns && tree::hasChildren(impl->pid, impl->pidfd)) {
        if (auto keeper = impl->keeper.lock()) {
            // The io thread lets the reaper go unreaped.
            impl->handOver = true;
            {
                std::lock_guard lock(impl->mutex);
                impl->wakeUp();
            }
            if (impl->io.joinable()) impl->io.join();
            bool reaped = false;
            {
                std::lock_guard lock(impl->mutex);
                reaped = impl->reaped;
            }
            if (reaped || Watcher::get().adopt(*keeper, *impl)) return;  // joined: the object may go
            // No watcher: ended here, on this thread.
            impl->handOver = false;
            {
                std::lock_guard lock(impl->mutex);
                impl->orderReaperEnd();
            }
            impl->run();
            return;
        }
    }
    if (reaperRuns) {
        std::lock_guard lock(impl->mutex);
        impl->orderReaperEnd();
    }
    impl.reset();  // joins the io thread, which ends once the child is reaped
}

} // namespace

Process::~Process() {
    if (!m_impl) return;
    terminate();
    wait();
    release(std::move(m_impl));
}

Result<std::filesystem::path> findInPath(const std::string& name) {
    if (name.empty()) return makeError("no program given");
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), F_OK) != 0) return makeError("cannot start \"" + name + "\": no such file");
        return std::filesystem::path(name);
    }
    std::string path = settings::get("PATH", "/usr/local/bin:/usr/bin:/bin");
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(begin, end - begin);
        begin = end + 1;
        // An empty or relative entry would search the current folder, which may hold anything.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return std::filesystem::path(candidate);
    }
    return makeError("cannot start \"" + name + "\": not found in PATH");
}

namespace {

// A reaper just spawned, until the object takes it: when the start fails, the reaper and what it started
// are ended, and the reaper reaped, so that no zombie is left.
struct SpawnedReaper {
    pid_t pid = -1;
    int pidfd = -1;  // not owned

    SpawnedReaper() = default;
    SpawnedReaper(const SpawnedReaper&) = delete;
    SpawnedReaper& operator=(const SpawnedReaper&) = delete;
    ~SpawnedReaper() {
        if (pid > 0) {
            tree::endTree(pid, pidfd, Clock::now() + kReaperDeadline);
            ReaperDeadlines::signal(pid, pidfd, SIGKILL);
            reapReaper(pid);
        }
    }
};

// The reaper's start message: the program's pid, or why the start failed. Every copy of the reaper's end of
// the socket is closed by now, so that a reaper that ends gives end of file at once. The wait has the
// deadline of every ending: a reaper that has not answered by then (held stopped, say, by the program it
// started) is ended with its tree, as after an order; a program killed so never reads as one that ran.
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

} // namespace

Result<Process> Process::start(ProcessOptions options) {
    auto program = findInPath(options.program.string());
    if (!program) return Error{program.error()};
    const std::string programText = program->string();
    struct stat st{};
    if (::stat(programText.c_str(), &st) != 0) return makeError("cannot start \"" + programText + "\": " + errnoText(errno));
    if (S_ISDIR(st.st_mode)) return makeError("cannot start \"" + programText + "\": it is a folder");
    if (::access(programText.c_str(), X_OK) != 0)
        return makeError("cannot start \"" + programText + "\": not executable (" + errnoText(errno) + ")");
    if (!options.workingDirectory.empty() && !std::filesystem::is_directory(options.workingDirectory))
        return makeError("cannot start \"" + programText + "\": working folder \"" + options.workingDirectory.string() +
                         "\" does not exist");
    if (options.mergeStderr && options.stdoutMode != Stream::Capture)
        return makeError("merging standard error needs captured standard output");

    // Under the reaper the program is started by it, with the reaper's end of the control socket placed
    // after the descriptors passed on (the reaper keeps that one from the program).
    std::string spawnedText = programText;
    Fd reaperEnd, hostEnd;
    std::vector<int> passing = options.passedDescriptors;
    if (options.endDescendants) {
        auto reaper = reaperProgram();
        if (!reaper) return makeError("cannot start \"" + programText + "\": " + reaper.error());
        spawnedText = *reaper;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return makeError("cannot start \"" + programText + "\": no socket for the process reaper (" + errnoText(errno) + ")");
        hostEnd = Fd(aboveStreams(ends[0]));
        reaperEnd = Fd(aboveStreams(ends[1]));
        if (hostEnd.get() < 0 || reaperEnd.get() < 0)
            return makeError("cannot start \"" + programText + "\": no socket for the process reaper (" + errnoText(errno) + ")");
        passing.push_back(reaperEnd.get());
    }

    Pipe outPipe, errPipe, inPipe;
    const bool captureOut = options.stdoutMode == Stream::Capture || options.stdoutMode == Stream::Pipe;
    const bool captureErr = options.stderrMode == Stream::Capture && !options.mergeStderr;
    if ((captureOut && !outPipe.open()) || (captureErr && !errPipe.open()) ||
        (options.stdinData && !inPipe.open()))
        return makeError("cannot start \"" + programText + "\": no pipe (" + errnoText(errno) + ")");

    pid_t pid = -1;
    int rc = 0;
    {
        SpawnSetup setup;
        auto* fa = &setup.actions;
        if (options.stdinData) posix_spawn_file_actions_adddup2(fa, inPipe.read, 0);
        else if (!options.inheritStdin) posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
        auto route = [&](Stream mode, int target, int pipeWrite) {
            if (mode == Stream::Capture || mode == Stream::Pipe) posix_spawn_file_actions_adddup2(fa, pipeWrite, target);
            else if (mode == Stream::Discard) posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
        };
        route(options.stdoutMode, 1, outPipe.write);
        if (options.mergeStderr) posix_spawn_file_actions_adddup2(fa, 1, 2);
        else route(options.stderrMode, 2, errPipe.write);
        // Descriptors passed on go to 3, 4, ... from copies above that range (a source may lie inside it);
        // every other one, also those the caller opened without close-on-exec, stays out of the child. The
        // copies live only until the spawn: one of the reaper's end would keep its socket from ending.
        const int firstOther = 3 + static_cast<int>(passing.size());
        std::vector<Fd> passed;
        for (int fd : passing) {
            passed.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, firstOther));
            if (passed.back().get() < 0)
                return makeError("cannot start \"" + programText + "\": descriptor " + std::to_string(fd) + " (" +
                                 errnoText(errno) + ")");
        }
        for (size_t i = 0; i < passed.size(); ++i)
            posix_spawn_file_actions_adddup2(fa, passed[i].get(), 3 + static_cast<int>(i));
        posix_spawn_file_actions_addclosefrom_np(fa, firstOther);
        if (!options.workingDirectory.empty())
            posix_spawn_file_actions_addchdir_np(fa, options.workingDirectory.c_str());

        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&setup.attr, &none);
        posix_spawnattr_setsigdefault(&setup.attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // The reaper leads a group of its own whatever the program's: when the program shares the caller's
        // group (the reaper puts it there), a caller that ends its whole group must not end the reaper with
        // it before it could end what the program started.
        if (options.ownProcessGroup || options.endDescendants) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&setup.attr, 0);
        }
        posix_spawnattr_setflags(&setup.attr, flags);

        std::vector<std::string> argvText;
        if (options.endDescendants) {
            argvText.push_back(spawnedText);
            argvText.push_back(std::to_string(firstOther - 1));
            argvText.push_back(options.ownProcessGroup ? std::string("own") : std::to_string(::getpgrp()));
        }
        argvText.push_back(programText);
        argvText.insert(argvText.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto envText = childEnvironment(options.environment);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        rc = ::posix_spawn(&pid, spawnedText.c_str(), fa, &setup.attr, argv.data(), envp.data());
    }
    reaperEnd = Fd();
    if (rc != 0) {
        if (options.endDescendants)
            return makeError("cannot start \"" + programText + "\": the process reaper " + spawnedText + " cannot start (" +
                             spawnErrorText(rc) + ")");
        return makeError("cannot start \"" + programText + "\": " + spawnErrorText(rc));
    }
    // The child is not reaped yet, so the number is still our child's.
    Fd childPidfd(aboveStreams(tree::pidfdOpen(pid)));
    if (childPidfd.get() >= 0) ::fcntl(childPidfd.get(), F_SETFD, FD_CLOEXEC);
    Fd programPidfd;
    if (options.endDescendants) {
        SpawnedReaper reaper;
        reaper.pid = pid;
        reaper.pidfd = childPidfd.get();
        auto programPid = awaitReaperStart(reaper, hostEnd.get(), programText);
        reaper.pidfd = -1;  // still childPidfd's
        if (!programPid) return Error{programPid.error()};
        reaper.pid = -1;
        ::fcntl(hostEnd.get(), F_SETFL, O_NONBLOCK);
        // The program is watched from here too, so that its end is seen even when its reaper cannot tell
        // it; a pidfd opened on its number is kept only when it leads to a child of the reaper (one that
        // ended at once may have been reaped, and its number passed on, already).
        programPidfd = Fd(aboveStreams(tree::pidfdOpen(*programPid)));
        pid_t parent = 0;
        if (programPidfd.get() >= 0 &&
            !(tree::parentOf(*programPid, parent) && parent == pid && tree::pidfdSignal(programPidfd.get(), 0) == 0))
            programPidfd = Fd();
        if (programPidfd.get() >= 0) ::fcntl(programPidfd.get(), F_SETFD, FD_CLOEXEC);
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->pidfd = childPidfd.release();
    impl->ownGroup = options.ownProcessGroup;
    impl->viaReaper = options.endDescendants;
    impl->reaperControl = hostEnd.release();
    if (impl->viaReaper) {
        impl->programPidfd = programPidfd.release();
        impl->wake = aboveStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        impl->keeper = t_keeper ? *t_keeper : LeftoverKeeper::processKeeper().m_state;
        impl->description = programText;
        if (!options.arguments.empty()) impl->description += " " + options.arguments.front();
    }
    impl->keep = options.outputLimit;
    auto takeRead = [](Pipe& p) { int fd = p.read; p.read = -1; ::fcntl(fd, F_SETFL, O_NONBLOCK); return fd; };
    if (options.stdoutMode == Stream::Pipe) {
        impl->callerOutFd = outPipe.read;
        outPipe.read = -1;
    } else if (captureOut) {
        impl->outFd = takeRead(outPipe);
    }
    if (captureErr) impl->errFd = takeRead(errPipe);
    if (options.stdinData) {
        impl->inFd = inPipe.write;
        inPipe.write = -1;
        ::fcntl(impl->inFd, F_SETFL, O_NONBLOCK);
        impl->input = std::move(*options.stdinData);
        if (impl->input.empty()) closeFd(impl->inFd);
    }
    closeFd(outPipe.write);  // the child's ends: end of file arrives when the child ends
    closeFd(errPipe.write);
    closeFd(inPipe.read);
    Impl* raw = impl.get();
    try {
        impl->io = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        // No thread to watch it: the child is ended, with all it started, and reaped on this thread.
        {
            std::lock_guard lock(impl->mutex);
            impl->wasTerminated = true;
            if (impl->viaReaper) impl->orderReaperEnd();
            else {
                if (impl->ownGroup) ::kill(-impl->pid, SIGKILL);
                impl->sendSignal(SIGKILL);
            }
        }
        impl->run();
        return makeError("cannot start \"" + programText + "\": no thread to watch it (" + e.what() + ")");
    }
    return Process(std::move(impl));
}

pid_t Process::pid() const { return m_impl ? m_impl->pid : -1; }

ExitStatus Process::wait() {
    // An empty object (moved from or detached) has no child; answering "exit code 0" would fake a success.
    if (!m_impl) throw std::logic_error("wait on a Process without a child");
    std::unique_lock lock(m_impl->mutex);
    m_impl->waitFinished(lock, std::nullopt);
    return m_impl->status;
}

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds timeout) {
    if (!m_impl) throw std::logic_error("wait on a Process without a child");
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->waitFinished(lock, std::chrono::steady_clock::now() + timeout)) return std::nullopt;
    return m_impl->status;
}

bool Process::running() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return !m_impl->finished;
}

bool Process::terminate() {
    if (!m_impl) return false;
    Impl& p = *m_impl;
    // Reaping happens only under this lock, so the pid (and its process group) still belong to our child.
    std::lock_guard lock(p.mutex);
    if (p.finished || p.reaped || p.exitedNoReap()) return false;
    p.wasTerminated = true;
    if (p.viaReaper) {
        // The reaper kills the program and everything below it at once, and ends as the program did. Its
        // group is left alone meanwhile: the reaper is in it.
        p.orderReaperEnd();
        return true;
    }
    if (p.ownGroup) ::kill(-p.pid, SIGKILL);
    p.sendSignal(SIGKILL);
    return true;
}

bool Process::terminated() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->wasTerminated;
}

std::string Process::stdoutText() const {
    if (!m_impl) return {};
    std::lock_guard lock(m_impl->mutex);
    return m_impl->out;
}

std::string Process::stderrText() const {
    if (!m_impl) return {};
    std::lock_guard lock(m_impl->mutex);
    return m_impl->err;
}

bool Process::stdoutCut() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->outCut;
}

bool Process::stderrCut() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->errCut;
}

int Process::takeStdoutPipe() {
    if (!m_impl) return -1;
    std::lock_guard lock(m_impl->mutex);
    return std::exchange(m_impl->callerOutFd, -1);
}

void Process::detach() {
    if (!m_impl) return;
    std::thread([impl = std::move(m_impl)]() mutable {
        std::unique_lock lock(impl->mutex);
        impl->cv.wait(lock, [&] { return impl->finished; });
        lock.unlock();
        release(std::move(impl));
    }).detach();
}

Result<ProcessOutput> runProcess(ProcessOptions options, std::optional<std::chrono::milliseconds> timeout) {
    auto started = Process::start(std::move(options));
    if (!started) return Error{started.error()};
    Process& process = *started;
    ProcessOutput result;
    std::optional<ExitStatus> status = timeout ? process.waitFor(*timeout) : std::optional(process.wait());
    if (!status) {
        process.terminate();
        status = process.wait();
        result.timedOut = process.terminated();
    }
    result.status = *status;
    result.stdoutText = process.stdoutText();
    result.stderrText = process.stderrText();
    result.stdoutCut = process.stdoutCut();
    result.stderrCut = process.stderrCut();
    return result;
}

} // namespace platform
