#pragma once
// Which runtimes of a fixed list the serviced PC has, from the uninstall entries Windows keeps in its
// SOFTWARE hive (the 64-bit view, then the 32-bit one). A detector holds no state: every call reads the
// registry afresh, so it may be used from any thread.
#include <memory>
#include <string>
#include <vector>

#include "EventData.h"

namespace kestrum {

using RuntimeList = std::vector<std::shared_ptr<VCRuntimeInfo>>;

class RuntimeDetector {
public:
    // The registry view flag of scanUninstallKey: the 64-bit view (KEY_WOW64_64KEY), else none.
    static constexpr unsigned kView64 = 0x0100;

    virtual ~RuntimeDetector() = default;
    virtual RuntimeList installedRuntimes();
    virtual RuntimeList missingRuntimes();
    // Adds the runtimes of one uninstall key (HKEY_LOCAL_MACHINE\`keyPath`) to `list`; 0, or the system
    // status of a key that cannot be opened (2, not found).
    virtual long scanUninstallKey(const std::string& keyPath, unsigned viewFlag, RuntimeList& list);
    virtual std::string runtimeVersion(const VCRuntimeInfo& runtime) = 0;
    virtual std::string namePattern() = 0;
    virtual std::vector<std::string> requiredVersions() = 0;
    virtual std::string missingName(const std::string& version, const std::string& architecture) = 0;
    virtual bool isDesktop() = 0;
};

class VCRuntimeDetector : public RuntimeDetector {
public:
    std::string runtimeVersion(const VCRuntimeInfo& runtime) override;
    std::string namePattern() override;
    std::vector<std::string> requiredVersions() override;
    std::string missingName(const std::string& version, const std::string& architecture) override;
    bool isDesktop() override;
};

class DesktopRuntimeDetector : public RuntimeDetector {
public:
    std::string runtimeVersion(const VCRuntimeInfo& runtime) override;
    std::string namePattern() override;
    std::vector<std::string> requiredVersions() override;
    std::string missingName(const std::string& version, const std::string& architecture) override;
    bool isDesktop() override;
    // The full version served for a required version ("8.0" -> "8.0.10"); empty for others.
    static std::string fullVersion(const std::string& version);
};

// True when `a` goes before `b` in a runtime list (higher year first; runtimes without a version or a
// readable number stay where they are).
bool compareRuntimes(const std::shared_ptr<VCRuntimeInfo>& a, const std::shared_ptr<VCRuntimeInfo>& b);
// Orders a list by straight insertion with compareRuntimes.
void orderRuntimes(RuntimeList& list);

} // namespace kestrum
