#pragma once
// Facts about the serviced PC that choose database tables and file-server folders.
#include <cstdint>
#include <memory>
#include <string>

#include "system/WindowsInfo.h"

namespace kestrum {

struct Config {
    std::string versionName;   // Win7, Win8, Win10 or Win11
    std::string arch;          // "x64" or "x86" (the native architecture)
    int32_t bits = 32;         // 64 or 32, matching arch
    std::string serverBase;    // file server base address + "/DllFiles"
    // False when the image's version or architecture cannot be read (no image, a damaged hive): then
    // versionName and arch are empty, and nothing may be scanned or fetched for "some" Windows.
    bool identified = false;
};

// A new record each call; logs the version found, or why none could be.
std::shared_ptr<Config> makeConfig();
// "Win10_x64": names the version table of the file database.
std::string configPlatformName(const Config& config);

// 11 for 10.x from build 22000, 10 for other 10.x, 8 for 6.2 and 6.3 (and later 6.x), else 7.
int windowsVersionNumber();
int windowsVersionNumber(const platform::WindowsVersion& version);
// For the .NET repair: 2 Windows 10/11, 1 Windows 8/8.1, 0 Windows 7, 4 anything else; prints the name.
int windowsVersionKind();
int windowsVersionKind(const platform::WindowsVersion& version);

// Whether the engine runs as a 32-bit process on 64-bit Windows.
struct Wow64Probe {
    Wow64Probe();
    int32_t m_nIsWow64 = 0;
};

} // namespace kestrum
