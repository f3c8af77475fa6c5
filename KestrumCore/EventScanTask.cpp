#include "EventScanTask.h"

#include <algorithm>
#include <cmath>

#include "CoreLog.h"
#include "EngineFolders.h"
#include "EnginePolicy.h"
#include "EventsReader.h"
#include "NetRepairTask.h"
#include "VcrtRepairTask.h"
#include "eventlog/EventLog.h"
#include "paths/SystemImage.h"

namespace kestrum {

namespace {
constexpr double kStepStart = 5.0;
constexpr double kStepsShare = 81.0;
constexpr const char* kBackupFolderName = "EventLogBackup";
} // namespace

std::string eventLogBackupFolder() {
    const auto data = engineDataFolder();
    return data.empty() ? std::string() : (data / kBackupFolderName).string();
}

void clearEventLog(const std::string& logName, std::function<bool()> cancelled) {
    auto image = platform::SystemImage::fromEnvironment();
    if (!image) {
        logInfo("RegisterEventSourceA failed: {}", std::to_string(platform::kErrorEvtChannelNotFound) + ": " + image.error());
        return;
    }
    if (auto log = platform::eventLogFile(*image, logName); !log) {
        logInfo("RegisterEventSourceA failed: {}", log.error());
        return;
    }
    auto backup = platform::clearEventLog(*image, logName, eventLogBackupFolder(), engineDataFolder(), std::move(cancelled));
    if (!backup) {
        logInfo("Clear events error: {}", backup.error());
        return;
    }
    logInfo("{} has been cleared", logName);
    logInfo("{} log kept as {}", logName, backup->string());
}

EventRepairTask::EventRepairTask(std::shared_ptr<EventsClearHandler> handler,
                                 std::vector<std::shared_ptr<RepairTaskBase>> repairSteps)
    : steps(std::move(repairSteps)), clearHandler(std::move(handler)) {
    std::erase(steps, nullptr);
    for (const auto& step : steps)
        step->setStatusCallback([this](const std::string text) { report(progress, text); });
}

bool EventRepairTask::start(const ThreadLauncher& launch, const std::function<void()>& accepted, bool resetFirst) {
    std::lock_guard lock(m_runLock);
    if (running.exchange(true)) return false;
    if (resetFirst) clearCancelFlags();
    try {
        launch([this] { run(); });
    } catch (...) {
        running = false;
        throw;
    }
    if (accepted) accepted();
    return true;
}

void EventRepairTask::stop() {
    cancelled = true;
    for (const auto& step : steps) step->stop();
}

void EventRepairTask::reset() {
    std::lock_guard lock(m_runLock);
    if (running) return;
    clearCancelFlags();
}

void EventRepairTask::clearCancelFlags() {
    cancelled = false;
    for (const auto& step : steps) step->clearCancel();
}

void EventRepairTask::report(double percent, const std::string& text) {
    if (progressCallback) progressCallback(std::clamp(percent, 0.0, 100.0), text);
}

void EventRepairTask::finish() {
    std::lock_guard lock(m_runLock);
    running = false;
    if (finishedCallback) finishedCallback();
}

void EventRepairTask::run() {
    // However the body ends, the list is free again and its owner learns that it ended.
    struct Finisher {
        EventRepairTask& list;
        ~Finisher() { list.finish(); }
    } finisher{*this};

    for (const auto& step : steps) step->clearCancel();
    progress = 0.0;
    const double share = steps.empty() ? 0.0 : kStepsShare / double(steps.size());
    for (const auto& step : steps) {
        if (cancelled) break;
        progress += kStepStart;
        try {
            step->run();
        } catch (const std::exception& e) {
            logError("repair step failed: {}", e.what());
        } catch (...) {
            logError("repair step failed with an unknown error");
        }
        progress += share;
        report(progress, "");
    }
    if (!cancelled && clearHandler) {
        if (enginePolicy().logStartClearEvents) logInfo("start clear events");
        clearEventLog(clearHandler->logName(), [this] { return cancelled.load(); });
    }
    report(100.0, "");
}

std::vector<std::shared_ptr<RepairTaskBase>> EventScanTask::defaultRepairSteps() {
    return {std::make_shared<VcrtRepairTask>(), std::make_shared<NetRepairTask>()};
}

EventScanTask::EventScanTask(int32_t id, std::shared_ptr<IReader> reader, std::shared_ptr<EventsClearHandler> clearHandler,
                             std::vector<std::shared_ptr<RepairTaskBase>> steps)
    : FileScanTask(id, std::move(reader)),
      repairTask(std::make_unique<EventRepairTask>(std::move(clearHandler), std::move(steps))) {
    repairTask->setProgressCallback([this](double percent, const std::string text) {
        reportProgress(static_cast<int32_t>(std::trunc(percent)), text);
    });
    repairTask->setFinishedCallback([this] { setStopped(true); });
}

EventScanTask::~EventScanTask() = default;

void EventScanTask::stop() {
    FileScanTask::stop();
    repairTask->stop();
}

void EventScanTask::pause() {
    FileScanTask::pause();
    repairTask->stop();
}

void EventScanTask::resume() {
    FileScanTask::resume();
    repairTask->reset();
}

bool EventScanTask::requestRepair() {
    if (repairTask->isRunning()) return false;
    // The task reads as busy from the moment the thread is made (launchRepairThread); it is marked as not
    // stopped only then, so a thread that cannot be made leaves it as it was, not running for ever.
    // The legacy build starts the list with its flags as they are (RepairFile resumes first anyway).
    return repairTask->start([this](std::function<void()> body) { launchRepairThread(std::move(body)); },
                             [this] { setStopped(false); }, enginePolicy().repairRequestResetsCancel);
}

bool EventScanTask::repairAll() {
    return requestRepair();
}

bool EventScanTask::repairFile(int32_t, const std::string&) {
    requestRepair();
    return false;
}

namespace {
std::unique_ptr<IParser> eventParser() {
    return std::make_unique<EventParser>(std::make_shared<FormatTimeProvider>());
}
} // namespace

std::shared_ptr<ScanTask> makeApplicationEventScanTask(int32_t id) {
    return std::make_shared<AppEventScanTask>(id, std::make_shared<ApplicationEventsReader>(eventParser()),
                                              std::make_shared<AppEventsClearHandler>());
}

std::shared_ptr<ScanTask> makeSystemEventScanTask(int32_t id) {
    return std::make_shared<AppEventScanTask>(id, std::make_shared<SystemEventsReader>(eventParser()),
                                              std::make_shared<SystemEventsClearHandler>());
}

} // namespace kestrum
