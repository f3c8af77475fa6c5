#include "LogFileCheck.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "EventLog.h"
#include "paths/ImageFile.h"
#include "text/CodePage.h"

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

// The first entry of an export that a query selects, looked for as the query splits the log's text (after
// each "</Event>", without the blanks around an entry, an entry longer than kLongestExportEntry skipped, one
// that does not parse skipped), but fed a piece at a time and ended at the first entry found: one entry read
// settles whether the log gives the query anything. At most an entry's worth of the text is held.
class FirstEntry {
public:
    // The next piece of the log's text (UTF-8); true once an entry was found.
    bool feed(std::string_view text) {
        for (size_t at = 0; at < text.size();) {
            if (!m_started) {
                while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
                if (at == text.size()) return false;
                m_started = true;
            }
            const std::string_view rest = text.substr(at);
            // The end tag, also one begun at the end of the previous piece.
            size_t end = std::string_view::npos;
            const std::string across = m_carry + std::string(rest.substr(0, kEnd.size() - 1));
            if (const size_t found = across.find(kEnd); found != std::string::npos)
                end = found + kEnd.size() - m_carry.size();
            else if (const size_t inRest = rest.find(kEnd); inRest != std::string_view::npos)
                end = inRest + kEnd.size();
            append(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
            if (end == std::string_view::npos) return false;
            if (selected(m_length)) return true;
            *this = FirstEntry();
            at += end;
        }
        return false;
    }
    // At the end of the text: the last entry, cut off before its end tag, ends at its last character that is
    // no blank.
    bool finish() const { return m_started && selected(m_solid); }

private:
    static constexpr std::string_view kEnd = "</Event>";

    void append(std::string_view piece) {
        m_head.append(piece.substr(0, std::min(piece.size(), kLongestExportEntry - std::min(m_head.size(), kLongestExportEntry))));
        for (size_t i = piece.size(); i > 0; --i)
            if (piece[i - 1] != '\0' && !std::isspace(static_cast<unsigned char>(piece[i - 1]))) {
                m_solid = m_length + i;
                break;
            }
        m_length += piece.size();
        m_carry += piece.substr(piece.size() > kEnd.size() ? piece.size() - kEnd.size() : 0);
        if (m_carry.size() >= kEnd.size()) m_carry.erase(0, m_carry.size() - (kEnd.size() - 1));
    }

    // Whether the entry's first `length` bytes are one a query of "Event" selects.
    bool selected(size_t length) const {
        if (length == 0 || length > kLongestExportEntry) return false;
        pugi::xml_document document;
        if (!document.load_buffer(m_head.data(), length, pugi::parse_default, pugi::encoding_utf8)) return false;
        return static_cast<bool>(document.child("Event"));
    }

    bool m_started = false;
    std::string m_head;     // the entry from its first character that is no blank, up to an entry's longest
    size_t m_length = 0;    // bytes of the entry so far
    size_t m_solid = 0;     // of them, up to its last one that is no blank
    std::string m_carry;    // its last bytes, fewer than the end tag's
};

// Feeds the export's text to `first` a part at a time, as the query reads it: after a UTF-8 byte-order mark,
// or made UTF-8 from UTF-16LE after its mark (a pair of surrogates never split between parts, an odd last
// byte left out). True once `first` has found its entry; 1223 when `cancelled` answers true before a part.
Result<bool> findFirstEntry(const ImageFile& in, const fs::path& path, FirstEntry& first, const EventLogQuery::Cancel& cancelled) {
    constexpr size_t kPart = 65536;
    unsigned char mark[3] = {0, 0, 0};
    const ssize_t got = readStart(in.fd(), mark, sizeof mark);
    if (got < 0) return coded(kErrorEventLogFileCorrupt, path.string() + ": read error");
    const bool utf16 = got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE;
    const bool bom8 = got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF;
    const uint64_t from = utf16 ? 2 : bom8 ? 3 : 0;
    const uint64_t size = in.size();
    const uint64_t length = size > from ? (utf16 ? (size - from) / 2 * 2 : size - from) : 0;
    std::string part(kPart, '\0');
    char16_t carried = 0;
    for (uint64_t done = 0; done < length;) {
        if (cancelled && cancelled()) return coded(kErrorCancelled, path.string() + ": the reading was stopped");
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPart, length - done));
        const ssize_t n = ::pread(in.fd(), part.data(), want, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return coded(kErrorEventLogFileCorrupt, path.string() + ": read error");
        size_t bytes = static_cast<size_t>(n);
        if (utf16) bytes -= bytes % 2;
        if (bytes == 0) continue;
        done += bytes;
        if (!utf16) {
            if (first.feed(std::string_view(part.data(), bytes))) return true;
            continue;
        }
        std::u16string units(carried ? 1 : 0, carried);
        for (size_t i = 0; i < bytes; i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(part[i]) | static_cast<unsigned char>(part[i + 1]) << 8));
        carried = 0;
        if (done < length && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
            carried = units.back();
            units.pop_back();
        }
        if (first.feed(utf16ToUtf8(units))) return true;
    }
    return first.finish();
}

// The rest of an export log once its start looked right: the query must get an entry of it, or the file
// must be an export of no events. A file that is neither (an export cut before its first entry ends, or
// bytes that only start like XML) would read as a clean log while nothing of it was read.
Status checkXmlEntries(const ImageFile& in, const fs::path& path, EventLogQuery::Cancel cancelled) {
    {
        FirstEntry first;
        auto found = findFirstEntry(in, path, first, cancelled);
        if (!found) return makeError(found.error());
        if (*found) return Status::success();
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
        return checkXmlEntries(*in, *path, std::move(cancelled));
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
