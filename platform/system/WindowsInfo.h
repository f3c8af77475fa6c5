#pragma once
// Facts about the serviced Windows installation, read from the image's registry hives: version, native
// processor architecture and ANSI code page.
#include <cstdint>
#include <string>

#include "core/Result.h"
#include "paths/SystemImage.h"

namespace platform {

// Windows' PROCESSOR_ARCHITECTURE_* numbers.
enum class ProcessorArchitecture : uint16_t { Intel = 0, Arm = 5, Ia64 = 6, Amd64 = 9, Arm64 = 12, Unknown = 0xFFFF };

struct WindowsVersion {
    uint32_t major = 0;   // 6 for Windows 7/8/8.1, 10 for 10/11
    uint32_t minor = 0;   // 1 Windows 7, 2 Windows 8, 3 Windows 8.1, 0 Windows 10/11
    uint32_t build = 0;   // 7601, 9200, 9600, 19045, 22631, ...
};

struct WindowsInfo {
    WindowsVersion version;
    ProcessorArchitecture architecture = ProcessorArchitecture::Unknown;
    uint32_t ansiCodePage = 65001;   // Control\Nls\CodePage\ACP, 65001 when absent
    bool is64Bit() const {
        return architecture == ProcessorArchitecture::Amd64 || architecture == ProcessorArchitecture::Ia64 ||
               architecture == ProcessorArchitecture::Arm64;
    }
};

// SOFTWARE\Microsoft\Windows NT\CurrentVersion (CurrentMajorVersionNumber, CurrentMinorVersionNumber,
// CurrentBuildNumber, or CurrentVersion "6.1" before Windows 10), SYSTEM <current control set>\Control
// Session Manager\Environment\PROCESSOR_ARCHITECTURE and ...\Control\Nls\CodePage\ACP. An error when the
// hives are missing or corrupt or the version cannot be read.
Result<WindowsInfo> readWindowsInfo(const SystemImage& image);

// The programs are 64-bit: a WOW64 probe is always false.
inline bool isWow64Process() { return false; }

} // namespace platform
