#include "process/ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace platform::tree {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

namespace {

// Reads a small /proc file whole; false when it cannot be read (the process is gone).
bool readSmall(const char* path, std::vector<char>& text) {
    text.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        text.insert(text.end(), buffer, buffer + n);
    }
    ::close(fd);
    text.push_back('\0');
    return true;
}

// The state letter and the parent of `pid` from /proc/<pid>/stat.
bool stateOf(pid_t pid, char& state, pid_t& parent) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::vector<char> text;
    if (!readSmall(path, text)) return false;
    // "pid (name) state ppid ...": the name may hold anything, so the fields after its last ')'.
    const char* close = std::strrchr(text.data(), ')');
    long ppid = 0;
    if (!close || std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2) return false;
    parent = static_cast<pid_t>(ppid);
    return true;
}

void parsePids(const char* at, std::vector<pid_t>& out) {
    for (char* end = nullptr;; at = end) {
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        if (pid > 0) out.push_back(static_cast<pid_t>(pid));
    }
}

// Where the kernel offers no list of a thread's children: the parent of every process, once a round.
struct ParentTable {
    bool read = false;
    std::vector<std::pair<pid_t, pid_t>> pairs;  // child, parent

    void childrenOf(pid_t parent, std::vector<pid_t>& out) {
        if (!read) {
            read = true;
            DIR* proc = ::opendir("/proc");
            if (!proc) return;
            while (const dirent* entry = ::readdir(proc)) {
                char* end = nullptr;
                const long pid = std::strtol(entry->d_name, &end, 10);
                if (pid <= 0 || *end) continue;
                char state = 0;
                pid_t ppid = 0;
                if (stateOf(static_cast<pid_t>(pid), state, ppid)) pairs.emplace_back(static_cast<pid_t>(pid), ppid);
            }
            ::closedir(proc);
        }
        for (const auto& [child, of] : pairs)
            if (of == parent) out.push_back(child);
    }
};

// The children of every thread of `pid`. False when the kernel offers no such list.
bool childrenOf(pid_t pid, std::vector<pid_t>& out) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = ::opendir(path);
    if (!tasks) return true;  // gone: no children
    bool offered = true;
    std::vector<char> text;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%d/task/%.20s/children", static_cast<int>(pid), entry->d_name);
        if (readSmall(path, text)) {
            parsePids(text.data(), out);
            continue;
        }
        std::snprintf(path, sizeof path, "/proc/%d/task/%.20s", static_cast<int>(pid), entry->d_name);
        if (::access(path, F_OK) == 0) offered = false;  // the thread is there, its list is not
    }
    ::closedir(tasks);
    return offered;
}

struct Member {
    pid_t pid;
    int pidfd;  // -1: the calling process
};

bool unreaped(const Member& m) { return m.pidfd < 0 || pidfdSignal(m.pidfd, 0) == 0; }

// The members of the tree: processes known to be below the root, each held by a pidfd.
class Tree {
public:
    Tree(pid_t root, int rootPidfd) : m_members{{root, rootPidfd}} {}
    ~Tree() {
        for (size_t i = 1; i < m_members.size(); ++i) ::close(m_members[i].pidfd);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Lists the children of every member and takes in those not known yet, each sent `signal` (0: none)
    // as soon as it is known; returns how many were new.
    size_t grow(int signal) {
        size_t added = 0;
        std::vector<pid_t> children;
        ParentTable table;
        for (size_t i = 0; i < m_members.size(); ++i) {
            const Member parent = m_members[i];
            children.clear();
            if (!childrenOf(parent.pid, children)) table.childrenOf(parent.pid, children);
            for (const pid_t child : children) {
                if (known(child)) continue;
                const int fd = pidfdOpen(child);
                if (fd < 0) {
                    // Without pidfds only the caller's own children are safe to signal: unreaped, their
                    // numbers are still theirs. Nothing below them can be held.
                    if (errno == ENOSYS && signal && parent.pidfd < 0 && parent.pid == ::getpid())
                        ::kill(child, SIGKILL);
                    continue;
                }
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                char state = 0;
                pid_t of = 0;
                // Parent read, then both still unreaped: the number was the pidfd's process, and its parent
                // a member.
                const bool member = stateOf(child, state, of) && of == parent.pid && pidfdSignal(fd, 0) == 0 &&
                                    unreaped(parent);
                if (!member || state == 'Z' || state == 'X') {
                    ::close(fd);
                    continue;
                }
                if (signal) pidfdSignal(fd, signal);
                m_members.push_back({child, fd});
                ++added;
            }
        }
        return added;
    }

    // Sends `signal` to every member that is neither stopped nor dead; returns how many there were. A
    // member continued by anyone (a SIGCONT of another member, say) is stopped again this way.
    size_t signalRunning(int signal) const {
        size_t running = 0;
        for (size_t i = 1; i < m_members.size(); ++i) {
            char state = 0;
            pid_t parent = 0;
            if (pidfdSignal(m_members[i].pidfd, 0) != 0) continue;  // reaped
            if (!stateOf(m_members[i].pid, state, parent)) continue;
            if (state == 'T' || state == 't' || state == 'Z' || state == 'X') continue;
            pidfdSignal(m_members[i].pidfd, signal);
            ++running;
        }
        return running;
    }

    void signalAll(int signal) const {
        for (size_t i = 1; i < m_members.size(); ++i) pidfdSignal(m_members[i].pidfd, signal);
    }

    size_t size() const { return m_members.size() - 1; }

private:
    bool known(pid_t pid) const {
        for (const Member& m : m_members)
            if (m.pid == pid) return true;
        return false;
    }

    std::vector<Member> m_members;
};

// Live members below `root` now, none signalled.
size_t countLive(pid_t root, int rootPidfd) {
    Tree tree(root, rootPidfd);
    tree.grow(0);
    return tree.size();
}

} // namespace

size_t endTree(pid_t root, int rootPidfd, Clock::time_point deadline, void (*betweenRounds)(void*), void* context) {
    // First the tree is frozen: every member is stopped as soon as it is found, and the children of all
    // are listed again until no new one comes and all are stopped. A stopped process forks no more and
    // keeps its children, so the lists stay whole; killing as one goes would lose the children of each
    // process that dies before they are listed, and they fork on meanwhile. Then all are killed at once.
    // Rounds of killing follow until none is left, for what the freezing could not hold (a member stuck in
    // the kernel, which cannot stop but cannot fork either, or one left when the deadline came).
    auto pause = std::chrono::microseconds(200);
    {
        Tree tree(root, rootPidfd);
        // The freezing ends when a look finds no new member and all are stopped, or after three looks in a
        // row that found no new member (a member that does not stop forks no more either, it is stuck), or
        // after a second: then the rounds of killing take over.
        const auto freezeUntil = std::min(deadline, Clock::now() + std::chrono::seconds(1));
        int quiet = 0;
        while (Clock::now() < freezeUntil) {
            const size_t added = tree.grow(SIGSTOP);
            const size_t running = tree.signalRunning(SIGSTOP);
            quiet = added == 0 ? quiet + 1 : 0;
            if (quiet > 0 && (running == 0 || quiet >= 3)) break;
            if (betweenRounds) betweenRounds(context);
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(5)) pause *= 2;
        }
        tree.signalAll(SIGKILL);
    }
    pause = std::chrono::microseconds(500);
    for (;;) {
        size_t live = 0;
        {
            Tree tree(root, rootPidfd);
            live = tree.grow(SIGKILL);
        }
        if (live == 0) return 0;
        if (betweenRounds) betweenRounds(context);
        if (Clock::now() >= deadline) return countLive(root, rootPidfd);
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

size_t signalTree(pid_t root, int rootPidfd, int signal, Clock::time_point until) {
    Tree tree(root, rootPidfd);
    while (tree.grow(signal) > 0 && Clock::now() < until) {
    }
    return tree.size();
}

bool isStopped(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    return stateOf(pid, state, parent) && state == 'T';
}

bool parentOf(pid_t pid, pid_t& parent) {
    char state = 0;
    return stateOf(pid, state, parent);
}

bool hasChildren(pid_t root, int rootPidfd) {
    std::vector<pid_t> children;
    ParentTable table;
    if (!childrenOf(root, children)) table.childrenOf(root, children);
    return !children.empty() && unreaped(Member{root, rootPidfd});
}

} // namespace platform::tree
