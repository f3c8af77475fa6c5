#include "VcScanTask.h"

#include "CoreLog.h"
#include "RuntimeReader.h"

namespace kestrum {

VcScanTask::VcScanTask(int32_t id, std::shared_ptr<IReader> reader)
    : DllScanTask(id, std::move(reader)),
      m_installers(std::make_shared<RuntimeInstaller>(makeConfig(), std::make_shared<FileSystem>())) {}

void VcScanTask::stop() {
    ++m_nStops;
    DllScanTask::stop();
    m_installers->cancelAll();
}

void VcScanTask::pause() {
    ++m_nStops;
    DllScanTask::pause();
    m_installers->cancelAll();
}

void VcScanTask::resume() {
    DllScanTask::resume();
    // A repair under way that was stopped stays stopped (the export resumes before every request); the
    // next repair clears the flags itself.
    std::unique_lock idle(m_repairLock, std::try_to_lock);
    if (idle.owns_lock()) m_installers->clearCancel();
}

bool VcScanTask::repairFile(int32_t itemId, const std::string& category) {
    RepairScope scope(*this);
    const uint64_t stops = m_nStops.load();
    auto finding = findStoredResult(category, itemId);
    if (!finding) return false;
    if (!finding->vcInfo) return true;
    const auto& runtime = finding->vcInfo;
    std::unique_lock turn(m_repairLock, std::try_to_lock);
    if (!turn.owns_lock()) {
        logInfo("install runtime: {} waits for the installation under way", runtime->name);
        turn.lock();
    }
    m_installers->clearCancel();
    // A stop or pause since this request came was meant for it too (checked after the flags were cleared,
    // so a stop from now on reaches the installers).
    if (m_nStops.load() != stops) {
        logInfo("install runtime: {} not started: the task was stopped", runtime->name);
        return false;
    }
    logInfo("start install runtime: {}, is desktop: {}", runtime->name, runtime->isDesktop);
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
