/*
 * Finds runtimes from the Windows uninstall entries and works out which of a detector's required
 * versions are absent. installedRuntimes scans the native uninstall key and then the Wow6432Node
 * key into one list, keeping the first entry for each version and architecture. The subclass hooks
 * supply the name pattern, the way a version is derived, the required list and the names of
 * missing entries. missingRuntimes pairs each required version with each of the PC's architectures
 * and keeps every pair not found installed. compareRuntimes and orderRuntimes sort a list by the
 * leading number of vcVersion, highest first.
 */
#include "RuntimeDetector.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "Config.h"
#include "CoreLog.h"
#include "TextConvert.h"
#include "registry/Registry.h"
#include "text/CodePage.h"

namespace kestrum {

namespace {

// Both keys are read under HKEY_LOCAL_MACHINE; the second is where the entries of 32-bit programs
// appear on a 64-bit Windows.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallKey32 = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorInvalidData = 13;
// The buffers Windows callers read into: a subkey name of 256 UTF-16 units, DisplayName of 512 bytes,
// DisplayVersion of 100 bytes.
constexpr size_t kMaxSubkeyName = 255;
constexpr size_t kDisplayNameBytes = 512;
constexpr size_t kDisplayVersionBytes = 100;

// Registry strings arrive as UTF-8; names and versions are stored in the ANSI form, by way of
// UTF-16.
std::string toAnsi(const std::string& utf8) { return wideToAnsi(platform::utf8ToUtf16(utf8)); }

std::string lower(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The first rule whose marker occurs in `text` names the version.
std::string firstMatch(const std::string& text, const std::vector<std::pair<std::string, std::string>>& rules,
                       const std::string& none) {
    // The order of the rules breaks ties: "14." is listed before "12.", so a version "14.12.1"
    // names 2015, not 2013.
    for (const auto& [marker, version] : rules)
        if (text.find(marker) != std::string::npos) return version;
    return none;
}

// The leading decimal number of a text, none when it has none.
std::optional<long> leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // No digit after the optional sign gives none, and so do more than nine digits, which keeps
    // stol within a 32-bit long. Example: " 2015" gives 2015, "6.0" gives 6, "Unknown" gives none.
    if (i == digits || i - digits > 9) return std::nullopt;
    return std::stol(text.substr(start, i - start));
}

} // namespace

RuntimeList RuntimeDetector::installedRuntimes() {
    auto config = makeConfig();
    RuntimeList list;
    // On a 64-bit PC the native key gets the 64-bit view flag, which makes unmarked entries count
    // as x64; duplicates keep the first entry, so these entries win over the 32-bit ones found
    // next.
    scanUninstallKey(kUninstallKey, config->bits == 64 ? kView64 : 0, list);
    scanUninstallKey(kUninstallKey32, 0, list);
    return list;
}

long RuntimeDetector::scanUninstallKey(const std::string& keyPath, unsigned viewFlag, RuntimeList& list) {
    auto registry = platform::Registry::fromEnvironment();
    if (!registry) return kErrorFileNotFound;
    const std::string root = "HKEY_LOCAL_MACHINE\\" + keyPath;
    auto names = registry->subkeyNames(root);
    // When the subkeys cannot be listed, the result is 13 if the key exists and 2 if it is absent
    // or its existence is unknown.
    if (!names) return registry->keyExists(root).valueOr(false) ? kErrorInvalidData : kErrorFileNotFound;

    const std::string pattern = namePattern();
    for (const auto& subkey : *names) {
        // A name longer than the caller's buffer is passed over; the entries after it still count.
        if (platform::utf8ToUtf16(subkey).size() > kMaxSubkeyName) continue;
        const std::string key = root + "\\" + subkey;
        // An entry without a DisplayName, or whose name lacks the subclass pattern, is skipped.
        auto displayName = registry->readString(key, "DisplayName", platform::RegistryView::Native, kDisplayNameBytes);
        if (!displayName) continue;
        const std::string name = toAnsi(*displayName);
        if (name.find(pattern) == std::string::npos) continue;

        auto runtime = std::make_shared<VCRuntimeInfo>();
        runtime->name = name;
        // A missing DisplayVersion leaves version empty, and compareRuntimes then leaves the entry
        // where it is.
        if (auto version = registry->readString(key, "DisplayVersion", platform::RegistryView::Native,
                                                kDisplayVersionBytes))
            runtime->version = toAnsi(*version);
        const std::string lowered = lower(name);
        // The name decides the architecture; only a name with neither marker falls back to the
        // view flag. Example: a name with "(x86)" found in the 64-bit scan stays x86.
        if (lowered.find("x86") != std::string::npos) runtime->architecture = "x86";
        else if (lowered.find("x64") != std::string::npos) runtime->architecture = "x64";
        else runtime->architecture = viewFlag ? "x64" : "x86";
        runtime->vcVersion = runtimeVersion(*runtime);
        runtime->vcBitVersion = runtime->vcVersion + " " + runtime->architecture;
        runtime->exists = true;
        runtime->isDesktop = isDesktop();
        // Duplicates are judged by vcBitVersion alone: of two "2015 x64" entries from different
        // builds, only the first found is kept.
        const bool known = std::any_of(list.begin(), list.end(), [&](const auto& other) {
            return other->vcBitVersion == runtime->vcBitVersion;
        });
        if (!known) list.push_back(std::move(runtime));
    }
    return 0;
}

RuntimeList RuntimeDetector::missingRuntimes() {
    const RuntimeList installed = installedRuntimes();
    logInfo("已安装的VC Runtime库:");
    auto config = makeConfig();
    // Without the PC's architecture nothing can be told missing (nor installed for it).
    if (!config->identified) {
        logError("missing runtimes: the Windows of the system image is not known");
        return {};
    }
    // x86 is always required and x64 only when bits is 64; for the VC detector on a 64-bit PC that
    // makes 6 versions times 2 architectures, 12 pairs.
    std::vector<std::string> architectures{"x86"};
    if (config->bits == 64) architectures.push_back("x64");

    RuntimeList missing;
    for (const auto& version : requiredVersions()) {
        for (const auto& architecture : architectures) {
            const std::string bitVersion = version + " " + architecture;
            const bool present = std::any_of(installed.begin(), installed.end(),
                                             [&](const auto& r) { return r->vcBitVersion == bitVersion; });
            if (present) continue;
            auto runtime = std::make_shared<VCRuntimeInfo>();
            runtime->name = missingName(version, architecture);
            runtime->architecture = architecture;
            runtime->vcVersion = version;
            runtime->vcBitVersion = bitVersion;
            runtime->exists = false;
            runtime->isDesktop = isDesktop();
            missing.push_back(std::move(runtime));
        }
    }
    return missing;
}

std::string VCRuntimeDetector::runtimeVersion(const VCRuntimeInfo& runtime) {
    static const std::vector<std::pair<std::string, std::string>> kYears = {
        {"14.", "2015"}, {"12.", "2013"}, {"11.", "2012"}, {"10.", "2010"},
        {"9.", "2008"},  {"8.", "2005"},  {"7.", "2003"},  {"6.", "6.0"}};
    // The year comes from the version text, not the name: "12.0.40664" gives 2013, and text
    // without a marker gives "Unknown", which matches no required year.
    return firstMatch(runtime.version, kYears, "Unknown");
}
std::string VCRuntimeDetector::namePattern() { return "Microsoft Visual C++"; }
std::vector<std::string> VCRuntimeDetector::requiredVersions() {
    return {"2015", "2013", "2012", "2010", "2008", "2005"};
}
std::string VCRuntimeDetector::missingName(const std::string&, const std::string&) { return {}; }
bool VCRuntimeDetector::isDesktop() { return false; }

std::string DesktopRuntimeDetector::runtimeVersion(const VCRuntimeInfo& runtime) {
    static const std::vector<std::pair<std::string, std::string>> kVersions = {
        {"6.0.", "6.0"}, {"7.0", "7.0"}, {"8.0", "8.0"}, {"9.0", "9.0"}};
    // The version comes from the name: "Microsoft Windows Desktop Runtime - 8.0.10 (x64)" gives
    // "8.0"; a name without a marker gives empty.
    return firstMatch(runtime.name, kVersions, "");
}
std::string DesktopRuntimeDetector::namePattern() { return "Desktop Runtime"; }
std::vector<std::string> DesktopRuntimeDetector::requiredVersions() { return {"9.0", "8.0", "7.0", "6.0"}; }
std::string DesktopRuntimeDetector::missingName(const std::string& version, const std::string& architecture) {
    // Example: "8.0" and "x64" give "Microsoft Windows Desktop Runtime - 8.0.10 (x64)".
    return fmt::format("Microsoft Windows Desktop Runtime - {} ({})", fullVersion(version), architecture);
}
bool DesktopRuntimeDetector::isDesktop() { return true; }

std::string DesktopRuntimeDetector::fullVersion(const std::string& version) {
    // A function-local constant: built once, safely against concurrent first uses.
    static const std::map<std::string, std::string> kFull = {
        {"6.0", "6.0.35"}, {"7.0", "7.0.20"}, {"8.0", "8.0.10"}, {"9.0", "9.0.0"}};
    auto found = kFull.find(version);
    return found == kFull.end() ? std::string() : found->second;
}

bool compareRuntimes(const std::shared_ptr<VCRuntimeInfo>& a, const std::shared_ptr<VCRuntimeInfo>& b) {
    if (!a || !b) {
        logInfo("Found nullptr");
        return false;
    }
    // A null entry, or one whose version is empty or a single blank, never goes before anything;
    // past that point the comparison uses vcVersion, not version.
    auto blank = [](const std::string& v) { return v.empty() || v == " "; };
    if (blank(a->version) || blank(b->version)) return false;
    logInfo("lhs version: {}, rhs version: {}", a->vcVersion, b->vcVersion);
    logInfo("lhs name: {}, rhs name: {}", a->name, b->name);
    auto left = leadingNumber(a->vcVersion);
    auto right = leadingNumber(b->vcVersion);
    if (!left || !right) {
        logInfo("stoi failed");
        return false;
    }
    // Strict greater-than keeps equal years in their order: "2015" goes before "2013", and two
    // "2015" entries stay as they were.
    return *left > *right;
}

void orderRuntimes(RuntimeList& list) {
    for (size_t i = 1; i < list.size(); ++i) {
        auto runtime = list[i];
        size_t j = i;
        // An entry that beats the first one is moved straight to the front; otherwise it walks
        // back past each neighbour it beats. Example: [2010, 2013, 2015] becomes [2013, 2010,
        // 2015], then [2015, 2013, 2010].
        if (compareRuntimes(runtime, list.front())) {
            j = 0;
        } else {
            while (j > 0 && compareRuntimes(runtime, list[j - 1])) --j;
        }
        // Erasing at i and inserting at j (j ≤ i) moves the entry; the copy held in runtime keeps
        // it alive between the two steps.
        list.erase(list.begin() + static_cast<long>(i));
        list.insert(list.begin() + static_cast<long>(j), runtime);
    }
}

} // namespace kestrum
