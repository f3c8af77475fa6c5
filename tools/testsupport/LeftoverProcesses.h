#pragma once
// What a program of a test may leave running behind it, for the tests of ending a program with everything
// it started: three daemons, each of which called setsid (so it left the program's process group and
// session), and one more that forks new such daemons (200 at most), every one of them with a marker of the
// object's own in its command line. A test finds what still runs by that marker alone, and what a failing
// test leaves running is killed when the object goes. Each daemon ends by itself once the test process has
// ended, and within ten minutes in any case; the marker is also a `sleep` duration under ten minutes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class LeftoverProcesses {
public:
    // `folder`: where the daemons note that they run.
    explicit LeftoverProcesses(const std::filesystem::path& folder);
    ~LeftoverProcesses();
    LeftoverProcesses(const LeftoverProcesses&) = delete;
    LeftoverProcesses& operator=(const LeftoverProcesses&) = delete;

    // POSIX sh text that starts the daemons and the forker in the background and goes on.
    std::string startScript() const;
    // POSIX sh text that waits until all of them run (the forker has forked once).
    std::string waitScript() const;
    // Blocks until all of them run; false when they did not within two minutes.
    bool awaitRunning() const;

    // Processes that run with the marker in their command line (a zombie has none).
    std::vector<pid_t> running() const;
    // Those of them that are held stopped: by a signal (state T) or by a tracer (state t).
    std::vector<pid_t> stopped() const;
    // Their command lines, one a line, for a message.
    std::string describeRunning() const;
    // Kills every process with the marker, again and again until none has been seen for a while.
    void killAll() const;

    const std::string& marker() const { return m_marker; }

private:
    std::filesystem::path m_ready;
    std::string m_marker;
    std::string m_watch;
};

// Processes that run with `marker` in their command line (for a process that has the marker of an object
// of another process: a test's helper run as its child).
std::vector<pid_t> processesWith(const std::string& marker);
// The state of `pid` as /proc/<pid>/stat tells it ('R', 'S', 'T', 't', 'Z'...); 0 when it is gone.
char processState(pid_t pid);
// The command line of `pid`, its arguments joined by blanks; empty for a zombie or a process gone.
std::string commandLineOf(pid_t pid);
// The same as written: each argument ended by a NUL.
std::string rawCommandLineOf(pid_t pid);

} // namespace testsupport
