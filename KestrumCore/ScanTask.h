#pragma once
// Root of every engine task: two flags (running, stopped), the host's callbacks and user value, and the
// threads the task starts. Each thread is counted while it runs, so the service can close a task only once
// none of its threads is left.
//
// The system image: a task holds the image it was created on (a handle on its root folder) to its end. Its
// threads, and the service's calls into it, work on that image (platform::ImageScope), whatever the setting
// or a link on the way to the image names meanwhile.
//
// Programs: what a program started for the task leaves running when it ends by itself runs on until the
// task is stopped (ordered to end) or closed (ended, waited for): the task keeps it
// (platform::LeftoverKeeper). Every thread that works for the task holds a WorkScope of it while it does:
// the task's own threads for their whole run, and the host's thread for each call the service makes into
// the task (a runtime repair runs its installer there). So whatever the task starts, on whichever thread,
// is the task's; only programs that no task started go to the process's own keeper.
//
// Repairs: a repair holds a RepairScope for its whole run. While any scope is held the task does not read
// as stopped, and the end of a scan cannot cancel it; a repair's downloads take its scope's cancelFlag(),
// which only stop() sets. Each repair has its own, so a repair that begins after a stop (from another host
// thread) never lets the stopped one go on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScanInterface.h"
#include "paths/SystemImage.h"
#include "process/Process.h"

namespace kestrum {

class ScanTask : public std::enable_shared_from_this<ScanTask> {
public:
    explicit ScanTask(int32_t id);
    ScanTask(const ScanTask&) = delete;
    ScanTask& operator=(const ScanTask&) = delete;
    // Stops nothing itself; waits for threads that are still finishing.
    virtual ~ScanTask();

    virtual void init(ProgressCallback progress, MessageCallback message, int32_t userValue);
    // Starts the worker thread that calls run(); std::system_error when no thread can be created.
    virtual void start();
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual int32_t id() const;
    // The stopped flag, and no repair under way.
    virtual bool isStopped() const;
    virtual bool isRunning() const;
    // Returns (true) once the task reads as stopped.
    virtual bool wait();
    virtual int32_t resultCount() = 0;
    virtual int32_t reportProgress(int32_t percent, const std::string& text);
    virtual int32_t reportResult(const std::string& category, const std::string& json);
    virtual bool repairAll() = 0;
    virtual bool repairFile(int32_t itemId, const std::string& category) = 0;
    virtual bool repairFileToPath(int32_t itemId, const std::string& targetPath, const std::string& category);
    virtual bool search(const std::string& name);
    // The worker thread's body.
    virtual int32_t run() = 0;
    virtual void setRunning(bool running);
    virtual void setStopped(bool stopped);

    // The task's image and keeper of leftovers for the thread that holds it: what that thread starts belongs
    // to the task, on the image the task holds. Held by each thread of the task, and by the service around
    // each call into the task. Scopes nest: a call into another task from a callback is that task's.
    class WorkScope {
    public:
        explicit WorkScope(ScanTask& task);
        WorkScope(const WorkScope&) = delete;
        WorkScope& operator=(const WorkScope&) = delete;

    private:
        const platform::ImageScope m_image;
        const platform::LeftoverKeeper::Scope m_leftovers;
    };

    // Held by a repair from its start to its end (it may be moved to the thread that does the work).
    class RepairScope {
    public:
        explicit RepairScope(ScanTask& task);
        RepairScope(RepairScope&& other) noexcept;
        RepairScope& operator=(RepairScope&&) = delete;
        RepairScope(const RepairScope&) = delete;
        ~RepairScope();

        // Set by a stop of the task that comes while this repair is under way.
        const std::atomic<bool>& cancelFlag() const { return *m_cancel; }

    private:
        ScanTask* m_pTask;
        std::shared_ptr<std::atomic<bool>> m_cancel;
    };

    // Cancel flag of the downloads and installers of a repair: set by stop(), cleared when a repair begins.
    const std::atomic<bool>& cancelFlag() const { return m_bCancel; }
    // Threads of this task that have been started and have not returned.
    int32_t liveThreads() const;
    // The image the task works on (a WorkScope holds it on a thread that calls into the task).
    const platform::HeldImage& heldImage() const { return m_image; }
    // Blocks until the stopped flag is set and no thread of the task runs, and joins them (a thread of the
    // task that calls this does not wait for itself).
    void waitUntilIdle();
    // Ends what the task's programs left running, and returns once it has ended.
    void endLeftovers() { m_leftovers.endAll(); }

protected:
    // Runs `body` on a new thread of the task. An exception that leaves `body` is logged and dropped. The
    // conversion modules of the image's code page are loaded first and stay loaded (keepCodePageLoaded).
    // std::system_error when the thread cannot be created; the thread is then not counted.
    void launchThread(std::function<void()> body);
    // launchThread for a repair that runs on a thread of its own: the task reads as busy from this call
    // until `body` has returned (or at once again when no thread can be created).
    void launchRepairThread(std::function<void()> body);
    bool callbacksSet() const { return m_progress || m_message; }
    int32_t userValue() const { return m_nUserValue; }

private:
    void threadFinished();
    void notifyState();

    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_bCancel{false};
    std::atomic<int32_t> m_nRepairs{0};
    const int32_t m_nId;
    const platform::HeldImage m_image;
    platform::LeftoverKeeper m_leftovers;
    ProgressCallback m_progress = nullptr;
    MessageCallback m_message = nullptr;
    int32_t m_nUserValue = 0;

    mutable std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    int32_t m_nLiveThreads = 0;                // guarded by m_stateMutex
    std::vector<std::thread> m_threads;        // guarded by m_stateMutex
    std::vector<std::thread::id> m_finished;   // threads that have returned and can be joined
    std::vector<std::shared_ptr<std::atomic<bool>>> m_repairCancels;   // of the repairs under way; guarded by m_stateMutex
};

// The task of a type whose reader is not part of the engine yet: it reports 100 and ends.
class PendingScanTask : public ScanTask {
public:
    using ScanTask::ScanTask;
    int32_t resultCount() override { return 0; }
    bool repairAll() override { return false; }
    bool repairFile(int32_t, const std::string&) override { return false; }
    int32_t run() override;
};

} // namespace kestrum
