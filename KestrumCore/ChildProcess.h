#pragma once
// One hidden child process started from a Windows command line, with its standard output and error
// captured and no input. The program (the first word) is a program of the serviced PC, looked up in the system
// image, or a host path of this machine (an installer in the engine's data folder). Whatever is found inside
// the image runs only through the Windows runner. The line's texts of the image are in its ANSI code page;
// host paths (words that begin with '/') are UTF-8 and pass unchanged. Another thread may terminate the child
// while its owner waits for it. Nothing the child starts outlives the task that started it
// (platform::ProcessOptions::endDescendants): a terminate, or the record's end while the child runs, ends it
// all at once; what the child left when it ended by itself runs until the task's Stop or Close.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/Process.h"

namespace kestrum {

class ChildProcess {
public:
    // The longest command line the child accepts (the Windows limit of the buffer it is started from).
    static constexpr std::size_t kMaxCommandLine = 1023;

    ChildProcess() = default;
    ~ChildProcess();   // a child still running is ended with the record
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the command line once. False, with `lastError` set, when it is empty or longer than
    // kMaxCommandLine, when the program is not in the system image or cannot be run, or when a child was
    // already started by this record.
    bool start(const std::string& commandLine);
    bool started() const;

    // Waits until the child has ended (at most `timeout` when given); its exit code, -1 when it was killed
    // by a signal; none when it has not been started or is still running after the timeout.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Ends the child at once (from any thread); false when there is none or it had already ended.
    bool terminate();
    bool terminated() const;

    // Each stream keeps its first platform::kCapturedOutputLimit bytes; the rest is read and dropped.
    std::string output() const;        // standard output, complete once `wait` returned
    std::string errorOutput() const;   // standard error, likewise
    bool outputCut() const;            // either stream wrote more than it keeps
    const std::string& commandLine() const { return m_commandLine; }
    const std::string& lastError() const { return m_lastError; }

private:
    std::string m_commandLine;
    std::string m_lastError;
    mutable std::mutex m_lock;   // guards the pointer, not the process (which is safe across threads)
    std::shared_ptr<platform::Process> m_process;
};

// A command line split the way Windows programs split theirs: the program name up to the first blank or
// inside its quotes; each argument after it with the backslash-and-quote rules of the C runtime.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

} // namespace kestrum
