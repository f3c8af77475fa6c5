#pragma once
// Files with and without an Authenticode signature for the trust check and the installer tests: a minimal
// Windows PE written byte by byte and a CAB (the container of ".msu" update packages) made with gcab, each
// signed with osslsigncode by one of the test CA's signers. Failures throw std::runtime_error.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/TestCa.h"

namespace testsupport {

enum class Signer {
    Trusted,      // the code-signing leaf of the trusted root
    UntrustedCa,  // a leaf of the CA that nobody trusts
    Expired,      // a leaf of the trusted root whose validity has ended
};

// A valid 64-bit PE image (DOS header, PE header, one ".text" section) whose section holds `payload`, so
// files with different payloads differ.
std::string minimalPe(std::string_view payload = {});
void writeMinimalPe(const std::filesystem::path& file, std::string_view payload = {});

// A CAB archive of `files` (stored under their file names), made with `gcab -c`.
void writeCab(const std::filesystem::path& cab, const std::vector<std::filesystem::path>& files);

// Signs `input` into `output` (they may not be the same file).
void signFile(const std::filesystem::path& input, const std::filesystem::path& output, const TestCa& ca,
              Signer signer = Signer::Trusted);

// Changes one byte of the signed content (the PE section, or the first data block of a CAB), so the signature
// no longer matches the file.
void tamperFile(const std::filesystem::path& file);

// The usual set in `dir`: trusted.exe, trusted.msu (a signed CAB), unsigned.exe, tampered.exe,
// untrusted.exe, expired.exe.
struct SignedFileSet {
    std::filesystem::path trustedPe;
    std::filesystem::path trustedCab;
    std::filesystem::path unsignedPe;
    std::filesystem::path tamperedPe;
    std::filesystem::path untrustedPe;
    std::filesystem::path expiredPe;
};
SignedFileSet makeSignedFiles(const std::filesystem::path& dir, const TestCa& ca = TestCa::shared());

} // namespace testsupport
