// tovrel-reaper: runs one program so that nothing it starts outlives the work it was started for, whatever
// process group or session that moved to (a daemon that called setsid, a program that keeps forking).
// platform::Process starts it in place of the program:
//
//   tovrel-reaper <control-fd> <group> <program> [arguments...]
//
// It makes itself a child subreaper, so every orphan below it is handed to it rather than to init, and
// starts <program> with the arguments as its argv, with this process's environment, folder and
// descriptors, all but <control-fd>. <group> "own": the program stays in this process's group (which the
// caller made a group of its own); a number: the program joins that group (the caller's), and this
// process keeps a group of its own, so that a caller's end of its whole group ends the program but leaves
// the reaper to end what the program started. On <control-fd>, a socket whose other end only the caller
// holds, it sends messages of three int32: the start (0, 0, the program's pid; or the stage that failed,
// 1: becoming a subreaper, 2: the start of the program, and its errno) and, when the program ends by
// itself, its end (3, its wait status, 0) at once. Then it gives up its own copies of the program's
// descriptors, so that a stream ends when the program's side of it does, exactly as without it.
//
// What the program left running when it ended runs on: the reaper stays until all of it has ended, or
// until an order to end comes. An order is SIGTERM (the caller's terminate, or the end of the work the
// program was started for) or the end of the control socket (the caller let it go, or died, however).
// A program that still runs then is killed at once, with everything below this process, the whole tree
// at once, round after round until nothing is left (see ProcessTree.h). What a program that had ended
// left behind it is warned first: every process of it gets SIGTERM and kLeftoverGrace to end, and only
// what is left then is killed so. The reaper sends (4, 0, 0) once nothing is left below it, and ends as
// the program ended: with its exit code, or by the signal that killed it.
//
// Once the program has ended, the caller hands this process the read ends of the program's captured
// streams (a byte with the descriptors attached, SCM_RIGHTS): what the program left behind may still write
// to them, and is read here and dropped, so that it neither blocks on a full pipe nor dies of SIGPIPE.
//
// Its walks hold no descriptor per process (see ProcessTree.h); it also raises its own soft limit of open
// descriptors to the hard one once the program is started (the program keeps the limit it was given).
//
// Only in the tests' build of it (tovrel-reaper-testhooks, TOVREL_REAPER_TEST_HOOKS): the variable
// TOVREL_REAPER_TEST_PAUSE="start:<ms>" or "end:<ms>" makes it wait, able to run, that long (10 seconds at
// the most) before its start message, or before it tells the program's end, as a reaper on a loaded machine
// may be late; it is taken out of the program's environment. The reaper the suite ships has no such code:
// there the variable is an ordinary one, passed on to the program like any other.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "process/ProcessTree.h"

extern char** environ;

namespace {

int g_control = -1;  // the socket to the caller; -1 once it ended
int g_signals = -1;  // SIGTERM and SIGCHLD, read rather than handled
pid_t g_program = -1;
bool g_programEnded = false;
int g_programStatus = 0;
bool g_ordered = false;
bool g_graceful = false;          // the order came once the program had ended: its leftovers are warned
std::vector<int> g_drained;       // streams of the program read here and dropped

constexpr int32_t kDone = 4;

void report(int32_t kind, int32_t a, int32_t b) {
    const int32_t message[3] = {kind, a, b};
    const char* bytes = reinterpret_cast<const char*>(message);
    size_t sent = 0;
    while (g_control >= 0 && sent < sizeof message) {
        const ssize_t n = ::send(g_control, bytes + sent, sizeof message - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;  // the caller is gone: its order to end is read later
    }
}

// Reaps every child that has ended, the program's status kept.
void reapEnded() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == g_program) {
                g_programEnded = true;
                g_programStatus = status;
            }
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        return;
    }
}

void reapEnded(void*) { reapEnded(); }

bool anyChildLeft() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Reads what a drained stream holds now and drops it; closes it at its end.
void drain(size_t index) {
    static char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(g_drained[index], buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        ::close(g_drained[index]);
        g_drained[index] = -1;
        return;
    }
}

void order() {
    if (g_ordered) return;
    g_ordered = true;
    g_graceful = g_programEnded;
}

// Takes in what the caller sent: streams to drain; the socket's end is an order.
void readControl() {
    for (;;) {
        char buffer[64];
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 8)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
        const ssize_t n = ::recvmsg(g_control, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                g_drained.push_back(fd);
            }
        }
        if (n <= 0) {
            ::close(g_control);
            g_control = -1;
            order();
            return;
        }
    }
}

// Waits at most `ms` (-1: without end) for a signal, the control socket or a drained stream, and takes in
// what came. Never busy: with nothing to read the poll blocks.
void await(int ms) {
    std::vector<pollfd> fds = {{g_signals, POLLIN, 0}, {g_control, POLLIN, 0}};
    for (const int fd : g_drained) fds.push_back({fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        signalfd_siginfo info{};
        while (::read(g_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (info.ssi_signo == SIGTERM) order();
    }
    for (size_t i = 0; ready > 0 && i < g_drained.size(); ++i)
        if (fds[i + 2].revents) drain(i);
    std::erase(g_drained, -1);
    if (ready > 0 && g_control >= 0 && fds[1].revents) readControl();
    reapEnded();
}

// TOVREL_REAPER_TEST_PAUSE: how long to wait at `stage`, in milliseconds (0: not at all).
long g_pauseStart = 0, g_pauseEnd = 0;

#ifdef TOVREL_REAPER_TEST_HOOKS
void readPause() {
    const char* text = std::getenv("TOVREL_REAPER_TEST_PAUSE");
    if (!text) return;
    const std::string value = text;
    ::unsetenv("TOVREL_REAPER_TEST_PAUSE");
    const auto colon = value.find(':');
    if (colon == std::string::npos) return;
    const long ms = std::min(10000L, std::max(0L, std::strtol(value.c_str() + colon + 1, nullptr, 10)));
    if (value.compare(0, colon, "start") == 0) g_pauseStart = ms;
    if (value.compare(0, colon, "end") == 0) g_pauseEnd = ms;
}
#else
void readPause() {}
#endif

// The soft limit of open descriptors raised to the hard one, for this process alone.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void pause(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (ms > 0 && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Ends this process as the program ended.
[[noreturn]] void endAsTheProgram() {
    report(kDone, 0, 0);
    if (!g_programEnded) g_programStatus = SIGKILL;  // as a killed program's status reads
    if (WIFEXITED(g_programStatus)) std::_Exit(WEXITSTATUS(g_programStatus));
    const int signal = WIFSIGNALED(g_programStatus) ? WTERMSIG(g_programStatus) : SIGKILL;
    ::prctl(PR_SET_DUMPABLE, 0);  // the program's core, if any, was written; this one has nothing to show
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::kill(::getpid(), SIGKILL);  // a signal whose default is not to end
    std::_Exit(128 + signal);
}

// A descriptor of this process's own, above every number the program is given (its streams may be closed
// in the caller: then a new descriptor would take the number of one of them).
int above(int fd, int floor) {
    if (fd < 0 || fd >= floor) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    ::close(fd);
    return moved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 127;
    char* end = nullptr;
    const long control = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end || control < 3 || ::fcntl(static_cast<int>(control), F_SETFD, FD_CLOEXEC) != 0)
        return 127;
    g_control = static_cast<int>(control);
    const std::string group = argv[2];
    pid_t programGroup = 0;
    if (group != "own") {
        const long number = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end || number <= 0) return 127;
        programGroup = static_cast<pid_t>(number);
    }

    // Every signal that could end or stop this process from outside waits, unread, so that nothing below
    // it escapes that way: a terminal's SIGINT or SIGHUP, a signal the program sends to its whole group.
    // Only faults of this process itself are left to end it.
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&blocked, fault);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGTERM);
    sigaddset(&taken, SIGCHLD);
    g_signals = above(::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC), g_control + 1);
    if (g_signals < 0) {
        report(1, errno, 0);
        return 127;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(1, errno, 0);
        return 127;
    }

    // The program gets the signal state the caller gives a program it starts itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (programGroup > 0) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, programGroup);
    }
    posix_spawnattr_setflags(&attr, flags);
    readPause();
    const int started = ::posix_spawn(&g_program, argv[3], nullptr, &attr, argv + 3, environ);
    posix_spawnattr_destroy(&attr);
    if (started != 0) {
        report(2, started, 0);
        return 127;
    }
    raiseDescriptorLimit();
    pause(g_pauseStart);
    report(0, 0, g_program);

    // The streams and descriptors are the program's alone now.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
        if (fd == null) continue;
        if (null >= 0) ::dup2(null, fd);
        else ::close(fd);
    }
    if (null > 2) ::close(null);
    for (int fd = 3; fd < g_control; ++fd) ::close(fd);

    // The program's own end is told at once; what it left running may run on until it ends by itself,
    // which ends this process too, or until an order comes.
    bool told = false;
    for (;;) {
        await(-1);
        if (g_ordered) break;
        if (g_programEnded && !told) {
            pause(g_pauseEnd);
            report(3, g_programStatus, 0);
            told = true;
        }
        if (g_programEnded && !anyChildLeft()) endAsTheProgram();
    }
    const auto now = [] { return platform::tree::Clock::now(); };
    if (g_graceful) {
        // What the program left is told to end, and given the grace to, the signals read meanwhile (an
        // order of SIGTERM, or the caller's end, does not cut it short: it is short).
        const auto graceEnd = now() + platform::tree::kLeftoverGrace;
        platform::tree::signalTree(::getpid(), -1, SIGTERM, graceEnd);
        while (anyChildLeft() && now() < graceEnd) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(graceEnd - now()).count();
            await(static_cast<int>(std::max<long long>(1, left)));
        }
    } else if (!g_programEnded) {
        ::kill(g_program, SIGKILL);  // still unreaped, so the number is still the program's
    }
    // No time limit here: every round kills what it finds, so only a process stuck in the kernel keeps
    // this going, and the caller gives up on it after its own deadline.
    for (;;) {
        platform::tree::endTree(::getpid(), -1, platform::tree::Clock::time_point::max(), reapEnded, nullptr);
        reapEnded();
        if (!anyChildLeft()) break;
        await(10);
    }
    endAsTheProgram();
}
