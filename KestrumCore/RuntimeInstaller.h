#pragma once
// The installers of missing runtimes: download the matching installer from the file server, check it, run
// it silently, then let the runtime detector say whether the runtime is now present.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Config.h"
#include "EventData.h"
#include "FileSystem.h"
#include "RepairTaskBase.h"

namespace kestrum {

class VCInstaller : public RepairTaskBase {
public:
    VCInstaller(std::shared_ptr<Config> config, std::shared_ptr<IFileSystem> fileSystem);
    ~VCInstaller() override;

    // Installs every required runtime in one run of the installer.
    void run() override;
    // True when the runtime (its version and architecture) is present after the attempt.
    virtual bool installRuntime(const std::shared_ptr<VCRuntimeInfo>& runtime);
    virtual std::string installerArguments();
    virtual std::string downloadAddress(const VCRuntimeInfo& runtime);

protected:
    // The local installer for the first required runtime (a trusted one already downloaded is reused), or
    // the error text.
    std::variant<std::string, std::string> fetchInstaller();
    // Checks the installer and runs it with `arguments` until it ends; false when it was not trusted (not run).
    bool runInstaller(const std::string& file, const std::vector<std::string>& arguments);
    // The detector's answer: is a runtime of this version and architecture installed now?
    virtual bool isInstalled(const VCRuntimeInfo& runtime);
    virtual std::vector<std::string> commandArguments();

    std::shared_ptr<Config> config;
    std::shared_ptr<IFileSystem> fileSystem;
    std::vector<std::shared_ptr<VCRuntimeInfo>> requiredRuntimes;
    std::string downloadUrl;
};

class DesktopInstaller : public VCInstaller {
public:
    using VCInstaller::VCInstaller;
    ~DesktopInstaller() override;
    bool installRuntime(const std::shared_ptr<VCRuntimeInfo>& runtime) override;
    std::string installerArguments() override;
    std::string downloadAddress(const VCRuntimeInfo& runtime) override;

protected:
    bool isInstalled(const VCRuntimeInfo& runtime) override;
    std::vector<std::string> commandArguments() override;
};

// The two installers of a runtime task, over one Config and one file system.
class RuntimeInstaller {
public:
    RuntimeInstaller(std::shared_ptr<Config> config, std::shared_ptr<IFileSystem> fileSystem);
    // Cancels both and ends an installer that runs (from any thread).
    void cancelAll();
    void clearCancel();

    std::shared_ptr<VCInstaller> vcInstaller;
    std::shared_ptr<DesktopInstaller> desktopInstaller;
};

} // namespace kestrum
