#pragma once
// Writes Windows event logs in the binary .evtx format: the 4 KiB file header, 64 KiB chunks with their
// string and template tables, and records of binary XML that instantiate a template per event shape, with
// every checksum Windows keeps (file header, chunk header, chunk records). Callers describe each entry as an
// `EvtxEntry` (the System values and the EventData/Data values) and call `evtxFileBytes(entries, options)`
// for the file's bytes or `writeEvtxFile(path, entries, options)` to write them; `EvtxOptions` names the
// channel, may cap the records per chunk (so that a few entries still fill several chunks) and may ask for
// chunks written damaged (a spoiled signature, as a torn or overwritten log has). Entries are written in the
// order given, several chunks when they do not fit in one or when the record numbers jump (inside a chunk
// they run on by one); an empty list gives the empty log Windows leaves after clearing. Both functions fail,
// writing nothing, on an entry that cannot be written (a time or GUID that does not parse, an entry too large
// for a chunk).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Result.h"

namespace platform {

struct EvtxEntry {
    std::string provider;                 // Provider Name
    std::string providerGuid;             // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty: no Guid attribute
    std::string eventSourceName;          // empty: no EventSourceName attribute
    uint32_t eventId = 0;
    std::optional<uint16_t> qualifiers;   // classic sources carry Qualifiers on EventID
    uint8_t version = 0;
    uint8_t level = 4;                    // 1 critical, 2 error, 3 warning, 4 information
    uint16_t task = 0;
    uint8_t opcode = 0;
    uint64_t keywords = 0x80000000000000;
    std::string timeCreated = "2024-05-01T12:34:56.0000000Z";   // UTC; the fraction (up to 7 digits) optional
    uint64_t recordId = 0;                // 0: one more than the entry before (the first: 1)
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::string computer = "DEMO-PC";
    std::vector<std::pair<std::string, std::string>> data;   // EventData/Data: Name (may be empty), value
};

struct EvtxOptions {
    std::string channel = "System";
    size_t recordsPerChunk = 0;           // at most this many records in a chunk; 0: as many as fit
    std::set<size_t> damagedChunks;       // chunk numbers (from 0) written with a spoiled signature
};

inline constexpr size_t kEvtxHeaderSize = 4096;
inline constexpr size_t kEvtxChunkSize = 65536;

Result<std::string> evtxFileBytes(const std::vector<EvtxEntry>& entries, const EvtxOptions& options = {});

// Writes the log to `path` (replacing a file there) and makes it durable.
Status writeEvtxFile(const std::filesystem::path& path, const std::vector<EvtxEntry>& entries,
                     const EvtxOptions& options = {});
// Writes the log into the file open for writing as `fd` (left open) and makes it durable; `shownAs` names
// the file in error texts.
Status writeEvtxFile(int fd, const std::filesystem::path& shownAs, const std::vector<EvtxEntry>& entries,
                     const EvtxOptions& options = {});

// The CRC-32 (RFC 1952) the format's checksums use.
uint32_t evtxCrc32(const void* data, size_t size, uint32_t crc = 0);

} // namespace platform
