#pragma once
// The Authenticode check that every downloaded installer, update package and module program must pass
// before it runs. Only a clear pass counts: an unsigned, altered or expired file, an unknown CA, a missing
// tool or roots file, an unreadable file or a check that cannot be run are all untrusted, with the reason.
#include <filesystem>
#include <string>

namespace platform {

struct TrustVerdict {
    bool trusted = false;
    std::string reason;  // why the file is untrusted; empty when trusted

    explicit operator bool() const { return trusted; }
};

// Checks `file` against the code-signing roots named by TOVREL_TRUST_ROOTS.
TrustVerdict checkAuthenticode(const std::filesystem::path& file);
// Checks `file` against the PEM roots in `rootsFile`.
TrustVerdict checkAuthenticode(const std::filesystem::path& file, const std::filesystem::path& rootsFile);

} // namespace platform
