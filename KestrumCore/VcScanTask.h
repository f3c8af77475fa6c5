#pragma once
// Task types 5 (Visual C++ runtimes) and 6 (.NET desktop runtimes): the runtime reader's scan, and the
// repair of one missing runtime by its installer. A stop or pause ends an installer that runs.
#include <memory>
#include <string>

#include "DllScanTask.h"
#include "RuntimeInstaller.h"

namespace kestrum {

class VcScanTask : public DllScanTask {
public:
    VcScanTask(int32_t id, std::shared_ptr<IReader> reader);

    void stop() override;
    void pause() override;
    void resume() override;
    // Installs the runtime of the finding `itemId`; true when it is present afterwards (also for a finding
    // without runtime part, which has nothing to install).
    bool repairFile(int32_t itemId, const std::string& category) override;

    const std::shared_ptr<RuntimeInstaller>& installers() const { return m_installers; }

private:
    std::shared_ptr<RuntimeInstaller> m_installers;
};

std::shared_ptr<ScanTask> makeVcScanTask(int32_t id);
std::shared_ptr<ScanTask> makeNetScanTask(int32_t id);

} // namespace kestrum
