/*
 * Builds the files for signature tests: a PE image laid out byte by byte in a string, a CAB made
 * by gcab, and osslsigncode signing either with one of the TestCa signers. tamperFile finds a
 * signed content byte from the PE layout minimalPe writes, or from the CAB header fields, and
 * flips it. makeSignedFiles runs these in order: it writes the unsigned PE, signs copies of it,
 * tampers one signed copy and signs a one-file CAB. Failed tool runs and failed writes throw
 * std::runtime_error.
 */
#include "testsupport/SignedFiles.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "process/Process.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// The headers take exactly one file-alignment block, so the section's raw data starts at file
// offset 0x200 and is mapped at virtual address 0x1000.
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
// Written at 0x3C as the offset of the PE signature, which then starts right after the 64-byte DOS
// header.
constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kOptionalHeaderSize = 0xF0;  // PE32+: 112 bytes and 16 data directories

// For example, a 24-byte section gives (24 + 511) / 512 * 512 = 512; zero stays zero.
uint32_t alignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Writes into a string that is already sized: text replaces exactly s.size() bytes, so the length
// never changes, and every offset must lie inside the string.
class ByteWriter {
public:
    explicit ByteWriter(std::string& bytes) : m_bytes(bytes) {}
    void u16(size_t at, uint16_t v) { put(at, v, 2); }
    void u32(size_t at, uint32_t v) { put(at, v, 4); }
    void u64(size_t at, uint64_t v) { put(at, v, 8); }
    void text(size_t at, std::string_view s) { m_bytes.replace(at, s.size(), s); }

private:
    // Little-endian: the lowest byte goes first.
    void put(size_t at, uint64_t v, int size) {
        for (int i = 0; i < size; ++i) m_bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    std::string& m_bytes;
};

// Throws with the start error when the tool could not run, or with its status, stderr and stdout
// when it did not succeed.
void run(platform::ProcessOptions options, const std::string& what) {
    auto result = platform::runProcess(std::move(options));
    if (!result) throw std::runtime_error(what + ": " + result.error());
    if (!result->status.success())
        throw std::runtime_error(what + " failed (" + result->status.describe() + "): " + result->stderrText +
                                 result->stdoutText);
}

} // namespace

std::string minimalPe(std::string_view payload) {
    // The section's code is "xor eax, eax; ret" followed by the payload.
    std::string section = std::string("\x31\xC0\xC3", 3) + std::string(payload);
    // With an empty payload the section is 3 bytes, rawSize is 512 and the image is 1024 bytes.
    const uint32_t rawSize = alignUp(static_cast<uint32_t>(section.size()), kFileAlignment);
    std::string pe(kFileAlignment + rawSize, '\0');
    ByteWriter w(pe);

    w.text(0, "MZ");
    w.u32(0x3C, kPeOffset);
    w.text(kPeOffset, std::string("PE\0\0", 4));

    // The COFF header follows the 4-byte signature; the optional header follows its 20 bytes.
    const size_t coff = kPeOffset + 4;
    w.u16(coff + 0, 0x8664);  // x64
    w.u16(coff + 2, 1);       // one section
    w.u16(coff + 16, kOptionalHeaderSize);
    w.u16(coff + 18, 0x0022);  // executable image, large-address aware

    const size_t opt = coff + 20;
    w.u16(opt + 0, 0x20B);  // PE32+
    w.u32(opt + 4, rawSize);  // size of code
    // The entry point is the section's start, so the image runs the three code bytes and returns
    // 0.
    w.u32(opt + 16, kSectionAlignment);  // entry point
    w.u32(opt + 20, kSectionAlignment);  // base of code
    w.u64(opt + 24, 0x140000000ULL);
    w.u32(opt + 32, kSectionAlignment);
    w.u32(opt + 36, kFileAlignment);
    w.u16(opt + 40, 6);  // operating system 6.0
    w.u16(opt + 48, 6);  // subsystem 6.0
    // Size of image: one page of headers plus the section rounded up to pages, e.g. 0x1000 +
    // 0x1000 = 0x2000 for a short payload.
    w.u32(opt + 56, kSectionAlignment + alignUp(static_cast<uint32_t>(section.size()), kSectionAlignment));
    w.u32(opt + 60, kFileAlignment);  // size of headers
    w.u16(opt + 68, 3);               // console subsystem
    w.u16(opt + 70, 0x8160);          // dynamic base, NX, high entropy VA, terminal-server aware
    w.u64(opt + 72, 0x100000);
    w.u64(opt + 80, 0x1000);
    w.u64(opt + 88, 0x100000);
    w.u64(opt + 96, 0x1000);
    w.u32(opt + 108, 16);  // data directories (the security one is filled by the signer)

    // The section table follows the optional header, at 0x40 + 4 + 20 + 0xF0 = 0x148.
    const size_t sec = opt + kOptionalHeaderSize;
    w.text(sec, ".text");
    w.u32(sec + 8, static_cast<uint32_t>(section.size()));  // virtual size
    w.u32(sec + 12, kSectionAlignment);                      // virtual address
    w.u32(sec + 16, rawSize);
    w.u32(sec + 20, kFileAlignment);  // file offset of the raw data
    w.u32(sec + 36, 0x60000020);      // code, execute, read

    // Placed at kFileAlignment to match the raw data offset written at sec + 20.
    w.text(kFileAlignment, section);
    return pe;
}

void writeMinimalPe(const fs::path& file, std::string_view payload) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << minimalPe(payload);
    // The flush check also reports a file that could not be opened, since the stream is then
    // already failed.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

void writeCab(const fs::path& cab, const std::vector<fs::path>& files) {
    platform::ProcessOptions options;
    options.program = "gcab";
    // --nopath stores each file under its bare name.
    options.arguments = {"-c", "--nopath", cab.string()};
    for (const auto& f : files) options.arguments.push_back(f.string());
    run(options, "gcab");
}

void signFile(const fs::path& input, const fs::path& output, const TestCa& ca, Signer signer) {
    fs::path cert = ca.codeSigningCert(), key = ca.codeSigningKey();
    if (signer == Signer::UntrustedCa) {
        cert = ca.untrustedSigningCert();
        key = ca.untrustedSigningKey();
    } else if (signer == Signer::Expired) {
        cert = ca.expiredSigningCert();
        key = ca.expiredSigningKey();
    }
    // Removed first, so a failed signing leaves no output from an earlier run behind.
    fs::remove(output);
    platform::ProcessOptions options;
    options.program = "osslsigncode";
    options.arguments = {"sign", "-certs", cert.string(), "-key", key.string(), "-h", "sha256",
                         "-n", "Tovrel test file", "-in", input.string(), "-out", output.string()};
    run(options, "osslsigncode sign " + input.string());
}

void tamperFile(const fs::path& file) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + file.string());
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Reads a little-endian 16-bit value; at() throws std::out_of_range on a file too short for
    // the field.
    auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(bytes.at(at)) | static_cast<uint8_t>(bytes.at(at + 1)) << 8); };
    // Offset 0x201 is the second code byte; this relies on the signed PE keeping its section at
    // 0x200.
    size_t at = kFileAlignment + 1;  // PE: inside the section
    if (bytes.compare(0, 4, "MSCF") == 0) {
        // CAB: the first byte of the first data block, past the reserved areas the signature added.
        const bool reserve = u16(30) & 4;
        const size_t folder = reserve ? 40 + u16(36) : 36;
        const size_t dataReserve = reserve ? static_cast<uint8_t>(bytes.at(39)) : 0;
        // The folder entry's first 32 bits give the offset of its first data block; its 8-byte
        // header and reserve are skipped. Without a reserve, the folder entry sits at 36.
        at = (u16(folder) | u16(folder + 2) << 16) + 8 + dataReserve;
    }
    if (at >= bytes.size()) throw std::runtime_error("nothing to change in " + file.string());
    // XOR with a nonzero value always changes the byte.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot change " + file.string());
}

SignedFileSet makeSignedFiles(const fs::path& dir, const TestCa& ca) {
    fs::create_directories(dir);
    SignedFileSet set;
    set.unsignedPe = dir / "unsigned.exe";
    writeMinimalPe(set.unsignedPe, "tovrel test installer");
    set.trustedPe = dir / "trusted.exe";
    // The tampered file is copied from the trusted one, so its signature is genuine but no longer
    // matches the content.
    signFile(set.unsignedPe, set.trustedPe, ca);
    set.tamperedPe = dir / "tampered.exe";
    fs::copy_file(set.trustedPe, set.tamperedPe, fs::copy_options::overwrite_existing);
    tamperFile(set.tamperedPe);
    set.untrustedPe = dir / "untrusted.exe";
    signFile(set.unsignedPe, set.untrustedPe, ca, Signer::UntrustedCa);
    set.expiredPe = dir / "expired.exe";
    signFile(set.unsignedPe, set.expiredPe, ca, Signer::Expired);

    const fs::path content = dir / "Windows10.0-KB5005565-x64.cab";
    {
        std::ofstream(content, std::ios::binary) << "update package content\n";
    }
    // The CAB is written under an .msu name.
    const fs::path plainCab = dir / "unsigned.msu";
    writeCab(plainCab, {content});
    set.trustedCab = dir / "trusted.msu";
    signFile(plainCab, set.trustedCab, ca);
    return set;
}

} // namespace testsupport
