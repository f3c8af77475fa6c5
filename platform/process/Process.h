#pragma once
// A child process started from an argv list (posix_spawn, never a shell). Output that is captured is read
// by a thread of the library while the child runs, so a child that writes a lot never blocks on a full pipe;
// of each captured stream only the first `ProcessOptions::outputLimit` bytes are kept (a program of the image
// may print without end), the rest is read and dropped, and the stream is marked as cut.
// `wait` and `terminate` may be called from different threads at the same time: the child is signalled
// through a pidfd and reaped only under the same lock, so a terminate never reaches a reused pid.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"

namespace platform {

// Where one standard stream of the child goes.
enum class Stream {
    Discard,  // /dev/null
    Capture,  // a pipe read to its end by the library; the text is available after the child ended
    Inherit,  // the caller's own stream (a "shown" console program writes to the caller's terminal)
    Pipe,     // a pipe whose read end the caller takes (`takeStdoutPipe`) and reads at its own pace
};

// The most of each captured stream that is kept unless a caller asks for another limit.
inline constexpr size_t kCapturedOutputLimit = size_t{1} << 20;

// How long a wait gives the process reaper to end all after `terminate` before it is killed itself (it is
// stopped, say, by the program it watches); it normally needs milliseconds.
inline constexpr std::chrono::seconds kReaperDeadline{5};

struct ProcessOptions {
    // Host path of the program; a name without '/' is searched in PATH.
    std::filesystem::path program;
    // argv[1..]; passed to the program unchanged (blanks, quotes and backslashes arrive as given).
    std::vector<std::string> arguments;
    // Empty: the caller's current folder.
    std::filesystem::path workingDirectory;
    // Variables set (or replaced) in the child on top of the caller's environment.
    std::map<std::string, std::string> environment;
    // Bytes written to the child's standard input, which is then closed; none: /dev/null.
    std::optional<std::string> stdinData;
    // The child reads the caller's own standard input (ignored when `stdinData` is set).
    bool inheritStdin = false;
    Stream stdoutMode = Stream::Capture;
    Stream stderrMode = Stream::Capture;
    // Standard error goes into the standard output capture, interleaved as written (needs stdoutMode Capture).
    bool mergeStderr = false;
    // The most bytes kept of each captured stream; what comes after them is read and dropped.
    size_t outputLimit = kCapturedOutputLimit;
    // Open descriptors of the caller the child gets as 3, 4, ... in this order (the caller keeps its own);
    // every other descriptor stays out of the child.
    std::vector<int> passedDescriptors;
    // The child leads a process group of its own, so `terminate` also ends what it started. Off for
    // programs that share the caller's terminal (a console shown to the user).
    bool ownProcessGroup = true;
    // Nothing the program starts outlives it, whatever process group or session it moves to (a daemon that
    // called setsid, a program that keeps forking): the program runs under the suite's process reaper
    // (tovrel-reaper, beside the module that holds this code), a child subreaper that ends everything below
    // it when the program is terminated, when the object goes, when this process dies, and, after a second
    // of grace, when the program ends by itself with something left running. The object's child is then the
    // reaper, which ends only once all is gone, as the program ended (same exit code or signal), and which
    // leads a process group of its own, also when the program shares the caller's. Off for a program that is
    // to outlive its caller: one started for the user and not waited for.
    bool endDescendants = false;
};

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;    // exit code when Exited, else -1
    int signal = 0;  // signal number when Signaled, else 0

    bool exited() const { return kind == Kind::Exited; }
    bool success() const { return exited() && code == 0; }
    std::string describe() const;  // "exit code 3", "killed by signal 9 (Killed)"
};

class Process {
public:
    // Starts the program. Errors name the program and the reason (not found, not executable, bad folder...).
    static Result<Process> start(ProcessOptions options);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // A child still running is terminated and reaped; no zombie, thread or descriptor outlives the object.
    // Use `detach` to let a child run on after the object is gone.
    ~Process();

    // The child's: with `endDescendants` the reaper's, not the program's.
    pid_t pid() const;

    // Blocks until the child has ended and its captured output is complete. Throws std::logic_error on an
    // object without a child (moved from or detached).
    ExitStatus wait();
    // As `wait`, but gives up after `timeout`; none when the child still runs.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    // True while the child has not been reaped.
    bool running() const;

    // Ends the child (and its process group) with SIGKILL, as Windows' TerminateProcess does; with
    // `endDescendants` the reaper kills the program so and then everything below it, and a reaper that has
    // not ended kReaperDeadline after the order is killed with its process group by the next wait. Safe from
    // any thread, at any time, also after the child ended (then it does nothing). Returns false only when
    // the child had already ended.
    bool terminate();
    // True when the child ended because `terminate` killed it (not when it was ending by itself anyway).
    bool terminated() const;

    // Captured output; complete once `wait` returned, a snapshot before that.
    std::string stdoutText() const;
    std::string stderrText() const;
    // True once the stream wrote more than `outputLimit` bytes: the text holds only the first of them.
    bool stdoutCut() const;
    bool stderrCut() const;

    // The read end of a standard output started as Stream::Pipe (blocking, close-on-exec); the caller owns
    // it from now on. -1 when there is none or it was taken already.
    int takeStdoutPipe();

    // Hands the child to a background reaper: it runs on and is reaped when it ends; the object is empty.
    void detach();

    struct Impl;

private:
    explicit Process(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdoutText;
    std::string stderrText;
    bool stdoutCut = false;  // the stream wrote more than the limit; the text is its first `outputLimit` bytes
    bool stderrCut = false;
    bool timedOut = false;  // the child was terminated because it ran longer than allowed
};

// Starts, waits (at most `timeout` when given; then the child is terminated) and collects the output.
Result<ProcessOutput> runProcess(ProcessOptions options,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Host path of `name` searched in the absolute folders of PATH, never in the current folder (a name with
// '/' is returned as given when it exists).
Result<std::filesystem::path> findInPath(const std::string& name);

} // namespace platform
