#include "LogFileCheck.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "EventLog.h"
#include "paths/ImageFile.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

Error coded(uint32_t code, const std::string& text) { return makeError(std::to_string(code) + ": " + text); }

uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// Up to `size` bytes from the start of the file open as `fd`: how many were read, -1 on a read error.
ssize_t readStart(int fd, void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The .evtx file header: "ElfFile\0", then at 24 the number the next record will get, at 32 the header size
// (128), at 36 minor and 38 major version (3), at 40 the header block size (4096). `nextRecord` gets the
// number: above 1 once a record was written into the log (a cleared log starts again at 1).
Status checkEvtxHeader(const ImageFile& in, const fs::path& path, uint64_t& nextRecord) {
    std::array<unsigned char, 128> header{};
    if (readStart(in.fd(), header.data(), header.size()) != static_cast<ssize_t>(header.size()))
        return coded(kErrorEventLogFileCorrupt, path.string() + ": shorter than a log's header");
    if (std::memcmp(header.data(), "ElfFile\0", 8) != 0)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": not an event log (no file signature)");
    if (le32(&header[32]) != 128 || le16(&header[38]) != 3 || le16(&header[40]) != 4096)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": damaged log header");
    nextRecord = uint64_t(le32(&header[24])) | uint64_t(le32(&header[28])) << 32;
    return Status::success();
}

// Whether `text` holds nothing but blanks.
bool onlyBlanks(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// An export of no events: nothing but blanks, or a well-formed document whose root is an Events element
// without any element in it (as an export with a root element writes for a log without entries). A text
// longer than an entry is one only when it holds nothing but blanks: the parse of a document of many small
// elements takes many times its size.
bool emptyExport(std::string_view text) {
    if (onlyBlanks(text)) return true;
    if (text.size() > kLongestExportEntry) return false;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
    const pugi::xml_node root = document.document_element();
    return std::string_view(root.name()) == "Events" && !root.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
}

// An export log: the query must get an entry of it, or the file must be an export of no events. A file that
// is neither (an export cut before its first entry ends, or bytes that only start like XML) would read as a
// clean log while nothing of it was read. The log is read as a query reads it, by the same reader, a part at
// a time and split as each part comes; the reading ends at the first entry that parses as an event: one
// entry settles whether the log gives the query anything. A log that the query could not hold (too large,
// or no room for its text) the check cannot either; the room is only judged, so that a large log costs the
// check no more than a small one.
Status checkExport(const fs::path& path, ImageFile in, const EventLogQuery::Cancel& cancelled) {
    auto log = ExportLogText::open(path, std::move(in), cancelled, ExportLogText::Room::Judged);
    if (!log) return makeError(log.error());
    for (;;) {
        for (;;) {
            auto entry = log->nextEntry(cancelled);
            if (!entry) return makeError(entry.error());
            if (!*entry) break;
            pugi::xml_document document;
            if (document.load_buffer((*entry)->data(), (*entry)->size(), pugi::parse_default, pugi::encoding_utf8) &&
                document.child("Event"))
                return Status::success();
        }
        if (log->whole()) break;
        if (Status read = log->readPart(cancelled); !read) return read;
    }
    if (!emptyExport(log->text()))
        return coded(kErrorEventLogFileCorrupt, path.string() + ": no entry can be read from it, and it is no empty export");
    return Status::success();
}

} // namespace

Status checkEventLogFile(const SystemImage& image, std::string_view channel, EventLogQuery::Cancel cancelled) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    // Opened as every image file is: a FIFO put under the log's name cannot hold the check.
    auto in = openEventLogFile(*path);
    if (!in) return makeError(in.error());
    if (path->extension() == ".xml") return checkExport(*path, std::move(*in), cancelled);
    uint64_t nextRecord = 0;
    if (Status header = checkEvtxHeader(*in, *path, nextRecord); !header) return header;
    // A header can be right while libevtx refuses the log (a damaged first chunk): only opening tells. The
    // reader opens the very file whose header was checked.
    auto records = countEvtxRecords(*path, in->fd(), std::move(cancelled));
    if (!records) return makeError(records.error());
    // The reader gets nothing of a log records were written into (its only chunk damaged, say): what a
    // query of it reports is nothing, as of a clean log. A cleared log has no record and promises none.
    if (*records == 0 && nextRecord > 1)
        return coded(kErrorEventLogFileCorrupt, path->string() + ": the reader gets no record of it, while its header's next "
                                                    "record number is " + std::to_string(nextRecord) + " (records were written into it)");
    return Status::success();
}

} // namespace platform
