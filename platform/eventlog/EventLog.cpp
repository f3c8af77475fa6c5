#include "EventLog.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <pugixml.hpp>

#include "EvtxWriter.h"
#include "core/Fd.h"
#include "core/HelperProgram.h"
#include "folders/PrivateFolder.h"
#include "paths/ImageFile.h"
#include "process/Process.h"
#include "text/CodePage.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogsFolder = "C:\\Windows\\System32\\winevt\\Logs";

Error codedError(uint32_t code, const std::string& text) {
    return makeError(std::to_string(code) + ": " + text);
}

} // namespace

// One opened log: its selected entries, handed out oldest first.
class EventLogQuery::Source {
public:
    virtual ~Source() = default;
    virtual size_t size() const = 0;
    virtual std::vector<std::string> next(size_t count) = 0;
    virtual std::string failure() const { return {}; }
};

namespace {

constexpr const char* kReaderProgram = "tovrel-evtxreader";
// The reader's bounds: a fixed allowance plus a share per byte the log file really holds, under fixed
// ceilings, so that a large healthy log reads to its end and a runaway on a small one ends soon. Only the
// bytes on the disk count: a sparse file (a damaged log made "larger" for nothing) must not raise them.
constexpr uint64_t kReaderBaseMemory = 512ull << 20;
constexpr uint64_t kReaderMemoryPerLogByte = 4;
constexpr uint64_t kReaderMemoryCeiling = 2ull << 30;
constexpr uint64_t kReaderBaseSeconds = 60;
constexpr uint64_t kReaderLogBytesPerSecond = 1ull << 20;
constexpr uint64_t kReaderSecondsCeiling = 900;
// No entry is this long; a length beyond it means the reader's output went wrong. An entry longer than
// kLongestExportEntry is read past and handed out empty, as one that does not render is: no event comes near
// it, and its parse would take many times its size.
constexpr uint32_t kLongestEntry = 256u << 20;
// How often a wait for the reader asks whether to end.
constexpr int kCancelPollMs = 20;

// Queries of a log file that has not changed since an earlier query with the same expression reuse what
// that one found: the entries it selected, and their texts when they were all read and are few, so reading
// a log a second time (the scan counts, then reads) costs no second reading of the whole file.
class MatchCache {
public:
    struct Key {
        std::string path;
        dev_t device;
        ino_t inode;
        off_t size;
        int64_t modified;
        std::string xpath;
        bool operator==(const Key&) const = default;
    };
    using Matches = std::shared_ptr<const std::vector<uint32_t>>;
    using Texts = std::shared_ptr<const std::vector<std::string>>;
    struct Found {
        Matches matches;
        Texts texts;   // may be empty
    };
    // Texts are kept for a selection up to this size.
    static constexpr size_t kTextBudget = 8u << 20;

    static std::optional<Key> keyOf(const fs::path& path, std::string_view xpath) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return keyOf(path, st, xpath);
    }
    static Key keyOf(const fs::path& path, const struct stat& st, std::string_view xpath) {
        return Key{path.string(), st.st_dev, st.st_ino, st.st_size,
                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, std::string(xpath)};
    }

    std::optional<Found> find(const Key& key) {
        std::lock_guard lock(m_mutex);
        for (auto& [k, v] : m_entries)
            if (k == key) return v;
        return std::nullopt;
    }

    void store(const Key& key, Found found) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const auto& e) { return e.first.path == key.path && e.first.xpath == key.xpath; });
        m_entries.emplace_front(key, std::move(found));
        if (m_entries.size() > kLimit) m_entries.pop_back();
    }

private:
    static constexpr size_t kLimit = 8;
    std::mutex m_mutex;
    std::list<std::pair<Key, Found>> m_entries;
};

MatchCache& matchCache() {
    static MatchCache cache;
    return cache;
}

bool isCancelled(const EventLogQuery::Cancel& cancelled) {
    return cancelled && cancelled();
}

Error tooLargeError(const fs::path& path, uintmax_t size) {
    return codedError(kErrorEventLogFileCorrupt, path.string() + ": " + std::to_string(size) +
                                                     " bytes, too large for a log in the export format (at most " +
                                                     std::to_string(kLargestExportLog) + ")");
}

Error cancelledError(const fs::path& path) {
    return codedError(kErrorCancelled, path.string() + ": the reading was stopped");
}

Error outOfMemoryError(const fs::path& path) {
    return codedError(kErrorEventLogFileCorrupt, path.string() + ": the log is too large to be read in the memory available");
}

} // namespace

// The file, where its text starts and how long it is, and how far it is read and split.
class ExportLogText::State {
public:
    // The file is read in parts of this size, with a look at `cancelled` before each.
    static constexpr size_t kReadPart = 1u << 20;
    // With the room Judged the parts start at this size and double up to kReadPart: a look at the start of
    // a log touches little memory.
    static constexpr size_t kFirstJudgedPart = 64u << 10;
    // Bytes of the text searched or handed out to be parsed between two looks at `cancelled` during the
    // splitting (a piece of work that starts below it may take it up to twice this).
    static constexpr size_t kBytesPerCancelCheck = 1u << 20;

    fs::path path;
    ImageFile file;
    bool utf16 = false;
    uint64_t from = 0;     // where the text starts in the file: after its byte-order mark
    uint64_t length = 0;   // bytes of the file to read (UTF-8), or units (UTF-16)
    uint64_t done = 0;     // of them, read so far
    char16_t carried = 0;  // UTF-16: a high surrogate whose pair is in the next part
    std::string text;
    std::string bytes;     // the part being read (UTF-8); freed once the file is read
    std::u16string units;  // the same for UTF-16
    size_t start = 0;      // where the next entry starts in the text
    size_t searched = 0;   // where the search for its end tag goes on
    size_t unchecked = 0;  // bytes gone over since the last look at `cancelled`
    size_t part = kReadPart;   // bytes of the file the next part reads (at most)
    uint64_t room = 0;     // Room::Judged: the room to take for the whole text once the reading goes past
    bool roomTaken = true; // its first part, and whether it is taken

    bool whole() const { return done >= length; }

    // The UTF-8 length of a UTF-16 text, in a pass over the file of its own with a look at `cancelled` before
    // each part; the reading then starts again from the text's start.
    Result<uint64_t> measureUtf16(const EventLogQuery::Cancel& cancelled) {
        uint64_t measured = 0;
        while (!whole()) {
            if (isCancelled(cancelled)) return cancelledError(path);
            if (Status got = nextUnits(); !got) return makeError(got.error());
            measured += utf16ToUtf8(units).size();
        }
        done = 0;
        carried = 0;
        return measured;
    }

    // The next part of UTF-16LE text into `units`, whole characters only (a pair of surrogates is never
    // split between parts), `done` and `carried` moved on.
    Status nextUnits() {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(part / 2, length - done));
        part = std::min(2 * part, kReadPart);
        units.assign(carried ? 1 : 0, carried);
        const size_t at = units.size();
        units.resize(at + want);
        for (size_t filled = 0; filled < want * 2;) {
            const ssize_t n = ::pread(file.fd(), reinterpret_cast<char*>(units.data() + at) + filled, want * 2 - filled,
                                      static_cast<off_t>(from + done * 2 + filled));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return readError();
            filled += static_cast<size_t>(n);
        }
        done += want;
        carried = 0;
        if (done < length && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
            carried = units.back();
            units.pop_back();
        }
        return Status::success();
    }

    // The next part of UTF-8 text onto the end of the text (so no part of it is touched before it is read).
    Status nextBytes() {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(part, length - done));
        part = std::min(2 * part, kReadPart);
        if (bytes.size() < want) bytes.resize(want);
        ssize_t n = 0;
        do n = ::pread(file.fd(), bytes.data(), want, static_cast<off_t>(from + done));
        while (n < 0 && errno == EINTR);
        if (n <= 0) return readError();
        text.append(bytes.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
        return Status::success();
    }

    // Once the file is read to its end: nothing of the reading is kept but the text.
    void finishReading() {
        std::string().swap(bytes);
        std::u16string().swap(units);
        file = ImageFile();
    }

    Error readError() const { return codedError(kErrorEventLogFileCorrupt, path.string() + ": read error"); }
};

namespace {

// Whether room for a text of `size` bytes can be had as a query takes it. First as much address space as the
// allocator maps for it is mapped and given back at once, untouched: the allocator maps a large allocation
// (the text and its closing zero) behind a word of its notes, rounded up to its alignment, and one word
// more, in whole pages, and no more is mapped here. Where that cannot be mapped, the allocator is asked,
// as the query's allocation would fall back on its heap, which may still have room at its end: the check
// must not refuse a log that the query reads whole. The allocator is not asked first: it writes its notes
// into the first page of the room, and the fault on that page alone costs more than a look at the start
// of a log.
bool roomFor(uint64_t size) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    constexpr uint64_t word = sizeof(size_t);
    constexpr uint64_t alignment = alignof(std::max_align_t);
    const uint64_t chunk = (size + 1 + word + alignment - 1) / alignment * alignment + word;
    const uint64_t bytes = (chunk + page - 1) / page * page;
    if (bytes > std::numeric_limits<size_t>::max() / 2) return false;
    void* room = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room != MAP_FAILED) {
        ::munmap(room, static_cast<size_t>(bytes));
        return true;
    }
    void* held = std::malloc(static_cast<size_t>(size) + 1);
    std::free(held);
    return held != nullptr;
}

} // namespace

Result<ExportLogText> ExportLogText::open(const fs::path& path, ImageFile file, const EventLogQuery::Cancel& cancelled,
                                          Room room) {
    const uint64_t size = file.size();
    if (size > kLargestExportLog) return tooLargeError(path, size);
    try {
        auto state = std::make_unique<State>();
        state->path = path;
        state->file = std::move(file);
        unsigned char mark[3] = {0, 0, 0};
        ssize_t got = 0;
        do got = ::pread(state->file.fd(), mark, sizeof mark, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0) return state->readError();
        state->utf16 = got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE;
        const bool bom8 = got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF;
        state->from = state->utf16 ? 2 : bom8 ? 3 : 0;
        const uint64_t bytes = size > state->from ? size - state->from : 0;
        state->length = state->utf16 ? bytes / 2 : bytes;   // an odd last byte of UTF-16 is left out
        uint64_t textLength = bytes;
        if (room == Room::Taken) {
            if (state->utf16) {
                // Measured in a pass over the file of its own, so that the text's room is taken at its final
                // size and nothing else of the log's size is ever held.
                auto measured = state->measureUtf16(cancelled);
                if (!measured) return makeError(measured.error());
                textLength = *measured;
            }
            state->text.reserve(textLength);
        } else {
            // A UTF-16 unit makes one to three bytes of UTF-8 (a pair of them four): with room for three a unit
            // the text fits whatever it holds, and without room for one a unit it fits in no form. Only in
            // between is it measured, as a query measures it.
            if (state->utf16) {
                if (!roomFor(state->length)) return outOfMemoryError(path);
                textLength = 3 * state->length;
                if (!roomFor(textLength)) {
                    auto measured = state->measureUtf16(cancelled);
                    if (!measured) return makeError(measured.error());
                    textLength = *measured;
                    if (!roomFor(textLength)) return outOfMemoryError(path);
                }
            } else if (!roomFor(textLength)) {
                return outOfMemoryError(path);
            }
            state->room = textLength;
            state->roomTaken = false;
            state->part = State::kFirstJudgedPart;
        }
        if (state->whole()) state->finishReading();
        return ExportLogText(std::move(state));
    } catch (const std::bad_alloc&) {
        return outOfMemoryError(path);
    }
}

ExportLogText::ExportLogText(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ExportLogText::ExportLogText(ExportLogText&&) noexcept = default;
ExportLogText& ExportLogText::operator=(ExportLogText&&) noexcept = default;
ExportLogText::~ExportLogText() = default;

bool ExportLogText::whole() const { return m_state->whole(); }

std::string_view ExportLogText::text() const { return m_state->text; }

Status ExportLogText::readPart(const EventLogQuery::Cancel& cancelled) {
    State& s = *m_state;
    if (s.whole()) return Status::success();
    if (isCancelled(cancelled)) return cancelledError(s.path);
    try {
        // Past the first part the room for the whole text is taken (the text moves into it), so that it is
        // held once, as a query holds it.
        if (!s.roomTaken && s.done > 0) {
            s.text.reserve(static_cast<size_t>(s.room));
            s.roomTaken = true;
        }
        if (s.utf16) {
            if (Status got = s.nextUnits(); !got) return got;
            s.text += utf16ToUtf8(s.units);
        } else if (Status got = s.nextBytes(); !got) {
            return got;
        }
        if (s.whole()) s.finishReading();
        return Status::success();
    } catch (const std::bad_alloc&) {
        return outOfMemoryError(s.path);
    }
}

Result<std::optional<std::string_view>> ExportLogText::nextEntry(const EventLogQuery::Cancel& cancelled) {
    static constexpr std::string_view kEnd = "</Event>";
    State& s = *m_state;
    const std::string_view text = s.text;
    auto blank = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); };
    // Counts bytes gone over; false when a look at `cancelled` is due and finds a stop.
    auto goOn = [&](size_t bytes) {
        s.unchecked += bytes;
        if (s.unchecked < State::kBytesPerCancelCheck) return true;
        s.unchecked = 0;
        return !isCancelled(cancelled);
    };
    while (s.start < text.size()) {
        // The entry's end, searched for a part of the text at a time (a part overlaps the one before by
        // less than the end tag, so a tag across two parts is found; so is one across two parts of the file).
        size_t end = std::string_view::npos;
        for (size_t from = std::max(s.start, s.searched);;) {
            const size_t to = std::min(text.size(), from + State::kBytesPerCancelCheck);
            end = text.substr(0, to).find(kEnd, from);
            if (!goOn((end == std::string_view::npos ? to : end + kEnd.size()) - from)) return cancelledError(s.path);
            if (end != std::string_view::npos || to == text.size()) break;
            from = to - (kEnd.size() - 1);
        }
        if (end == std::string_view::npos && !s.whole()) {
            // The entry goes on in what is not read yet.
            s.searched = text.size() - std::min(text.size(), kEnd.size() - 1);
            return std::optional<std::string_view>();
        }
        const size_t stop = end == std::string_view::npos ? text.size() : end + kEnd.size();   // a cut-off last entry too
        // As trimmedEventText trims: no line breaks around the entry.
        size_t first = s.start;
        size_t last = stop;
        while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
        while (last > first && blank(text[last - 1])) --last;
        s.start = s.searched = stop;
        if (first == last || last - first > kLongestExportEntry) continue;
        if (!goOn(last - first)) return cancelledError(s.path);
        return std::optional<std::string_view>(text.substr(first, last - first));
    }
    return std::optional<std::string_view>();
}

namespace {

// A log in the export format: events one after the other, each ending with "</Event>". The file's text is
// held once, as UTF-8, and a selected entry is only its place in that text, so the log takes little more
// than its size in memory however many entries it has. An entry longer than kLongestExportEntry is skipped
// unparsed, as one that does not parse is: the parse of an entry takes many times its size. The reading and
// the selection both ask `cancelled` after each MiB or so they go over, whatever the shape of the log: a
// stop ends them long before the whole of a large log is read.
class XmlSource : public EventLogQuery::Source {
public:
    static Result<std::unique_ptr<XmlSource>> open(const fs::path& path, const pugi::xpath_query& query,
                                                   const EventLogQuery::Cancel& cancelled) {
        auto file = openEventLogFile(path);
        if (!file) return makeError(file.error());
        auto log = ExportLogText::open(path, std::move(*file), cancelled);
        if (!log) return makeError(log.error());
        try {
            auto source = std::unique_ptr<XmlSource>(new XmlSource(std::move(*log)));
            while (!source->m_log.whole())
                if (Status read = source->m_log.readPart(cancelled); !read) return makeError(read.error());
            if (!source->select(query, cancelled)) return cancelledError(path);
            return source;
        } catch (const std::bad_alloc&) {
            return outOfMemoryError(path);
        }
    }

    size_t size() const override { return m_matches.size(); }
    std::vector<std::string> next(size_t count) override {
        std::vector<std::string> batch;
        const std::string_view text = m_log.text();
        for (; batch.size() < count && m_position < m_matches.size(); ++m_position) {
            const Entry& entry = m_matches[m_position];
            batch.emplace_back(text.substr(entry.start, entry.length));
        }
        return batch;
    }

private:
    // An entry's place in the text: the text is at most 1.5 times kLargestExportLog (UTF-16 made UTF-8).
    struct Entry {
        uint32_t start;
        uint32_t length;
    };

    explicit XmlSource(ExportLogText log) : m_log(std::move(log)) {}

    // Keeps the place of the entries the query selects; false when cancelled.
    bool select(const pugi::xpath_query& query, const EventLogQuery::Cancel& cancelled) {
        if (isCancelled(cancelled)) return false;
        const char* const text = m_log.text().data();
        for (;;) {
            auto entry = m_log.nextEntry(cancelled);
            if (!entry) return false;
            if (!*entry) return true;
            const std::string_view xml = **entry;
            pugi::xml_document document;
            if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) continue;
            if (query.evaluate_boolean(document))
                m_matches.push_back({static_cast<uint32_t>(xml.data() - text), static_cast<uint32_t>(xml.size())});
        }
    }

    ExportLogText m_log;
    std::vector<Entry> m_matches;
    size_t m_position = 0;
};

// Entries whose texts an earlier query of the unchanged file kept.
class KeptSource : public EventLogQuery::Source {
public:
    explicit KeptSource(MatchCache::Texts texts) : m_texts(std::move(texts)) {}
    size_t size() const override { return m_texts->size(); }
    std::vector<std::string> next(size_t count) override {
        std::vector<std::string> batch;
        while (batch.size() < count && m_position < m_texts->size()) batch.push_back((*m_texts)[m_position++]);
        return batch;
    }

private:
    MatchCache::Texts m_texts;
    size_t m_position = 0;
};

// The reader program, beside the module that holds this code.
Result<fs::path> readerProgram() {
    auto program = helperProgram(kReaderProgram, "event log reader");
    if (!program) return codedError(kErrorEventLogFileCorrupt, program.error());
    return fs::path(*program);
}

uint32_t little32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// What the reader may use on a log: its bounds follow the bytes the file holds on the disk, not the size
// it claims.
struct ReaderBounds {
    uint64_t memory = 0;
    uint64_t cpuSeconds = 0;
};

ReaderBounds readerBounds(const struct stat& st) {
    const uint64_t held = std::min<uint64_t>(uint64_t(st.st_size), uint64_t(st.st_blocks) * 512);
    ReaderBounds bounds;
    bounds.memory = std::min(kReaderMemoryCeiling, kReaderBaseMemory + kReaderMemoryPerLogByte * held);
    bounds.cpuSeconds = std::min(kReaderSecondsCeiling, kReaderBaseSeconds + held / kReaderLogBytesPerSecond);
    return bounds;
}

// The reader reads the very file the host opened and checked: it gets the descriptor as its 3 and opens
// the log by this name, never by the log's path, which may lead elsewhere by then (a FIFO would block it
// without using processor time).
constexpr const char* kReaderLogName = "/proc/self/fd/3";

// One run of the reader program on the log open as `log` (a regular file), bounded; its standard output is read as it comes,
// and a cancel of the caller ends it. `arguments` name the log as kReaderLogName.
class ReaderRun {
public:
    static Result<ReaderRun> start(const fs::path& path, int log, std::vector<std::string> arguments,
                                   std::optional<std::string> input, EventLogQuery::Cancel cancelled) {
        auto program = readerProgram();
        if (!program) return makeError(program.error());
        struct stat st {};
        if (::fstat(log, &st) != 0) return codedError(kErrorAccessDenied, path.string() + ": " + std::strerror(errno));
        const ReaderBounds bounds = readerBounds(st);
        ReaderRun run;
        run.m_path = path;
        run.m_cancelled = std::move(cancelled);
        run.m_cpuSeconds = bounds.cpuSeconds;
        // Waiting costs no processor time: the caller waits for a reader held up by a stalled file system
        // twice its processor time at most, then its log counts as unreadable as one that exhausts its
        // bound. Only the caller's waiting counts: a caller that takes its time over the entries (the
        // reader then waits on a full pipe) does not end a healthy reading.
        run.m_wallSeconds = 2 * bounds.cpuSeconds;
        ProcessOptions options;
        options.program = *program;
        options.arguments = {"--memory-limit", std::to_string(bounds.memory), "--cpu-limit", std::to_string(bounds.cpuSeconds)};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.passedDescriptors = {log};
        options.stdinData = std::move(input);
        options.stdoutMode = Stream::Pipe;
        options.stderrMode = Stream::Capture;
        auto process = Process::start(std::move(options));
        if (!process) return codedError(kErrorEventLogFileCorrupt, "the event log reader cannot start: " + process.error());
        run.m_process.emplace(std::move(*process));
        run.m_pipe = Fd(run.m_process->takeStdoutPipe());
        return run;
    }

    // The pipe is closed first, then the process ends with the object (terminated when still running).
    ReaderRun(ReaderRun&&) noexcept = default;
    ReaderRun& operator=(ReaderRun&&) = delete;

    // Exactly `size` bytes from the reader, or the reason there are none: the reader ended (crash, bound,
    // unreadable log) or the caller cancelled (then the reader is ended).
    Status receive(void* data, size_t size) {
        auto* out = static_cast<unsigned char*>(data);
        size_t done = 0;
        while (done < size) {
            pollfd fd{m_pipe.get(), POLLIN, 0};
            const auto asked = std::chrono::steady_clock::now();
            const int ready = ::poll(&fd, 1, kCancelPollMs);
            m_waited += std::chrono::steady_clock::now() - asked;
            if (isCancelled(m_cancelled)) {
                m_process->terminate();
                return cancelledError(m_path);
            }
            if (ready == 0 && m_waited >= std::chrono::seconds(m_wallSeconds)) {
                m_process->terminate();
                return codedError(kErrorEventLogFileCorrupt, m_path.string() + ": the event log reader was waited for longer than its " +
                                                                 std::to_string(m_wallSeconds) + " s");
            }
            if (ready < 0 && errno != EINTR) return readerEnded();
            if (ready <= 0) continue;
            const ssize_t got = ::read(m_pipe.get(), out + done, size - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return readerEnded();
            done += static_cast<size_t>(got);
        }
        return Status::success();
    }

    Error brokenOutput() {
        m_process->terminate();
        return codedError(kErrorEventLogFileCorrupt, m_path.string() + ": the event log reader's output is not understood");
    }

private:
    ReaderRun() = default;

    // The reader's output ended early: what the reader said, or how it died.
    Error readerEnded() {
        const ExitStatus status = m_process->wait();
        std::string said = m_process->stderrText();
        if (auto line = said.find('\n'); line != std::string::npos) said.resize(line);
        // The reader names the log as it opened it; the caller knows it by its path.
        for (size_t at = said.find(kReaderLogName); at != std::string::npos; at = said.find(kReaderLogName, at))
            said.replace(at, std::strlen(kReaderLogName), m_path.string()), at += m_path.string().size();
        if (status.exited() && status.code != 0 && !said.empty() && std::isdigit(static_cast<unsigned char>(said[0])))
            return makeError(said);   // "1500: ...", "5: ..." as the reader put it
        std::string why;
        if (!status.exited() && status.signal == SIGXCPU)
            why = "the event log reader needed more than its " + std::to_string(m_cpuSeconds) + " s of processor time";
        else if (!status.exited() && status.signal == SIGKILL)
            why = "the event log reader was ended (out of memory?)";
        else if (!status.exited() || status.code != 0)
            // A signal, or a fault handler that ended the process with a code of its own.
            why = "the event log reader crashed on it (" + status.describe() + (said.empty() ? "" : ": " + said) + ")";
        else
            why = "the event log reader ended early (" + status.describe() + ")";
        return codedError(kErrorEventLogFileCorrupt, m_path.string() + ": " + why);
    }

    fs::path m_path;
    EventLogQuery::Cancel m_cancelled;
    uint64_t m_cpuSeconds = 0;
    uint64_t m_wallSeconds = 0;
    std::chrono::steady_clock::duration m_waited{};   // the caller's waiting for output so far
    std::optional<Process> m_process;
    Fd m_pipe;   // after m_process: closed before the process is ended
};

// A log in the binary format, read by the reader program and streamed back over a pipe. The pipe bounds
// what is held on either side; ending the process ends the reading.
class EvtxSource : public EventLogQuery::Source {
public:
    static Result<std::unique_ptr<EvtxSource>> open(const fs::path& path, const ImageFile& log, std::string_view xpath,
                                                    std::optional<MatchCache::Key> key, MatchCache::Matches given,
                                                    EventLogQuery::Cancel cancelled) {
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        if (given) {
            arguments.push_back("--entries");
            std::string bytes;
            auto put = [&bytes](uint32_t v) { for (int i = 0; i < 4; ++i) bytes += char(uint8_t(v >> (8 * i))); };
            put(static_cast<uint32_t>(given->size()));
            for (uint32_t entry : *given) put(entry);
            input = std::move(bytes);
        }
        arguments.push_back(kReaderLogName);
        arguments.push_back(std::string(xpath));
        auto run = ReaderRun::start(path, log.fd(), std::move(arguments), std::move(input), std::move(cancelled));
        if (!run) return makeError(run.error());
        auto source = std::unique_ptr<EvtxSource>(new EvtxSource(path, std::move(*run)));
        source->m_key = std::move(key);
        ReaderRun& reader = *source->m_reader;

        unsigned char header[8];
        if (Status got = reader.receive(header, sizeof header); !got) return makeError(got.error());
        const uint64_t count = uint64_t(little32(header)) | uint64_t(little32(header + 4)) << 32;
        if (count > std::numeric_limits<uint32_t>::max()) return reader.brokenOutput();
        std::vector<uint32_t> entries;
        try {
            entries.resize(count);
        } catch (const std::bad_alloc&) {
            return reader.brokenOutput();
        }
        for (auto& entry : entries) {
            unsigned char bytes[4];
            if (Status got = reader.receive(bytes, sizeof bytes); !got) return makeError(got.error());
            entry = little32(bytes);
        }
        source->m_matches = std::make_shared<const std::vector<uint32_t>>(std::move(entries));
        if (source->m_key && !given && source->m_key == MatchCache::keyOf(path, xpath))
            matchCache().store(*source->m_key, {source->m_matches, nullptr});
        if (source->m_key) source->m_kept.emplace();
        return source;
    }

    size_t size() const override { return m_matches ? m_matches->size() : 0; }

    std::vector<std::string> next(size_t count) override {
        std::vector<std::string> batch;
        while (batch.size() < count && m_delivered < size() && m_failure.empty()) {
            unsigned char bytes[4];
            if (Status got = m_reader->receive(bytes, sizeof bytes); !got) {
                m_failure = got.error();
                break;
            }
            const uint32_t length = little32(bytes);
            if (length > kLongestEntry) {
                m_failure = m_reader->brokenOutput().message;
                break;
            }
            std::string xml;
            if (length > kLongestExportEntry) {
                // Handed out empty, as an entry the reader could not render is.
                if (Status got = skip(length); !got) {
                    m_failure = got.error();
                    break;
                }
            } else {
                xml.resize(length);
                if (Status got = m_reader->receive(xml.data(), length); !got) {
                    m_failure = got.error();
                    break;
                }
            }
            keep(xml);
            batch.push_back(std::move(xml));
            ++m_delivered;
        }
        if (m_delivered == size() && m_key && m_kept) {
            // All read: the texts serve the next query of the unchanged file.
            if (m_key == MatchCache::keyOf(m_path, m_key->xpath))
                matchCache().store(*m_key, {m_matches, std::make_shared<const std::vector<std::string>>(std::move(*m_kept))});
            m_kept.reset();
        }
        return batch;
    }

    std::string failure() const override { return m_failure; }

private:
    EvtxSource(fs::path path, ReaderRun reader) : m_path(std::move(path)), m_reader(std::move(reader)) {}

    // Reads past `length` bytes of the reader's output.
    Status skip(uint32_t length) {
        char part[1u << 16];
        for (uint32_t left = length; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, sizeof part);
            if (Status got = m_reader->receive(part, n); !got) return got;
            left -= n;
        }
        return Status::success();
    }

    void keep(const std::string& xml) {
        if (!m_kept) return;
        m_nKeptBytes += xml.size() + sizeof(std::string);
        if (m_nKeptBytes > MatchCache::kTextBudget) {
            m_key.reset();   // too many to keep
            m_kept.reset();
            return;
        }
        m_kept->push_back(xml);
    }

    fs::path m_path;
    std::optional<MatchCache::Key> m_key;   // while set, the texts handed out are kept for the cache
    std::optional<std::vector<std::string>> m_kept;
    size_t m_nKeptBytes = 0;
    std::optional<ReaderRun> m_reader;
    MatchCache::Matches m_matches;
    size_t m_delivered = 0;
    std::string m_failure;
};

std::string timeStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

// Copies the file open as `in` to `name` in the folder open as `folder`, which must not exist yet, and makes
// the copy durable. The copy takes the room of what the file holds (see copyFileKeepingHoles). 0 when the
// copy is made, else the errno of the step that failed (EEXIST: the name is taken; ECANCELED, EFBIG: see
// CopyControl); a copy that fails is removed.
int copyDurably(int in, int folder, const std::string& name, const CopyControl& control) {
    const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    int err = 0;
    if (!copyFileKeepingHoles(in, out, control))
        err = errno;
    else if (::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) ::unlinkat(folder, name.c_str(), 0);
    return err;
}

// Whether the file open as `fd` is no longer as `before` says: its size or its modification time changed.
bool changedSince(int fd, const struct stat& before) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return true;
    return now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

// Takes the file `name` out of the folder open as `folder` when it is still the file `copied` (the same
// device and inode). It is first renamed to a name of its own in that same folder, and only what then lies
// under that name is looked at and removed: an entry put under the log's name meanwhile (a folder of the
// owner's) stays in the image, put back under its name when that is free. 0 when the file is gone,
// kLogChanged when the entry taken aside was not that file, else the errno of the step that failed.
constexpr int kLogChanged = -1;
int takeOutOfImage(int folder, const std::string& name, const struct stat& copied) {
    std::string aside;
    bool taken = false;
    for (int n = 0; n < 100 && !taken; ++n) {
        aside = "." + name + ".cleared-" + std::to_string(::getpid()) + (n ? "-" + std::to_string(n) : "");
        if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) {
            taken = true;
        } else if (errno == EINVAL || errno == ENOSYS) {
            // A file system that cannot refuse to replace (some mounted partitions): a name seen free.
            struct stat st {};
            if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (errno != ENOENT) return errno;
            if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) return errno == ENOENT ? kLogChanged : errno;
            taken = true;
        } else {
            if (errno == ENOENT) return kLogChanged;
            if (errno != EEXIST) return errno;
        }
    }
    if (!taken) return EEXIST;
    struct stat st {};
    if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == copied.st_dev && st.st_ino == copied.st_ino) {
        if (::unlinkat(folder, aside.c_str(), 0) == 0) return 0;
        const int err = errno;
        (void)::renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
        return err;
    }
    (void)::renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
    return kLogChanged;
}

} // namespace

Result<std::string> eventLogFileStem(std::string_view channel) {
    if (channel.empty()) return codedError(kErrorEvtChannelNotFound, "empty channel name");
    std::string stem;
    for (char c : channel) {
        if (c == '/')
            stem += "%4";
        else if (c == '\\' || c == '\0' || c == ':')
            return codedError(kErrorEvtChannelNotFound, "bad channel name");
        else
            stem += c;
    }
    if (stem == "." || stem == "..") return codedError(kErrorEvtChannelNotFound, "bad channel name");
    return stem;
}

Result<fs::path> eventLogFile(const SystemImage& image, std::string_view channel) {
    auto stem = eventLogFileStem(channel);
    if (!stem) return makeError(stem.error());
    for (const char* extension : {".evtx", ".xml"}) {
        auto path = image.resolve(std::string(kLogsFolder) + "\\" + *stem + extension);
        std::error_code ec;
        if (path && fs::is_regular_file(*path, ec)) return *path;
    }
    return codedError(kErrorEvtChannelNotFound, "no event log \"" + std::string(channel) + "\" in the image");
}

Result<EventLogQuery> EventLogQuery::open(const SystemImage& image, std::string_view channel, std::string_view xpath,
                                          Cancel cancelled) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    std::optional<pugi::xpath_query> query;
    try {
        query.emplace(std::string(xpath).c_str());
    } catch (const pugi::xpath_exception& e) {
        return codedError(kErrorEvtInvalidQuery, std::string("bad query \"") + std::string(xpath) + "\": " + e.what());
    }
    if (path->extension() == ".xml") {
        auto xml = XmlSource::open(*path, *query, cancelled);
        if (!xml) return makeError(xml.error());
        return EventLogQuery(std::move(*xml));
    }
    auto log = openEventLogFile(*path);
    if (!log) return makeError(log.error());
    // What an earlier query found is kept only for a file that did not change while it was read.
    std::optional<MatchCache::Key> key = MatchCache::keyOf(*path, log->status(), xpath);
    auto found = matchCache().find(*key);
    if (found && found->texts) return EventLogQuery(std::make_unique<KeptSource>(found->texts));
    auto evtx = EvtxSource::open(*path, *log, xpath, key, found ? found->matches : nullptr, std::move(cancelled));
    if (!evtx) return makeError(evtx.error());
    return EventLogQuery(std::move(*evtx));
}

EventLogQuery::EventLogQuery(std::unique_ptr<Source> source) : m_source(std::move(source)) {}
EventLogQuery::EventLogQuery(EventLogQuery&&) noexcept = default;
EventLogQuery& EventLogQuery::operator=(EventLogQuery&&) noexcept = default;
EventLogQuery::~EventLogQuery() = default;

size_t EventLogQuery::size() const {
    return m_source ? m_source->size() : 0;
}

std::vector<std::string> EventLogQuery::next(size_t count) {
    return m_source ? m_source->next(count) : std::vector<std::string>();
}

std::string EventLogQuery::failure() const {
    return m_source ? m_source->failure() : std::string();
}

Result<ImageFile> openEventLogFile(const fs::path& path) {
    int err = 0;
    auto file = ImageFile::open(path, &err);
    if (file) return file;
    if (err == 0) return codedError(kErrorEventLogFileCorrupt, file.error());
    return codedError(kErrorAccessDenied, path.string() + ": cannot be read");
}

Result<uint64_t> countEvtxRecords(const fs::path& log, EventLogQuery::Cancel cancelled) {
    auto file = openEventLogFile(log);
    if (!file) return makeError(file.error());
    return countEvtxRecords(log, file->fd(), std::move(cancelled));
}

Result<uint64_t> countEvtxRecords(const fs::path& log, int fd, EventLogQuery::Cancel cancelled) {
    auto run = ReaderRun::start(log, fd, {"--count", kReaderLogName}, std::nullopt, std::move(cancelled));
    if (!run) return makeError(run.error());
    unsigned char count[8];
    if (Status got = run->receive(count, sizeof count); !got) return makeError(got.error());
    return uint64_t(little32(count)) | uint64_t(little32(count + 4)) << 32;
}

Result<fs::path> clearEventLog(const SystemImage& image, std::string_view channel, const fs::path& backupFolder,
                               const fs::path& privateFrom, EventLogQuery::Cancel cancelled, const ClearingBounds& bounds) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    if (backupFolder.empty()) return codedError(kErrorAccessDenied, "no backup folder");
    const std::string changed = path->string() + ": the log changed while it was cleared";
    const std::string leftAsItWas = "; the log is left as it was";
    const std::string cancelledText = path->string() + ": the clearing was cancelled" + leftAsItWas;

    // Clearing writes to the image: every form of the log, and the new empty log, must stay inside it
    // after every link on the way. Checked before anything is copied, so a refusal leaves the log as it was.
    // Each form is opened as a handle on its folder beneath the image's root and its name there (where a
    // log that is a link leads), and every later step is made relative to that handle: a folder swapped
    // for a link meanwhile cannot make the clearing read, remove or write a file outside the image.
    const std::string stem = path->stem().string();
    std::vector<std::pair<std::string, ImageWriteTarget>> forms;   // extension, where the form lies
    for (const char* extension : {".evtx", ".xml"}) {
        auto target = image.openForWrite(std::string(kLogsFolder) + "\\" + stem + extension);
        if (!target) return codedError(kErrorAccessDenied, target.error() + leftAsItWas);
        forms.emplace_back(extension, std::move(*target));
    }

    // Both forms of the log go, so that no older entries show through once the file in use is gone. A log
    // that is a link (to a file inside the image) is backed up by its file, so the backup holds its entries.
    // The backup is a copy of the file opened and checked here, never the entry itself: whatever the owner
    // of the image puts under the log's name meanwhile stays in the image. Every form is opened and
    // measured before anything is written.
    struct Form {
        const ImageWriteTarget* where;
        std::string extension;
        ImageFile file;
        uintmax_t largest;    // the most its backup may take
        std::string backup;   // its name in the backup folder, once made
    };
    std::vector<Form> found;
    for (const auto& [extension, log] : forms) {
        if (!log.reached()) continue;
        int err = 0;
        auto in = ImageFile::openAt(log.folder(), log.name(), log.path(), O_RDONLY, &err);
        if (!in && (err == 0 || err == ENOENT || err == ELOOP)) continue;
        if (!in) return codedError(kErrorAccessDenied, in.error() + leftAsItWas);
        const uintmax_t largest = extension == ".evtx" ? bounds.binaryLog : bounds.exportLog;
        if (in->size() > largest)
            return codedError(kErrorAccessDenied, log.path().string() + ": the log is too large to back up (" +
                                                      std::to_string(in->size()) + " bytes, at most " +
                                                      std::to_string(largest) + ")" + leftAsItWas);
        found.push_back(Form{&log, extension, std::move(*in), largest, {}});
    }
    if (found.empty()) return codedError(kErrorAccessDenied, changed);
    auto backups = openPrivateFolder(backupFolder, privateFrom);
    if (!backups) return codedError(kErrorAccessDenied, backups.error());

    // Each form is copied; a failure of any removes every backup made so far, and the image is as it was.
    auto discardFrom = [&](size_t first) {
        for (size_t i = first; i < found.size(); ++i)
            if (!found[i].backup.empty()) ::unlinkat(backups->get(), found[i].backup.c_str(), 0);
    };
    for (Form& form : found) {
        CopyControl control{cancelled, off_t(std::min<uintmax_t>(form.largest, uintmax_t(std::numeric_limits<off_t>::max())))};
        int err = EEXIST;
        std::string name;
        for (int n = 0; n < 1000 && err == EEXIST; ++n) {
            name = stem + "-" + timeStamp() + (n ? "-" + std::to_string(n) : "") + form.extension;
            err = copyDurably(form.file.fd(), backups->get(), name, control);
        }
        if (err == 0) form.backup = name;
        const bool formChanged = changedSince(form.file.fd(), form.file.status());
        if (err == 0 && !formChanged) continue;
        discardFrom(0);
        if (err == ECANCELED) return codedError(kErrorAccessDenied, cancelledText);
        if (formChanged) return codedError(kErrorAccessDenied, changed);
        if (err == EFBIG)
            return codedError(kErrorAccessDenied, form.where->path().string() + ": the log is too large to back up" + leftAsItWas);
        if (err == EEXIST) return codedError(kErrorAccessDenied, "no free backup name in " + backupFolder.string() + leftAsItWas);
        return codedError(kErrorAccessDenied, (backupFolder / name).string() + ": " + std::strerror(err) + leftAsItWas);
    }

    if (cancelled && cancelled()) {
        discardFrom(0);
        return codedError(kErrorAccessDenied, cancelledText);
    }

    // Every form is backed up: now they are taken out, the log in use first. A form that cannot be taken
    // out stays in the image (its backup goes), as do the forms after it.
    std::optional<fs::path> firstBackup;
    std::string failure;
    for (size_t i = 0; i < found.size(); ++i) {
        const Form& form = found[i];
        if (const int failed = takeOutOfImage(form.where->folder(), form.where->name(), form.file.status()); failed != 0) {
            discardFrom(i);   // these are still in the image
            failure = failed == kLogChanged ? changed : form.where->path().string() + ": " + std::strerror(failed);
            break;
        }
        if (!firstBackup) firstBackup = backupFolder / form.backup;
    }
    if (!firstBackup) return codedError(kErrorAccessDenied, failure);
    // From here on a form is out of the image: the empty log is made whatever failed.
    auto failedWith = [&](const std::string& why) {
        return codedError(kErrorAccessDenied, why + "; the log's backup is " + firstBackup->string());
    };

    // Windows starts a new, empty log of the same format, where the log was (after the links checked above).
    // The name is free now: it is made anew, never opened as whatever was put there since (a link
    // to a file elsewhere, a FIFO).
    const bool binary = path->extension() == ".evtx";
    const ImageWriteTarget& empty = binary ? forms.front().second : forms.back().second;
    if (!empty.reached())
        return failedWith(empty.path().string() + ": no such folder: the new empty log cannot be written");
    int err = 0;
    auto created = ImageFile::create(empty.folder(), empty.name(), empty.path(), binary ? 0644 : 0666, &err);
    if (!created && err == EEXIST) return failedWith(changed);
    if (!created) return failedWith(created.error() + ": the new empty log cannot be written");
    const Fd out = created->release();
    if (binary) {
        EvtxOptions options;
        options.channel = std::string(channel);
        if (Status written = writeEvtxFile(out.get(), empty.path(), {}, options); !written)
            return failedWith(written.error() + ": the new empty log cannot be written");
    }
    if (!failure.empty()) return failedWith(failure);
    return *firstBackup;
}

} // namespace platform
