#include "EventLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <signal.h>

#include <pugixml.hpp>

#include "EventText.h"
#include "EvtxWriter.h"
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
// The reader's bounds: a fixed allowance plus a share per byte of the log, so that a large healthy log
// reads to its end and a runaway on a small one ends soon.
constexpr uint64_t kReaderBaseMemory = 512ull << 20;
constexpr uint64_t kReaderMemoryPerLogByte = 4;
constexpr uint64_t kReaderBaseSeconds = 60;
constexpr uint64_t kReaderLogBytesPerSecond = 1ull << 20;
// No entry is this long; a length beyond it means the reader's output went wrong.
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

// A log in the export format, read whole: events one after the other, each ending with "</Event>".
class XmlSource : public EventLogQuery::Source {
public:
    static Result<std::unique_ptr<XmlSource>> open(const fs::path& path, const pugi::xpath_query& query,
                                                   const EventLogQuery::Cancel& cancelled) {
        try {
            auto source = std::unique_ptr<XmlSource>(new XmlSource());
            std::string text;
            if (Status read = readWhole(path, text); !read) return makeError(read.error());
            source->split(std::move(text));
            for (size_t entry = 0; entry < source->m_events.size(); ++entry) {
                if (entry % 256 == 0 && isCancelled(cancelled)) return cancelledError(path);
                const std::string& xml = source->m_events[entry];
                pugi::xml_document document;
                if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) continue;
                if (query.evaluate_boolean(document)) source->m_matches.push_back(entry);
            }
            return source;
        } catch (const std::bad_alloc&) {
            return codedError(kErrorEventLogFileCorrupt, path.string() + ": the log is too large to be read in the memory available");
        }
    }

    size_t size() const override { return m_matches.size(); }
    std::vector<std::string> next(size_t count) override {
        std::vector<std::string> batch;
        while (batch.size() < count && m_position < m_matches.size()) batch.push_back(m_events[m_matches[m_position++]]);
        return batch;
    }

private:
    XmlSource() = default;

    // The file as UTF-8 text; a read that fails or falls short is an error, never a shorter log.
    static Status readWhole(const fs::path& path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (!in || ec) return codedError(kErrorAccessDenied, path.string() + ": cannot be read");
        if (size > kLargestExportLog) return tooLargeError(path, size);
        text.resize(size);
        in.read(text.data(), static_cast<std::streamsize>(size));
        if (static_cast<uintmax_t>(in.gcount()) != size)
            return codedError(kErrorEventLogFileCorrupt, path.string() + ": read error");
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
            std::u16string wide((text.size() - 2) / 2, u'\0');
            std::memcpy(wide.data(), text.data() + 2, wide.size() * 2);
            text.clear();
            text.shrink_to_fit();
            text = utf16ToUtf8(wide);
        } else if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
            text.erase(0, 3);
        }
        return Status::success();
    }

    void split(std::string text) {
        static constexpr std::string_view kEnd = "</Event>";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(kEnd, start);
            if (end == std::string::npos) {
                std::string rest = trimmedEventText(text.substr(start));
                if (!rest.empty()) m_events.push_back(std::move(rest));   // a cut-off last entry
                break;
            }
            end += kEnd.size();
            m_events.push_back(trimmedEventText(text.substr(start, end - start)));
            start = end;
        }
    }

    std::vector<std::string> m_events;
    std::vector<size_t> m_matches;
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

// The reader program: beside the module (engine library or program) that holds this code, never looked
// up in PATH or the current folder.
Result<fs::path> readerProgram() {
    Dl_info info{};
    link_map* map = nullptr;
    fs::path module;
    if (::dladdr1(reinterpret_cast<void*>(&readerProgram), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
        map && map->l_name && *map->l_name)
        module = map->l_name;
    else {
        std::error_code ec;
        module = fs::read_symlink("/proc/self/exe", ec);   // the main program itself
        if (ec) return codedError(kErrorEventLogFileCorrupt, "the event log reader cannot be found: " + ec.message());
    }
    const fs::path program = fs::absolute(module).parent_path() / kReaderProgram;
    if (::access(program.c_str(), X_OK) != 0)
        return codedError(kErrorEventLogFileCorrupt, "the event log reader " + program.string() + " is missing");
    return program;
}

uint32_t little32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// A log in the binary format, read by the reader program and streamed back over a pipe. The pipe bounds
// what is held on either side; ending the process ends the reading.
class EvtxSource : public EventLogQuery::Source {
public:
    static Result<std::unique_ptr<EvtxSource>> open(const fs::path& path, std::string_view xpath, std::optional<MatchCache::Key> key,
                                                    MatchCache::Matches given, EventLogQuery::Cancel cancelled) {
        auto program = readerProgram();
        if (!program) return makeError(program.error());
        std::error_code ec;
        const uint64_t logSize = fs::file_size(path, ec);
        if (ec) return codedError(::access(path.c_str(), R_OK) != 0 ? kErrorAccessDenied : kErrorEventLogFileCorrupt,
                                  path.string() + ": " + ec.message());
        auto source = std::unique_ptr<EvtxSource>(new EvtxSource());
        source->m_path = path;
        source->m_key = std::move(key);
        source->m_cancelled = std::move(cancelled);
        source->m_cpuSeconds = kReaderBaseSeconds + logSize / kReaderLogBytesPerSecond;
        ProcessOptions options;
        options.program = *program;
        options.arguments = {"--memory-limit", std::to_string(kReaderBaseMemory + kReaderMemoryPerLogByte * logSize),
                             "--cpu-limit", std::to_string(source->m_cpuSeconds)};
        if (given) {
            options.arguments.push_back("--entries");
            std::string input;
            auto put = [&input](uint32_t v) { for (int i = 0; i < 4; ++i) input += char(uint8_t(v >> (8 * i))); };
            put(static_cast<uint32_t>(given->size()));
            for (uint32_t entry : *given) put(entry);
            options.stdinData = std::move(input);
        }
        options.arguments.push_back(path.string());
        options.arguments.push_back(std::string(xpath));
        options.stdoutMode = Stream::Pipe;
        options.stderrMode = Stream::Capture;
        auto process = Process::start(std::move(options));
        if (!process) return codedError(kErrorEventLogFileCorrupt, "the event log reader cannot start: " + process.error());
        source->m_process.emplace(std::move(*process));
        source->m_fd = source->m_process->takeStdoutPipe();

        unsigned char header[8];
        if (Status got = source->receive(header, sizeof header); !got) return makeError(got.error());
        const uint64_t count = uint64_t(little32(header)) | uint64_t(little32(header + 4)) << 32;
        if (count > std::numeric_limits<uint32_t>::max()) return source->brokenOutput();
        std::vector<uint32_t> entries;
        try {
            entries.resize(count);
        } catch (const std::bad_alloc&) {
            return source->brokenOutput();
        }
        for (auto& entry : entries) {
            unsigned char bytes[4];
            if (Status got = source->receive(bytes, sizeof bytes); !got) return makeError(got.error());
            entry = little32(bytes);
        }
        source->m_matches = std::make_shared<const std::vector<uint32_t>>(std::move(entries));
        if (source->m_key && !given && source->m_key == MatchCache::keyOf(path, xpath))
            matchCache().store(*source->m_key, {source->m_matches, nullptr});
        if (source->m_key) source->m_kept.emplace();
        return source;
    }

    ~EvtxSource() override {
        if (m_fd >= 0) ::close(m_fd);
        // The process ends with the object (terminated when still running).
    }

    size_t size() const override { return m_matches ? m_matches->size() : 0; }

    std::vector<std::string> next(size_t count) override {
        std::vector<std::string> batch;
        while (batch.size() < count && m_delivered < size() && m_failure.empty()) {
            unsigned char bytes[4];
            if (Status got = receive(bytes, sizeof bytes); !got) {
                m_failure = got.error();
                break;
            }
            const uint32_t length = little32(bytes);
            if (length > kLongestEntry) {
                m_failure = brokenOutput().message;
                break;
            }
            std::string xml(length, '\0');
            if (Status got = receive(xml.data(), length); !got) {
                m_failure = got.error();
                break;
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
    EvtxSource() = default;

    // Exactly `size` bytes from the reader, or the reason there are none: the reader ended (crash, bound,
    // unreadable log) or the caller cancelled (then the reader is ended).
    Status receive(void* data, size_t size) {
        auto* out = static_cast<unsigned char*>(data);
        size_t done = 0;
        while (done < size) {
            pollfd fd{m_fd, POLLIN, 0};
            const int ready = ::poll(&fd, 1, kCancelPollMs);
            if (isCancelled(m_cancelled)) {
                m_process->terminate();
                return cancelledError(m_path);
            }
            if (ready < 0 && errno != EINTR) return readerEnded();
            if (ready <= 0) continue;
            const ssize_t got = ::read(m_fd, out + done, size - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return readerEnded();
            done += static_cast<size_t>(got);
        }
        return Status::success();
    }

    // The reader's output ended early: what the reader said, or how it died.
    Error readerEnded() {
        const ExitStatus status = m_process->wait();
        std::string said = m_process->stderrText();
        if (auto line = said.find('\n'); line != std::string::npos) said.resize(line);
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

    Error brokenOutput() {
        m_process->terminate();
        return codedError(kErrorEventLogFileCorrupt, m_path.string() + ": the event log reader's output is not understood");
    }

    fs::path m_path;
    std::optional<MatchCache::Key> m_key;   // while set, the texts handed out are kept for the cache
    std::optional<std::vector<std::string>> m_kept;
    size_t m_nKeptBytes = 0;
    EventLogQuery::Cancel m_cancelled;
    uint64_t m_cpuSeconds = 0;
    std::optional<Process> m_process;
    int m_fd = -1;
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

// A file or folder handle, closed with it.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : m_fd(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Copies the file open as `in` to `name` in the folder open as `folder` (shown as `destination`), which
// must not exist yet, and makes the copy durable.
Status copyDurably(int in, int folder, const std::string& name, const fs::path& destination) {
    const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return makeError(destination.string() + ": " + std::strerror(errno));
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    ok = ok && ::fsync(out) == 0;
    const int err = errno;
    ok = (::close(out) == 0) && ok;
    if (!ok) {
        ::unlinkat(folder, name.c_str(), 0);
        return makeError(destination.string() + ": " + std::strerror(err));
    }
    return Status::success();
}

// Moves the file `name` of the folder open as `from` to `toName` in the folder open as `to`, without
// ever replacing an existing file there. `source` and `destination` name both in error texts.
Status moveWithoutReplacing(int from, const std::string& name, const fs::path& source, int to,
                            const std::string& toName, const fs::path& destination) {
    if (::renameat2(from, name.c_str(), to, toName.c_str(), RENAME_NOREPLACE) == 0) return Status::success();
    if (errno == EEXIST) return makeError(destination.string() + ": exists");
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        return makeError(source.string() + ": " + std::strerror(errno));
    // Another file system (a mounted Windows partition): copy, then remove the original.
    const OwnedFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return makeError(source.string() + ": " + std::strerror(errno));
    if (Status copied = copyDurably(in.get(), to, toName, destination); !copied) return copied;
    if (::unlinkat(from, name.c_str(), 0) != 0) return makeError(source.string() + ": " + std::strerror(errno));
    return Status::success();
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
    // What an earlier query found is kept only for a file that did not change while it was read.
    auto key = MatchCache::keyOf(*path, xpath);
    auto found = key ? matchCache().find(*key) : std::nullopt;
    if (found && found->texts) return EventLogQuery(std::make_unique<KeptSource>(found->texts));
    auto evtx = EvtxSource::open(*path, xpath, key, found ? found->matches : nullptr, std::move(cancelled));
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

Result<fs::path> clearEventLog(const SystemImage& image, std::string_view channel, const fs::path& backupFolder) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    if (backupFolder.empty()) return codedError(kErrorAccessDenied, "no backup folder");

    // Clearing writes to the image: every form of the log, and the new empty log, must stay inside it
    // after every link on the way. Checked before anything moves, so a refusal leaves the log as it was.
    // Each form is opened as a handle on its folder beneath the image's root and its name there (where a
    // log that is a link leads), and every later step is made relative to that handle: a folder swapped
    // for a link meanwhile cannot make the clearing move or write a file outside the image.
    const std::string stem = path->stem().string();
    std::vector<std::pair<std::string, ImageWriteTarget>> forms;   // extension, where the form lies
    for (const char* extension : {".evtx", ".xml"}) {
        auto target = image.openForWrite(std::string(kLogsFolder) + "\\" + stem + extension);
        if (!target) return codedError(kErrorAccessDenied, target.error() + "; the log is left as it was");
        forms.emplace_back(extension, std::move(*target));
    }
    std::error_code ec;
    fs::create_directories(backupFolder, ec);
    if (ec) return codedError(kErrorAccessDenied, backupFolder.string() + ": " + ec.message());
    const OwnedFd backups(::open(backupFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (backups.get() < 0) return codedError(kErrorAccessDenied, backupFolder.string() + ": " + std::strerror(errno));

    // Both forms of the log go, so that no older entries show through once the file in use is gone. A log
    // that is a link (to a file inside the image) is backed up by its file, so the backup holds its entries.
    std::optional<fs::path> firstBackup;
    for (const auto& [extension, log] : forms) {
        struct stat st {};
        if (!log.reached() || ::fstatat(log.folder(), log.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        std::optional<fs::path> backup;
        for (int n = 0; n < 1000 && !backup; ++n) {
            const std::string name = stem + "-" + timeStamp() + (n ? "-" + std::to_string(n) : "") + extension;
            Status moved = moveWithoutReplacing(log.folder(), log.name(), log.path(), backups.get(), name,
                                                backupFolder / name);
            if (moved)
                backup = backupFolder / name;
            else if (::fstatat(backups.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return codedError(kErrorAccessDenied, moved.error());
        }
        if (!backup) return codedError(kErrorAccessDenied, "no free backup name in " + backupFolder.string());
        if (!firstBackup) firstBackup = backup;
    }
    if (!firstBackup) return codedError(kErrorAccessDenied, path->string() + ": the log changed while it was cleared");

    // Windows starts a new, empty log of the same format, where the log was (after the links checked above).
    const bool binary = path->extension() == ".evtx";
    const ImageWriteTarget& empty = binary ? forms.front().second : forms.back().second;
    const int fd = empty.reached() ? ::openat(empty.folder(), empty.name().c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, binary ? 0644 : 0666)
                                   : -1;
    if (fd < 0) {
        const std::string why = empty.reached() ? std::strerror(errno) : "no such folder";
        return codedError(kErrorAccessDenied, empty.path().string() + ": " + why + ": the new empty log cannot be written");
    }
    const OwnedFd out(fd);
    if (binary) {
        EvtxOptions options;
        options.channel = std::string(channel);
        if (Status written = writeEvtxFile(out.get(), empty.path(), {}, options); !written)
            return codedError(kErrorAccessDenied, written.error() + ": the new empty log cannot be written");
    }
    return *firstBackup;
}

} // namespace platform
