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
#include <unordered_map>
#include <unordered_set>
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

// What /proc/<pid>/stat says of a process.
struct ProcInfo {
    char state = 0;
    pid_t parent = 0;
    unsigned long long start = 0;  // clock ticks after boot: with the number, it names one process for good
};


bool infoOf(pid_t pid, ProcInfo& info) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::vector<char> text;
    if (!readSmall(path, text)) return false;
    // "pid (name) state ppid pgrp session tty tpgid flags ... starttime (the 22nd)": the name may hold anything,
    // so the fields after its last ')'.
    const char* close = std::strrchr(text.data(), ')');
    int ppid = 0;
    if (!close || std::sscanf(close + 1,
                              " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                              &info.state, &ppid, &info.start) != 3)
        return false;
    info.parent = static_cast<pid_t>(ppid);
    return true;
}

bool stateOf(pid_t pid, char& state, pid_t& parent) {
    ProcInfo info;
    if (!infoOf(pid, info)) return false;
    state = info.state;
    parent = info.parent;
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

// A process of the tree, by its number and start time; no descriptor is held for it between looks.
struct Member {
    pid_t pid;
    unsigned long long start;
};

bool gone(int err) { return err == ESRCH; }

// A pidfd that holds `pid` for one use, closed with the object.
struct Hold {
    int fd = -1;
    int error = 0;  // why there is none
    ProcInfo info;
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        if (fd >= 0) ::close(fd);
    }
    bool alive() const { return fd >= 0 && pidfdSignal(fd, 0) == 0; }

    // Opens a pidfd for `pid` and reads what /proc says of it; the pidfd is kept only when the process is
    // still unreaped after the read, so that what was read is the pidfd's process.
    bool open(pid_t pid) {
        fd = pidfdOpen(pid);
        if (fd < 0) {
            error = errno;
            return false;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return (infoOf(pid, info) && alive()) || lost();
    }

    // As open, and only when the process is `m` (the same start time), its number not passed on.
    bool open(const Member& m) { return open(m.pid) && (info.start == m.start || lost()); }

    // The process held is not the one asked for (gone, or its number passed on): let go; false.
    bool lost() {
        ::close(fd);
        fd = -1;
        error = ESRCH;
        return false;
    }

    // Sends `signal`; false with `error` set when it could not (EPERM: not ours to signal).
    bool send(int signal) {
        if (pidfdSignal(fd, signal) == 0) return true;
        error = errno;
        return false;
    }
};

// One look over the tree: how many members it found and signalled, and what it could not reach.
struct Look {
    size_t added = 0;        // members new to the tree
    size_t again = 0;        // members found that had been killed before, still there
    size_t unreachable = 0;  // processes of the tree it could not signal (not ours, no descriptor)
};

// The members of the tree: processes known to be below the root.
class Tree {
public:
    Tree(pid_t root, int rootPidfd) : m_root(root), m_rootPidfd(rootPidfd) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Lists the children of every member (the root first) and takes in those not known yet, each sent
    // `signal` (0: none) as soon as it is known. `killed` (may be null) holds the processes killed so far,
    // each one signalled here added: one found again is counted in `again`, not in `added`.
    Look grow(int signal, std::unordered_map<pid_t, unsigned long long>* killed = nullptr) {
        Look look;
        std::vector<pid_t> children;
        ParentTable table;
        for (size_t i = 0; i <= m_members.size(); ++i) {
            const bool isRoot = i == 0;
            const pid_t parent = isRoot ? m_root : m_members[i - 1].pid;
            children.clear();
            if (!childrenOf(parent, children)) table.childrenOf(parent, children);
            if (children.empty()) continue;
            // The parent held while its children are checked: a child whose parent was read as this number
            // while this process was unreaped is a child of the tree.
            Hold parentHold;
            if (!isRoot) {
                if (!parentHold.open(m_members[i - 1])) {
                    // Gone: its children went to the reaper and are listed there. Out of descriptors: they
                    // are reached in a later look, or counted.
                    if (!gone(parentHold.error)) look.unreachable += children.size();
                    continue;
                }
            }
            for (const pid_t child : children) take(child, parent, isRoot, parentHold, signal, killed, look);
        }
        return look;
    }

    // Sends `signal` to every member that is neither stopped nor dead; returns how many there were. A
    // member continued by anyone (a SIGCONT of another member, say) is stopped again this way.
    size_t signalRunning(int signal) {
        size_t running = 0;
        forEachHeld([&](Member&, Hold& hold) {
            const char state = hold.info.state;
            if (state == 'T' || state == 't' || state == 'Z' || state == 'X') return;
            if (hold.send(signal)) ++running;
        });
        return running;
    }

    // Sends `signal` to every member still there; each one signalled goes into `signalled`.
    void signalAll(int signal, std::unordered_map<pid_t, unsigned long long>* signalled = nullptr) {
        forEachHeld([&](Member& m, Hold& hold) {
            if (hold.send(signal) && signalled) (*signalled)[m.pid] = m.start;
        });
    }

    size_t size() const { return m_members.size(); }

private:
    // Calls `use` with each member still there, held for the moment; a member found gone is dropped.
    template <class Use>
    void forEachHeld(Use&& use) {
        for (Member& m : m_members) {
            if (m.pid <= 0) continue;
            Hold hold;
            if (!hold.open(m)) {
                if (gone(hold.error)) m.pid = 0;
                continue;
            }
            use(m, hold);
        }
    }

    void take(pid_t child, pid_t parent, bool parentIsRoot, const Hold& parentHold, int signal,
              std::unordered_map<pid_t, unsigned long long>* killed, Look& look) {
        if (m_known.count(child)) return;
        Hold hold;
        if (!hold.open(child)) {
            // Without pidfds only the caller's own children are safe to signal: unreaped, their numbers are
            // still theirs. Nothing below them can be held.
            if (hold.error == ENOSYS && signal && parentIsRoot && m_rootPidfd < 0 && m_root == ::getpid())
                ::kill(child, SIGKILL);
            else if (!gone(hold.error))
                ++look.unreachable;
            return;
        }
        // Parent read, then both still unreaped: the number was the pidfd's process, and its parent a member.
        const bool parentAlive = parentIsRoot ? (m_rootPidfd < 0 || pidfdSignal(m_rootPidfd, 0) == 0) : parentHold.alive();
        if (hold.info.parent != parent || !parentAlive || !hold.alive()) return;
        if (hold.info.state == 'Z' || hold.info.state == 'X') return;
        m_known.insert(child);
        m_members.push_back({child, hold.info.start});
        if (signal && !hold.send(signal)) {
            ++look.unreachable;  // not ours to signal
            return;
        }
        if (!killed) {
            ++look.added;
            return;
        }
        const auto [before, first] = killed->try_emplace(child, hold.info.start);
        if (!first && before->second == hold.info.start) {
            ++look.again;
            return;
        }
        before->second = hold.info.start;
        ++look.added;
    }

    pid_t m_root;
    int m_rootPidfd;
    std::vector<Member> m_members;
    std::unordered_set<pid_t> m_known;
};

} // namespace

size_t endTree(pid_t root, int rootPidfd, Clock::time_point deadline, void (*betweenRounds)(void*), void* context,
               Unended* unended) {
    // First the tree is frozen: every member is stopped as soon as it is found, and the children of all
    // are listed again until no new one comes and all are stopped. A stopped process forks no more and
    // keeps its children, so the lists stay whole; killing as one goes would lose the children of each
    // process that dies before they are listed, and they fork on meanwhile. Then all are killed at once.
    // Rounds of killing follow until none is left, for what the freezing could not hold (a member stuck in
    // the kernel, which cannot stop but cannot fork either, or one that came while the deadline passed).
    auto pause = std::chrono::microseconds(200);
    std::unordered_map<pid_t, unsigned long long> killed;  // number -> start time
    {
        Tree tree(root, rootPidfd);
        // The freezing ends when a look finds no new member and all are stopped, or after three looks in a
        // row that found no new member (a member that does not stop forks no more either, it is stuck), or
        // after a second: then the rounds of killing take over.
        const auto freezeUntil = std::min(deadline, Clock::now() + std::chrono::seconds(1));
        int quiet = 0;
        while (Clock::now() < freezeUntil) {
            const Look look = tree.grow(SIGSTOP);
            const size_t running = tree.signalRunning(SIGSTOP);
            quiet = look.added == 0 ? quiet + 1 : 0;
            if (quiet > 0 && (running == 0 || quiet >= 3)) break;
            if (betweenRounds) betweenRounds(context);
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(5)) pause *= 2;
        }
        tree.signalAll(SIGKILL, &killed);
    }
    // A process killed stays until it has left the kernel; one still there a second after the last new one
    // was killed, once the deadline has passed, is stuck there, and is left to die when it leaves.
    pause = std::chrono::microseconds(500);
    auto lastNew = Clock::now();
    for (;;) {
        Look look;
        {
            Tree tree(root, rootPidfd);
            look = tree.grow(SIGKILL, &killed);
        }
        const auto now = Clock::now();
        if (look.added > 0) lastNew = now;
        if (look.added + look.again + look.unreachable == 0) {
            if (unended) *unended = {};
            return 0;
        }
        const bool onlyLeft = look.added == 0 && now >= deadline && now - lastNew >= std::chrono::seconds(1);
        // Processes that cannot be signalled are not waited for past the deadline either.
        if (onlyLeft || (look.added + look.again == 0 && now >= deadline)) {
            if (unended) *unended = Unended{look.again, look.unreachable};
            return look.again + look.unreachable;
        }
        if (betweenRounds) betweenRounds(context);
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

size_t signalTree(pid_t root, int rootPidfd, int signal, Clock::time_point until) {
    Tree tree(root, rootPidfd);
    while (tree.grow(signal).added > 0 && Clock::now() < until) {
    }
    return tree.size();
}

bool isStopped(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    return stateOf(pid, state, parent) && (state == 'T' || state == 't');
}

bool parentOf(pid_t pid, pid_t& parent) {
    char state = 0;
    return stateOf(pid, state, parent);
}

bool hasChildren(pid_t root, int rootPidfd) {
    std::vector<pid_t> children;
    ParentTable table;
    if (!childrenOf(root, children)) table.childrenOf(root, children);
    return !children.empty() && (rootPidfd < 0 || pidfdSignal(rootPidfd, 0) == 0);
}

} // namespace platform::tree
