/*
 * Reads the version, native processor architecture and ANSI code page of an offline Windows
 * installation from its registry hives. readWindowsInfo builds one Registry over the image and
 * takes the version from the SOFTWARE CurrentVersion key through readVersion. It then turns
 * SYSTEM\Select\Current into a control set key and reads the architecture and code page beneath
 * it. A failure in the version, the control set or the architecture ends the call with an error;
 * only the code page falls back to a default.
 */
#include "system/WindowsInfo.h"

#include <charconv>

#include "registry/Registry.h"

namespace platform {

namespace {

constexpr const char* kCurrentVersionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

struct ArchitectureName {
    const char* name;
    ProcessorArchitecture architecture;
};
// The PROCESSOR_ARCHITECTURE texts Windows sets in the system environment.
constexpr ArchitectureName kArchitectures[] = {
    {"x86", ProcessorArchitecture::Intel},   {"AMD64", ProcessorArchitecture::Amd64},
    {"IA64", ProcessorArchitecture::Ia64},   {"ARM", ProcessorArchitecture::Arm},
    {"ARM64", ProcessorArchitecture::Arm64},
};

// Parses the leading decimal digits: "7601" and "7601a" both give 7601. Empty text, a leading
// non-digit or sign, and values past uint32_t give nullopt.
std::optional<uint32_t> parseNumber(std::string_view text) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return v;
}

// Compares case-insensitively against each table entry, checking lengths first so "ARM" never
// matches "ARM64". "amd64" gives Amd64, and a text not in the table, such as "MIPS", gives
// Unknown.
ProcessorArchitecture architectureFromName(const std::string& name) {
    for (const auto& a : kArchitectures) {
        if (name.size() != std::char_traits<char>::length(a.name)) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(name[i])) == std::toupper(static_cast<unsigned char>(a.name[i]));
        if (same) return a.architecture;
    }
    return ProcessorArchitecture::Unknown;
}

// The build comes from CurrentBuildNumber, else from CurrentBuild; when both are unreadable, the
// reported error is the one from the CurrentBuild read.
Result<WindowsVersion> readVersion(const Registry& registry) {
    WindowsVersion v;
    auto build = registry.readString(kCurrentVersionKey, "CurrentBuildNumber");
    if (!build) build = registry.readString(kCurrentVersionKey, "CurrentBuild");
    if (!build) return makeError("the Windows version cannot be read: " + build.error());
    auto buildNumber = parseNumber(*build);
    if (!buildNumber) return makeError("the Windows build number \"" + *build + "\" is not a number");
    v.build = *buildNumber;

    // Windows 10 and later keep CurrentVersion at "6.3" for old programs; the real numbers are separate values.
    auto major = registry.readDword(kCurrentVersionKey, "CurrentMajorVersionNumber");
    auto minor = registry.readDword(kCurrentVersionKey, "CurrentMinorVersionNumber");
    // When the DWORD major is present, the CurrentVersion text is never read, and an unreadable
    // minor counts as 0.
    if (major) {
        v.major = *major;
        v.minor = minor.valueOr(0u);
        return v;
    }
    auto text = registry.readString(kCurrentVersionKey, "CurrentVersion");
    if (!text) return makeError("the Windows version cannot be read: " + text.error());
    // Splits at the first dot. "6.1" gives 6 and 1, and "10" with no dot gives 10 and 0. "six" and
    // "6." fail because one part has no leading digits.
    const auto dot = text->find('.');
    auto maj = parseNumber(std::string_view(*text).substr(0, dot));
    auto min = dot == std::string::npos ? std::optional<uint32_t>(0) : parseNumber(std::string_view(*text).substr(dot + 1));
    if (!maj || !min) return makeError("the Windows version \"" + *text + "\" is not a version number");
    v.major = *maj;
    v.minor = *min;
    return v;
}

} // namespace

Result<WindowsInfo> readWindowsInfo(const SystemImage& image) {
    const Registry registry(image);
    WindowsInfo info;
    auto version = readVersion(registry);
    if (!version) return Error{version.error()};
    info.version = *version;

    auto current = registry.readDword("HKEY_LOCAL_MACHINE\\SYSTEM\\Select", "Current");
    if (!current) return makeError("the current control set cannot be read: " + current.error());
    // The key name holds exactly three digits, so 0 and values past 999 are refused. For example,
    // 2 is padded to ControlSet002 and 12 to ControlSet012.
    if (*current == 0 || *current > 999) return makeError("the current control set number " + std::to_string(*current) + " is not valid");
    std::string controlSet = std::to_string(*current);
    controlSet = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet" + std::string(3 - std::min<size_t>(3, controlSet.size()), '0') + controlSet;

    auto arch = registry.readString(controlSet + "\\Control\\Session Manager\\Environment", "PROCESSOR_ARCHITECTURE");
    if (!arch) return makeError("the processor architecture cannot be read: " + arch.error());
    info.architecture = architectureFromName(*arch);

    // The code page is a string value; a missing or unreadable one leaves the UTF-8 default.
    auto acp = registry.readString(controlSet + "\\Control\\Nls\\CodePage", "ACP");
    // An ACP of 0 or one that is not a number also keeps the default. When the value cannot be
    // read, only an error from keyExists itself is returned; otherwise the default stays.
    if (acp) {
        if (auto n = parseNumber(*acp); n && *n != 0) info.ansiCodePage = *n;
    } else if (auto exists = registry.keyExists(controlSet + "\\Control\\Nls\\CodePage"); !exists) {
        return Error{exists.error()};
    }
    return info;
}

} // namespace platform
