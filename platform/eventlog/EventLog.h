#pragma once
// The serviced installation's event logs. A channel's log is Windows\System32\winevt\Logs\<Channel>.evtx of
// the system image, read through libevtx by a reader process of its own (tovrel-evtxreader, beside the module
// holding this code) and rendered to the event XML Windows renders, or <Channel>.xml
// beside it holding events as `wevtutil qe /f:xml` exports them. A query selects entries with an XPath
// expression over each event's XML and hands them out oldest first.
//
// Failures carry the Windows error code first in their text ("15007: ..."), as the engine logs codes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "paths/ImageFile.h"
#include "paths/SystemImage.h"

namespace platform {

// The Windows codes of the failures below.
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorEventLogFileCorrupt = 1500;
inline constexpr uint32_t kErrorEvtInvalidQuery = 15001;
inline constexpr uint32_t kErrorEvtChannelNotFound = 15007;
inline constexpr uint32_t kErrorCancelled = 1223;

// A log in the export format is read whole, in the caller's process, and held once as UTF-8 text: about
// its size in memory (up to one and a half times for a UTF-16 file) plus a few bytes per selected entry. A
// file larger than this (far beyond any exported log) is not read, so a hostile image cannot take the
// host's memory.
inline constexpr uintmax_t kLargestExportLog = 128u << 20;
// An entry of such a log longer than this is skipped, as one that does not parse is: no event comes near it
// (Windows keeps an event's data under 64 KiB), and its parse would take many times its size.
inline constexpr size_t kLongestExportEntry = 1u << 20;

// The log file's name for a channel ("Microsoft-Windows-Foo/Operational" -> "Microsoft-Windows-Foo%4Operational"),
// without extension; an error for a name that could leave the log folder.
Result<std::string> eventLogFileStem(std::string_view channel);

// The channel's log file in the image: the .evtx when there is one, else the .xml; an error when neither.
Result<std::filesystem::path> eventLogFile(const SystemImage& image, std::string_view channel);

class EventLogQuery {
public:
    // Answers true once the reading should end (a stop of the caller); asked while the log is read.
    using Cancel = std::function<bool()>;

    // Reads the channel's log and selects the entries whose XML matches `xpath` (evaluated at each event's
    // document, so "*[System[Level=2]]" selects error events). Entries that cannot be read are left out;
    // a file that cannot be read at all, a missing log or a bad expression is an error.
    // A binary log is read by a process of its own, bounded in memory and processor time, and the caller
    // waits for its output at most twice that processor time: a log that crashes or exhausts it is an
    // unreadable log (1500), never the caller's crash. The process reads the file this call opened (as
    // every image file is opened: a FIFO or other entry that is no regular file is no log, 1500), handed
    // to it open, never by its path. When `cancelled`
    // answers true the reading ends within a fraction of a second (1223). `cancelled` must stay callable
    // as long as the query lives.
    static Result<EventLogQuery> open(const SystemImage& image, std::string_view channel, std::string_view xpath,
                                      Cancel cancelled = {});

    EventLogQuery(EventLogQuery&&) noexcept;
    EventLogQuery& operator=(EventLogQuery&&) noexcept;
    ~EventLogQuery();

    // Number of matching entries.
    size_t size() const;
    // The XML (UTF-8) of up to `count` further entries, oldest first; empty once all were handed out, or
    // when the reading failed or was cancelled on the way (`failure` then says why).
    // An entry whose XML can no longer be rendered comes as an empty text.
    std::vector<std::string> next(size_t count);
    // Why the entries ended before all `size` were handed out ("1500: ..."); empty otherwise.
    std::string failure() const;

    class Source;   // one opened log file; defined with the realisation

private:
    explicit EventLogQuery(std::unique_ptr<Source> source);
    std::unique_ptr<Source> m_source;
};

// A log in the export format as a query reads it (and whatever else judges such a log reads it, so that
// both hold it or fail alike). Its whole text is held once, as UTF-8 (a byte-order mark left out, UTF-16LE
// made UTF-8): the room for all of it is taken when the log is opened (or only judged then, see Room), then
// the file is read onto it a part (a MiB) at a time. The text is split into entries after each "</Event>", without the blanks around them;
// an empty entry and one longer than kLongestExportEntry are passed over.
class ExportLogText {
public:
    // When the room for the whole text is taken.
    enum class Room {
        // At the opening, at the text's exact size (a UTF-16 log is measured first): a query, which reads
        // the whole log.
        Taken,
        // At the opening it is only judged: as much memory as the allocator maps for it is mapped and given
        // back untouched (where that fails, the allocator is asked, whose heap may still hold it), so the
        // opening fails where a query's would, without going over the file or touching memory for the whole
        // text. The parts read start at 64 KiB and double up to a MiB; the first is read into room of its own
        // size, and the room for the whole text is taken once the reading goes past it. For whatever reads
        // only the start of a log (a check up to its first entry).
        Judged,
    };

    // Takes the log open as `file` (shown as `path`). A log larger than kLargestExportLog (1500), or one whose
    // text cannot be held in the memory available (1500), is not read. With the room Taken a UTF-16 log is
    // gone over once here to measure its text, with a look at `cancelled` before each part (1223); with it
    // Judged only when the room for its largest form (three bytes a unit) cannot be had while the room for
    // its smallest (one a unit) can.
    static Result<ExportLogText> open(const std::filesystem::path& path, ImageFile file, const EventLogQuery::Cancel& cancelled,
                                      Room room = Room::Taken);

    ExportLogText(ExportLogText&&) noexcept;
    ExportLogText& operator=(ExportLogText&&) noexcept;
    ~ExportLogText();

    // Whether the file is read to its end.
    bool whole() const;
    // Reads the next part of the file onto the text, after a look at `cancelled` (1223); nothing once whole.
    // A read that fails or falls short is an error (1500), never a shorter log.
    Status readPart(const EventLogQuery::Cancel& cancelled);
    // The text read so far. With the room Judged, the text moves when the reading goes past its first part:
    // a view into it (an entry too) holds until the next readPart.
    std::string_view text() const;
    // The next entry of the text read so far, a view into text(); none when the text read so far holds no
    // further one (all were handed out once it is whole; else the rest of it needs more of the file).
    // `cancelled` is asked after each MiB or so gone over (searched, or handed out to be parsed): 1223.
    Result<std::optional<std::string_view>> nextEntry(const EventLogQuery::Cancel& cancelled);

    class State;   // defined with the realisation

private:
    explicit ExportLogText(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A log file opened for reading as every file of the image is (see ImageFile): an entry that is no regular
// file is no log (1500), one that cannot be opened is not readable (5).
Result<ImageFile> openEventLogFile(const std::filesystem::path& path);

// Opens a log file in the binary format as a query's reader does and counts its records, rendering none:
// the count, or why a query could not open the log (the reader's bounds and codes apply; when `cancelled`
// answers true the reader is ended within a fraction of a second, 1223).
// The log is opened as every file of the image is (a FIFO or other entry that is no regular file is no
// log, 1500), and the reader reads the very file opened.
Result<uint64_t> countEvtxRecords(const std::filesystem::path& log, EventLogQuery::Cancel cancelled = {});
// The same for the log `log` already open as `fd`, a regular file (the reader reads that file).
Result<uint64_t> countEvtxRecords(const std::filesystem::path& log, int fd, EventLogQuery::Cancel cancelled = {});

// The largest forms of a log a clearing backs up, as they are on the image's disk: a larger one is not
// cleared. A binary log never comes near 1 GiB (Windows keeps logs to a few tens of MiB unless told
// otherwise); an export-format log larger than kLargestExportLog is one a query cannot read either.
inline constexpr uintmax_t kLargestClearedBinaryLog = uintmax_t(1) << 30;
struct ClearingBounds {
    uintmax_t binaryLog = kLargestClearedBinaryLog;   // the .evtx form
    uintmax_t exportLog = kLargestExportLog;          // the .xml form
};

// Clears the channel's log as Windows does after a backup: each form of the log (.evtx, .xml) is copied into
// `backupFolder` under a name of its own that no earlier backup has, and only once every form is backed up
// are they taken out of the image; an empty log then takes the log's place. Nothing of the image is moved
// out of it, and nothing is removed before its copy is complete in the backup folder. A backup takes the
// room of what the log holds, not of its size: its holes and its blocks of zeros (on the 4 KiB steps) stay
// holes. The backup folder is private (0700), as is every folder from `privateFrom` (the data folder it
// lies in; empty: the backup folder itself) down to it; they are made when missing. Returns the backup's
// path (of the .evtx form when there are both).
// A missing log is 15007, every other failure 5. A form larger than `bounds` ("the log is too large to back
// up"), one that cannot be read, one that changes while it is copied (its size or modification time; "the
// log changed while it was cleared") and a copy that `cancelled` ends (asked many times a second while the
// logs are copied) leave the log as it was and no backup. Once a form is out of the image the empty log is
// always made, also when a later step fails (the error then names the backup made).
Result<std::filesystem::path> clearEventLog(const SystemImage& image, std::string_view channel,
                                            const std::filesystem::path& backupFolder,
                                            const std::filesystem::path& privateFrom = {},
                                            EventLogQuery::Cancel cancelled = {}, const ClearingBounds& bounds = {});

} // namespace platform
