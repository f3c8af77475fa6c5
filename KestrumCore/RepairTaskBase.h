#pragma once
// Root of everything that installs or repairs software on the serviced PC: a status-text channel, a cancel
// flag, and the running of one installer command at a time as a hidden child process that a stop from
// another thread can end.
//
// Stopping: `stop` (any thread) sets the cancel flag, ends the command that runs now, and passes the stop
// on to the steps this one runs inside itself (an installer the step made for one run), so a stop is never
// left waiting for an installer nobody can reach.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kestrum {

class RepairTaskBase {
public:
    using StatusCallback = std::function<void(const std::string)>;

    RepairTaskBase();
    // Ends and releases a child still held, and drops the status function.
    virtual ~RepairTaskBase();
    RepairTaskBase(const RepairTaskBase&) = delete;
    RepairTaskBase& operator=(const RepairTaskBase&) = delete;

    // The step's work, to its end, on the caller's thread.
    virtual void run() = 0;
    virtual void clearCancel();
    virtual void setStatusCallback(StatusCallback callback);
    // Called by a stop after it ended the step's child process.
    virtual void onTerminated();

    // Runs one command (program, then each argument after one blank; nothing quoted) hidden and waits for
    // it. Starts nothing when the step is cancelled. False when nothing ran to its end: cancelled, a
    // command line too long, a program that could not start, or a child ended by a stop.
    bool runCommand(const std::string& program, const std::vector<std::string>& arguments);

    // From any thread: cancel, end the running command (then onTerminated), and stop the nested steps.
    void stop();
    bool isCancelled() const { return cancelled.load(); }
    // The flag itself, for downloads that watch it while they run.
    const std::atomic<bool>& cancelFlag() const { return cancelled; }
    // The command now running (shared, so a stop can still end it while runCommand releases it); none
    // between commands.
    std::shared_ptr<ChildProcess> runningChild() const;

protected:
    // Calls the status function, when there is one, with the text.
    void report(const std::string& text);

    // A step this one runs for the length of one scope: a stop reaches it too. The scope removes it again.
    class NestedScope {
    public:
        NestedScope(RepairTaskBase& owner, std::shared_ptr<RepairTaskBase> nested);
        ~NestedScope();
        NestedScope(const NestedScope&) = delete;
        NestedScope& operator=(const NestedScope&) = delete;

    private:
        RepairTaskBase& m_owner;
        std::shared_ptr<RepairTaskBase> m_nested;
    };

    StatusCallback statusCallback;
    std::atomic<bool> cancelled{false};

private:
    mutable std::mutex m_lock;   // guards childProcess and the nested steps
    std::shared_ptr<ChildProcess> childProcess;
    std::vector<std::shared_ptr<RepairTaskBase>> m_nested;
};

} // namespace kestrum
