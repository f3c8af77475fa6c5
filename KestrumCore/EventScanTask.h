#pragma once
// Task types 1 (Application log) and 2 (System log). A scan reports every critical and error event; a
// repair request of any kind runs the task's repair list once on a thread of its own: the Visual C++
// runtime step, the .NET Framework step, then the clearing of the task's own event log.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileScanTask.h"
#include "RepairTaskBase.h"

namespace kestrum {

// Names the log a repair list clears.
class EventsClearHandler {
public:
    virtual ~EventsClearHandler() = default;
    virtual std::string logName() = 0;
};

class AppEventsClearHandler : public EventsClearHandler {
public:
    std::string logName() override { return "Application"; }
};

class SystemEventsClearHandler : public EventsClearHandler {
public:
    std::string logName() override { return "System"; }
};

// Clears one event log of the serviced PC. The log goes to the "EventLogBackup" folder of the engine's data
// folder first; without that backup nothing is cleared. Failures are logged. When `cancelled` answers true
// (it is asked many times a second while the log is copied) the clearing ends with the log as it was.
void clearEventLog(const std::string& logName, std::function<bool()> cancelled = {});
// Where clearEventLog keeps the logs it cleared; empty when there is no data folder.
std::string eventLogBackupFolder();

class EventRepairTask {
public:
    using ProgressCallback = std::function<void(double percent, const std::string text)>;
    using FinishedCallback = std::function<void()>;
    // Runs the list's body on a new thread; throws std::system_error when it cannot.
    using ThreadLauncher = std::function<void(std::function<void()> body)>;

    EventRepairTask(std::shared_ptr<EventsClearHandler> clearHandler, std::vector<std::shared_ptr<RepairTaskBase>> steps);
    EventRepairTask(const EventRepairTask&) = delete;
    EventRepairTask& operator=(const EventRepairTask&) = delete;

    void setProgressCallback(ProgressCallback callback) { progressCallback = std::move(callback); }
    void setFinishedCallback(FinishedCallback callback) { finishedCallback = std::move(callback); }

    // Begins one run on a thread from `launch`; false, starting nothing, while a run is under way. The
    // cancel flags are cleared first when `resetFirst` is set. `accepted` is called once the thread is
    // made, under the same lock that ends a run (before its finishedCallback), so the end of one run can
    // never undo what the next request did. When no thread can be made, `accepted` is not called, the list
    // is free again and the error is thrown on.
    bool start(const ThreadLauncher& launch, const std::function<void()>& accepted = {}, bool resetFirst = false);
    // Cancels the list and its steps; a step's running installer is ended, a clearing under way ends
    // within a fraction of a second with the log as it was.
    void stop();
    // Clears the cancel flags of the list and its steps once no run is under way. A run that was stopped
    // stays stopped until it has ended: a later resume or request must not let it go on.
    void reset();
    // The list's body (the thread's).
    void run();
    bool isRunning() const { return running.load(); }

private:
    void report(double percent, const std::string& text);
    void finish();
    void clearCancelFlags();

    ProgressCallback progressCallback;
    FinishedCallback finishedCallback;
    std::atomic<bool> cancelled{false};
    std::vector<std::shared_ptr<RepairTaskBase>> steps;
    std::shared_ptr<EventsClearHandler> clearHandler;
    double progress = 0.0;   // the run's thread only
    std::atomic<bool> running{false};
    std::mutex m_runLock;    // orders the acceptance of a request against the end of a run
};

class EventScanTask : public FileScanTask {
public:
    // The list's steps: the Visual C++ runtime step, then the .NET Framework step.
    static std::vector<std::shared_ptr<RepairTaskBase>> defaultRepairSteps();

    EventScanTask(int32_t id, std::shared_ptr<IReader> reader, std::shared_ptr<EventsClearHandler> clearHandler,
                  std::vector<std::shared_ptr<RepairTaskBase>> steps = defaultRepairSteps());
    ~EventScanTask() override;

    void stop() override;
    // Pausing cancels a running repair list as a stop does.
    void pause() override;
    // Clears the list's cancel flags unless a run is under way; starts nothing.
    void resume() override;
    // True when the list was started; false while it runs. When its thread cannot be made the task stays
    // as it was (stopped after its scan) and std::system_error is thrown on.
    bool repairAll() override;
    // Starts the list as repairAll does, and always answers false.
    bool repairFile(int32_t itemId, const std::string& category) override;

private:
    bool requestRepair();

    std::unique_ptr<EventRepairTask> repairTask;
};

class AppEventScanTask : public EventScanTask {
public:
    using EventScanTask::EventScanTask;
};

// The task factory's builders for types 1 and 2.
std::shared_ptr<ScanTask> makeApplicationEventScanTask(int32_t id);
std::shared_ptr<ScanTask> makeSystemEventScanTask(int32_t id);

} // namespace kestrum
