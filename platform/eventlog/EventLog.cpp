#include "EventLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libevtx.h>
#include <pugixml.hpp>

#include "EvtxWriter.h"
#include "text/CodePage.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogsFolder = "C:\\Windows\\System32\\winevt\\Logs";

Error codedError(uint32_t code, const std::string& text) {
    return makeError(std::to_string(code) + ": " + text);
}

std::string libevtxMessage(libevtx_error_t*& error) {
    char text[512] = "unknown error";
    if (error) {
        libevtx_error_sprint(error, text, sizeof text);
        libevtx_error_free(&error);
    }
    return text;
}

// Drops the NUL the library counts and the line breaks around an event.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\0' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

} // namespace

// One opened log: its entries by number, rendered on demand.
class EventLogQuery::Source {
public:
    virtual ~Source() = default;
    virtual size_t count() const = 0;
    // The entry's XML; none when it cannot be read.
    virtual std::optional<std::string> render(size_t entry) = 0;
    // Key that orders entries oldest first.
    virtual uint64_t age(size_t entry) = 0;
};

namespace {

// A log in the binary format, through one libevtx handle (owned, never shared between queries).
class EvtxSource : public EventLogQuery::Source {
public:
    static Result<std::shared_ptr<EvtxSource>> open(const fs::path& path) {
        auto source = std::shared_ptr<EvtxSource>(new EvtxSource());
        libevtx_error_t* error = nullptr;
        if (libevtx_file_initialize(&source->m_file, &error) != 1)
            return codedError(kErrorEventLogFileCorrupt, libevtxMessage(error));
        if (libevtx_file_open(source->m_file, path.c_str(), libevtx_get_access_flags_read(), &error) != 1) {
            const uint32_t code = ::access(path.c_str(), R_OK) != 0 ? kErrorAccessDenied : kErrorEventLogFileCorrupt;
            return codedError(code, path.string() + ": " + libevtxMessage(error));
        }
        source->m_bOpen = true;
        int records = 0;
        if (libevtx_file_get_number_of_records(source->m_file, &records, &error) != 1)
            return codedError(kErrorEventLogFileCorrupt, path.string() + ": " + libevtxMessage(error));
        source->m_nRecords = records > 0 ? static_cast<size_t>(records) : 0;
        return source;
    }

    ~EvtxSource() override {
        libevtx_error_t* error = nullptr;
        if (m_bOpen) libevtx_file_close(m_file, &error);
        if (m_file) libevtx_file_free(&m_file, &error);
        if (error) libevtx_error_free(&error);
    }

    size_t count() const override { return m_nRecords; }

    std::optional<std::string> render(size_t entry) override {
        Record record(m_file, entry);
        if (!record) return std::nullopt;
        libevtx_error_t* error = nullptr;
        size_t size = 0;
        if (libevtx_record_get_utf8_xml_string_size(record.get(), &size, &error) != 1 || size == 0) {
            libevtx_error_free(&error);
            return std::nullopt;
        }
        std::string xml(size, '\0');
        if (libevtx_record_get_utf8_xml_string(record.get(), reinterpret_cast<uint8_t*>(xml.data()), size, &error) != 1) {
            libevtx_error_free(&error);
            return std::nullopt;
        }
        return trimmed(std::move(xml));
    }

    uint64_t age(size_t entry) override {
        Record record(m_file, entry);
        uint64_t identifier = 0;
        libevtx_error_t* error = nullptr;
        if (!record || libevtx_record_get_identifier(record.get(), &identifier, &error) != 1) {
            libevtx_error_free(&error);
            return entry;
        }
        return identifier;
    }

private:
    EvtxSource() = default;

    class Record {
    public:
        Record(libevtx_file_t* file, size_t entry) {
            libevtx_error_t* error = nullptr;
            if (libevtx_file_get_record_by_index(file, static_cast<int>(entry), &m_record, &error) != 1) {
                libevtx_error_free(&error);
                m_record = nullptr;
            }
        }
        ~Record() {
            libevtx_error_t* error = nullptr;
            if (m_record) libevtx_record_free(&m_record, &error);
            if (error) libevtx_error_free(&error);
        }
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        explicit operator bool() const { return m_record != nullptr; }
        libevtx_record_t* get() const { return m_record; }

    private:
        libevtx_record_t* m_record = nullptr;
    };

    libevtx_file_t* m_file = nullptr;
    bool m_bOpen = false;
    size_t m_nRecords = 0;
};

// A log in the export format: events one after the other, each ending with "</Event>".
class XmlSource : public EventLogQuery::Source {
public:
    static Result<std::shared_ptr<XmlSource>> open(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return codedError(kErrorAccessDenied, path.string() + ": cannot be read");
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) return codedError(kErrorEventLogFileCorrupt, path.string() + ": read error");
        std::string text = std::move(content).str();
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
            std::u16string wide((text.size() - 2) / 2, u'\0');
            std::memcpy(wide.data(), text.data() + 2, wide.size() * 2);
            text = utf16ToUtf8(wide);
        } else if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
            text.erase(0, 3);
        }
        auto source = std::shared_ptr<XmlSource>(new XmlSource());
        static constexpr std::string_view kEnd = "</Event>";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(kEnd, start);
            if (end == std::string::npos) {
                std::string rest = trimmed(text.substr(start));
                if (!rest.empty()) source->m_events.push_back(std::move(rest));   // a cut-off last entry
                break;
            }
            end += kEnd.size();
            source->m_events.push_back(trimmed(text.substr(start, end - start)));
            start = end;
        }
        return source;
    }

    size_t count() const override { return m_events.size(); }
    std::optional<std::string> render(size_t entry) override { return m_events.at(entry); }
    uint64_t age(size_t entry) override { return entry; }

private:
    XmlSource() = default;
    std::vector<std::string> m_events;
};

// Queries of a log file that has not changed since an earlier query with the same expression reuse the
// entries that one selected, so reading a log a second time costs only the rendering of its matches.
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

    static std::optional<Key> keyOf(const fs::path& path, std::string_view xpath) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return Key{path.string(), st.st_dev, st.st_ino, st.st_size,
                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, std::string(xpath)};
    }

    std::shared_ptr<const std::vector<size_t>> find(const Key& key) {
        std::lock_guard lock(m_mutex);
        for (auto& [k, v] : m_entries)
            if (k == key) return v;
        return nullptr;
    }

    void store(const Key& key, std::shared_ptr<const std::vector<size_t>> matches) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const auto& e) { return e.first.path == key.path && e.first.xpath == key.xpath; });
        m_entries.emplace_front(key, std::move(matches));
        if (m_entries.size() > kLimit) m_entries.pop_back();
    }

private:
    static constexpr size_t kLimit = 8;
    std::mutex m_mutex;
    std::list<std::pair<Key, std::shared_ptr<const std::vector<size_t>>>> m_entries;
};

MatchCache& matchCache() {
    static MatchCache cache;
    return cache;
}

Result<std::shared_ptr<EventLogQuery::Source>> openSource(const fs::path& path) {
    if (path.extension() == ".xml") {
        auto xml = XmlSource::open(path);
        if (!xml) return makeError(xml.error());
        return std::shared_ptr<EventLogQuery::Source>(*xml);
    }
    auto evtx = EvtxSource::open(path);
    if (!evtx) return makeError(evtx.error());
    return std::shared_ptr<EventLogQuery::Source>(*evtx);
}

std::vector<size_t> selectEntries(EventLogQuery::Source& source, const pugi::xpath_query& query) {
    std::vector<std::pair<uint64_t, size_t>> selected;
    for (size_t entry = 0; entry < source.count(); ++entry) {
        auto xml = source.render(entry);
        if (!xml) continue;
        pugi::xml_document document;
        if (!document.load_buffer(xml->data(), xml->size(), pugi::parse_default, pugi::encoding_utf8)) continue;
        if (query.evaluate_boolean(document)) selected.emplace_back(source.age(entry), entry);
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> entries;
    entries.reserve(selected.size());
    for (const auto& [age, entry] : selected) entries.push_back(entry);
    return entries;
}

std::string timeStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

// Copies `source` to `destination`, which must not exist yet, and makes the copy durable.
Status copyDurably(const fs::path& source, const fs::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return makeError(source.string() + ": " + std::strerror(errno));
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return makeError(destination.string() + ": " + std::strerror(err));
    }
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
    ::close(in);
    if (!ok) {
        ::unlink(destination.c_str());
        return makeError(destination.string() + ": " + std::strerror(err));
    }
    return Status::success();
}

// Moves `source` to `destination` without ever replacing an existing file there.
Status moveWithoutReplacing(const fs::path& source, const fs::path& destination) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return Status::success();
    if (errno == EEXIST) return makeError(destination.string() + ": exists");
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        return makeError(source.string() + ": " + std::strerror(errno));
    // Another file system (a mounted Windows partition): copy, then remove the original.
    if (Status copied = copyDurably(source, destination); !copied) return copied;
    if (::unlink(source.c_str()) != 0) return makeError(source.string() + ": " + std::strerror(errno));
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

Result<EventLogQuery> EventLogQuery::open(const SystemImage& image, std::string_view channel, std::string_view xpath) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    std::optional<pugi::xpath_query> query;
    try {
        query.emplace(std::string(xpath).c_str());
    } catch (const pugi::xpath_exception& e) {
        return codedError(kErrorEvtInvalidQuery, std::string("bad query \"") + std::string(xpath) + "\": " + e.what());
    }
    // The selection is kept only for a file that did not change while it was opened.
    auto key = MatchCache::keyOf(*path, xpath);
    auto source = openSource(*path);
    if (!source) return makeError(source.error());
    if (key != MatchCache::keyOf(*path, xpath)) key.reset();
    std::shared_ptr<const std::vector<size_t>> matches = key ? matchCache().find(*key) : nullptr;
    if (!matches) {
        matches = std::make_shared<const std::vector<size_t>>(selectEntries(**source, *query));
        if (key) matchCache().store(*key, matches);
    }
    return EventLogQuery(std::move(*source), std::move(matches));
}

EventLogQuery::EventLogQuery(std::shared_ptr<Source> source, std::shared_ptr<const std::vector<size_t>> matches)
    : m_source(std::move(source)), m_matches(std::move(matches)) {}
EventLogQuery::EventLogQuery(EventLogQuery&&) noexcept = default;
EventLogQuery& EventLogQuery::operator=(EventLogQuery&&) noexcept = default;
EventLogQuery::~EventLogQuery() = default;

size_t EventLogQuery::size() const {
    return m_matches ? m_matches->size() : 0;
}

std::vector<std::string> EventLogQuery::next(size_t count) {
    std::vector<std::string> batch;
    while (batch.size() < count && m_position < size()) {
        const size_t entry = (*m_matches)[m_position++];
        batch.push_back(entry < m_source->count() ? m_source->render(entry).value_or(std::string()) : std::string());
    }
    return batch;
}

Result<fs::path> clearEventLog(const SystemImage& image, std::string_view channel, const fs::path& backupFolder) {
    auto path = eventLogFile(image, channel);
    if (!path) return makeError(path.error());
    if (backupFolder.empty()) return codedError(kErrorAccessDenied, "no backup folder");
    std::error_code ec;
    fs::create_directories(backupFolder, ec);
    if (ec) return codedError(kErrorAccessDenied, backupFolder.string() + ": " + ec.message());

    // Both forms of the log go, so that no older entries show through once the file in use is gone.
    const std::string stem = path->stem().string();
    const fs::path logs = path->parent_path();
    std::optional<fs::path> firstBackup;
    for (const char* extension : {".evtx", ".xml"}) {
        const fs::path log = logs / (stem + extension);
        if (!fs::is_regular_file(log, ec)) continue;
        std::optional<fs::path> backup;
        for (int n = 0; n < 1000 && !backup; ++n) {
            fs::path candidate = backupFolder / (stem + "-" + timeStamp() + (n ? "-" + std::to_string(n) : "") + extension);
            Status moved = moveWithoutReplacing(log, candidate);
            if (moved)
                backup = candidate;
            else if (!fs::exists(candidate, ec))
                return codedError(kErrorAccessDenied, moved.error());
        }
        if (!backup) return codedError(kErrorAccessDenied, "no free backup name in " + backupFolder.string());
        if (!firstBackup) firstBackup = backup;
    }

    // Windows starts a new, empty log of the same format.
    const fs::path empty = logs / (stem + path->extension().string());
    if (path->extension() == ".evtx") {
        EvtxOptions options;
        options.channel = std::string(channel);
        if (Status written = writeEvtxFile(empty, {}, options); !written)
            return codedError(kErrorAccessDenied, written.error() + ": the new empty log cannot be written");
        return *firstBackup;
    }
    std::ofstream out(empty, std::ios::binary | std::ios::trunc);
    if (!out) return codedError(kErrorAccessDenied, empty.string() + ": the new empty log cannot be written");
    return *firstBackup;
}

} // namespace platform
