#pragma once
// The 7-Zip plug-in library (7z.so) behind one small wrapper: load and check the library, open a 7z archive
// that lies inside a larger file, list its entries and extract them into caller-supplied sinks. Nobody
// outside this wrapper sees the library's COM-like objects.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"

namespace unzip {

class SevenZipModule;

// How the library judged one extracted entry (its operation-result numbers).
enum class EntryResult : int32_t {
    Ok = 0,
    UnsupportedMethod = 1,
    DataError = 2,
    CrcError = 3,
    Unavailable = 4,
    UnexpectedEnd = 5,
    DataAfterEnd = 6,
    IsNotArc = 7,
    HeadersError = 8,
    WrongPassword = 9,
};
std::string describeEntryResult(EntryResult result);

struct ArchiveEntry {
    std::string path;          // UTF-8, as the archive stores it ('/' or '\' separated)
    bool isDir = false;
    bool encrypted = false;
    uint64_t size = 0;
    uint32_t attributes = 0;   // Windows attributes; the high 16 bits hold a Unix mode when bit 0x8000 is set
    std::optional<int64_t> modifiedUnixNs;
    // A symbolic link or a Windows reparse point: its data would name another place, never extracted.
    bool isLink() const;
};

// Receives one entry's bytes. write() false stops the extraction with a write failure.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    virtual bool write(const void* data, size_t size) = 0;
    // Why a write failed ("cannot write x: No space left on device"); empty when none did. It becomes the
    // extraction's error: the library itself only answers with a bare failure code.
    virtual std::string failure() const { return {}; }
};

// The caller's side of an extraction.
class ExtractTarget {
public:
    virtual ~ExtractTarget() = default;
    // The sink for entry `index`, or nullptr to let the library skip it. An error stops the extraction.
    virtual platform::Result<std::unique_ptr<EntrySink>> openEntry(uint32_t index) = 0;
    // The library's verdict on the entry last opened; the sink is handed back (null when skipped).
    // An error stops the extraction.
    virtual platform::Status finishEntry(uint32_t index, std::unique_ptr<EntrySink> sink, EntryResult result) = 0;
    // Progress of the whole call in unpacked bytes; false asks the library to stop.
    virtual bool setTotal(uint64_t total) = 0;
    virtual bool setCompleted(uint64_t completed) = 0;
};

enum class OpenFailure { None, NoArchive, WrongPassword, Cancelled, Library };

class SevenZipArchive {
public:
    ~SevenZipArchive();
    SevenZipArchive(const SevenZipArchive&) = delete;
    SevenZipArchive& operator=(const SevenZipArchive&) = delete;

    struct OpenResult {
        std::unique_ptr<SevenZipArchive> archive;
        OpenFailure failure = OpenFailure::None;
        std::string message;
    };
    // Opens the 7z archive found in `file` from byte `offset` on (the library searches its signature
    // within `maxCheckStart` bytes of that point). The password answers the library whenever it asks,
    // also while opening an archive whose headers are encrypted. `cancelled` is polled during the open.
    static OpenResult open(std::shared_ptr<SevenZipModule> module, const std::filesystem::path& file,
                           uint64_t offset, uint64_t maxCheckStart, std::wstring password,
                           std::function<bool()> cancelled = {});

    uint32_t count() const { return static_cast<uint32_t>(m_entries.size()); }
    const ArchiveEntry& entry(uint32_t index) const { return m_entries.at(index); }
    const std::vector<ArchiveEntry>& entries() const { return m_entries; }

    struct ExtractOutcome {
        bool aborted = false;     // the target asked to stop (progress false)
        platform::Status status;  // a library failure or the target's own error
    };
    // `indices` empty: every entry. `test` lets the library decode and check without asking for sinks.
    ExtractOutcome extract(const std::vector<uint32_t>& indices, ExtractTarget& target, bool test = false);

private:
    struct Impl;
    explicit SevenZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::vector<ArchiveEntry> m_entries;
};

// The loaded library, checked at load: it must answer as the library build whose object layout this
// wrapper declares (interfaces without a virtual destructor), carry the 7z handler under its class id,
// and export the string and variant routines its callers must use.
class SevenZipModule {
public:
    ~SevenZipModule();
    SevenZipModule(const SevenZipModule&) = delete;
    SevenZipModule& operator=(const SevenZipModule&) = delete;

    static platform::Result<std::shared_ptr<SevenZipModule>> load(const std::filesystem::path& library);

    uint32_t version() const { return m_version; }   // major << 16 | minor
    std::string versionText() const;

    struct Exports;
    const Exports& exports() const { return *m_exports; }

private:
    SevenZipModule() = default;
    void* m_handle = nullptr;
    uint32_t m_version = 0;
    std::unique_ptr<Exports> m_exports;
};

} // namespace unzip
