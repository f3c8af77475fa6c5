#pragma once
// The registry of the serviced installation, read from the image's hive files:
//   HKEY_LOCAL_MACHINE\SOFTWARE  ->  Windows\System32\config\SOFTWARE
//   HKEY_LOCAL_MACHINE\SYSTEM    ->  Windows\System32\config\SYSTEM
// Key paths are text with backslashes, "HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\..." or "HKLM\SOFTWARE\...";
// key, value and root names are matched without regard to letter case, as on Windows. Texts are UTF-8.
// Read-only: nothing here ever writes a hive. Each call may run on any thread; hive handles are never
// shared between threads, and a hive file that changed on disk is opened afresh. A hive is read from a
// sealed in-memory copy of its file, so a hive file cut short or rewritten while it is read gives an error
// at worst, and no descriptor of the image's hives is held between calls. Each version of a file is copied
// once in the process (threads that need it at the same time wait for the one copy) and shared by every
// thread; the newest copy of each file is kept until releaseHiveCopies, an older one goes with the last
// handle that reads it. A hive file larger than 1 GiB is damaged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "paths/SystemImage.h"

namespace platform {

// Which half of a 64-bit installation's SOFTWARE hive a path names. `Native` is what a 64-bit program sees
// (KEY_WOW64_64KEY, or no flag); `Bits32` is what a 32-bit program sees (KEY_WOW64_32KEY): SOFTWARE\X is
// read from SOFTWARE\WOW6432Node\X. On an installation without WOW6432Node (32-bit Windows) both are the same.
enum class RegistryView { Native, Bits32 };

// Windows' REG_* type numbers.
enum class RegistryValueType : uint32_t {
    None = 0,
    String = 1,          // REG_SZ
    ExpandString = 2,    // REG_EXPAND_SZ
    Binary = 3,          // REG_BINARY
    Dword = 4,           // REG_DWORD
    DwordBigEndian = 5,  // REG_DWORD_BIG_ENDIAN
    Link = 6,            // REG_LINK
    MultiString = 7,     // REG_MULTI_SZ
    ResourceList = 8,
    FullResourceDescriptor = 9,
    ResourceRequirementsList = 10,
    Qword = 11,          // REG_QWORD
};

// A value as stored: its type and its data bytes (strings are UTF-16LE with their terminating NUL).
struct RegistryValue {
    RegistryValueType type = RegistryValueType::None;
    std::vector<uint8_t> data;
};

// No limit on a value's size.
inline constexpr size_t kRegistryNoLimit = std::numeric_limits<size_t>::max();

class Registry {
public:
    explicit Registry(SystemImage image) : m_image(std::move(image)) {}
    // The registry of the image named by TOVREL_SYSTEM_DRIVE.
    static Result<Registry> fromEnvironment();

    const SystemImage& image() const { return m_image; }

    // False when the key does not exist; an error when its hive file is missing, corrupt or unreadable,
    // or the path names no hive this registry has.
    Result<bool> keyExists(std::string_view keyPath, RegistryView view = RegistryView::Native) const;

    // Names of the key's direct subkeys / values, in the order the hive stores them. The default value
    // is listed as "". An error when the key does not exist.
    Result<std::vector<std::string>> subkeyNames(std::string_view keyPath, RegistryView view = RegistryView::Native) const;
    Result<std::vector<std::string>> valueNames(std::string_view keyPath, RegistryView view = RegistryView::Native) const;

    // A value's raw type and data. `valueName` "" is the key's default value. `maxBytes` is the size of the
    // caller's buffer, as Windows callers pass it: a value whose stored data is larger is an error, never
    // cut short. An error when the key or value does not exist.
    Result<RegistryValue> readValue(std::string_view keyPath, std::string_view valueName,
                                    RegistryView view = RegistryView::Native,
                                    size_t maxBytes = kRegistryNoLimit) const;

    // REG_SZ or REG_EXPAND_SZ (not expanded) as UTF-8, without the trailing NULs. `maxBytes` limits the
    // stored UTF-16 data as for readValue. Any other type is an error.
    Result<std::string> readString(std::string_view keyPath, std::string_view valueName,
                                   RegistryView view = RegistryView::Native,
                                   size_t maxBytes = kRegistryNoLimit) const;
    // REG_DWORD (and REG_DWORD_BIG_ENDIAN); any other type or size is an error.
    Result<uint32_t> readDword(std::string_view keyPath, std::string_view valueName,
                               RegistryView view = RegistryView::Native) const;
    // REG_QWORD; a REG_DWORD is widened.
    Result<uint64_t> readQword(std::string_view keyPath, std::string_view valueName,
                               RegistryView view = RegistryView::Native) const;
    // REG_MULTI_SZ as its list of strings (empty strings inside the list are kept, the final terminator is not).
    Result<std::vector<std::string>> readMultiString(std::string_view keyPath, std::string_view valueName,
                                                     RegistryView view = RegistryView::Native) const;

private:
    SystemImage m_image;
};

// Closes every thread's cached hive handles and frees the caches themselves. For a library that is about
// to be unloaded, once none of its own threads runs any more; a thread that reads the registry afterwards
// opens its hives afresh.
void releaseHiveCaches();

// Closes every thread's cached hive handles and lets the kept copies go, so that the memory of every copy
// no lookup is using right then is given back. Safe while other threads read the registry: a lookup in
// progress is waited for, and the next one opens its hive afresh.
void releaseHiveCopies();

// How many copies of hive files this process has made so far.
uint64_t hiveCopiesMade();

// For tests: `hook` is called with the hive file's name after each copy of it is made and before the file
// is checked to be unchanged; nullptr removes it.
void setHiveCopiedHook(void (*hook)(const std::filesystem::path& file));

// The text of a REG_SZ / REG_EXPAND_SZ / REG_LINK value's data: UTF-16LE to UTF-8, trailing NULs dropped.
Result<std::string> registryString(const RegistryValue& value);

} // namespace platform
