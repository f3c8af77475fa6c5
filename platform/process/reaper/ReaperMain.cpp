// tovrel-reaper: runs one program so that nothing it starts outlives it, whatever process group or session
// that moved to (a daemon that called setsid, a program that keeps forking). platform::Process starts it in
// place of the program:
//
//   tovrel-reaper <control-fd> <group> <program> [arguments...]
//
// It makes itself a child subreaper, so every orphan below it is handed to it rather than to init, and
// starts <program> with the arguments as its argv, with this process's environment, folder and
// descriptors, all but <control-fd>. <group> "own": the program stays in this process's group (which the
// caller made a group of its own); a number: the program joins that group (the caller's), and this
// process keeps a group of its own, so that a caller's end of its whole group ends the program but leaves
// the reaper to end what the program started. On <control-fd>, a socket whose other end only the caller holds,
// it reports the start: two int32, the stage that failed (0: none, 1: becoming a subreaper, 2: the start
// of the program) and its errno. Then it gives up its own copies of the program's descriptors, so that a
// stream ends when the program's side of it does, exactly as without it.
//
// An order to end is SIGTERM (the caller's terminate) or the end of the control socket (the caller's
// Process object went, or the caller died, however): the program is killed at once, as the caller's
// terminate always did, then every child left, round after round, until none is left; a child killed hands
// its own children to this process, so one that keeps forking is caught too. When the program ends by
// itself, what it left running is asked to end (SIGTERM) and killed after a second of grace, or at once
// when an order comes meanwhile. Only then does the reaper end, as the program ended: with its exit code,
// or by the signal that killed it. So when the caller sees it end, nothing it ran is running any more.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// How long what the program left running may take to end by itself once asked.
constexpr long long kGraceMs = 1000;
// How long a round of killing waits for the killed to be reaped before it looks again.
constexpr int kRoundMs = 10;

int g_control = -1;  // the socket to the caller; -1 once it ended
int g_signals = -1;  // SIGTERM and SIGCHLD, read rather than handled
pid_t g_program = -1;
bool g_programEnded = false;
int g_programStatus = 0;
bool g_ordered = false;

long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void report(int32_t stage, int32_t error) {
    const int32_t message[2] = {stage, error};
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

bool anyChildLeft() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Waits at most `ms` (-1: without end) for a signal or the control socket, and takes in what came.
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

// This process's children, from the kernel's list of them; where that list is not offered, from the
// parent of every process. A child stays one until this process reaps it, so its number cannot pass to
// another process meanwhile: signalling it never reaches a stranger.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    const std::string list = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
    if (const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        const char* at = text.c_str();
        for (char* end = nullptr;; at = end) {
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            if (pid > 0) out.push_back(static_cast<pid_t>(pid));
        }
        return out;
    }
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so the fields after its last ')'.
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

void signalChildren(int signal) {
    for (const pid_t pid : children()) ::kill(pid, signal);
}

// Ends everything below this process: first asked, when the program ended by itself and no order came,
// then killed until no child is left.
void endAll(bool grace) {
    if (grace && !g_ordered && anyChildLeft()) {
        signalChildren(SIGTERM);
        signalChildren(SIGCONT);  // a stopped one takes the request only once it runs
        const long long until = nowMs() + kGraceMs;
        for (long long now = nowMs(); !g_ordered && anyChildLeft() && now < until; now = nowMs())
            await(static_cast<int>(until - now));
    }
    for (;;) {
        if (!g_programEnded) ::kill(g_program, SIGKILL);
        signalChildren(SIGKILL);
        reapEnded();
        if (!anyChildLeft()) return;
        await(kRoundMs);
    }
}

// Ends this process as the program ended.
[[noreturn]] void endAsTheProgram() {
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
    g_signals = ::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    if (g_signals < 0) {
        report(1, errno);
        return 127;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(1, errno);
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
    report(started == 0 ? 0 : 2, started);
    if (started != 0) return 127;

    // The streams and descriptors are the program's alone now.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
        if (null >= 0) ::dup2(null, fd);
        else ::close(fd);
    }
    if (null >= 0) ::close(null);
    for (int fd = 3; fd < g_control; ++fd) ::close(fd);

    while (!g_ordered && !g_programEnded) await(-1);
    endAll(!g_ordered);
    endAsTheProgram();
}
