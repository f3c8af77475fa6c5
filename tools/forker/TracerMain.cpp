// tovrel-test-tracer: a program for the tests of ending process trees whose reaper is held by a tracer. It
// traces a process (PTRACE_SEIZE) and stops it (PTRACE_INTERRUPT), so that the process is in a tracing stop
// (state t), where no signal but a kill reaches it, and then holds it so, never resuming it nor waiting for
// it again, until its own lifetime ends (its end lets the process go on):
//
//   tovrel-test-tracer <marker> <pid> <lifetime-seconds> <ready-file> [<go-file>]
//
// With <go-file>, it first waits until that file exists (a test says so when the moment has come). Once the
// process is stopped, it writes "traced" to <ready-file>; when it cannot trace it, it writes "failed: " and
// the reason, and ends with 1. It ends by itself <lifetime-seconds> (at most 60) after its start.
// <marker> stands in its command line (argv[1]), for the tests to find it.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void say(const char* file, const char* text) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.part", file);
    FILE* out = fopen(temporary, "w");
    if (!out) return;
    fprintf(out, "%s\n", text);
    fclose(out);
    rename(temporary, file);  // whole or not at all, for a reader that polls
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: tovrel-test-tracer <marker> <pid> <lifetime-seconds> <ready-file> [<go-file>]\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(atol(argv[2]));
    int lifetime = atoi(argv[3]);
    const char* ready = argv[4];
    const char* go = argc == 6 ? argv[5] : nullptr;
    if (pid <= 1 || lifetime < 1) return 2;
    if (lifetime > 60) lifetime = 60;
    const double until = now() + lifetime;

    struct stat st{};
    while (go && stat(go, &st) != 0) {
        if (now() >= until) return 1;
        usleep(10 * 1000);
    }
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0 || ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
        char text[256];
        snprintf(text, sizeof text, "failed: %s", strerror(errno));
        say(ready, text);
        return 1;
    }
    // The interrupt's stop, as the tracer sees it (a tracer waits for its tracee like a parent).
    for (;;) {
        int status = 0;
        const pid_t seen = waitpid(pid, &status, __WALL);
        if (seen < 0 && errno == EINTR) continue;
        if (seen == pid && WIFSTOPPED(status)) break;
        say(ready, "failed: the process ended before it stopped");
        return 1;
    }
    say(ready, "traced");
    for (double left = until - now(); left > 0; left = until - now()) {
        timespec t{static_cast<time_t>(left), static_cast<long>((left - static_cast<time_t>(left)) * 1e9)};
        nanosleep(&t, nullptr);
    }
    return 0;
}
