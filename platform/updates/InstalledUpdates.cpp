/*
 * Lists installed hotfix IDs by walking the subkeys of the servicing package key through the
 * Registry interface. Each subkey name goes through hotfixIdOf, which matches its fixed parts
 * case-insensitively with consumeIgnoringCase. A parsed ID is kept only if it is not already in
 * the list and its package's CurrentState DWORD equals kStateInstalled.
 */
#include "updates/InstalledUpdates.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

constexpr const char* kPackagesKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages";
constexpr uint32_t kStateInstalled = 0x70;

// Advances s past word only on a full case-insensitive match; on a mismatch s is left untouched,
// so a failed test consumes nothing.
bool consumeIgnoringCase(std::string_view& s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    s.remove_prefix(word.size());
    return true;
}

// "KB<digits>" of a package name, or empty when the package is no hotfix.
std::string hotfixIdOf(std::string_view name) {
    if (!consumeIgnoringCase(name, "Package_")) return {};
    // Optional "<digits>_" index after "Package_": "Package_1_for_KB4562830~..." skips "1_";
    // digits not followed by "_" reject the name.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front()))) {
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
        if (!consumeIgnoringCase(name, "_")) return {};
    }
    if (!consumeIgnoringCase(name, "for_KB")) return {};
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    // The KB number needs at least one digit and must be followed by "~": "Package_for_KB4400000",
    // with nothing after it, yields empty.
    if (digits == 0 || digits >= name.size() || name[digits] != '~') return {};
    return "KB" + std::string(name.substr(0, digits));
}

} // namespace

Result<std::vector<std::string>> installedHotfixIds(const Registry& registry) {
    auto exists = registry.keyExists(kPackagesKey);
    if (!exists) return Error{exists.error()};
    std::vector<std::string> ids;
    if (!*exists) return ids;
    auto packages = registry.subkeyNames(kPackagesKey);
    if (!packages) return Error{packages.error()};
    for (const auto& package : *packages) {
        std::string id = hotfixIdOf(package);
        // A duplicate is only skipped once an earlier package of the same KB was accepted, so a
        // later package still counts when the first one was not installed.
        if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        auto state = registry.readDword(std::string(kPackagesKey) + "\\" + package, "CurrentState");
        // A failed read is treated like any other state and skipped, not returned as an error.
        if (state && *state == kStateInstalled) ids.push_back(std::move(id));
    }
    return ids;
}

} // namespace platform
