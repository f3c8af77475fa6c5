/*
 * Writes and parses a line-based text block between begin and end markers: optional seconds and
 * exit-code lines followed by .reg text. It also builds the .reg section for an uninstall key. The
 * writer omits zero values, and the reader defaults them to zero, so such payloads round-trip
 * unchanged.
 */
#include "Installer.h"

#include <cstdlib>
#include <sstream>

namespace standins {

namespace {
constexpr std::string_view kBegin = "TOVREL-INSTALLER\n";
constexpr std::string_view kEnd = "TOVREL-END";
} // namespace

std::string installerPayloadText(const InstallerPayload& payload) {
    std::string text(kBegin);
    if (payload.seconds) text += "seconds=" + std::to_string(payload.seconds) + "\n";
    if (payload.exitCode) text += "exitcode=" + std::to_string(payload.exitCode) + "\n";
    text += payload.regText;
    // Puts the end marker on its own line even when regText lacks a final newline; an empty
    // regText adds nothing, since the begin marker already ends in one.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += kEnd;
    text += '\n';
    return text;
}

// Searches anywhere in the bytes, so the block can sit inside a binary file; the end marker is
// only looked for after the begin marker. atoi turns a malformed number into 0.
std::optional<InstallerPayload> readInstallerPayload(std::string_view bytes) {
    const size_t begin = bytes.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const size_t body = begin + kBegin.size();
    const size_t end = bytes.find(kEnd, body);
    if (end == std::string_view::npos) return std::nullopt;
    InstallerPayload payload;
    std::istringstream in{std::string(bytes.substr(body, end - body))};
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("seconds=", 0) == 0) payload.seconds = std::atoi(line.c_str() + 8);
        else if (line.rfind("exitcode=", 0) == 0) payload.exitCode = std::atoi(line.c_str() + 9);
        else payload.regText += line + "\n";
    }
    return payload;
}

std::string uninstallEntryReg(const std::string& keyName, const std::string& displayName,
                              const std::string& displayVersion, bool wow6432) {
    std::string key = wow6432 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                              : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    std::string text = "[" + key + keyName + "]\n\"DisplayName\"=\"" + displayName + "\"\n";
    if (!displayVersion.empty()) text += "\"DisplayVersion\"=\"" + displayVersion + "\"\n";
    return text;
}

} // namespace standins
