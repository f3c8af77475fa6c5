// tovrel-test-forker: a program for the tests of ending process trees that fight back. Every process of its
// tree calls setsid (so it leaves its parent's process group and session) and keeps forking, so the tree
// grows back from below while it is being ended. It bounds itself, with no process limit of the user:
//
//   tovrel-test-forker <marker> <slots> <lifetime-seconds> <interval-ms> [forks-when-told-to-end | flat]
//
// At most <slots> processes live at once: each holds a lock on one byte of a file that only the tree has
// open (made and unlinked by the first process), and the kernel lets the lock go when its holder dies,
// however it dies; so a slot is freed at each death and the tree refills while it is killed. A new process
// that finds no free slot ends at once. Every process ends by itself <lifetime-seconds> (at most 60) after
// the first one started. <marker> stands in every command line (argv[1]), for the tests to find the tree.
// Each process probes one slot every <interval-ms> and forks when that one is free.
//
// forks-when-told-to-end: every process answers SIGTERM by forking once more at once (into a free slot),
// and runs on; only a kill ends it before its lifetime.
// flat: no process forks but the first, which starts <slots> - 1 others, one every <interval-ms> (0: at
// once), each in a session of its own, and then only waits, as they do, until the lifetime ends: a tree
// of exactly <slots> processes that does not grow back. Told to end (SIGTERM), each of them writes its
// pid, a line, to standard output (to be counted: were all of them told?) and runs on: only a kill ends
// it before its lifetime.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_slots = 0;
int g_file = -1;
volatile sig_atomic_t g_toldToEnd = 0;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The lock of one slot: F_GETLK asks whether it is free, F_SETLK takes it.
bool slotLock(int slot, int command) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = slot;
    lock.l_len = 1;
    return fcntl(g_file, command, &lock) == 0 && (command != F_GETLK || lock.l_type == F_UNLCK);
}

bool slotFree(int slot) { return slotLock(slot, F_GETLK); }
bool takeSlot(int slot) { return slotLock(slot, F_SETLK); }

void toldToEnd(int) { g_toldToEnd = 1; }

// A flat tree's answer to SIGTERM: its pid on standard output, with async-signal-safe calls only.
void sayToldToEnd(int) {
    const int saved = errno;
    char text[16];
    size_t at = sizeof text;
    text[--at] = '\n';
    for (unsigned long pid = static_cast<unsigned long>(getpid()); pid > 0 && at > 0; pid /= 10)
        text[--at] = static_cast<char>('0' + pid % 10);
    ssize_t ignored = write(STDOUT_FILENO, text + at, sizeof text - at);
    (void)ignored;
    errno = saved;
}

// Sleeps until `until`, whatever signal comes meanwhile (a SIGTERM ends no process of a flat tree).
void waitUntil(double until) {
    for (double left = until - now(); left > 0; left = until - now()) {
        timespec t{static_cast<time_t>(left), static_cast<long>((left - static_cast<time_t>(left)) * 1e9)};
        nanosleep(&t, nullptr);
    }
}

// A child in `slot` (or, when that one is taken meanwhile, in another free one); false when it found none.
bool enterChild(int slot) {
    setsid();
    srand(static_cast<unsigned>(getpid()));
    bool taken = takeSlot(slot);
    for (int i = 0; !taken && i < 4; ++i) taken = takeSlot(rand() % g_slots);
    return taken;
}

} // namespace

int main(int argc, char** argv) {
    const bool forksWhenToldToEnd = argc == 6 && strcmp(argv[5], "forks-when-told-to-end") == 0;
    const bool flat = argc == 6 && strcmp(argv[5], "flat") == 0;
    if (argc != 5 && !forksWhenToldToEnd && !flat) {
        fprintf(stderr, "usage: tovrel-test-forker <marker> <slots> <lifetime-seconds> <interval-ms>"
                        " [forks-when-told-to-end | flat]\n");
        return 2;
    }
    g_slots = atoi(argv[2]);
    int lifetime = atoi(argv[3]);
    const int intervalMs = atoi(argv[4]);
    if (g_slots < 1 || g_slots > 4096 || lifetime < 1 || intervalMs < (flat ? 0 : 1)) return 2;
    if (lifetime > 60) lifetime = 60;
    const double until = now() + lifetime;

    char name[] = "/tmp/tovrel-forker-XXXXXX";
    g_file = mkstemp(name);
    if (g_file < 0) return 1;
    unlink(name);
    if (!takeSlot(0)) return 1;
    signal(SIGCHLD, SIG_IGN);  // children that find no slot are reaped by the kernel

    if (flat) {
        struct sigaction action{};
        action.sa_handler = sayToldToEnd;
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);  // kept across the forks
        for (int slot = 1; slot < g_slots; ++slot) {
            const pid_t child = fork();
            if (child == 0) {
                if (!enterChild(slot)) _exit(0);
                break;
            }
            if (intervalMs > 0) usleep(static_cast<useconds_t>(intervalMs) * 1000);
        }
        waitUntil(until);
        _exit(0);
    }

    if (forksWhenToldToEnd) {
        struct sigaction action{};
        action.sa_handler = toldToEnd;  // no SA_RESTART: the sleep below ends at once
        sigaction(SIGTERM, &action, nullptr);
    }
    srand(static_cast<unsigned>(getpid()));
    for (;;) {
        if (now() >= until) _exit(0);
        // Told to end: a fork into the first free slot, now; otherwise one slot probed.
        int slot = -1;
        if (g_toldToEnd) {
            g_toldToEnd = 0;
            for (int s = 0; s < g_slots && slot < 0; ++s)
                if (slotFree(s)) slot = s;
        } else {
            slot = rand() % g_slots;
            if (!slotFree(slot)) slot = -1;
        }
        if (slot >= 0) {
            const pid_t child = fork();
            if (child == 0) {
                if (!enterChild(slot)) _exit(0);
                continue;
            }
        }
        if (!g_toldToEnd) usleep(static_cast<useconds_t>(intervalMs) * 1000);
    }
}
