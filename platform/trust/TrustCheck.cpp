/*
 * Decides whether a file's Authenticode signature is trusted by running osslsigncode verify
 * against a PEM roots file. Checks on the file and the roots file come first and give their own
 * reasons before any process starts. A pass needs a successful exit status, an "ok" verification
 * line and no "failed" line in the tool's merged output. Any other outcome is turned into a
 * readable reason: a fixed phrase for known report markers, else a line of the report, else the
 * exit status.
 */
#include "trust/TrustCheck.h"

#include <chrono>
#include <fstream>

#include "core/Settings.h"
#include "process/Process.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// A check that hangs must not hold an installation for ever.
constexpr std::chrono::seconds kVerifyTimeout{120};

// Every refusal in this file goes through here, so a verdict with a reason always has trusted set
// to false.
TrustVerdict untrusted(std::string reason) { return TrustVerdict{false, std::move(reason)}; }

// An empty file counts as readable: the one-byte read fails at end of file and eof() holds. A file
// that opens but cannot be read does not count.
bool readable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char c;
    return in && (in.read(&c, 1) || in.eof());
}

// What the tool's report says, in the words a log reader needs.
struct ReportMarker {
    const char* marker;
    const char* reason;
};
// Scanned in order and the first marker found wins, so a report with both "MISMATCH" and an expiry
// message gives the "changed" reason.
constexpr ReportMarker kMarkers[] = {
    {"No signature found", "the file is not signed"},
    {"MISMATCH", "the file was changed after it was signed"},
    {"certificate has expired", "the signing certificate has expired"},
    {"unable to get local issuer certificate", "the signer's CA is not among the trusted roots"},
    {"self-signed certificate", "the signer's CA is not among the trusted roots"},
    {"unsupported certificate purpose", "the certificate is not for code signing"},
    {"Unrecognized file type", "the file is not a signable program or package"},
};

std::string reportReason(const std::string& report) {
    for (const auto& m : kMarkers)
        if (report.find(m.marker) != std::string::npos) return m.reason;
    // Otherwise the first "Error:" line, else the last line of the report.
    std::string last;
    size_t begin = 0;
    while (begin < report.size()) {
        size_t end = report.find('\n', begin);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(begin, end - begin);
        // Steps past the newline; on the last line end equals size, so begin becomes size + 1 and
        // the loop stops.
        begin = end + 1;
        const auto first = line.find_first_not_of(" \t");
        // Lines holding only blanks are skipped, so they never become the fallback last line.
        if (first == std::string::npos) continue;
        line.erase(0, first);
        // rfind from position 0 is a prefix test: "  Error: bad digest" is returned as "Error: bad
        // digest".
        if (line.rfind("Error:", 0) == 0) return line;
        last = line;
    }
    // Empty only when the report has no non-blank line; the caller then falls back to the exit
    // status.
    return last;
}

} // namespace

TrustVerdict checkAuthenticode(const fs::path& file) {
    // The roots path comes from the setting; an empty path is refused below instead of being
    // passed to the tool.
    return checkAuthenticode(file, settings::trustRoots());
}

TrustVerdict checkAuthenticode(const fs::path& file, const fs::path& rootsFile) {
    std::error_code ec;
    // The error_code overloads do not throw; a path whose status cannot be read reports as "no
    // such file".
    if (!fs::exists(file, ec)) return untrusted("no such file: " + file.string());
    if (!fs::is_regular_file(file, ec)) return untrusted("not a regular file: " + file.string());
    if (!readable(file)) return untrusted("cannot read " + file.string());
    if (rootsFile.empty()) return untrusted("no code-signing roots are configured (" + std::string(settings::kTrustRoots) + ")");
    if (!fs::is_regular_file(rootsFile, ec) || !readable(rootsFile))
        return untrusted("code-signing roots file " + rootsFile.string() + " is missing or unreadable");

    ProcessOptions options;
    options.program = "osslsigncode";
    // -ignore-cdp: the check never goes on the network for revocation lists; timestamps are checked
    // against the same roots.
    options.arguments = {"verify", "-in", file.string(), "-CAfile", rootsFile.string(),
                         "-TSA-CAfile", rootsFile.string(), "-ignore-cdp"};
    // The tool's messages on stderr land in stdoutText, so the markers are searched in both
    // streams.
    options.mergeStderr = true;
    auto run = runProcess(options, kVerifyTimeout);
    if (!run) return untrusted("the signature check cannot run: " + run.error());
    if (run->timedOut) return untrusted("the signature check of " + file.string() + " did not finish");
    const std::string& report = run->stdoutText;
    // A "failed" line vetoes the pass even when the exit status and an "ok" line would allow it.
    const bool passed = run->status.success() && report.find("Signature verification: ok") != std::string::npos &&
                        report.find("Signature verification: failed") == std::string::npos;
    if (passed) return TrustVerdict{true, {}};
    std::string reason = reportReason(report);
    // No usable report text: the exit status alone has to explain the refusal.
    if (reason.empty()) reason = run->status.describe();
    return untrusted("signature of " + file.string() + " not trusted: " + reason);
}

} // namespace platform
