/*
 * Builds Windows registry hive files for tests. emptyHiveBytes lays out a minimal hive in memory:
 * a base block, then one hbin holding a root key cell, a security cell and a free cell.
 * writeEmptyHive saves it, and mergeRegText fills it by running hivexregedit on .reg text that
 * completeRegText first reshapes. The reg* helpers produce value lines for that text, using hex
 * forms where hivexregedit's byte-wise reading would mangle UTF-8. The put helpers write integers
 * little-endian into a vector that must already be large enough, and tool or write failures are
 * thrown as std::runtime_error.
 */
#include "testsupport/HiveWriter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "testsupport/TempDir.h"
#include "text/CodePage.h"

// environ is handed to posix_spawnp so the child sees this process's environment.
extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBaseBlockSize = 0x1000;
constexpr size_t kHbinSize = 0x1000;
constexpr size_t kHbinHeaderSize = 0x20;
// Marks an absent cell offset: no parent, no list, no class name.
constexpr uint32_t kNone = 0xFFFFFFFF;
// 2024-01-01 00:00:00 UTC as a FILETIME; a fixed stamp keeps written hives identical from run to run.
constexpr uint64_t kTimestamp = 133485408000000000ULL;

// Little-endian store into existing bytes; `at` must lie within the vector, which is never grown
// here.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void putBytes(std::vector<uint8_t>& b, size_t at, const void* data, size_t n) {
    std::memcpy(b.data() + at, data, n);
}

// A self-relative security descriptor: owner Administrators, group SYSTEM, and a DACL giving SYSTEM and
// Administrators full control and Everyone read access, inherited by subkeys (as Windows' own hives do).
std::vector<uint8_t> securityDescriptor() {
    const std::vector<uint8_t> everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const std::vector<uint8_t> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    const std::vector<uint8_t> admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    // One ACE is an 8-byte header (type, flags, total size, access mask) followed by the SID, so
    // its size is 8 plus the SID length.
    auto ace = [](uint32_t mask, const std::vector<uint8_t>& sid) {
        std::vector<uint8_t> a(8 + sid.size());
        a[0] = 0;      // ACCESS_ALLOWED_ACE_TYPE
        a[1] = 0x02;   // CONTAINER_INHERIT_ACE
        put16(a, 2, static_cast<uint16_t>(a.size()));
        put32(a, 4, mask);
        putBytes(a, 8, sid.data(), sid.size());
        return a;
    };
    // The three ACEs are concatenated; with the SID sizes above they take 20, 24 and 20 bytes, 64
    // in all.
    std::vector<uint8_t> aces;
    for (const auto& a : {ace(0xF003F, system), ace(0xF003F, admins), ace(0x20019, everyone)})
        aces.insert(aces.end(), a.begin(), a.end());
    std::vector<uint8_t> acl(8);
    acl[0] = 2;   // ACL_REVISION
    // The ACL size covers its 8-byte header plus the ACEs (8 + 64 = 72); the field after it is the
    // ACE count, three.
    put16(acl, 2, static_cast<uint16_t>(8 + aces.size()));
    put16(acl, 4, 3);
    acl.insert(acl.end(), aces.begin(), aces.end());

    std::vector<uint8_t> sd(20);
    sd[0] = 1;                 // revision
    put16(sd, 2, 0x8004);      // SE_SELF_RELATIVE | SE_DACL_PRESENT
    // Owner, group and DACL follow the 20-byte header back to back, giving offsets 20, 36 and 48
    // and a descriptor of 20 + 16 + 12 + 72 = 120 bytes.
    const uint32_t ownerAt = 20, groupAt = ownerAt + static_cast<uint32_t>(admins.size());
    const uint32_t daclAt = groupAt + static_cast<uint32_t>(system.size());
    put32(sd, 4, ownerAt);
    put32(sd, 8, groupAt);
    // A SACL offset of zero means there is no SACL.
    put32(sd, 12, 0);
    put32(sd, 16, daclAt);
    sd.insert(sd.end(), admins.begin(), admins.end());
    sd.insert(sd.end(), system.begin(), system.end());
    sd.insert(sd.end(), acl.begin(), acl.end());
    return sd;
}

// Rounds up to a multiple of 8, the cell alignment: align8(84) = 88, align8(144) = 144.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

std::vector<uint8_t> emptyHiveBytes() {
    // Zero-filled, so every field not set below, including the rest of the hbin header, is zero.
    std::vector<uint8_t> file(kBaseBlockSize + kHbinSize, 0);

    // Base block.
    putBytes(file, 0, "regf", 4);
    put32(file, 0x04, 1);            // primary sequence number
    put32(file, 0x08, 1);            // secondary sequence number (equal: the hive is consistent)
    put64(file, 0x0C, kTimestamp);
    put32(file, 0x14, 1);            // major version
    put32(file, 0x18, 3);            // minor version
    put32(file, 0x1C, 0);            // primary file
    put32(file, 0x20, 1);            // direct memory load format
    put32(file, 0x24, kHbinHeaderSize);   // root cell, relative to the first hbin
    put32(file, 0x28, kHbinSize);         // size of all hbins
    put32(file, 0x2C, 1);                 // clustering factor
    const std::u16string fileName = u"\\SystemRoot\\System32\\Config\\HIVE";
    putBytes(file, 0x30, fileName.data(), fileName.size() * 2);

    // The one hbin.
    const size_t hbin = kBaseBlockSize;
    putBytes(file, hbin, "hbin", 4);
    // hbin header: this hbin's offset from the first hbin (0) and its size.
    put32(file, hbin + 0x04, 0);
    put32(file, hbin + 0x08, kHbinSize);
    put64(file, hbin + 0x14, kTimestamp);

    // Root key cell.
    const std::string rootName = "ROOT";
    const size_t nkOffset = kHbinHeaderSize;
    // A cell is a 4-byte size field, the 0x4C fixed nk bytes and the name. For "ROOT" that is 84
    // bytes, rounded up to 88, so the security cell starts at 0x20 + 88 = 0x78.
    const size_t nkSize = align8(4 + 0x4C + rootName.size());
    const std::vector<uint8_t> sd = securityDescriptor();
    const size_t skOffset = nkOffset + nkSize;
    // 4 + 0x14 + 120 descriptor bytes = 144, already a multiple of 8.
    const size_t skSize = align8(4 + 0x14 + sd.size());

    size_t nk = hbin + nkOffset;
    // Stored negated: a negative cell size marks the cell as allocated, a positive one as free.
    put32(file, nk, static_cast<uint32_t>(-static_cast<int32_t>(nkSize)));
    nk += 4;
    putBytes(file, nk, "nk", 2);
    put16(file, nk + 0x02, 0x2C);    // KEY_HIVE_ENTRY | KEY_NO_DELETE | KEY_COMP_NAME
    put64(file, nk + 0x04, kTimestamp);
    put32(file, nk + 0x10, kNone);   // parent: none for the root
    put32(file, nk + 0x14, 0);       // subkeys
    put32(file, nk + 0x18, 0);       // volatile subkeys
    // kNone for the subkey and value list offsets matches the zero counts beside them.
    put32(file, nk + 0x1C, kNone);
    put32(file, nk + 0x20, kNone);
    put32(file, nk + 0x24, 0);       // values
    put32(file, nk + 0x28, kNone);
    // Cell offsets are relative to the first hbin, like the root cell offset in the base block.
    put32(file, nk + 0x2C, static_cast<uint32_t>(skOffset));
    put32(file, nk + 0x30, kNone);   // class name
    // The name length is in bytes; the name is stored as ASCII, which the compressed-name flag
    // above declares.
    put16(file, nk + 0x48, static_cast<uint16_t>(rootName.size()));
    putBytes(file, nk + 0x4C, rootName.data(), rootName.size());

    // Security cell; it is its own neighbour in the ring of security cells.
    size_t sk = hbin + skOffset;
    put32(file, sk, static_cast<uint32_t>(-static_cast<int32_t>(skSize)));
    sk += 4;
    putBytes(file, sk, "sk", 2);
    // The previous and next security cell both point back at this cell, the ring's only member.
    put32(file, sk + 0x04, static_cast<uint32_t>(skOffset));
    put32(file, sk + 0x08, static_cast<uint32_t>(skOffset));
    put32(file, sk + 0x0C, 1);       // referenced by the root
    put32(file, sk + 0x10, static_cast<uint32_t>(sd.size()));
    putBytes(file, sk + 0x14, sd.data(), sd.size());

    // The rest of the hbin is one free cell.
    const size_t freeOffset = skOffset + skSize;
    // A positive size marks the rest as free: it starts at 0x78 + 144 = 264 and runs 4096 − 264 =
    // 3832 bytes to the hbin's end.
    put32(file, hbin + freeOffset, static_cast<uint32_t>(kHbinSize - freeOffset));

    // Base block checksum: the XOR of the first 0x1FC bytes taken as 127 little-endian dwords,
    // stored at 0x1FC. Every base block field above must be final before this runs.
    uint32_t sum = 0;
    for (size_t i = 0; i < 0x1FC; i += 4)
        sum ^= static_cast<uint32_t>(file[i] | (file[i + 1] << 8) | (file[i + 2] << 16) | (uint32_t(file[i + 3]) << 24));
    // All-ones and zero are never stored; each is nudged to the neighbouring value.
    if (sum == 0xFFFFFFFF) sum = 0xFFFFFFFE;
    if (sum == 0) sum = 1;
    put32(file, 0x1FC, sum);
    return file;
}

// Strips spaces, tabs and carriage returns at both ends only; an all-blank line gives an empty
// string.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool startsWithIgnoringCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string spelledOutRoot(const std::string& key) {
    if (startsWithIgnoringCase(key, "HKLM\\")) return "HKEY_LOCAL_MACHINE\\" + key.substr(5);
    return key;
}

// Runs a program with an argument list (no shell) and returns its exit code and combined output.
int run(const std::vector<std::string>& argv, std::string& output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and standard error both go to the pipe's write end, and both
    // original pipe descriptors are closed in the child after the duplication.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]; a non-zero result is the error number, reported
    // together with the packages that provide the tools.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or the read loop below would never see end of file
    // after the child exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error(argv[0] + " cannot be started: " + std::strerror(rc) +
                                 " (install libhivex-bin and libwin-hivex-perl)");
    }
    char buf[4096];
    ssize_t n;
    // Reads until end of file, retrying reads interrupted by a signal; output is appended to
    // whatever the caller's string already holds.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Returns the exit code as given, or 128 plus the signal number when the child was killed, as
    // shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each UTF-16 unit becomes two comma-separated hex bytes, low byte first: u"A\0" gives
// "41,00,00,00".
std::string utf16Hex(const std::u16string& text) {
    std::string out;
    char buf[8];
    bool first = true;
    for (char16_t c : text) {
        for (int byte : {c & 0xFF, c >> 8}) {
            std::snprintf(buf, sizeof buf, "%s%02x", first ? "" : ",", byte);
            out += buf;
            first = false;
        }
    }
    return out;
}

// Wraps the text in double quotes, escaping quotes and backslashes: a\b"c becomes "a\\b\"c".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

void writeEmptyHive(const fs::path& file) {
    const auto bytes = emptyHiveBytes();
    // Missing parent folders are created first.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so checking the stream afterwards also catches errors raised while
    // flushing.
    out.close();
    if (!out) throw std::runtime_error("cannot write the hive " + file.string());
}

std::string completeRegText(const std::string& regText) {
    // hivexregedit ends a section at a blank line and wants one before each section header, so the text
    // is laid out again: every header after a blank line, no blank lines inside a section.
    std::istringstream in(regText);
    std::string line;
    // The output always begins with exactly one version header; any headers in the input are
    // dropped below.
    std::string out = "Windows Registry Editor Version 5.00\n";
    // Key paths are compared upper-cased, so ancestors differing only in case are not emitted
    // twice.
    std::set<std::string> known;   // upper-cased key paths already present
    auto section = [&](const std::string& key) { out += "\n[" + key + "]\n"; };
    while (std::getline(in, line)) {
        // Stripping a trailing CR makes CRLF input behave like LF input.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trim(line);
        if (t.empty() || t.rfind("Windows Registry Editor", 0) == 0) continue;
        // The text needs more than two characters, so "[]" falls through and is copied as an
        // ordinary line.
        if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
            // A deletion section is copied with HKLM spelled out, but it adds no ancestors and is
            // not recorded as known.
            if (t[1] == '-') {
                section("-" + spelledOutRoot(t.substr(2, t.size() - 3)));
                continue;
            }
            const std::string key = spelledOutRoot(t.substr(1, t.size() - 2));
            // Each ancestor below the root key ("HKEY_LOCAL_MACHINE") and the hive's own key gets a section.
            size_t pos = key.find('\\');
            // Skipping the first backslash keeps the root key itself from getting a section. For
            // example, "HKEY_LOCAL_MACHINE\SOFTWARE\A\B" yields sections for
            // "HKEY_LOCAL_MACHINE\SOFTWARE" and "HKEY_LOCAL_MACHINE\SOFTWARE\A" the first time
            // each is seen.
            pos = pos == std::string::npos ? pos : key.find('\\', pos + 1);
            while (pos != std::string::npos) {
                const std::string parent = key.substr(0, pos);
                if (known.insert(upper(parent)).second) section(parent);
                pos = key.find('\\', pos + 1);
            }
            known.insert(upper(key));
            // The key's own section is written every time, even when it appeared before, so
            // repeated sections stay repeated.
            section(key);
            continue;
        }
        // Value lines are copied as written, keeping their indentation; only a trailing CR was
        // removed.
        out += line + "\n";
    }
    return out;
}

void mergeRegText(const fs::path& hive, const std::string& prefix, const std::string& regText) {
    TempDir scratch("tovrel-reg");
    const fs::path regFile = scratch.writeFile("merge.reg", completeRegText(regText));
    std::string output;
    // The arguments go straight to the program without a shell, so a prefix or path containing
    // spaces needs no quoting.
    const int rc = run({"hivexregedit", "--merge", "--prefix", prefix, hive.string(), regFile.string()}, output);
    if (rc != 0) throw std::runtime_error("hivexregedit --merge into " + hive.string() + " failed: " + output);
}

void writeHive(const fs::path& file, const std::string& prefix, const std::string& regText) {
    writeEmptyHive(file);
    mergeRegText(file, prefix, regText);
}

std::string regString(const std::string& name, const std::string& utf8Value) {
    // hivexregedit reads .reg text byte by byte as Latin-1, so other text goes in as its UTF-16 bytes.
    const bool ascii = std::all_of(utf8Value.begin(), utf8Value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Plain ASCII stays readable as "Name"="text"; any other text becomes hex(1) with a
    // terminating NUL unit.
    if (ascii) return quoted(name) + "=" + quoted(utf8Value);
    return quoted(name) + "=hex(1):" + utf16Hex(platform::utf8ToUtf16(utf8Value) + u'\0');
}

std::string regExpandString(const std::string& name, const std::string& utf8Value) {
    // Always written as hex with a terminating NUL unit, whatever the text.
    return quoted(name) + "=hex(2):" + utf16Hex(platform::utf8ToUtf16(utf8Value) + u'\0');
}

std::string regDword(const std::string& name, uint32_t value) {
    char buf[16];
    // Eight lowercase hex digits: 255 gives dword:000000ff.
    std::snprintf(buf, sizeof buf, "%08x", value);
    return quoted(name) + "=dword:" + buf;
}

std::string regQword(const std::string& name, uint64_t value) {
    std::string out = quoted(name) + "=hex(b):";
    char buf[8];
    // Bytes are written low first: 1 gives hex(b):01,00,00,00,00,00,00,00.
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", static_cast<unsigned>((value >> (8 * i)) & 0xFF));
        out += buf;
    }
    return out;
}

std::string regMultiString(const std::string& name, const std::initializer_list<std::string>& values) {
    std::u16string data;
    // Each string ends with a NUL and the list with one more, so an empty list gives just "00,00".
    for (const auto& v : values) data += platform::utf8ToUtf16(v) + u'\0';
    data += u'\0';
    return quoted(name) + "=hex(7):" + utf16Hex(data);
}

} // namespace testsupport
