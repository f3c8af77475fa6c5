#include "process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
// How long after an order the reaper is left to end the tree alone before this side walks it too.
constexpr auto kReaperNudge = std::chrono::milliseconds(200);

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

    // Only the io thread's.
    char message[12] = {};
    size_t messageBytes = 0;
    std::optional<Clock::time_point> programGone;  // when the program was seen to end, its end not yet told
    bool nudged = false;
    bool forced = false;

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

    // Takes in what the reaper said; a program's end is the caller's at once.
    void readReaper() {
        for (;;) {
            const ssize_t n = ::recv(reaperControl, message + messageBytes, sizeof message - messageBytes, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // nothing more now, or the reaper ended: its pidfd tells
            messageBytes += static_cast<size_t>(n);
            if (messageBytes < sizeof message) continue;
            messageBytes = 0;
            int32_t words[3];
            std::memcpy(words, message, sizeof words);
            if (words[0] != kReaperProgramEnded) continue;
            const int wait = words[1];
            ExitStatus ended;
            if (WIFEXITED(wait)) {
                ended.code = WEXITSTATUS(wait);
            } else {
                ended.kind = ExitStatus::Kind::Signaled;
                ended.code = -1;
                ended.signal = WIFSIGNALED(wait) ? WTERMSIG(wait) : SIGKILL;
            }
            finishProgram(ended);
        }
    }

    // The reaper did not end the tree in time, or did not tell the program's end: this side kills what is
    // still below it, then the reaper itself, and says what may be left. `why` for the log.
    void forceReaperEnd(Clock::time_point deadline, const char* why) {
        forced = true;
        const size_t left = tree::endTree(pid, pidfd, deadline);
        sendSignal(SIGKILL);
        if (left > 0)
            logNote("\"" + description + "\": " + std::to_string(left) + " of the processes it started had not ended " +
                    std::to_string(kReaperDeadline.count()) + " seconds after " + why + ", and may still be running");
    }

    // The reaper's deadlines, walked by the io thread; the time until the next one, or -1. They run from an
    // order to end the tree, or from the program's end while the reaper has not told it: by then the reaper
    // should be done. Once kReaperNudge has passed, the tree is walked from here too, which holds also when
    // the reaper cannot run (a program it watches stopped it), and the reaper is let go on to finish; once
    // kReaperDeadline has passed, it is killed.
    int reaperTimers() {
        if (!viaReaper || forced) return -1;
        std::optional<Clock::time_point> ordered;
        {
            std::lock_guard lock(mutex);
            ordered = endOrdered;
            if (finished) programGone.reset();
        }
        std::optional<Clock::time_point> from = ordered;
        if (programGone && (!from || *programGone < *from)) from = programGone;
        if (!from) return -1;
        const auto deadline = *from + kReaperDeadline;
        if (!nudged && Clock::now() >= *from + kReaperNudge) {
            nudged = true;
            tree::endTree(pid, pidfd, deadline);
            sendSignal(SIGCONT);
        }
        // The last walk from here has a little time of its own before the deadline, so that what it kills
        // is gone before the reaper is, and nothing stopped is left to init.
        const auto force = deadline - kReaperNudge;
        if (Clock::now() >= force) {
            forceReaperEnd(deadline, ordered ? "the order to end them" : "the program ended without its process reaper telling it");
            return -1;
        }
        const auto next = nudged ? force : *from + kReaperNudge;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()) + 1;
    }

    // The child has ended: reaped here, its status the program's unless that was known already.
    void reap() {
        siginfo_t info{};
        bool known = false;
        {
            // Reaped under the lock: until then `terminate` may still signal the child's group by its number.
            std::lock_guard lock(mutex);
            // A reaper ends only once everything below it is gone. One that was killed from outside (by the
            // program it watched, say) could not finish: what stayed in its process group is ended here, as
            // without a reaper, while the unreaped child still holds the group's number.
            if (viaReaper) ::kill(-pid, SIGKILL);
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
            }
            reaped = true;
            known = finished;
        }
        if (!known) finishProgram(statusFrom(info));
        std::lock_guard lock(mutex);
        cv.notify_all();
    }

    void run() {
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);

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
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Process::Impl>> kept;

    // Takes a reaper whose program ended by itself and whose tree still runs; trees that have ended since
    // go now.
    void adopt(std::unique_ptr<Process::Impl> impl) {
        std::vector<std::unique_ptr<Process::Impl>> ended;
        std::lock_guard lock(mutex);
        for (auto it = kept.begin(); it != kept.end();) {
            bool gone;
            {
                std::lock_guard inner((*it)->mutex);
                gone = (*it)->reaped;
            }
            if (gone) {
                ended.push_back(std::move(*it));
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
        kept.push_back(std::move(impl));
    }

    void orderEnd() {
        std::lock_guard lock(mutex);
        for (auto& impl : kept) {
            std::lock_guard inner(impl->mutex);
            impl->orderReaperEnd();
        }
    }

    void endAll() {
        std::vector<std::unique_ptr<Process::Impl>> ending;
        {
            std::lock_guard lock(mutex);
            ending.swap(kept);
        }
        for (auto& impl : ending) {
            std::lock_guard inner(impl->mutex);
            impl->orderReaperEnd();
        }
        ending.clear();  // each joins its io thread, which ends once its reaper is reaped
    }
};

LeftoverKeeper::LeftoverKeeper() : m_state(std::make_shared<State>()) {}
LeftoverKeeper::~LeftoverKeeper() { m_state->endAll(); }
void LeftoverKeeper::orderEnd() { m_state->orderEnd(); }
void LeftoverKeeper::endAll() { m_state->endAll(); }

size_t LeftoverKeeper::running() const {
    std::lock_guard lock(m_state->mutex);
    size_t count = 0;
    for (const auto& impl : m_state->kept) {
        std::lock_guard inner(impl->mutex);
        if (!impl->reaped) ++count;
    }
    return count;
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
}

LeftoverKeeper::Scope::Scope(LeftoverKeeper& keeper) : m_previous(std::exchange(t_keeper, &keeper.m_state)) {}
LeftoverKeeper::Scope::~Scope() { t_keeper = static_cast<const std::shared_ptr<State>*>(m_previous); }

namespace {

// An object's child once the object is done with it: a reaper whose program ended but whose tree still
// runs goes to its keeper (or, with the keeper gone, is ended now); anything else goes now.
void release(std::unique_ptr<Process::Impl> impl) {
    bool reaperRuns = false;
    {
        std::lock_guard lock(impl->mutex);
        reaperRuns = impl->viaReaper && !impl->reaped;
    }
    if (reaperRuns) {
        // A reaper with nothing left below it is ending by itself; the order only makes sure it does.
        if (tree::hasChildren(impl->pid, impl->pidfd)) {
            if (auto keeper = impl->keeper.lock()) {
                keeper->adopt(std::move(impl));
                return;
            }
        }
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
    // every other one, also those the caller opened without close-on-exec, stays out of the child.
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
    // group (the reaper puts it there), a caller that ends its whole group must not end the reaper with it
    // before it could end what the program started.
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

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spawnedText.c_str(), fa, &setup.attr, argv.data(), envp.data());
    if (rc != 0) {
        if (options.endDescendants)
            return makeError("cannot start \"" + programText + "\": the process reaper " + spawnedText + " cannot start (" +
                             spawnErrorText(rc) + ")");
        return makeError("cannot start \"" + programText + "\": " + spawnErrorText(rc));
    }
    Fd programPidfd;
    if (options.endDescendants) {
        // The reaper says whether the program started: three int32, the stage that failed (0: none), its
        // errno, and the program's pid.
        reaperEnd = Fd();
        int32_t said[3] = {-1, 0, 0};
        size_t got = 0;
        while (got < sizeof said) {
            ssize_t n = ::read(hostEnd.get(), reinterpret_cast<char*>(said) + got, sizeof said - got);
            if (n > 0) got += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        if (got < sizeof said || said[0] != kReaperStarted) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (got == sizeof said && said[0] == 2)
                return makeError("cannot start \"" + programText + "\": " + spawnErrorText(said[1]));
            const std::string why = got == sizeof said ? errnoText(said[1]) : "it ended before the start";
            return makeError("cannot start \"" + programText + "\": the process reaper failed (" + why + ")");
        }
        ::fcntl(hostEnd.get(), F_SETFL, O_NONBLOCK);
        // The program is watched from here too, so that its end is seen even when its reaper cannot tell
        // it; a pidfd opened on its number is kept only when it leads to a child of the reaper (one that
        // ended at once may have been reaped, and its number passed on, already).
        programPidfd = Fd(tree::pidfdOpen(static_cast<pid_t>(said[2])));
        pid_t parent = 0;
        if (programPidfd.get() >= 0 &&
            !(tree::parentOf(static_cast<pid_t>(said[2]), parent) && parent == pid &&
              tree::pidfdSignal(programPidfd.get(), 0) == 0))
            programPidfd = Fd();
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->pidfd = aboveStreams(tree::pidfdOpen(pid));  // the child is not reaped yet, so this is still our child
    if (impl->pidfd >= 0) ::fcntl(impl->pidfd, F_SETFD, FD_CLOEXEC);
    impl->ownGroup = options.ownProcessGroup;
    impl->viaReaper = options.endDescendants;
    impl->reaperControl = hostEnd.release();
    if (impl->viaReaper) {
        impl->programPidfd = aboveStreams(programPidfd.release());
        if (impl->programPidfd >= 0) ::fcntl(impl->programPidfd, F_SETFD, FD_CLOEXEC);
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
    // The child's ends close here (Pipe destructors), so end of file arrives when the child ends.
    Impl* raw = impl.get();
    impl->io = std::thread([raw] { raw->run(); });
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
