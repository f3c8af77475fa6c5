#include "RuntimeReader.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Config.h"
#include "CoreLog.h"
#include "registry/Registry.h"

namespace kestrum {

namespace {
// The pace of the reports, one runtime at a time.
constexpr auto kReportPause = std::chrono::milliseconds(100);
} // namespace

int RuntimeReader::scan() {
    logInfo("RuntimeReader 1");
    // Without the PC's registry nothing can be told about its runtimes: none is reported missing.
    if (auto registry = platform::Registry::fromEnvironment(); !registry) {
        logError("runtime scan: {}", registry.error());
        storeCategory("VC", {});
        reportProgress(100, "");
        return 0;
    }
    // Which runtimes a PC needs depends on its architecture: for a Windows that cannot be told, any list
    // would be made up (it used to be taken for 32-bit, and the 64-bit runtimes went unmentioned).
    if (!makeConfig()->identified) {
        logError("runtime scan: the Windows of the system image is not known: no runtimes are checked");
        storeCategory("VC", {});
        reportProgress(100, "");
        return 0;
    }
    auto detector = makeDetector();
    RuntimeList list = detector->missingRuntimes();
    for (auto& runtime : detector->installedRuntimes()) list.push_back(std::move(runtime));
    const size_t count = list.size();
    logInfo("RuntimeReader 2");
    logInfo("missingList size: {}", count);
    orderRuntimes(list);
    logInfo("RuntimeReader 3");

    std::vector<std::shared_ptr<EventData>> findings;
    size_t done = 0;
    for (const auto& runtime : list) {
        ++done;
        auto finding = std::make_shared<EventData>();
        finding->id = nextId++;
        finding->name = displayName(*runtime);
        finding->exists = runtime->exists;
        finding->vcInfo = runtime;
        findings.push_back(finding);

        const int percent = static_cast<int>(done * 100 / count);
        reportProgress(percent, finding->name);
        reportFinding("VC", *finding);
        std::this_thread::sleep_for(kReportPause);
        std::printf("VC: %s\nProgress: %d\n", finding->name.c_str(), percent);
        logInfo("RuntimeReader 4");
    }
    storeCategory("VC", std::move(findings));
    logInfo("RuntimeReader 5");
    return 0;
}

std::unique_ptr<RuntimeDetector> VcRuntimeReader::makeDetector() { return std::make_unique<VCRuntimeDetector>(); }

std::string VcRuntimeReader::displayName(const VCRuntimeInfo& runtime) {
    const std::string year = runtime.vcVersion == "2015" ? "2015-2022" : runtime.vcVersion;
    return fmt::format("Microsoft Visual C++ {} {}", year, runtime.architecture);
}

std::unique_ptr<RuntimeDetector> NetRuntimeReader::makeDetector() {
    return std::make_unique<DesktopRuntimeDetector>();
}

std::string NetRuntimeReader::displayName(const VCRuntimeInfo& runtime) { return runtime.name; }

} // namespace kestrum
