// tovrel-evtxreader: reads one event log in the binary format for the platform's EventLogQuery, in a process
// of its own. A log comes from a PC that may be damaged or hostile, and libevtx can crash or run away on
// such a file; here that ends this process only, which bounds itself in memory and processor time before
// it touches the log.
//
//   tovrel-evtxreader [--memory-limit BYTES] [--cpu-limit SECONDS] [--entries] <log.evtx> <xpath>
//   tovrel-evtxreader [--memory-limit BYTES] [--cpu-limit SECONDS] --count <log.evtx>
//
// With --count the log is only opened, as for a selection, and its records counted; nothing is rendered.
// Standard output then holds the uint64 count alone.
// Selects the entries whose XML matches the XPath (evaluated at each event's document), oldest first. With
// --entries the selection is not made again: standard input holds it (uint32 count, then the entry numbers).
// Standard output, little-endian: uint64 count and count uint32 entry numbers, then for each entry its
// uint32 length and its UTF-8 XML (length 0: the entry can no longer be rendered). A failure writes
// "<Windows error code>: <reason>" on standard error and ends with exit code 1.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <libevtx.h>
#include <pugixml.hpp>

#include "eventlog/EventText.h"

namespace {

constexpr int kAccessDenied = 5;
constexpr int kFileCorrupt = 1500;
constexpr int kInvalidQuery = 15001;

[[noreturn]] void fail(int code, const std::string& text) {
    std::fprintf(stderr, "%d: %s\n", code, text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

std::string libevtxMessage(libevtx_error_t*& error) {
    char text[512] = "unknown error";
    if (error) {
        libevtx_error_sprint(error, text, sizeof text);
        libevtx_error_free(&error);
    }
    return text;
}

void limit(int resource, rlim_t value) {
    rlimit r{value, value};
    if (::setrlimit(resource, &r) != 0) fail(kFileCorrupt, std::string("cannot bound the reader: ") + std::strerror(errno));
}

class Log {
public:
    explicit Log(const char* path) {
        libevtx_error_t* error = nullptr;
        if (libevtx_file_initialize(&m_file, &error) != 1) fail(kFileCorrupt, libevtxMessage(error));
        if (libevtx_file_open(m_file, path, libevtx_get_access_flags_read(), &error) != 1) {
            const int code = ::access(path, R_OK) != 0 ? kAccessDenied : kFileCorrupt;
            fail(code, std::string(path) + ": " + libevtxMessage(error));
        }
        int records = 0;
        if (libevtx_file_get_number_of_records(m_file, &records, &error) != 1)
            fail(kFileCorrupt, std::string(path) + ": " + libevtxMessage(error));
        m_nRecords = records > 0 ? static_cast<uint32_t>(records) : 0;
    }

    ~Log() {
        libevtx_error_t* error = nullptr;
        libevtx_file_close(m_file, &error);
        if (error) libevtx_error_free(&error);
        libevtx_file_free(&m_file, &error);
        if (error) libevtx_error_free(&error);
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    uint32_t count() const { return m_nRecords; }

    // The entry's XML and its record number; none when it cannot be read.
    std::optional<std::pair<std::string, uint64_t>> render(uint32_t entry) {
        libevtx_record_t* record = nullptr;
        libevtx_error_t* error = nullptr;
        if (libevtx_file_get_record_by_index(m_file, static_cast<int>(entry), &record, &error) != 1) {
            libevtx_error_free(&error);
            return std::nullopt;
        }
        std::optional<std::pair<std::string, uint64_t>> result;
        uint64_t identifier = entry;
        // Rendered straight into a buffer kept from entry to entry; only an entry larger than it is
        // measured first (each rendering walks the whole entry).
        bool rendered = libevtx_record_get_utf8_xml_string(record, reinterpret_cast<uint8_t*>(m_buffer.data()),
                                                           m_buffer.size(), &error) == 1;
        if (!rendered) {
            if (error) libevtx_error_free(&error);
            size_t size = 0;
            if (libevtx_record_get_utf8_xml_string_size(record, &size, &error) == 1 && size > m_buffer.size()) {
                m_buffer.resize(size);
                rendered = libevtx_record_get_utf8_xml_string(record, reinterpret_cast<uint8_t*>(m_buffer.data()),
                                                              m_buffer.size(), &error) == 1;
            }
        }
        if (rendered) {
            if (libevtx_record_get_identifier(record, &identifier, &error) != 1) identifier = entry;
            result.emplace(platform::trimmedEventText(std::string(m_buffer.data(), ::strnlen(m_buffer.data(), m_buffer.size()))), identifier);
        }
        if (error) libevtx_error_free(&error);
        libevtx_record_free(&record, &error);
        if (error) libevtx_error_free(&error);
        return result;
    }

private:
    libevtx_file_t* m_file = nullptr;
    std::string m_buffer = std::string(size_t(64) << 10, '\0');
    uint32_t m_nRecords = 0;
};

void put(const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, stdout) != size) std::_Exit(1);   // the caller went away
}
void put32(uint32_t value) {
    const unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    put(bytes, 4);
}
void put64(uint64_t value) {
    put32(static_cast<uint32_t>(value));
    put32(static_cast<uint32_t>(value >> 32));
}

bool get32(uint32_t& value) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, stdin) != 4) return false;
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

std::vector<uint32_t> selection(Log& log, const pugi::xpath_query& query) {
    std::vector<std::pair<uint64_t, uint32_t>> selected;
    for (uint32_t entry = 0; entry < log.count(); ++entry) {
        auto rendered = log.render(entry);
        if (!rendered) continue;
        pugi::xml_document document;
        const auto& xml = rendered->first;
        if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) continue;
        if (query.evaluate_boolean(document)) selected.emplace_back(rendered->second, entry);
    }
    std::stable_sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> entries;
    entries.reserve(selected.size());
    for (const auto& item : selected) entries.push_back(item.second);
    return entries;
}

std::vector<uint32_t> givenSelection(uint32_t records) {
    uint32_t count = 0;
    if (!get32(count)) fail(kFileCorrupt, "no selection on standard input");
    std::vector<uint32_t> entries;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        if (!get32(entry)) fail(kFileCorrupt, "selection on standard input cut short");
        if (entry < records) entries.push_back(entry);
    }
    return entries;
}

int run(int argc, char** argv) {
    bool given = false;
    bool countOnly = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (option == "--entries") {
            given = true;
        } else if (option == "--count") {
            countOnly = true;
        } else if ((option == "--memory-limit" || option == "--cpu-limit") && i + 1 < argc) {
            const rlim_t value = std::strtoull(argv[++i], nullptr, 10);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // A sanitizer reserves terabytes of address space for its shadow: no address-space bound there.
            if (option == "--memory-limit") limit(RLIMIT_AS, value);
#endif
            if (option == "--cpu-limit") limit(RLIMIT_CPU, value);
        } else {
            fail(kFileCorrupt, "unknown option " + option);
        }
    }
    if (argc - i != (countOnly ? 1 : 2))
        fail(kFileCorrupt, "usage: tovrel-evtxreader [options] <log.evtx> <xpath> | --count <log.evtx>");
    limit(RLIMIT_CORE, 0);   // a crash on a hostile log leaves nothing behind
    limit(RLIMIT_FSIZE, 0);  // nor does the reader write any file

    if (countOnly) {
        Log log(argv[i]);
        put64(log.count());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    std::optional<pugi::xpath_query> query;
    try {
        query.emplace(argv[i + 1]);
    } catch (const pugi::xpath_exception& e) {
        fail(kInvalidQuery, std::string("bad query: ") + e.what());
    }

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    Log log(argv[i]);
    const std::vector<uint32_t> entries = given ? givenSelection(log.count()) : selection(log, *query);
    put64(entries.size());
    for (uint32_t entry : entries) put32(entry);
    // The selection reaches the caller at once; the entries follow as it reads them.
    std::fflush(stdout);
    for (uint32_t entry : entries) {
        auto rendered = log.render(entry);
        const std::string& xml = rendered ? rendered->first : std::string();
        put32(static_cast<uint32_t>(xml.size()));
        put(xml.data(), xml.size());
    }
    if (std::fflush(stdout) != 0) return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // The answer is the exit code alone: nothing at exit may change it.
        const int code = run(argc, argv);
        std::fflush(stdout);
        std::_Exit(code);
    } catch (const std::bad_alloc&) {
        fail(kFileCorrupt, "the log needs more memory than the reader may use");
    } catch (const std::exception& e) {
        fail(kFileCorrupt, e.what());
    }
}
