#pragma once
// Task types 5 (Visual C++ runtimes) and 6 (.NET desktop runtimes): the runtime reader's scan, and the
// repair of one missing runtime by its installer. A stop or pause ends an installer that runs.
//
// Repairs may be asked for from several host threads at once: they run one after another (the installers
// keep the runtimes of their current run, and Windows runs one installation at a time anyway). A stop or
// pause also ends the repairs that were waiting for their turn.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    std::mutex m_repairLock;              // held by the one repair that runs
    std::atomic<uint64_t> m_nStops{0};    // counts stops and pauses, so a waiting repair sees one it missed
};

std::shared_ptr<ScanTask> makeVcScanTask(int32_t id);
std::shared_ptr<ScanTask> makeNetScanTask(int32_t id);

} // namespace kestrum
