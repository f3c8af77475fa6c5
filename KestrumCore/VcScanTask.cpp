#include "VcScanTask.h"

#include "CoreLog.h"
#include "RuntimeReader.h"

namespace kestrum {

VcScanTask::VcScanTask(int32_t id, std::shared_ptr<IReader> reader)
    : DllScanTask(id, std::move(reader)),
      m_installers(std::make_shared<RuntimeInstaller>(makeConfig(), std::make_shared<FileSystem>())) {}

void VcScanTask::stop() {
    DllScanTask::stop();
    m_installers->cancelAll();
}

void VcScanTask::pause() {
    DllScanTask::pause();
    m_installers->cancelAll();
}

void VcScanTask::resume() {
    DllScanTask::resume();
    m_installers->clearCancel();
}

bool VcScanTask::repairFile(int32_t itemId, const std::string& category) {
    RepairScope scope(*this);
    auto finding = findStoredResult(category, itemId);
    if (!finding) return false;
    if (!finding->vcInfo) return true;
    const auto& runtime = finding->vcInfo;
    logInfo("start install runtime: {}, is desktop: {}", runtime->name, runtime->isDesktop);
    m_installers->clearCancel();
    const bool installed = runtime->isDesktop ? m_installers->desktopInstaller->installRuntime(runtime)
                                              : m_installers->vcInstaller->installRuntime(runtime);
    logInfo("install runtime: {}", installed);
    return installed;
}

std::shared_ptr<ScanTask> makeVcScanTask(int32_t id) {
    return std::make_shared<VcScanTask>(id, std::make_shared<VcRuntimeReader>());
}

std::shared_ptr<ScanTask> makeNetScanTask(int32_t id) {
    return std::make_shared<VcScanTask>(id, std::make_shared<NetRuntimeReader>());
}

} // namespace kestrum
