#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "text/CodePage.h"
#include "testsupport/EventLogs.h"
#include "testsupport/FolderSwapper.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;

namespace {

const std::string kErrors = "*[System[(Level=1 or Level=2)]]";
const fs::path kFixtures = fs::path(TOVREL_SHARED_DIR) / "fixtures/evtx";

fs::path logsFolder(const fs::path& image) {
    return image / "Windows/System32/winevt/Logs";
}

// An image whose System log the writer made of `entries`.
void imageWithLog(const TempDir& dir, const std::vector<EvtxEntry>& entries, EvtxOptions options = {}) {
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    options.channel = "System";
    ASSERT_TRUE(writeEvtxFile(logsFolder(dir.path()) / "System.evtx", entries, options).ok());
}

// A System log with 41 errors of four sources among 1881 entries, as in the public real one.
std::vector<EvtxEntry> systemLogEntries() {
    return everydayLog(1881, {{dcomSource(), 18}, {serviceControlManagerSource(), 16}, {windowsUpdateSource(), 5},
                              {bluetoothSource(), 2}});
}

// An image whose System log is a copy of the public fixture `name` (a cross-check on a real file: these
// tests skip where the shared fixtures are absent).
bool imageWithFixture(const TempDir& dir, const std::string& name, const std::string& channelFile = "System.evtx") {
    const fs::path fixture = kFixtures / name;
    if (!fs::exists(fixture)) return false;
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    fs::copy_file(fixture, logsFolder(dir.path()) / channelFile);
    fs::permissions(logsFolder(dir.path()) / channelFile, fs::perms::owner_read | fs::perms::owner_write);
    return true;
}

std::vector<std::string> readAll(EventLogQuery& query) {
    std::vector<std::string> all;
    for (auto batch = query.next(10); !batch.empty(); batch = query.next(10)) {
        EXPECT_LE(batch.size(), 10u);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
}

std::string systemValue(const std::string& xml, const char* path) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    return document.select_node((std::string("/Event/System/") + path).c_str()).node().child_value();
}

std::string fileContent(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The log holds 1881 entries, 41 of them errors.
void expectTheErrorEntriesOldestFirst(const SystemImage& image) {
    auto all = EventLogQuery::open(image, "System", "*");
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->size(), 1881u);

    // The second query of the unchanged file takes its selection from the first: same answer.
    for (int round = 0; round < 2; ++round) {
        auto errors = EventLogQuery::open(image, "system", kErrors);   // channel names ignore letter case
        ASSERT_TRUE(errors.ok()) << errors.error();
        EXPECT_EQ(errors->size(), 41u);
        const auto entries = readAll(*errors);
        ASSERT_EQ(entries.size(), 41u);
        long previous = 0;
        for (const auto& xml : entries) {
            EXPECT_EQ(systemValue(xml, "Level"), "2");
            EXPECT_EQ(systemValue(xml, "Channel"), "System");
            const long record = std::stol(systemValue(xml, "EventRecordID"));
            EXPECT_GT(record, previous);
            previous = record;
        }
        EXPECT_TRUE(errors->next(10).empty());
    }
}

// A log that has wrapped: its newer half comes first in the file, in chunks of its own.
TEST(EventLogEvtx, SelectsTheErrorEntriesOldestFirst) {
    TempDir dir("tovrel-eventlog");
    auto entries = systemLogEntries();
    std::rotate(entries.begin(), entries.begin() + 1000, entries.end());
    imageWithLog(dir, entries);
    ASSERT_GT(fs::file_size(logsFolder(dir.path()) / "System.evtx"), kEvtxHeaderSize + 4 * kEvtxChunkSize);
    const auto image = SystemImage::open(dir.path()).value();
    expectTheErrorEntriesOldestFirst(image);
}

TEST(EventLogEvtxCrossCheck, SelectsTheErrorEntriesOfTheRealPublicLogOldestFirst) {
    TempDir dir("tovrel-eventlog");
    if (!imageWithFixture(dir, "system.evtx")) GTEST_SKIP() << "shared fixture " << kFixtures << " is absent";
    expectTheErrorEntriesOldestFirst(SystemImage::open(dir.path()).value());
}

TEST(EventLogEvtx, ADamagedLogGivesTheEntriesThatCanBeRead) {
    TempDir dir("tovrel-eventlog");
    EvtxOptions options;
    options.recordsPerChunk = 100;
    options.damagedChunks = {1, 3};
    imageWithLog(dir, everydayLog(450, {{dcomSource(), 9}}), options);
    auto all = EventLogQuery::open(SystemImage::open(dir.path()).value(), "System", "*");
    ASSERT_TRUE(all.ok()) << all.error();
    const auto entries = readAll(*all);
    ASSERT_EQ(entries.size(), 250u);
    std::vector<long> records;
    for (const auto& xml : entries) records.push_back(std::stol(systemValue(xml, "EventRecordID")));
    EXPECT_EQ(records.front(), 1);
    EXPECT_EQ(records[99], 100);
    EXPECT_EQ(records[100], 201);   // the second chunk is lost
    EXPECT_EQ(records.back(), 450);
}

TEST(EventLogEvtxCrossCheck, TheRealPublicDamagedLogGivesTheEntriesThatCanBeRead) {
    TempDir dir("tovrel-eventlog");
    if (!imageWithFixture(dir, "sample_with_a_bad_chunk_magic.evtx")) GTEST_SKIP() << "shared fixture absent";
    const auto image = SystemImage::open(dir.path()).value();
    auto all = EventLogQuery::open(image, "System", "*");
    ASSERT_TRUE(all.ok()) << all.error();
    const auto entries = readAll(*all);
    EXPECT_EQ(entries.size(), 267u);
    for (const auto& xml : entries) {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(xml.c_str()));
    }
}

TEST(EventLogXml, ReadsTheExportFormatAndAppliesTheQuery) {
    TempDir dir("tovrel-eventlog");
    ImageBuilder builder(dir.path());
    builder.windows(WindowsFacts::windows10());
    const std::vector<std::pair<std::string, uint32_t>> events = {
        {"Critical", 1}, {"Info", 4}, {"Error", 2}, {"Warning", 3}, {"Error2", 2}};
    for (const auto& [provider, level] : events) {
        EventSpec e;
        e.provider = provider;
        e.level = level;
        builder.event("Application", e);
    }
    EventSpec slashed;
    slashed.provider = "Op";
    builder.event("Microsoft-Windows-Foo/Operational", slashed);
    builder.build();
    // A cut-off last entry (a log copied while being written) is left out; the rest is read.
    std::ofstream(logsFolder(dir.path()) / "Application.xml", std::ios::app) << "<Event xmlns='x'><System><Level>2</Lev";
    const auto image = SystemImage::open(dir.path()).value();

    auto errors = EventLogQuery::open(image, "Application", kErrors);
    ASSERT_TRUE(errors.ok()) << errors.error();
    std::vector<std::string> providers;
    for (const auto& xml : readAll(*errors)) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
        providers.push_back(document.select_node("/Event/System/Provider/@Name").attribute().value());
    }
    EXPECT_EQ(providers, (std::vector<std::string>{"Critical", "Error", "Error2"}));

    auto operational = EventLogQuery::open(image, "Microsoft-Windows-Foo/Operational", "*");
    ASSERT_TRUE(operational.ok()) << operational.error();
    EXPECT_EQ(operational->size(), 1u);
}

TEST(EventLogXml, AChangedLogIsReadAgain) {
    TempDir dir("tovrel-eventlog");
    ImageBuilder builder(dir.path());
    EventSpec e;
    e.provider = "First";
    builder.windows(WindowsFacts::windows10()).event("Application", e).build();
    const auto image = SystemImage::open(dir.path()).value();
    ASSERT_EQ(EventLogQuery::open(image, "Application", kErrors)->size(), 1u);
    e.provider = "Second";
    e.recordId = 2;
    std::ofstream(logsFolder(dir.path()) / "Application.xml", std::ios::app) << e.toXml("Application") << "\r\n";
    EXPECT_EQ(EventLogQuery::open(image, "Application", kErrors)->size(), 2u);
}

// An export in UTF-16 is read in parts and made UTF-8: a character outside the Basic Multilingual Plane
// (a pair of surrogates) that straddles two parts comes out whole, and every entry is found.
TEST(EventLogXml, AnExportInUtf16IsReadWholeAcrossItsParts) {
    TempDir dir("tovrel-eventlog");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    const std::string smiley = "\xF0\x9F\x98\x80";   // U+1F600
    std::u16string text;
    size_t entries = 0;
    size_t straddling = 0;
    // Past several parts of the reading; at each multiple of 2^18 units the pad puts the next entry's pair
    // of surrogates across the boundary (the reading's parts are whole multiples of it).
    constexpr size_t kBoundary = size_t(1) << 18;
    while (text.size() < 12 * kBoundary) {
        EventSpec e;
        e.provider = "Source " + smiley + " " + std::to_string(entries);
        e.level = 2;
        e.recordId = ++entries;
        const std::u16string entry = utf8ToUtf16(e.toXml("Application") + "\r\n");
        const size_t pair = entry.find(u'\xD83D');
        ASSERT_NE(pair, std::u16string::npos);
        const size_t nextBoundary = (text.size() / kBoundary + 1) * kBoundary;
        if (text.size() + entry.size() > nextBoundary && text.size() + pair + 1 <= nextBoundary) {
            // Pad (blanks between entries) so that the high surrogate is the last unit before the boundary.
            text.append(nextBoundary - (text.size() + pair + 1), u' ');
            ++straddling;
        }
        text += entry;
    }
    ASSERT_GE(straddling, 8u);
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    std::ofstream(logsFolder(dir.path()) / "Application.xml", std::ios::binary) << bytes;
    const auto image = SystemImage::open(dir.path()).value();

    auto query = EventLogQuery::open(image, "Application", kErrors);
    ASSERT_TRUE(query.ok()) << query.error();
    const auto all = readAll(*query);
    ASSERT_EQ(all.size(), entries);
    for (size_t i = 0; i < all.size(); ++i) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(all[i].c_str())) << all[i];
        ASSERT_EQ(std::string(document.select_node("/Event/System/Provider/@Name").attribute().value()),
                  "Source " + smiley + " " + std::to_string(i));
    }
}

// Bytes this process has read from files so far; none where the kernel does not tell.
std::optional<uint64_t> bytesRead() {
    std::ifstream io("/proc/self/io");
    for (std::string name; io >> name;) {
        uint64_t value = 0;
        if (!(io >> value)) break;
        if (name == "rchar:") return value;
    }
    return std::nullopt;
}

// A stop while a large export is read ends the reading there: the rest of the file is not read first, and
// a stop during the selection ends it too. The log is the worst shape there is: nothing but empty entries.
TEST(EventLogXml, AStopEndsTheReadingOfALargeExportWithoutReadingTheRest) {
    TempDir dir("tovrel-eventlog");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    const fs::path log = logsFolder(dir.path()) / "Application.xml";
    {
        std::string empties;
        for (int i = 0; i < 1 << 16; ++i) empties += "</Event>";
        std::ofstream out(log, std::ios::binary);
        for (int i = 0; i < 64; ++i) out << empties;   // 32 MiB
    }
    const uint64_t size = fs::file_size(log);
    const auto image = SystemImage::open(dir.path()).value();
    if (!bytesRead()) GTEST_SKIP() << "/proc/self/io is not readable here";

    // Stopped at the second look: while the file is read.
    int asked = 0;
    const uint64_t before = *bytesRead();
    auto early = EventLogQuery::open(image, "Application", "*", [&asked] { return ++asked >= 2; });
    const uint64_t read = *bytesRead() - before;
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().rfind("1223: ", 0), 0u) << early.error();
    EXPECT_EQ(asked, 2) << "no look after the stop";
    EXPECT_LT(read, size / 4) << "the log was read on after the stop";

    // Stopped once the file is in: the selection ends at its next look.
    asked = 0;
    int stoppedAt = 0;
    const uint64_t start = *bytesRead();
    auto late = EventLogQuery::open(image, "Application", "*", [&] {
        ++asked;
        if (!stoppedAt && *bytesRead() - start >= size) stoppedAt = asked;
        return stoppedAt != 0;
    });
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().rfind("1223: ", 0), 0u) << late.error();
    EXPECT_EQ(asked, stoppedAt) << "no look after the stop";

    // Unstopped, the same log is read to its end: none of its entries is an event.
    auto whole = EventLogQuery::open(image, "Application", "*", [] { return false; });
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->size(), 0u);
}

// What one query of an export-format log did, measured in a child process of its own.
struct ExportRun {
    int64_t selected = -1;          // entries the query selected; -1 when it failed
    int64_t looksAfterRead = 0;     // looks at the stop once the whole file was read: during the selection
    int64_t peakGrowth = 0;         // the child's peak resident memory above what it held before the query
    char error[512] = {};
    // A second query, stopped at its look half-way through the selection: its error, and its looks after.
    char stoppedError[512] = {};
    int64_t looksAfterStop = -1;
};

// Bytes of one "Name:  1234 kB" line of /proc/self/status.
int64_t statusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
    return -1;
}

// Queries the Application log of `image` with "*" in a child process, which must end within a generous
// limit (a fault that loops or hangs fails the test with a message instead of holding it). The stop is
// never raised: its looks after the file is read (`size` bytes) are counted. Then queries it again with a
// stop raised half-way through those looks.
ExportRun queryInAChild(const fs::path& image, uint64_t size) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ExportRun run;
        const auto opened = SystemImage::open(image).value();
        const int64_t before = statusBytes("VmRSS:");
        const uint64_t start = bytesRead().value_or(0);
        auto query = EventLogQuery::open(opened, "Application", "*", [&] {
            if (bytesRead().value_or(0) - start >= size) ++run.looksAfterRead;
            return false;
        });
        run.peakGrowth = statusBytes("VmHWM:") - before;
        if (query.ok())
            run.selected = static_cast<int64_t>(query->size());
        else
            std::snprintf(run.error, sizeof run.error, "%s", query.error().c_str());
        const int64_t stopAt = run.looksAfterRead / 2 + 1;
        int64_t looks = 0;
        const uint64_t again = bytesRead().value_or(0);
        auto stopped = EventLogQuery::open(opened, "Application", "*", [&] {
            if (bytesRead().value_or(0) - again >= size) ++looks;
            return looks >= stopAt;
        });
        run.looksAfterStop = looks - stopAt;
        std::snprintf(run.stoppedError, sizeof run.stoppedError, "%s", stopped.ok() ? "" : stopped.error().c_str());
        (void)!::write(pipe[1], &run, sizeof run);
        ::_exit(0);
    }
    ::close(pipe[1]);
    ExportRun run;
    pollfd wait{pipe[0], POLLIN, 0};
    if (child < 0) {
        ADD_FAILURE() << "no child process: " << std::strerror(errno);
    } else if (::poll(&wait, 1, 300'000) != 1) {
        ADD_FAILURE() << "the query in the child process did not end within 5 minutes";
        ::kill(child, SIGKILL);
    } else if (::read(pipe[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) {
        ADD_FAILURE() << "the child process ended without its result";
    }
    ::close(pipe[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return run;
}

// "<Event>" and `elements` empty elements, padded with blanks in the start tag to `length` bytes in all.
std::string exportEntry(size_t length, size_t elements) {
    std::string entry = "<Event";
    entry.append(length - std::strlen("<Event></Event>") - 4 * elements, ' ');
    entry += '>';
    for (size_t i = 0; i < elements; ++i) entry += "<a/>";
    return entry + "</Event>";
}

// Export logs of the shapes that cost the reading most for their size: one entry far beyond any event,
// entries just within the longest one that is parsed, and nothing but empty entries. Each is held in about
// its size (at most twice), and a stop is looked for after every MiB or so of the selection, so a stop
// ends the reading at once whatever the shape. The entry too long to be an event is skipped.
TEST(EventLogXml, EveryShapeOfExportIsHeldInAboutItsSizeAndStopsAtOnce) {
    struct Shape {
        const char* name;
        std::function<void(std::ostream&)> write;
        int64_t selected;
    } shapes[] = {
        {"one entry of 32 MiB",
         [](std::ostream& out) { out << exportEntry((32u << 20) + 15, 8u << 20) << "\r\n"; }, 0},
        {"127 entries just under 1 MiB",
         [](std::ostream& out) {
             const std::string entry = exportEntry(kLongestExportEntry - 16, (kLongestExportEntry - 32) / 4);
             for (int i = 0; i < 127; ++i) out << entry << "\r\n";
         },
         127},
        {"32 MiB of empty entries",
         [](std::ostream& out) {
             std::string empties;
             for (int i = 0; i < 1 << 16; ++i) empties += "</Event>";
             for (int i = 0; i < 64; ++i) out << empties;
         },
         0},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempDir dir("tovrel-eventlog");
        ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
        fs::create_directories(logsFolder(dir.path()));
        const fs::path log = logsFolder(dir.path()) / "Application.xml";
        {
            std::ofstream out(log, std::ios::binary);
            shape.write(out);
        }
        if (!bytesRead()) GTEST_SKIP() << "/proc/self/io is not readable here";
        const uint64_t size = fs::file_size(log);
        const ExportRun run = queryInAChild(dir.path(), size);
        EXPECT_EQ(run.selected, shape.selected) << run.error;
        EXPECT_GE(run.looksAfterRead, int64_t(size >> 20)) << "fewer looks at the stop than MiB selected";
        EXPECT_EQ(std::string(run.stoppedError).rfind("1223: ", 0), 0u) << "stopped: " << run.stoppedError;
        EXPECT_EQ(run.looksAfterStop, 0) << "the selection went on after the stop";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer keeps freed memory and shadows the rest: the memory says nothing here.
#else
        EXPECT_LE(run.peakGrowth, int64_t(2 * size)) << "the query took more than twice the log's size";
#endif
    }
}

// The longest entry that is parsed is kLongestExportEntry bytes, without the line breaks around it.
TEST(EventLogXml, AnEntryLongerThanTheLongestIsSkippedAsOneThatDoesNotParse) {
    TempDir dir("tovrel-eventlog");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    const std::string longest = exportEntry(kLongestExportEntry, 1000);
    const std::string tooLong = exportEntry(kLongestExportEntry + 1, 1000);
    std::ofstream(logsFolder(dir.path()) / "Application.xml", std::ios::binary)
        << "<Event><b/></Event>\r\n" << longest << "\r\n" << tooLong << "\r\n<Event><c/></Event>\r\n";
    const auto image = SystemImage::open(dir.path()).value();

    auto query = EventLogQuery::open(image, "Application", "*", [] { return false; });
    ASSERT_TRUE(query.ok()) << query.error();
    const auto entries = readAll(*query);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "<Event><b/></Event>");
    EXPECT_TRUE(entries[1] == longest) << "the longest entry that is parsed was not kept whole";
    EXPECT_EQ(entries[2], "<Event><c/></Event>");
}

TEST(EventLogQueryFailure, ReadableErrorsWithTheirWindowsCodes) {
    TempDir dir("tovrel-eventlog");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).file("C:\\secret.xml", "<Event/>").build();
    fs::create_directories(logsFolder(dir.path()));
    std::ofstream(logsFolder(dir.path()) / "Garbage.evtx") << "not an event log at all";
    std::ofstream(logsFolder(dir.path()) / "Empty.xml");
    // An export far larger than any real one (a sparse file: it takes no room on the disk).
    std::ofstream(logsFolder(dir.path()) / "Huge.xml") << "<Event/>";
    fs::resize_file(logsFolder(dir.path()) / "Huge.xml", kLargestExportLog + 1);
    const auto image = SystemImage::open(dir.path()).value();

    struct Case {
        std::string channel;
        std::string xpath;
        std::string code;   // empty: the query opens
    };
    const std::vector<Case> cases = {
        {"Application", "*", "15007:"},           // no log
        {"Empty", "*[", "15001:"},                // bad expression
        {"Garbage", "*", "1500:"},                // not an event log
        {"Huge", "*", "1500:"},                   // too large to be read whole in the caller's memory
        {"..\\..\\..\\secret", "*", "15007:"},    // a name that would leave the log folder
        {"../../../secret", "*", "15007:"},
        {"", "*", "15007:"},
        {"Empty", "*", ""},                       // an empty log has no entries
    };
    for (const auto& c : cases) {
        auto query = EventLogQuery::open(image, c.channel, c.xpath);
        if (c.code.empty()) {
            ASSERT_TRUE(query.ok()) << c.channel << ": " << query.error();
            EXPECT_EQ(query->size(), 0u);
            EXPECT_TRUE(query->next(10).empty());
        } else {
            ASSERT_FALSE(query.ok()) << c.channel;
            EXPECT_EQ(query.error().rfind(c.code, 0), 0u) << c.channel << ": " << query.error();
        }
    }
}

TEST(EventLogClear, CopiesTheLogToABackupAndLeavesAnEmptyLog) {
    TempDir dir("tovrel-eventlog");
    imageWithLog(dir, systemLogEntries());
    const auto image = SystemImage::open(dir.path()).value();
    const std::string original = fileContent(logsFolder(dir.path()) / "System.evtx");
    ASSERT_EQ(EventLogQuery::open(image, "System", kErrors)->size(), 41u);

    const fs::path backups = dir / "data/KestrumAssistant/EventLogBackup";
    auto backup = clearEventLog(image, "System", backups);
    ASSERT_TRUE(backup.ok()) << backup.error();
    EXPECT_EQ(backup->parent_path(), backups);
    EXPECT_EQ(backup->extension(), ".evtx");
    EXPECT_EQ(fileContent(*backup), original);
    // The new log is an empty one of the same format, as the writer makes it (which readers check).
    EXPECT_EQ(fileContent(logsFolder(dir.path()) / "System.evtx"), evtxFileBytes({}, {}).value());
    EXPECT_FALSE(fs::exists(logsFolder(dir.path()) / "System.xml"));

    for (const char* xpath : {"*", kErrors.c_str()}) {
        auto after = EventLogQuery::open(image, "System", xpath);
        ASSERT_TRUE(after.ok()) << after.error();
        EXPECT_EQ(after->size(), 0u);
    }

    // A second clear in the same second keeps the first backup and makes a new one.
    auto again = clearEventLog(image, "System", backups);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_NE(*again, *backup);
    EXPECT_EQ(fileContent(*backup), original);
    EXPECT_TRUE(fs::exists(*again));
}

// A backup folder on another file system (the data folder on the host, the image a mounted partition):
// the log is copied whole, then removed.
TEST(EventLogClear, BackupOnAnotherFileSystem) {
    TempDir dir("tovrel-eventlog");
    EventSpec e;
    e.provider = "Moved";
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).event("Application", e).build();
    struct stat image {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &image) != 0 || image.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path backups = fs::path("/dev/shm") / ("tovrel-eventlog-" + std::to_string(::getpid()));
    const std::string before = fileContent(logsFolder(dir.path()) / "Application.xml");
    auto backup = clearEventLog(SystemImage::open(dir.path()).value(), "Application", backups);
    ASSERT_TRUE(backup.ok()) << backup.error();
    EXPECT_EQ(fileContent(*backup), before);
    EXPECT_EQ(fs::file_size(logsFolder(dir.path()) / "Application.xml"), 0u);
    fs::remove_all(backups);
}

namespace {

constexpr uid_t kOrdinaryUser = 65534;   // nobody, and its group nogroup

// Reports every failure of the test to the parent process, as its file, line and message.
class FailuresToParent : public ::testing::EmptyTestEventListener {
public:
    explicit FailuresToParent(int fd) : m_fd(fd) {}
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        const std::string text = std::string(result.file_name() ? result.file_name() : "?") + ":" +
                                 std::to_string(result.line_number()) + ": " + result.message() + '\n';
        (void)!::write(m_fd, text.data(), text.size());
    }

private:
    int m_fd;
};

// Leaves the superuser for good: no supplementary group, group and user kOrdinaryUser. Empty when it is
// left and cannot be taken back (no capability left, the user and group 0 refused), else what failed.
std::string leaveTheSuperuser() {
    if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
    if (::setgid(kOrdinaryUser) != 0) return std::string("setgid: ") + std::strerror(errno);
    if (::setuid(kOrdinaryUser) != 0) return std::string("setuid: ") + std::strerror(errno);
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0 ||
        ruid != kOrdinaryUser || euid != kOrdinaryUser || suid != kOrdinaryUser || rgid != kOrdinaryUser ||
        egid != kOrdinaryUser || sgid != kOrdinaryUser || ::getgroups(0, nullptr) != 0)
        return "the user or groups are not all " + std::to_string(kOrdinaryUser);
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::setgid(0) == 0) return "the superuser can be taken back";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0 && line.find_first_not_of("0 \t", 7) != std::string::npos)
            return "capabilities are left: " + line;
    return {};
}

// Runs `body` as an ordinary user, whose files and folders the superuser's rights do not overrule. Where
// the tests do not run as root it is run here; as root (as CI runs them) in a child process that has left
// the superuser for good (leaveTheSuperuser), with TMPDIR a folder of its own that it owns, so that all the
// body makes is its own. The child's failures are the test's; a child that has not ended after two minutes
// is killed, and fails the test.
void asOrdinaryUser(const std::function<void()>& body) {
    if (::geteuid() != 0) return body();
    TempDir home("tovrel-as-user");
    ASSERT_EQ(::chown(home.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0) << std::strerror(errno);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0) << std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToParent(pipe[1]));
        const std::string left = leaveTheSuperuser();
        if (!left.empty()) {
            ADD_FAILURE() << "the child cannot leave the superuser: " << left;
            ::_exit(1);
        }
        if (::access(home.path().c_str(), R_OK | W_OK | X_OK) != 0) {
            ADD_FAILURE() << "user " << kOrdinaryUser << " cannot reach " << home.path()
                          << ": the temporary folder (TMPDIR) must be open to every user, as /tmp is";
            ::_exit(1);
        }
        ::setenv("TMPDIR", home.path().c_str(), 1);
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the body threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the body threw";
        }
        ::_exit(0);   // never on into the tests after this one
    }
    ::close(pipe[1]);
    std::string failures;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (child > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{pipe[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) == 0) break;
        char buffer[4096];
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        failures.append(buffer, size_t(got));
    }
    ::close(pipe[0]);
    if (child < 0) {
        ADD_FAILURE() << "no child process: " << std::strerror(errno);
        return;
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ADD_FAILURE() << "the child run as user " << kOrdinaryUser << " had not ended after 2 minutes";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!failures.empty()) ADD_FAILURE() << "as user " << kOrdinaryUser << ":\n" << failures;
    if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        ADD_FAILURE() << "the child run as user " << kOrdinaryUser << " ended with status " << status;
}

// An image whose Application log, in the export format, holds one entry, and the log's bytes as they were
// made: a clearing that is refused leaves them so.
struct KeptLog {
    TempDir dir{"tovrel-eventlog"};
    fs::path log;
    std::string before;
    KeptLog() {
        EventSpec e;
        e.provider = "Kept";
        ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).event("Application", e).build();
        log = logsFolder(dir.path()) / "Application.xml";
        before = fileContent(log);
    }
    SystemImage image() const { return SystemImage::open(dir.path()).value(); }
};
} // namespace

TEST(EventLogClear, NoBackupNoClearing) {
    KeptLog kept;
    const TempDir& dir = kept.dir;
    const auto image = kept.image();
    const fs::path& log = kept.log;
    const std::string& before = kept.before;

    // A backup folder that cannot be made (a file is in its way) and one that cannot be written.
    std::ofstream(dir / "blocker") << "x";
    auto blocked = clearEventLog(image, "Application", dir / "blocker/backups");
    EXPECT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("5:", 0), 0u) << blocked.error();
    EXPECT_EQ(fileContent(log), before);

    EXPECT_FALSE(clearEventLog(image, "Application", {}).ok());
    EXPECT_EQ(fileContent(log), before);

    auto missing = clearEventLog(image, "Setup", dir / "backups");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("15007:", 0), 0u) << missing.error();
}

// A backup folder that cannot be made in a folder the user cannot write into takes no backup, so the log
// is not cleared. (A backup folder that is there and the user's is made the user's alone, 0700, and written.)
TEST(EventLogClearAsUser, NoBackupInAFolderThatCannotBeWritten) {
    asOrdinaryUser([] {
        KeptLog kept;
        const TempDir& dir = kept.dir;
        const auto image = kept.image();
        const fs::path& log = kept.log;
        const std::string& before = kept.before;
        fs::create_directories(dir / "readonly");
        fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        auto cleared = clearEventLog(image, "Application", dir / "readonly/backups");
        ASSERT_FALSE(cleared.ok());
        EXPECT_EQ(cleared.error().rfind("5: ", 0), 0u) << cleared.error();
        EXPECT_EQ(fileContent(log), before);
        EXPECT_TRUE(fs::is_empty(dir / "readonly"));
    });
}

// Clearing writes to the image, so it follows the write rule: a log reached through a link that leaves the
// image is refused and stays as it was, with nothing written outside; a log that is a link inside the
// image is backed up by its bytes.
TEST(EventLogClear, LinksFollowTheWriteRule) {
    std::vector<EvtxEntry> entries(3);
    for (auto& e : entries) {
        e.provider = "Disk";
        e.level = 2;
    }
    const std::string evtx = evtxFileBytes(entries).value();
    const std::string xml = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
                            "<Provider Name='Linked'/><EventID>7</EventID><Level>2</Level>"
                            "<EventRecordID>1</EventRecordID></System></Event>\r\n";
    struct Case {
        const char* what;
        // Lays out the logs of the image `image` (its Logs folder not made yet) and room outside it.
        std::function<void(const fs::path& image, const fs::path& outside)> prepare;
        bool refused;
        fs::path linked;   // the file the log's link leads to (relative to the temp folder), whose bytes the backup holds
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"the log folder links to a folder outside the image",
         [&](const fs::path& image, const fs::path& outside) {
             std::ofstream(outside / "System.evtx", std::ios::binary) << evtx;
             fs::create_directories(logsFolder(image).parent_path());
             fs::create_directory_symlink(outside, logsFolder(image));
         },
         true, {}, {}},
        {"the export-format log is a dangling link to outside",
         [&](const fs::path& image, const fs::path& outside) {
             fs::create_directories(logsFolder(image));
             std::ofstream(logsFolder(image) / "System.evtx", std::ios::binary) << evtx;
             fs::create_symlink(outside / "System.xml", logsFolder(image) / "System.xml");
         },
         true, {}, {}},
        {"the log is a relative link to a file inside the image",
         [&](const fs::path& image, const fs::path&) {
             fs::create_directories(logsFolder(image));
             fs::create_directories(image / "Kept");
             std::ofstream(image / "Kept/System.evtx", std::ios::binary) << evtx;
             fs::create_symlink("../../../../Kept/System.evtx", logsFolder(image) / "System.evtx");
         },
         false, "image/Kept/System.evtx", evtx},
        {"the export-format log is a link to a file inside the image",
         [&](const fs::path& image, const fs::path&) {
             fs::create_directories(logsFolder(image));
             std::ofstream(image / "System-real.xml", std::ios::binary) << xml;
             fs::create_symlink(image / "System-real.xml", logsFolder(image) / "System.xml");
         },
         false, "image/System-real.xml", xml},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("tovrel-eventlog");
        ImageBuilder(dir / "image").windows(WindowsFacts::windows10()).build();
        fs::create_directories(dir / "outside");
        c.prepare(dir / "image", dir / "outside");
        // Each file outside by name, with its size and a hash of its bytes.
        auto snapshot = [&] {
            std::map<std::string, std::string> files;
            for (const auto& e : fs::recursive_directory_iterator(dir / "outside")) {
                const std::string bytes = fs::is_regular_file(e.path()) ? fileContent(e.path()) : "";
                files[e.path().filename().string()] =
                    std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
            }
            return files;
        };
        const auto outsideBefore = snapshot();
        const auto image = SystemImage::open(dir / "image").value();
        const fs::path backups = dir / "data/EventLogBackup";

        auto backup = clearEventLog(image, "System", backups);
        EXPECT_EQ(snapshot(), outsideBefore);   // nothing outside the image moved, changed or came to be
        if (c.refused) {
            ASSERT_FALSE(backup.ok());
            EXPECT_EQ(backup.error().rfind("5: ", 0), 0u) << backup.error();
            EXPECT_NE(backup.error().find("outside the system image"), std::string::npos) << backup.error();
            EXPECT_FALSE(fs::exists(backups) && !fs::is_empty(backups));
            EXPECT_EQ(fileContent(logsFolder(dir / "image") / "System.evtx"), evtx);   // the log as it was
            continue;
        }
        ASSERT_TRUE(backup.ok()) << backup.error();
        EXPECT_FALSE(fs::is_symlink(*backup));
        EXPECT_EQ(fileContent(*backup), c.bytes);
        EXPECT_EQ(EventLogQuery::open(image, "System", "*")->size(), 0u);   // an empty log took its place
        EXPECT_FALSE(fs::exists(dir / c.linked) && fileContent(dir / c.linked) == c.bytes);
    }
}

// A program of the image swaps the Logs folder with a link to a folder outside over and over while logs are
// cleared: no file outside is moved into the backups, written over or made.
TEST(EventLogClear, ALogsFolderSwappedForALinkDuringClearingsGetsNothingOutside) {
    TempDir dir("tovrel-eventlog");
    imageWithLog(dir, std::vector<EvtxEntry>(3));
    std::vector<EvtxEntry> hostEntries(5);
    for (auto& e : hostEntries) e.provider = "HostOnly";
    const TempDir outsideDir("tovrel-outside");
    const fs::path outside = outsideDir.path();
    ASSERT_TRUE(writeEvtxFile(outside / "System.evtx", hostEntries).ok());
    std::ofstream(outside / "System.xml", std::ios::binary) << "host file";
    const std::string hostBytes = fileContent(outside / "System.evtx");
    const auto before = treeSnapshot(outside);
    const auto image = SystemImage::open(dir.path()).value();
    const fs::path backups = dir / "data/EventLogBackup";

    FolderSwapper swapper(logsFolder(dir.path()), outside);
    for (int i = 0; i < 60; ++i) (void)clearEventLog(image, "System", backups);
    swapper.stop();

    EXPECT_EQ(treeSnapshot(outside), before);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups, ec)) {
        const std::string bytes = fileContent(e.path());
        EXPECT_TRUE(bytes != hostBytes && bytes != "host file") << e.path();
    }
}

namespace {

// The files in a backup folder (none when it does not exist).
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
    return files;
}

// An image whose System log has the forms that are asked for: the writer's .evtx of a few entries and an
// export-format .xml of about `xmlSize` bytes. Both are given a modification time long past, so that any
// write of the clearing's time shows.
struct BothForms {
    BothForms(bool evtx, bool xml, size_t xmlSize = 64 << 10) {
        ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
        fs::create_directories(logsFolder(dir.path()));
        if (evtx) {
            EvtxOptions options;
            options.channel = "System";
            EXPECT_TRUE(writeEvtxFile(this->evtx(), everydayLog(20, {{dcomSource(), 2}}), options).ok());
            evtxBytes = fileContent(this->evtx());
        }
        if (xml) {
            while (xmlBytes.size() < xmlSize)
                xmlBytes += "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
                            "<Provider Name='Older'/><EventID>7</EventID><Level>2</Level></System></Event>\r\n";
            std::ofstream(this->xml(), std::ios::binary) << xmlBytes;
        }
        const timespec past[2] = {{1500000000, 0}, {1500000000, 0}};
        for (const fs::path& form : {this->evtx(), this->xml()})
            if (fs::exists(form)) EXPECT_EQ(::utimensat(AT_FDCWD, form.c_str(), past, 0), 0);
    }
    fs::path evtx() const { return logsFolder(dir.path()) / "System.evtx"; }
    fs::path xml() const { return logsFolder(dir.path()) / "System.xml"; }
    SystemImage image() const { return SystemImage::open(dir.path()).value(); }
    // The clearing was refused with `why` and left both forms as they were and no backup.
    void expectRefused(const Result<fs::path>& cleared, const std::string& why) const {
        ASSERT_FALSE(cleared.ok());
        EXPECT_EQ(cleared.error().rfind("5: ", 0), 0u) << cleared.error();
        EXPECT_NE(cleared.error().find(why), std::string::npos) << cleared.error();
        EXPECT_EQ(fileContent(evtx()), evtxBytes);
        EXPECT_EQ(fs::exists(xml()), !xmlBytes.empty());
        EXPECT_EQ(fileContent(xml()).substr(0, xmlBytes.size()), xmlBytes);
        EXPECT_TRUE(filesIn(backups).empty()) << filesIn(backups).front() << " was left behind";
    }

    TempDir dir{"tovrel-eventlog"};
    fs::path backups = dir / "data/EventLogBackup";
    std::string evtxBytes;
    std::string xmlBytes;
};

} // namespace

// A log whose file is mostly zeros (a log file grown on a disk that reports no holes shows its growth
// so) is backed up by what it holds: the backup takes the room of the log's entries, not of its size.
TEST(EventLogClear, TheBackupTakesTheRoomOfWhatTheLogHolds) {
    BothForms log(true, false);
    constexpr off_t kSize = off_t(32) << 20;
    {
        const int out = ::open(log.evtx().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        const std::string zeros(1 << 20, '\0');
        for (off_t at = off_t(log.evtxBytes.size()); at < kSize; at += off_t(zeros.size()))
            ASSERT_EQ(::pwrite(out, zeros.data(), size_t(std::min<off_t>(off_t(zeros.size()), kSize - at)), at),
                      ssize_t(std::min<off_t>(off_t(zeros.size()), kSize - at)));
        ::close(out);
    }
    struct stat before {};
    ASSERT_EQ(::stat(log.evtx().c_str(), &before), 0);
    if (before.st_blocks * 512 < kSize / 2) GTEST_SKIP() << "this file system does not store zeros written out";
    const std::string bytes = fileContent(log.evtx());

    auto backup = clearEventLog(log.image(), "System", log.backups);
    ASSERT_TRUE(backup.ok()) << backup.error();
    struct stat copied {};
    ASSERT_EQ(::stat(backup->c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, kSize);
    EXPECT_LE(copied.st_blocks * 512, off_t(log.evtxBytes.size()) + (64 << 10)) << "the backup takes room for zeros";
    EXPECT_EQ(fileContent(*backup), bytes);
}

// A form of the log larger than its bound is not cleared: neither form is taken out, nothing is backed up.
// The bounds are lowered to the size of small logs; a form at its bound is cleared.
TEST(EventLogClear, ALogLargerThanItsBoundIsLeftAsItWas) {
    const uintmax_t evtxSize = BothForms(true, false).evtxBytes.size();
    const uintmax_t xmlSize = BothForms(false, true).xmlBytes.size();
    constexpr uintmax_t kAny = uintmax_t(1) << 40;
    struct Case {
        const char* what;
        bool evtx, xml;
        ClearingBounds bounds;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"the .evtx one byte beyond its bound", true, false, {evtxSize - 1, kAny}, false},
        {"the .evtx at its bound", true, false, {evtxSize, kAny}, true},
        {"the .xml one byte beyond its bound", false, true, {kAny, xmlSize - 1}, false},
        {"the .xml at its bound", false, true, {kAny, xmlSize}, true},
        {"the .evtx within its bound, the .xml beside it beyond", true, true, {evtxSize, xmlSize - 1}, false},
        {"the .evtx beyond its bound, the .xml beside it within", true, true, {evtxSize - 1, xmlSize}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BothForms log(c.evtx, c.xml);
        auto cleared = clearEventLog(log.image(), "System", log.backups, {}, {}, c.bounds);
        if (!c.cleared) {
            log.expectRefused(cleared, "the log is too large to back up");
            continue;
        }
        ASSERT_TRUE(cleared.ok()) << cleared.error();
        EXPECT_EQ(fileContent(*cleared), c.evtx ? log.evtxBytes : log.xmlBytes);
    }
}

// Every form of the log is opened and backed up before any is taken out: a form that changes while the
// logs are copied (its size or only its modification time) leaves both forms in the image and no backup
// (so does one that cannot be read: EventLogClearAsUser). The owner's changes are made while the clearing copies, at its question
// whether to end.
TEST(EventLogClear, NoFormIsTakenOutBeforeEveryFormIsBackedUp) {
    struct Case {
        const char* what;
        std::function<void(const BothForms&)> before;   // done before the clearing
        std::function<void(const BothForms&)> during;   // done while the logs are copied
        const char* why;
    };
    const std::vector<Case> cases = {
        {"the .xml grows", {},
         [](const BothForms& log) { std::ofstream(log.xml(), std::ios::binary | std::ios::app) << "<Event/>"; },
         "the log changed while it was cleared"},
        {"the .xml's modification time changes", {},
         [](const BothForms& log) { ::utimensat(AT_FDCWD, log.xml().c_str(), nullptr, 0); },
         "the log changed while it was cleared"},
        {"the .evtx is written to where it was", {},
         [](const BothForms& log) {
             const int out = ::open(log.evtx().c_str(), O_WRONLY | O_CLOEXEC);
             (void)::pwrite(out, "\x01", 1, 4096 + 600);
             ::close(out);
         },
         "the log changed while it was cleared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BothForms log(true, true);
        bool acted = false;
        auto cleared = clearEventLog(log.image(), "System", log.backups, {}, [&] {
            if (!acted) c.during(log);
            acted = true;
            return false;
        });
        EXPECT_TRUE(acted);
        // The .evtx written to holds the byte written; it is the log as the owner left it.
        if (std::string(c.what).find(".evtx") != std::string::npos) log.evtxBytes = fileContent(log.evtx());
        log.expectRefused(cleared, c.why);
    }
}

// A form of the log the user cannot read leaves both forms in the image and no backup.
TEST(EventLogClearAsUser, NoFormIsTakenOutWhenOneCannotBeRead) {
    asOrdinaryUser([] {
        BothForms log(true, true);
        fs::permissions(log.xml(), fs::perms::none);
        const auto cleared = clearEventLog(log.image(), "System", log.backups);
        fs::permissions(log.xml(), fs::perms::owner_read | fs::perms::owner_write);   // to compare it
        log.expectRefused(cleared, "Permission denied");
    });
}

// A cancel that comes while the logs are copied ends the clearing: the logs stay as they were and nothing
// is left in the backup folder.
TEST(EventLogClear, ACancelWhileTheLogIsCopiedLeavesItAsItWas) {
    for (const int askedUntilCancel : {1, 3, 6}) {
        SCOPED_TRACE(askedUntilCancel);
        BothForms log(true, true, 4 << 20);
        int asked = 0;
        auto cleared = clearEventLog(log.image(), "System", log.backups, {}, [&] { return ++asked >= askedUntilCancel; });
        log.expectRefused(cleared, "the clearing was cancelled");
        EXPECT_EQ(asked, askedUntilCancel);
    }
}

// Backup names are stamped to the second. A name that is taken is never opened, whatever lies there (an
// earlier backup, a link to a file elsewhere): the backup takes the next free name. Every name the
// clearing could stamp within two minutes is taken beforehand.
TEST(EventLogClear, ABackupNameThatIsTakenIsNeverOpened) {
    BothForms log(true, false);
    fs::create_directories(log.backups);
    const fs::path elsewhere = log.dir.writeFile("elsewhere", "a file elsewhere");
    const std::time_t now = std::time(nullptr);
    std::vector<fs::path> earlier;
    for (std::time_t t = now - 2; t < now + 120; ++t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
        earlier.push_back(log.backups / ("System-" + std::string(stamp) + ".evtx"));
        std::ofstream(earlier.back(), std::ios::binary) << "an earlier backup, longer than nothing";
        fs::create_symlink(elsewhere, log.backups / ("System-" + std::string(stamp) + "-1.evtx"));
    }
    auto backup = clearEventLog(log.image(), "System", log.backups);
    ASSERT_TRUE(backup.ok()) << backup.error();
    EXPECT_EQ(backup->filename().string().substr(backup->filename().string().size() - 7), "-2.evtx") << *backup;
    EXPECT_EQ(fileContent(*backup), log.evtxBytes);
    for (const fs::path& file : earlier)
        EXPECT_TRUE(fileContent(file) == "an earlier backup, longer than nothing") << file << " was written over";
    EXPECT_TRUE(fileContent(elsewhere) == "a file elsewhere") << "the file a taken name links to was written";
}

} // namespace
