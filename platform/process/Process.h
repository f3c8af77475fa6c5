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

// How long the ending of a program's tree takes at the most once ordered to (a Stop, a Close, the end of the
// work), and a start whose process reaper is held stopped; the reaper normally needs milliseconds. When it
// is held stopped (by a program it watches, or a tracer), or has not done its work well before the
// deadline, the caller's side walks the tree itself; the reaper is killed only once its tree is gone, and
// the platform's log says what could not be ended (stuck in the kernel, or not ours to signal). A reaper
// that can run but is late at the start, or in telling its program's end, is waited for longer (30 s).
inline constexpr std::chrono::seconds kReaperDeadline{2};

// What a program left running when it ended by itself is warned before it is killed: when its keeper ends
// it, every process of it gets SIGTERM and this long to end (a helper that saves its work when asked to
// end saves it), then whatever is left is killed, all within kReaperDeadline. A program still running at
// a terminate, or at its object's end, is killed at once, with everything below it.
inline constexpr std::chrono::milliseconds kLeftoverGrace{500};

// The most trees a LeftoverKeeper keeps (those ordered to end count until they have ended); past it, what the
// program that has just ended left is ended at once (with the grace), and the older trees are kept.
inline constexpr size_t kKeptTreesPerKeeper = 32;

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
    // Nothing the program starts outlives the work it was started for, whatever process group or session it
    // moves to (a daemon that called setsid, a program that keeps forking): the program runs under the
    // suite's process reaper (tovrel-reaper, beside the module that holds this code), a child subreaper
    // that holds everything below the program. The program's own end is seen when it comes, with its exit
    // code or signal; what it left running runs on under the reaper until the LeftoverKeeper of the work
    // that started it ends it (see below), or until this process dies. `terminate` ends the program and
    // everything below it at once, and so does the object's end while the program runs. The object's
    // child is the reaper, which leads a process group of its own, also when the program shares the
    // caller's. Off for a program that is to outlive its caller: one started for the user and not waited for.
    bool endDescendants = false;
};

struct ExitStatus {
    // Unknown: the program ran under the process reaper and ended, but its reaper could not tell how (it
    // was held stopped and had to be ended, or it was killed first).
    enum class Kind { Exited, Signaled, Unknown };
    Kind kind = Kind::Exited;
    int code = 0;    // exit code when Exited, else -1
    int signal = 0;  // signal number when Signaled, else 0

    bool exited() const { return kind == Kind::Exited; }
    bool success() const { return exited() && code == 0; }
    std::string describe() const;  // "exit code 3", "killed by signal 9 (Killed)", "exit status unknown"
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
    // Use `detach` to let a child run on after the object is gone. With `endDescendants`, what a program
    // that ended by itself left running goes to the LeftoverKeeper of the work that started it.
    ~Process();

    // The child's: with `endDescendants` the reaper's, not the program's.
    pid_t pid() const;

    // Blocks until the child has ended and its captured output is complete (with `endDescendants`: the
    // program, not what it left running). Throws std::logic_error on an object without a child (moved from
    // or detached).
    ExitStatus wait();
    // As `wait`, but gives up after `timeout`; none when the child still runs.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    // True while the child has not been reaped.
    bool running() const;

    // Ends the child (and its process group) with SIGKILL, as Windows' TerminateProcess does; with
    // `endDescendants` the reaper kills the program so and, at once, everything below it; its end is seen
    // once all of it has ended, or kReaperDeadline after the order at the latest. Safe from any thread, at
    // any time, also after the child ended (then it does nothing; with `endDescendants`, a program that has
    // ended while its reaper has not told it yet keeps its own status, and what it left is ended as at a
    // keeper's order, the grace given). Returns false only when the child had already ended.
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

// Where what programs leave running is kept: the trees of programs that ran under the reaper
// (`endDescendants`) and ended by themselves, each under its reaper, until the keeper ends them. The work
// that starts such programs holds one (an engine task: its Stop and Close end what its programs left) and
// a Scope of it on each thread that starts them; a program started where no Scope is held goes to the
// process's own keeper, whose trees end when the process ends, however it ends. A tree that ends by
// itself leaves the keeper by itself. A kept tree is warned before it is killed (kLeftoverGrace), costs
// two descriptors and no thread of its own (one thread watches every kept tree of the process), and a
// keeper keeps at most kKeptTreesPerKeeper: past it, the newest is ended, and the log says so.
class LeftoverKeeper {
public:
    LeftoverKeeper();
    // Ends every tree kept, as endAll.
    ~LeftoverKeeper();
    LeftoverKeeper(const LeftoverKeeper&) = delete;
    LeftoverKeeper& operator=(const LeftoverKeeper&) = delete;

    // Orders every tree kept to end (SIGTERM, then after kLeftoverGrace a kill), and returns at once: each
    // ends within kReaperDeadline.
    void orderEnd();
    // Orders every tree kept to end, and returns once all have ended (kReaperDeadline at the most).
    void endAll();
    // Trees kept that still run.
    size_t running() const;

    // The keeper of programs started where no Scope is held.
    static LeftoverKeeper& processKeeper();
    // Ends its trees and lets it go, for a module that is unloaded or a program that ends; a later start
    // makes a new one.
    static void releaseProcessKeeper();

    // While it lives, programs started on this thread go to `keeper`. Scopes nest.
    class Scope {
    public:
        explicit Scope(LeftoverKeeper& keeper);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const void* m_previous;
    };

    struct State;

private:
    friend class Process;
    std::shared_ptr<State> m_state;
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
