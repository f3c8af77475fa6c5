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
// program was started for) or the end of the control socket (the caller let it go, or died, however):
// then the program, if it still runs, and everything below this process are killed, the whole tree at
// once, round after round until nothing is left (see ProcessTree.h), and the reaper ends as the program
// ended: with its exit code, or by the signal that killed it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process/ProcessTree.h"

extern char** environ;

namespace {

int g_control = -1;  // the socket to the caller; -1 once it ended
int g_signals = -1;  // SIGTERM and SIGCHLD, read rather than handled
pid_t g_program = -1;
bool g_programEnded = false;
int g_programStatus = 0;
bool g_ordered = false;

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

// Waits at most `ms` (-1: without end) for a signal or the control socket, and takes in what came. Never
// busy: with nothing to read the poll blocks.
void await(int ms) {
    pollfd fds[2] = {{g_signals, POLLIN, 0}, {g_control, POLLIN, 0}};
    const int ready = ::poll(fds, g_control >= 0 ? 2 : 1, ms);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        signalfd_siginfo info{};
        while (::read(g_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (info.ssi_signo == SIGTERM) g_ordered = true;
    }
    if (ready > 0 && g_control >= 0 && fds[1].revents) {
        char buffer[64];
        const ssize_t n = ::recv(g_control, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            ::close(g_control);
            g_control = -1;
            g_ordered = true;
        }
    }
    reapEnded();
}

// Ends this process as the program ended.
[[noreturn]] void endAsTheProgram() {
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
    const int started = ::posix_spawn(&g_program, argv[3], nullptr, &attr, argv + 3, environ);
    posix_spawnattr_destroy(&attr);
    if (started != 0) {
        report(2, started, 0);
        return 127;
    }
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
            report(3, g_programStatus, 0);
            told = true;
        }
        if (g_programEnded && !anyChildLeft()) endAsTheProgram();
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
