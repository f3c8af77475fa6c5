#pragma once
// Ending a whole tree of processes: everything below one process, also what moved to another process group
// or session and what keeps forking while it is ended. Used by the process reaper (for the tree below
// itself) and by the code that started the reaper (for the tree below the reaper, when the reaper does not
// do its work: stopped, say, by a program it watches).
//
// A process is signalled only through a pidfd, and only once it is known to be a child of a process of the
// tree: its parent, read from /proc, is that process, and both were still unreaped after the read. A number
// read from /proc that passed meanwhile to a process elsewhere is never signalled. A member is remembered
// by its number and its start time, not by a descriptor: each signal opens a pidfd, checks that it holds
// the same process (same start time, still unreaped) and closes it again, so a walk needs two descriptors
// whatever the size of the tree, and reaches every member of a tree of thousands under a limit of a few
// dozen. The tree is first frozen (each process stopped as soon as it is found, the lists read again until
// all are stopped), then killed at once; rounds of killing follow for whatever could not be stopped.
#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace platform::tree {

// How long the processes a program left behind it are given, once told to end (SIGTERM), before they are
// killed: a helper that saves its work when asked to end (a server that writes out its state) has this
// long to do it.
inline constexpr std::chrono::milliseconds kLeftoverGrace{500};

using Clock = std::chrono::steady_clock;

// pidfd_open and pidfd_send_signal; -1 with errno as the kernel says (ENOSYS where it has no pidfds).
int pidfdOpen(pid_t pid);
int pidfdSignal(int pidfd, int sig);

// What a walk could not end.
struct Unended {
    size_t stuck = 0;        // killed, but still there long after (a process stuck in the kernel)
    size_t unreachable = 0;  // not to be signalled: another user's, or no descriptor could be had to check it
    size_t total() const { return stuck + unreachable; }
};

// Kills every live process below `root`, until a look finds none (zombies are not counted: they are
// ended). It does not give up while it still finds a process it can kill that was not killed before: a
// tree that forks on is walked until it is gone, past `deadline` if need be. Only processes it killed that
// stay (a process stuck in the kernel dies when it leaves it, and forks no more) and processes it cannot
// signal are left, and only once `deadline` has passed: their count is returned, and described in
// `unended` (may be null). `rootPidfd` holds `root` unless `root` is the calling process (then -1).
// `betweenRounds` (may be null) runs after each round that found one, with `context`: the reaper reaps its
// children there.
size_t endTree(pid_t root, int rootPidfd, Clock::time_point deadline, void (*betweenRounds)(void*) = nullptr,
               void* context = nullptr, Unended* unended = nullptr);

// The parent of `pid` as /proc tells it now; false when it is gone.
bool parentOf(pid_t pid, pid_t& parent);

// Sends `signal` to every live process below `root`, each once, as soon as it is found; the lists are read
// again until a look finds no new one, or until `until`. Nothing is stopped: a tree that keeps forking may
// grow meanwhile. Returns how many were signalled.
size_t signalTree(pid_t root, int rootPidfd, int signal, Clock::time_point until);

// True when `pid` is held stopped so that it cannot run: by a signal (state T) or by a tracer (state t).
bool isStopped(pid_t pid);

// Whether `root` has any child now, a zombie included. Once the program under a reaper has ended, all it
// left running hangs below the reaper's own children, so this is whether the reaper still holds a tree.
bool hasChildren(pid_t root, int rootPidfd);

} // namespace platform::tree
