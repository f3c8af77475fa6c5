#include "LogFileCheck.h"

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "EventLog.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

Error coded(uint32_t code, const std::string& text) { return makeError(std::to_string(code) + ": " + text); }

uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// The .evtx file header: "ElfFile\0", then at 32 the header size (128), at 36 minor and 38 major version
// (3), at 40 the header block size (4096).
Status checkEvtxHeader(std::ifstream& in, const fs::path& path) {
    std::array<unsigned char, 128> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() != static_cast<std::streamsize>(header.size()))
        return coded(kErrorEventLogFileCorrupt, path.string() + ": shorter than a log's header");
    if (std::memcmp(header.data(), "ElfFile\0", 8) != 0)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": not an event log (no file signature)");
    if (le32(&header[32]) != 128 || le16(&header[38]) != 3 || le16(&header[40]) != 4096)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": damaged log header");
    return Status::success();
}

Status checkXmlStart(std::ifstream& in, const fs::path& path) {
    std::error_code ec;
    if (const auto size = fs::file_size(path, ec); !ec && size > kLargestExportLog)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": too large for a log in the export format");
    std::string start(4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) return coded(kErrorEventLogFileCorrupt, path.string() + ": read error");
    size_t i = 0;
    int step = 1;
    if (start.rfind("\xEF\xBB\xBF", 0) == 0) {
        i = 3;
    } else if (start.rfind("\xFF\xFE", 0) == 0) {
        i = 2;
        step = 2;   // UTF-16LE: the blanks and '<' are the low bytes
    }
    for (; i < start.size(); i += step) {
        const char c = start[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '<') return Status::success();
        return coded(kErrorEventLogFileCorrupt, path.string() + ": not an exported event log");
    }
    return Status::success();   // nothing but blanks: an empty log
}

} // namespace

Status checkEventLogFile(const SystemImage& image, std::string_view channel, EventLogQuery::Cancel cancelled) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    std::ifstream in(*path, std::ios::binary);
    if (!in) return coded(kErrorAccessDenied, path->string() + ": cannot be opened");
    if (path->extension() == ".xml") return checkXmlStart(in, *path);
    if (Status header = checkEvtxHeader(in, *path); !header) return header;
    // A header can be right while libevtx refuses the log (a damaged first chunk): only opening tells.
    auto records = countEvtxRecords(*path, std::move(cancelled));
    if (!records) return makeError(records.error());
    return Status::success();
}

} // namespace platform
