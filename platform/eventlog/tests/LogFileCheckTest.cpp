// The check of a channel's log file: present, and opened as a query would open it (a binary log by the
// reader, which counts its records and renders none; an export as the query reads it, up to its first entry).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <optional>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "eventlog/LogFileCheck.h"
#include "process/Process.h"
#include "text/CodePage.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;

namespace {

fs::path logsFolder(const fs::path& image) { return image / "Windows/System32/winevt/Logs"; }

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The 128 bytes of an .evtx file header with the given signature, header size, major version and block size,
// followed by a chunk's worth of zeros.
std::string evtxHeader(const std::string& signature = std::string("ElfFile\0", 8), uint32_t headerSize = 128,
                       uint16_t major = 3, uint16_t blockSize = 4096) {
    std::string h(128, '\0');
    h.replace(0, 8, signature.substr(0, 8));
    for (int i = 0; i < 4; ++i) h[32 + i] = static_cast<char>(headerSize >> (8 * i));
    h[36] = 1;
    h[38] = static_cast<char>(major);
    h[39] = static_cast<char>(major >> 8);
    h[40] = static_cast<char>(blockSize);
    h[41] = static_cast<char>(blockSize >> 8);
    return h + std::string(65536, '\0');
}

// A log the writer made, of `count` entries, with the byte at `at` (when given) set to `value`.
std::string writtenLog(size_t count, std::optional<size_t> at = std::nullopt, char value = 0) {
    std::vector<EvtxEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].provider = "Service Control Manager";
        entries[i].eventId = 7000 + uint32_t(i % 50);
        entries[i].level = i % 5 == 0 ? 2 : 4;
    }
    auto bytes = evtxFileBytes(entries);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    std::string log = bytes.ok() ? *bytes : std::string();
    if (at && *at < log.size()) log[*at] = value;
    return log;
}

// ASCII text as UTF-16LE.
std::string utf16(const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

} // namespace

TEST(LogFileCheck, TellsALogThatCanBeReadFromOneThatCannot) {
    const std::string event =
        "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='A'/>"
        "<EventID>1</EventID><Level>2</Level></System></Event>";
    struct Case {
        const char* what;
        std::function<void(const fs::path& logs)> make;
        bool readable;
    };
    const Case cases[] = {
        {"no log at all", [](const fs::path&) {}, false},
        {"a folder where the log would be", [](const fs::path& logs) { fs::create_directories(logs / "System.evtx"); }, false},
        {"a link to nowhere", [](const fs::path& logs) {
             fs::create_directories(logs);
             fs::create_symlink(logs / "gone.evtx", logs / "System.evtx");
         }, false},
        {"an .evtx with a valid header", [](const fs::path& logs) { write(logs / "System.evtx", evtxHeader()); }, true},
        {"an .evtx of other letter case", [](const fs::path& logs) { write(logs / "SYSTEM.EVTX", evtxHeader()); }, true},
        {"an .evtx without signature", [](const fs::path& logs) { write(logs / "System.evtx", evtxHeader("NotAFile")); }, false},
        {"an .evtx with another header size", [](const fs::path& logs) { write(logs / "System.evtx", evtxHeader(std::string("ElfFile\0", 8), 4096)); }, false},
        {"an .evtx of another version", [](const fs::path& logs) { write(logs / "System.evtx", evtxHeader(std::string("ElfFile\0", 8), 128, 2)); }, false},
        {"an .evtx cut inside its header", [](const fs::path& logs) { write(logs / "System.evtx", evtxHeader().substr(0, 100)); }, false},
        {"an empty .evtx", [](const fs::path& logs) { write(logs / "System.evtx", ""); }, false},
        {"a written .evtx", [](const fs::path& logs) { write(logs / "System.evtx", writtenLog(500)); }, true},
        // One byte of the first chunk's header (its header size) changed: the file header is right, but the
        // log cannot be opened, so the scan would read nothing of it.
        {"an .evtx whose first chunk cannot be opened",
         [](const fs::path& logs) { write(logs / "System.evtx", writtenLog(500, kEvtxHeaderSize + 40, 'Z')); }, false},
        // The file header promises five records in the one chunk, whose signature is spoiled: the reader
        // gets none of them, though it opens the log.
        {"an .evtx whose only chunk the reader cannot take",
         [](const fs::path& logs) { write(logs / "System.evtx", writtenLog(5, kEvtxHeaderSize, 'e')); }, false},
        {"an .evtx whose second chunk the reader cannot take (read in part)",
         [](const fs::path& logs) {
             std::vector<EvtxEntry> entries(10);
             for (EvtxEntry& e : entries) e.provider = "Service Control Manager";
             EvtxOptions options;
             options.recordsPerChunk = 5;
             options.damagedChunks = {1};
             write(logs / "System.evtx", evtxFileBytes(entries, options).value());
         }, true},
        {"an .evtx without records, as the clearing writes it", [](const fs::path& logs) { write(logs / "System.evtx", writtenLog(0)); }, true},
        // Windows' own empty log, held open: no record, the next one numbered 1, the header flagged in use.
        {"an .evtx Windows cleared",
         [](const fs::path& logs) { write(logs / "System.evtx", writtenLog(0, 120, '\x01')); }, true},
        {"an export with entries", [&](const fs::path& logs) { write(logs / "System.xml", "\xEF\xBB\xBF\r\n" + event); }, true},
        {"an export cut inside its last entry", [&](const fs::path& logs) { write(logs / "System.xml", event + event.substr(0, 40)); }, true},
        {"an export cut inside its only entry", [&](const fs::path& logs) { write(logs / "System.xml", event.substr(0, 40)); }, false},
        {"an empty export (a cleared log)", [](const fs::path& logs) { write(logs / "System.xml", ""); }, true},
        {"an export of nothing but blanks", [](const fs::path& logs) { write(logs / "System.xml", std::string(5000, ' ') + "\r\n"); }, true},
        {"an export of blanks, then something else",
         [](const fs::path& logs) { write(logs / "System.xml", std::string(5000, ' ') + "MZ\x90\0binary"); }, false},
        {"an export of no events with a root element",
         [](const fs::path& logs) { write(logs / "System.xml", "<?xml version=\"1.0\"?>\r\n<Events>\r\n</Events>\r\n"); }, true},
        {"an export in UTF-16 of no events with a root element",
         [](const fs::path& logs) {
             write(logs / "System.xml", "\xFF\xFE" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Events>\r\n</Events>\r\n"));
         }, true},
        {"an export of another root element", [](const fs::path& logs) { write(logs / "System.xml", "<Logs></Logs>"); }, false},
        {"an export in UTF-16", [&](const fs::path& logs) { write(logs / "System.xml", "\xFF\xFE" + utf16(event)); }, true},
        {"an export in UTF-16 of nothing but blanks", [](const fs::path& logs) { write(logs / "System.xml", "\xFF\xFE" + utf16(" \r\n")); }, true},
        {"an export that is no XML", [](const fs::path& logs) { write(logs / "System.xml", "MZ\x90\0binary"); }, false},
        // The query reads what comes after the first end tag, whatever came before it.
        {"an export of other bytes, then an end tag and an entry",
         [&](const fs::path& logs) { write(logs / "System.xml", std::string("MZ\x90") + '\0' + "binary</Event>\r\n" + event); }, true},
        // Larger than an entry can be: looked at a part at a time, never parsed whole (the parse of a document
        // of many small elements takes many times its size).
        {"a large export of nothing but blanks, in UTF-16",
         [](const fs::path& logs) { write(logs / "System.xml", "\xFF\xFE" + utf16(std::string(2 * kLongestExportEntry, ' '))); }, true},
        {"a large export with an Events root and no entry",
         [](const fs::path& logs) {
             std::string text = "<Events>";
             while (text.size() < 2 * kLongestExportEntry) text += "<a/>";
             write(logs / "System.xml", text + "</Events>");
         }, false},
        {"an export of a '<' and random bytes",
         [](const fs::path& logs) {
             std::mt19937 random(7);
             std::string bytes = "<";
             for (int i = 0; i < 64 * 1024; ++i) bytes += static_cast<char>(random() & 0xFF);
             write(logs / "System.xml", bytes);
         }, false},
        // The check reads an export a part at a time up to its first entry: entries and end tags that fall
        // across its parts, and entries the query skips before the first it takes.
        // An entry that does not parse, whose end tag starts 4 characters before the border of the first part
        // (65536 bytes after the mark), then one that does: only a split at that tag finds the second.
        {"an export whose first end tag lies across two parts",
         [&](const fs::path& logs) {
             const std::string bad = "<Event><oops></Event>";
             write(logs / "System.xml", std::string(65536 - 4 - (bad.size() - 8), ' ') + bad + "\r\n" + event);
         }, true},
        {"an export in UTF-16 whose first end tag lies across two parts",
         [&](const fs::path& logs) {
             const std::string bad = "<Event><oops></Event>";
             write(logs / "System.xml", "\xFF\xFE" + utf16(std::string(65536 / 2 - 4 - (bad.size() - 8), ' ') + bad + "\r\n" + event));
         }, true},
        {"an export whose first entries do not parse or are too long, then one that does",
         [&](const fs::path& logs) {
             const std::string tooLong = "<Event><Data>" + std::string(kLongestExportEntry, 'x') + "</Data></Event>";
             write(logs / "System.xml", "<Event><oops></Event>\r\n" + tooLong + "\r\n<Other/></Event>" + event);
         }, true},
        {"an export of one entry longer than any",
         [](const fs::path& logs) {
             write(logs / "System.xml", "<Event><Data>" + std::string(kLongestExportEntry, 'x') + "</Data></Event>");
         }, false},
        {"an export whose last entry, without its end tag, is an empty Event element",
         [](const fs::path& logs) { write(logs / "System.xml", "<Event><oops></Event>\r\n<Event/>\r\n" + std::string(2, '\0')); }, true},
        {"an export too large to be read whole", [&](const fs::path& logs) {
             write(logs / "System.xml", event);
             fs::resize_file(logs / "System.xml", kLargestExportLog + 1);   // sparse: no room taken on the disk
         }, false},
    };
    TempDir dir("logcheck");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    const auto image = SystemImage::open(dir.path()).value();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(logsFolder(dir.path()));
        fs::create_directories(logsFolder(dir.path()));
        c.make(logsFolder(dir.path()));
        const Status status = checkEventLogFile(image, "System");
        EXPECT_EQ(status.ok(), c.readable) << (status.ok() ? std::string() : status.error());
    }
}

// Opening a binary log is the reader's work, bounded like it and ended by a stop of the caller; a look at
// the file itself still comes first.
TEST(LogFileCheck, AStopEndsTheOpeningOfABinaryLog) {
    TempDir dir("logcheck");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    const auto image = SystemImage::open(dir.path()).value();
    write(logsFolder(dir.path()) / "System.evtx", writtenLog(4000));
    int asked = 0;
    const Status stopped = checkEventLogFile(image, "System", [&asked] { return ++asked > 0; });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().rfind("1223: ", 0), 0u) << stopped.error();
    EXPECT_GE(asked, 1);

    write(logsFolder(dir.path()) / "System.evtx", evtxHeader("NotAFile"));
    const Status bad = checkEventLogFile(image, "System", [] { return true; });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("1500: ", 0), 0u) << "a bad header is told even after a stop: " << bad.error();

    // An export is read as a query reads it: a stop ends that as well.
    fs::remove(logsFolder(dir.path()) / "System.evtx");
    write(logsFolder(dir.path()) / "System.xml",
          "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='A'/>"
          "<EventID>1</EventID><Level>2</Level></System></Event>");
    const Status export_ = checkEventLogFile(image, "System", [] { return true; });
    ASSERT_FALSE(export_.ok());
    EXPECT_EQ(export_.error().rfind("1223: ", 0), 0u) << export_.error();
}

// One entry settles whether an export gives a query anything: the check ends its reading at the first entry
// that can be read, however large the log, and reads further only while none has come. Nor is a UTF-16
// export gone over to measure its text, as the query measures it, while there is room for its largest form.
TEST(LogFileCheck, AnExportIsReadOnlyUpToItsFirstEntry) {
    const std::string event =
        "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='A'/>"
        "<EventID>1</EventID><Level>2</Level></System></Event>\r\n";
    TempDir dir("logcheck");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    const auto image = SystemImage::open(dir.path()).value();
    const fs::path log = logsFolder(dir.path()) / "System.xml";
    std::string text;
    while (text.size() < (64u << 20)) text += event;
    write(log, text);
    // The check looks at its stop before each part (a MiB) it reads; a reading of the whole log would look
    // dozens of times.
    int asked = 0;
    const Status readable = checkEventLogFile(image, "System", [&asked] { return ++asked < 0; });
    EXPECT_TRUE(readable.ok()) << readable.error();
    EXPECT_EQ(asked, 1) << "read on past the first entry";
    {
        const std::string unit = utf16(event);
        std::string wide = "\xFF\xFE";
        while (wide.size() < (64u << 20)) wide += unit;
        write(log, wide);
    }
    asked = 0;
    const Status wide = checkEventLogFile(image, "System", [&asked] { return ++asked < 0; });
    EXPECT_TRUE(wide.ok()) << wide.error();
    EXPECT_EQ(asked, 1) << "went over the UTF-16 log, or read on past its first entry";

    // With no entry in its first parts the reading goes on until one comes (a look at least for each MiB
    // read), and ends soon after: the whole log, of 40 MiB, would take more than 40 looks.
    write(log, std::string(8u << 20, ' ') + "<Event><oops></Event>\r\n" + text.substr(0, 32u << 20));
    asked = 0;
    const Status later = checkEventLogFile(image, "System", [&asked] { return ++asked < 0; });
    EXPECT_TRUE(later.ok()) << later.error();
    EXPECT_GT(asked, 8);
    EXPECT_LT(asked, 24);
}

namespace {

// What the check and the query said of one log.
struct Verdicts {
    bool checked = false;   // the check found the log readable
    bool queried = false;   // the query opened it
    char checkError[512] = {};
    char queryError[512] = {};
};

// Bytes of one "Name:  1234 kB" line of /proc/self/status.
int64_t statusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
    return -1;
}

// The check and a query of each channel's log of `image`, in a child process whose address space is bounded
// to `room` bytes above what it holds already; the child must end within a generous limit.
std::vector<Verdicts> judgedInABoundChild(const fs::path& image, const std::vector<std::string>& channels, int64_t room) {
    std::vector<Verdicts> verdicts(channels.size());
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return verdicts;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const auto opened = SystemImage::open(image).value();
        const rlim_t bound = static_cast<rlim_t>(statusBytes("VmSize:") + room);
        const rlimit limit{bound, bound};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        for (size_t i = 0; i < channels.size(); ++i) {
            Verdicts& v = verdicts[i];
            const Status check = checkEventLogFile(opened, channels[i]);
            v.checked = check.ok();
            std::snprintf(v.checkError, sizeof v.checkError, "%s", check.error().c_str());
            auto query = EventLogQuery::open(opened, channels[i], "*");
            v.queried = query.ok();
            std::snprintf(v.queryError, sizeof v.queryError, "%s", query.error().c_str());
        }
        const size_t bytes = verdicts.size() * sizeof(Verdicts);
        ::_exit(::write(pipe[1], verdicts.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 3);
    }
    ::close(pipe[1]);
    pollfd wait{pipe[0], POLLIN, 0};
    const ssize_t bytes = static_cast<ssize_t>(verdicts.size() * sizeof(Verdicts));
    if (child < 0) {
        ADD_FAILURE() << "no child process: " << std::strerror(errno);
    } else if (::poll(&wait, 1, 300'000) != 1) {
        ADD_FAILURE() << "the check and the query in the child process did not end within 5 minutes";
        ::kill(child, SIGKILL);
    } else if (::read(pipe[0], verdicts.data(), bytes) != bytes) {
        ADD_FAILURE() << "the child process ended without its verdicts";
    }
    ::close(pipe[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return verdicts;
}

} // namespace

// A log the query cannot hold is unreadable to the check too, never a clean tab of which nothing was read:
// exports of 120 MiB (UTF-8) and 100 MiB (UTF-16, its text half as large again as UTF-8), their first entry
// sound, with 80 MiB of address space left. A small export reads under the same bound, so it is the logs'
// size that makes both fail; and so does a UTF-16 export of 100 MiB whose text, all ASCII, takes half that
// (the room for the largest text of its size, three times that, is not there: the check must not judge by it).
TEST(LogFileCheck, AnExportTheQueryCannotHoldIsUnreadableToTheCheckToo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory rules out an address-space bound";
#endif
    const std::string head =
        "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='A'/>"
        "<EventID>1</EventID><Level>2</Level></System><EventData><Data>";
    const std::string tail = "</Data></EventData></Event>\r\n";
    // About a MiB of events, `data` in each.
    auto block = [&](const std::string& data) {
        std::string text;
        while (text.size() < (1u << 20)) text += head + data + tail;
        return text;
    };
    const std::string utf8 = block("service started");
    std::string utf16;
    {
        std::string cjk;
        for (int i = 0; i < 200; ++i) cjk += "\xE4\xBA\x8B";   // U+4E8B: 3 bytes in UTF-8, 2 in UTF-16
        const std::u16string units = utf8ToUtf16(block(cjk));
        utf16.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    }
    TempDir dir("logcheck");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    const fs::path logs = logsFolder(dir.path());
    fs::create_directories(logs);
    auto write = [](const fs::path& file, const std::string& start, const std::string& part, uint64_t size) {
        std::ofstream out(file, std::ios::binary);
        out << start;
        for (uint64_t written = 0; written < size; written += part.size()) out << part;
    };
    write(logs / "Large.xml", "", utf8, 120u << 20);
    write(logs / "Large16.xml", "\xFF\xFE", utf16, 100u << 20);
    write(logs / "Small.xml", "", utf8, 4u << 20);
    {
        const std::u16string units = utf8ToUtf16(utf8);
        write(logs / "Narrow16.xml", "\xFF\xFE", std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2), 100u << 20);
    }
    for (const char* large : {"Large.xml", "Large16.xml", "Narrow16.xml"}) ASSERT_LE(fs::file_size(logs / large), kLargestExportLog);

    const auto verdicts = judgedInABoundChild(dir.path(), {"Large", "Large16", "Small", "Narrow16"}, int64_t{80} << 20);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "UTF-8" : "UTF-16");
        const Verdicts& v = verdicts[i];
        EXPECT_FALSE(v.queried) << "the query held the whole log in the room left";
        EXPECT_FALSE(v.checked) << "the check passed a log the query cannot hold";
        for (const char* said : {v.queryError, v.checkError}) {
            EXPECT_EQ(std::string(said).rfind("1500: ", 0), 0u) << said;
            EXPECT_NE(std::string(said).find("too large to be read in the memory available"), std::string::npos) << said;
        }
    }
    for (size_t i : {2, 3}) {
        SCOPED_TRACE(i == 2 ? "small" : "UTF-16 of ASCII");
        EXPECT_TRUE(verdicts[i].queried) << verdicts[i].queryError;
        EXPECT_TRUE(verdicts[i].checked) << verdicts[i].checkError;
    }
}

namespace {

constexpr const char* kBoundJudgingVariable = "TOVREL_BOUND_JUDGING";   // "image|channel|room|check or query"

// Whether the check (or a query) finds the channel's log of `image` readable in a process of its own, just
// started (so that what earlier tests of this process freed gives it no room), whose address space is
// bounded to `room` bytes above what it holds before it looks.
bool holdsInAFreshBoundProcess(const fs::path& image, const std::string& channel, int64_t room, bool check) {
    ProcessOptions child;
    child.program = fs::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=LogFileCheck.DISABLED_JudgesALogInBoundRoom", "--gtest_also_run_disabled_tests"};
    child.environment[kBoundJudgingVariable] =
        image.string() + "|" + channel + "|" + std::to_string(room) + "|" + (check ? "check" : "query");
    auto run = runProcess(child, std::chrono::minutes(3));
    if (!run || run->timedOut || !run->status.exited() || run->status.code != 0) {
        ADD_FAILURE() << "the bound process failed: " << (run ? run->stdoutText + run->stderrText : run.error());
        return false;
    }
    if (run->stdoutText.find("verdict=") == std::string::npos) ADD_FAILURE() << "no verdict: " << run->stdoutText;
    return run->stdoutText.find("verdict=readable") != std::string::npos;
}

} // namespace

// Run only as the bound process of the test below.
TEST(LogFileCheck, DISABLED_JudgesALogInBoundRoom) {
    const char* judging = std::getenv(kBoundJudgingVariable);
    ASSERT_NE(judging, nullptr);
    std::vector<std::string> fields;
    std::istringstream in(judging);
    for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u);
    const auto image = SystemImage::open(fields[0]).value();
    const rlim_t bound = static_cast<rlim_t>(statusBytes("VmSize:") + std::stoll(fields[2]));
    const rlimit limit{bound, bound};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    const bool readable = fields[3] == "check" ? checkEventLogFile(image, fields[1]).ok()
                                               : EventLogQuery::open(image, fields[1], "*").ok();
    std::printf("verdict=%s\n", readable ? "readable" : "refused");
}

// The check takes no more room for an export's text than the query takes: a UTF-16 export whose text the
// query holds in the least address space it needs (found to a page) is readable to the check there too. Its
// text, of ASCII (a byte a unit), has no room for its largest form (three bytes a unit), so the check measures
// it as the query does. After one event it is blanks, so the query holds little beside the text; it is 40 MiB,
// more than the allocator ever takes from its heap unless a mapping fails, so the query's room for it is
// mapped for it alone where it can be.
TEST(LogFileCheck, AnExportTheQueryHoldsInTheLeastRoomIsReadableToTheCheckThere) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory rules out an address-space bound";
#endif
    constexpr uint64_t kText = 40u << 20;
    TempDir dir("logcheck");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    {
        std::string text =
            "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='A'/>"
            "<EventID>1</EventID><Level>2</Level></System></Event>\r\n";
        text.resize(kText, ' ');
        write(logsFolder(dir.path()) / "Edge16.xml", "\xFF\xFE" + utf16(text));
    }
    const auto queryHolds = [&](int64_t room) { return holdsInAFreshBoundProcess(dir.path(), "Edge16", room, false); };
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    int64_t fails = int64_t(kText);
    int64_t holds = int64_t(kText) + (8 << 20);
    ASSERT_FALSE(queryHolds(fails));
    ASSERT_TRUE(queryHolds(holds));
    while (holds - fails > page) {
        const int64_t room = (fails + holds) / 2 / page * page;
        (queryHolds(room) ? holds : fails) = room;
    }
    std::cout << "the query holds the log in " << holds << " bytes of address space, not in a page less\n";
    EXPECT_TRUE(holdsInAFreshBoundProcess(dir.path(), "Edge16", holds, true)) << "the check needs more room than the query";
}
