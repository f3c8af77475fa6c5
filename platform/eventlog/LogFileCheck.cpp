#include "LogFileCheck.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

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

// The .evtx file header: "ElfFile\0", then at 32 the header size (128), at 36 minor and 38 major version
// (3), at 40 the header block size (4096).
Status checkEvtxHeader(const ImageFile& in, const fs::path& path) {
    std::array<unsigned char, 128> header{};
    if (readStart(in.fd(), header.data(), header.size()) != static_cast<ssize_t>(header.size()))
        return coded(kErrorEventLogFileCorrupt, path.string() + ": shorter than a log's header");
    if (std::memcmp(header.data(), "ElfFile\0", 8) != 0)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": not an event log (no file signature)");
    if (le32(&header[32]) != 128 || le16(&header[38]) != 3 || le16(&header[40]) != 4096)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": damaged log header");
    return Status::success();
}

Status checkXmlStart(const ImageFile& in, const fs::path& path) {
    if (in.size() > kLargestExportLog)
        return coded(kErrorEventLogFileCorrupt, path.string() + ": too large for a log in the export format");
    std::string start(4096, '\0');
    const ssize_t got = readStart(in.fd(), start.data(), start.size());
    if (got < 0) return coded(kErrorEventLogFileCorrupt, path.string() + ": read error");
    start.resize(static_cast<size_t>(got));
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
    // Opened as every image file is: a FIFO put under the log's name cannot hold the check.
    int err = 0;
    auto in = ImageFile::open(*path, &err);
    if (!in && err == 0) return coded(kErrorEventLogFileCorrupt, in.error());
    if (!in) return coded(kErrorAccessDenied, path->string() + ": cannot be opened");
    if (path->extension() == ".xml") return checkXmlStart(*in, *path);
    if (Status header = checkEvtxHeader(*in, *path); !header) return header;
    // A header can be right while libevtx refuses the log (a damaged first chunk): only opening tells. The
    // reader opens the very file whose header was checked.
    auto records = countEvtxRecords(*path, in->fd(), std::move(cancelled));
    if (!records) return makeError(records.error());
    return Status::success();
}

} // namespace platform
