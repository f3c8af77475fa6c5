#pragma once
// The .NET Framework repair step of the event-log repair list: makes sure .NET Framework 3.5 and a .NET
// Framework of 4.5 or later are present. When one is missing it downloads the repair packages, installs the
// two Windows updates whose hotfixes are absent, then each missing framework.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileDownloader.h"
#include "FileSystem.h"
#include "RepairTaskBase.h"

namespace kestrum {

// Framework kinds 0-17: "1.0" ... "4.8.1".
extern const std::map<int, std::u16string> frameworkVersionNames;
// The smallest "Release" value of each kind.
extern const std::map<int, uint32_t> frameworkReleaseMinimums;

inline constexpr int kFramework35 = 4;
inline constexpr int kFramework4Client = 5;
inline constexpr int kFramework4Full = 6;
inline constexpr int kFramework45 = 7;

struct InstalledFramework {
    int kind = 0;
    bool installed = false;
    std::u16string installPath;
    std::u16string version;
};

class NetFrameworkDetector {
public:
    // Fills `installed` (always true).
    bool detect();
    // Records the framework of `keyPath` when its values say it is installed; true when it is not.
    bool recordFramework(const std::string& keyPath, int kind);
    bool checkOlderFrameworks();

    std::vector<InstalledFramework> installed;
};

// The frameworks of `required` that no entry of `installed` satisfies (3.5 only by 3.5, 4.5 by any 4.5 or
// later).
std::vector<InstalledFramework> missingFrameworks(const std::vector<InstalledFramework>& required,
                                                  const std::vector<InstalledFramework>& installed);

class NetFileDownloader {
public:
    NetFileDownloader();
    // Every package, in key order, while `cancel` is not set.
    void downloadAll(const std::atomic<bool>* cancel);
    // The local path of the downloaded package `key`; empty on failure.
    std::string downloadOne(int key, const std::atomic<bool>* cancel);

    const std::map<int, std::string>& packageList() const { return packages; }

private:
    std::string baseUrl;
    std::map<int, std::string> packages;
    std::shared_ptr<FileSystem> fileSystem;
    std::shared_ptr<FileDownloader> downloader;
};

class NetRepairTask : public RepairTaskBase {
public:
    void run() override;
    void installUpdates(float* progress);
    void installFrameworks(const std::vector<InstalledFramework>& required, float* progress);
};

} // namespace kestrum
