/*
 * Reads the Windows version and processor architecture of the system image found from the
 * environment, and turns them into a Config record and into version numbers. imageWindowsInfo is
 * the only reader. Each public function calls it anew, so every call reads the image again and
 * logs its own warnings. makeConfig fills serverBase first, so even an unidentified record carries
 * the file server address.
 */
#include "Config.h"

#include <cstdio>
#include <optional>

#include "CoreLog.h"
#include "core/Settings.h"
#include "paths/SystemImage.h"

namespace kestrum {

namespace {

// Empty, after a warning, when no system image is set up or its Windows version cannot be read;
// callers treat both cases alike.
std::optional<platform::WindowsInfo> imageWindowsInfo() {
    auto image = platform::SystemImage::fromEnvironment();
    if (!image) {
        logWarn("no system image: {}", image.error());
        return std::nullopt;
    }
    auto info = platform::readWindowsInfo(*image);
    if (!info) {
        logWarn("cannot read the Windows version of {}: {}", image->root().string(), info.error());
        return std::nullopt;
    }
    return *info;
}

} // namespace

int windowsVersionNumber(const platform::WindowsVersion& v) {
    // Build 22000 and later of 10.x count as 11: 10.0 build 22621 gives 11, and build 19045 gives
    // 10.
    if (v.major == 10) return v.build > 21999 ? 11 : 10;
    if (v.major >= 6 && v.minor >= 3) return 8;
    if (v.major >= 6 && v.minor >= 2) return 8;
    if (v.major > 6) return 8;
    return 7;
}

// Falls back to 7 when the image cannot be read.
int windowsVersionNumber() {
    auto info = imageWindowsInfo();
    return info ? windowsVersionNumber(info->version) : 7;
}

int windowsVersionKind(const platform::WindowsVersion& v) {
    struct Kind {
        uint32_t major, minor;
        const char* name;
        int kind;
    };
    static constexpr Kind kinds[] = {
        {10, 0, "Windows 10", 2}, {6, 3, "Windows 8.1", 1}, {6, 2, "Windows 8", 1}, {6, 1, "Windows 7", 0}};
    for (const auto& k : kinds) {
        if (v.major == k.major && v.minor == k.minor) {
            std::printf("%s\n", k.name);
            return k.kind;
        }
    }
    // Any pair not in the table, such as 6.0, prints this line and returns 4.
    std::printf("Unknown Windows Version\n");
    return 4;
}

int windowsVersionKind() {
    auto info = imageWindowsInfo();
    return windowsVersionKind(info ? info->version : platform::WindowsVersion{});
}

std::shared_ptr<Config> makeConfig() {
    auto config = std::make_shared<Config>();
    config->serverBase = platform::settings::fileServer() + "/DllFiles";
    auto info = imageWindowsInfo();
    // Scanning with another Windows' tables would report its files as this PC's: better nothing.
    if (!info || info->architecture == platform::ProcessorArchitecture::Unknown) {
        if (info) logWarn("the processor architecture of the system image is not known");
        logError("os version: unknown; the system image's Windows cannot be told, nothing is scanned for it");
        return config;
    }
    // Amd64 and Ia64 images count as 64-bit with the x64 name; every other known architecture gets
    // 32 and x86.
    if (info->architecture == platform::ProcessorArchitecture::Amd64 ||
        info->architecture == platform::ProcessorArchitecture::Ia64) {
        config->bits = 64;
        config->arch = "x64";
    } else {
        config->bits = 32;
        config->arch = "x86";
    }
    const int number = windowsVersionNumber(info->version);
    config->versionName = "Win" + std::to_string(number);
    config->identified = true;
    logInfo("os version: {}, str: {}", number, config->versionName);
    return config;
}

std::string configPlatformName(const Config& config) {
    return config.versionName + "_" + config.arch;
}

Wow64Probe::Wow64Probe() : m_nIsWow64(platform::isWow64Process() ? 1 : 0) {}

} // namespace kestrum
