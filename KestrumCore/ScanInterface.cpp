/*
 * Exposes the scan service to a host that is not C++. Each export forwards its call to the
 * ScanService singleton inside atBoundary, which turns any exception into a logged kEngineRefused.
 * Text pointers from the host are copied into strings before the service sees them.
 */
#include "ScanInterface.h"

#include <string>

#include "CoreLog.h"
#include "ScanService.h"

using kestrum::ScanService;

namespace {

std::string copyText(const char* text) {
    // A null text from the host becomes an empty string.
    return text ? std::string(text) : std::string();
}

// No C++ exception may cross into the host (it is not C++ and could not unwind through it).
template <class Op>
int32_t atBoundary(const char* what, Op&& op) noexcept {
    try {
        return op();
    } catch (const std::exception& e) {
        kestrum::logError("{} failed: {}", what, e.what());
    } catch (...) {
        kestrum::logError("{} failed", what);
    }
    // Reached only after a caught exception.
    return kEngineRefused;
}

} // namespace

int32_t ScanInitialize(void) {
    // Errors while setting up the logger are swallowed, so initialization always returns
    // kEngineOk.
    try {
        kestrum::setUpLogger();
        KESTRUM_INFO_SRC("Service initialized");
        KESTRUM_INFO_SRC("Dll Build Time {} {}", __DATE__, __TIME__);
    } catch (...) {
        // Without a logger the engine works on; nothing may reach the host.
    }
    return kEngineOk;
}

int32_t StartTask(int32_t type, ProgressCallback progress, MessageCallback message, int32_t userValue,
                  int32_t* taskId) {
    return atBoundary("StartTask",
                      [&] { return ScanService::instance().createTask(type, progress, message, userValue, taskId); });
}

int32_t Pause(int32_t taskId, int32_t pause) {
    return atBoundary("Pause", [&] {
        // Any nonzero pause value pauses the task; zero resumes it.
        return pause != 0 ? ScanService::instance().pause(taskId) : ScanService::instance().resume(taskId);
    });
}

int32_t Stop(int32_t taskId) {
    return atBoundary("Stop", [&] { return ScanService::instance().stop(taskId); });
}

int32_t Close(int32_t taskId) {
    return atBoundary("Close", [&] { return ScanService::instance().close(taskId); });
}

int32_t IsStopped(int32_t taskId, int32_t* stopped) {
    int32_t state = atBoundary("IsStopped", [&] { return ScanService::instance().isStopped(taskId); });
    // Only a service answer of 1 counts as stopped; a refused call or an unknown task writes 0. A
    // null pointer is skipped, and the export itself always returns kEngineOk.
    if (stopped) *stopped = state == 1 ? 1 : 0;
    return kEngineOk;
}

int32_t RepairFile(int32_t taskId, int32_t itemId, const char* category) {
    // The strings are built before the service is called, so the host's buffers are read only
    // during this call.
    return atBoundary("RepairFile",
                      [&] { return ScanService::instance().repairFile(taskId, itemId, copyText(category)); });
}

int32_t RepairFileToPath(int32_t taskId, int32_t itemId, const char* targetPath, const char* category) {
    return atBoundary("RepairFileToPath", [&] {
        return ScanService::instance().repairFileToPath(taskId, itemId, copyText(targetPath), copyText(category));
    });
}

int32_t SearchByName(int32_t taskId, const char* name) {
    return atBoundary("SearchByName", [&] { return ScanService::instance().search(taskId, copyText(name)); });
}
