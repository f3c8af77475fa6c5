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

// How an export's text is written: the length of its byte-order mark, and the width of its characters
// (UTF-16LE's are two bytes, the low one first; a blank or '<' has a zero high byte).
struct TextForm {
    size_t mark = 0;
    size_t width = 1;
};

TextForm formOf(std::string_view start) {
    if (start.starts_with("\xEF\xBB\xBF")) return {3, 1};
    if (start.starts_with("\xFF\xFE")) return {2, 2};
    return {};
}

// Where the first character of `text` from `from` on that is no blank starts; npos when there is none.
size_t firstNonBlank(std::string_view text, size_t from, size_t width) {
    for (size_t i = from; i < text.size(); i += width) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return i;
        if (width == 2 && i + 1 < text.size() && text[i + 1] != '\0') return i;
    }
    return std::string_view::npos;
}

// An export of no events: nothing but blanks, or a well-formed document whose root is an Events element
// without any element in it (as an export with a root element writes for a log without entries).
bool emptyExport(std::string_view text) {
    const TextForm form = formOf(text);
    if (firstNonBlank(text, form.mark, form.width) == std::string_view::npos) return true;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto)) return false;
    const pugi::xml_node root = document.document_element();
    return std::string_view(root.name()) == "Events" && !root.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
}

// The rest of an export log once its start looked right: the query's own reading of it must give an entry,
// or the file must be an export of no events. A file that is neither (an export cut before its first entry
// ends, or bytes that only start like XML) would read as a clean log while nothing of it was read.
Status checkXmlEntries(const ImageFile& in, const fs::path& path, const SystemImage& image, std::string_view channel,
                       EventLogQuery::Cancel cancelled) {
    {
        // The query holds the log's text: it goes before the file is read again below.
        auto query = EventLogQuery::open(image, channel, "Event", cancelled);
        if (!query) return makeError(query.error());
        if (query->size() > 0) return Status::success();
    }
    // No entry: the whole file tells whether it is an empty export. One that fits in an entry is parsed whole;
    // a larger one is an empty export only when it holds nothing but blanks, looked at a part at a time, so
    // neither its size nor the many times that of a parse of it is ever held.
    std::array<char, 65536> part{};   // of even size: a UTF-16 character never straddles two parts
    TextForm form;
    std::string text;
    const bool whole = in.size() <= kLongestExportEntry;
    for (off_t at = 0;;) {
        if (cancelled && cancelled()) return coded(kErrorCancelled, path.string() + ": the reading was stopped");
        const ssize_t n = ::pread(in.fd(), part.data(), part.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return coded(kErrorEventLogFileCorrupt, path.string() + ": read error");
        if (n == 0) break;
        const std::string_view got(part.data(), static_cast<size_t>(n));
        if (whole) {
            text.append(got);
            if (text.size() > kLongestExportEntry) return coded(kErrorEventLogFileCorrupt, path.string() + ": it grew while it was read");
        } else {
            if (at == 0) form = formOf(got);
            if (firstNonBlank(got, at == 0 ? form.mark : 0, form.width) != std::string_view::npos)
                return coded(kErrorEventLogFileCorrupt, path.string() + ": no entry can be read from it, and it is no empty export");
        }
        at += n;
    }
    if (whole && !emptyExport(text))
        return coded(kErrorEventLogFileCorrupt, path.string() + ": no entry can be read from it, and it is no empty export");
    return Status::success();
}

Status checkXmlStart(const ImageFile& in, const fs::path& path) {
    if (in.size() > kLargestExportLog)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": too large for a log in the export format");
    std::string start(4096, '\0');
    const ssize_t got = readStart(in.fd(), start.data(), start.size());
    if (got < 0) return coded(kErrorEventLogFileCorrupt, path.string() + ": read error");
    start.resize(static_cast<size_t>(got));
    const TextForm form = formOf(start);
    const size_t first = firstNonBlank(start, form.mark, form.width);
    if (first == std::string::npos || start[first] == '<') return Status::success();   // blanks only: an empty log
    return coded(kErrorEventLogFileCorrupt, path.string() + ": not an exported event log");
}

} // namespace

Status checkEventLogFile(const SystemImage& image, std::string_view channel, EventLogQuery::Cancel cancelled) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    // Opened as every image file is: a FIFO put under the log's name cannot hold the check.
    auto in = openEventLogFile(*path);
    if (!in) return makeError(in.error());
    if (path->extension() == ".xml") {
        if (Status start = checkXmlStart(*in, *path); !start) return start;
        return checkXmlEntries(*in, *path, image, channel, std::move(cancelled));
    }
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
