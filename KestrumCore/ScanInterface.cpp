#include "ScanInterface.h"

#include <string>

#include "CoreLog.h"
#include "ScanService.h"

using kestrum::ScanService;

namespace {

std::string copyText(const char* text) {
    return text ? std::string(text) : std::string();
}

} // namespace

int32_t ScanInitialize(void) {
    kestrum::setUpLogger();
    KESTRUM_INFO_SRC("Service initialized");
    KESTRUM_INFO_SRC("Dll Build Time {} {}", __DATE__, __TIME__);
    return kEngineOk;
}

int32_t StartTask(int32_t type, ProgressCallback progress, MessageCallback message, int32_t userValue,
                  int32_t* taskId) {
    return ScanService::instance().createTask(type, progress, message, userValue, taskId);
}

int32_t Pause(int32_t taskId, int32_t pause) {
    return pause != 0 ? ScanService::instance().pause(taskId) : ScanService::instance().resume(taskId);
}

int32_t Stop(int32_t taskId) {
    return ScanService::instance().stop(taskId);
}

int32_t Close(int32_t taskId) {
    return ScanService::instance().close(taskId);
}

int32_t IsStopped(int32_t taskId, int32_t* stopped) {
    int32_t state = ScanService::instance().isStopped(taskId);
    if (stopped) *stopped = state == 1 ? 1 : 0;
    return kEngineOk;
}

int32_t RepairFile(int32_t taskId, int32_t itemId, const char* category) {
    return ScanService::instance().repairFile(taskId, itemId, copyText(category));
}

int32_t RepairFileToPath(int32_t taskId, int32_t itemId, const char* targetPath, const char* category) {
    return ScanService::instance().repairFileToPath(taskId, itemId, copyText(targetPath), copyText(category));
}

int32_t SearchByName(int32_t taskId, const char* name) {
    return ScanService::instance().search(taskId, copyText(name));
}
