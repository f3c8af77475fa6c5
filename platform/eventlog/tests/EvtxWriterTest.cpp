// The event-log writer's files, read back entry by entry by two readers that share no code with it or with
// each other: libevtx's evtxexport and python-evtx (Debian's python3-evtx), plus the platform's own query.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;

namespace {

// Absolute paths of the outside readers; readersPresent checks that evtxexport and evtxinfo exist
// and that this python3 can import Evtx.
constexpr const char* kPythonEvtx = "/usr/bin/python3";
constexpr const char* kEvtxExport = "/usr/bin/evtxexport";
constexpr const char* kEvtxInfo = "/usr/bin/evtxinfo";

// Lists the file's chunks with their checks and renders each record of an intact chunk, with python-evtx.
constexpr const char* kPythonDump = R"(import sys
import Evtx.Evtx as evtx
with evtx.Evtx(sys.argv[1]) as log:
    header = log.get_file_header()
    print("HEADER %d %d" % (int(header.verify()), header.chunk_count()))
    for number, chunk in enumerate(log.chunks()):
        print("CHUNK %d %d %d" % (number, int(chunk.check_magic()), int(chunk.verify())))
        if not chunk.check_magic():
            continue
        for record in chunk.records():
            print("RECORD %d %d" % (record.record_num(), record.size()))
            print(record.xml())
            print("\x1e")
)";

// status stays -1 when popen fails, otherwise it holds pclose's raw wait status, so 0 means the
// command ran and exited with 0.
struct Output {
    int status = -1;
    std::string out;
};

// Runs a shell command with stderr folded into stdout by the appended " 2>&1", reading in 64 KiB
// pieces until fread returns 0, so error text appears in the failure messages.
Output run(const std::string& command) {
    Output r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    r.status = ::pclose(pipe);
    return r;
}

// Single quotes keep spaces and other shell characters in the temporary paths from being split or
// expanded by popen's shell.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// What a reader shows of one entry, in a form both readers' renderings reduce to.
struct Seen {
    // Every field is text and equality is plain string comparison, so both sides must be brought
    // to one spelling first: GUID upper case, keywords as sixteen hex digits, time cut to whole
    // seconds with a 'T'.
    std::string provider, guid, sourceName, eventId, qualifiers, level, task, keywords, seconds, recordId,
        channel, computer;
    std::vector<std::pair<std::string, std::string>> data;
    // Defaulted equality compares every field and the data pairs in order, names included, so a
    // reordered or renamed Data item counts as a difference.
    bool operator==(const Seen&) const = default;
};

// gtest prints Seen values through this when an EXPECT_EQ fails, so a mismatch shows the whole
// entry on one line.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    out << s.recordId << " " << s.provider << " " << s.guid << " " << s.sourceName << " id=" << s.eventId << " q="
        << s.qualifiers << " l=" << s.level << " t=" << s.task << " k=" << s.keywords << " " << s.seconds << " "
        << s.channel << " " << s.computer;
    for (const auto& [n, v] : s.data) out << " [" << n << "=" << v << "]";
    return out;
}

// Readers may render the GUID's hex letters in either case; upper-casing both sides makes them
// compare equal.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Fixed width keeps readers that drop leading zeros comparable: 0x80000000000000 becomes
// "0x0080000000000000" and 0x8000000000000080 stays as it is.
std::string keywordsText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Parses one rendered Event element into a Seen; a missing node or attribute yields an empty
// string, while a failed parse is reported with the XML but still returns a mostly empty Seen.
Seen seenIn(const std::string& xml) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    const pugi::xml_node system = document.child("Event").child("System");
    Seen s;
    s.provider = system.child("Provider").attribute("Name").value();
    s.guid = upper(system.child("Provider").attribute("Guid").value());
    s.sourceName = system.child("Provider").attribute("EventSourceName").value();
    s.eventId = system.child_value("EventID");
    s.qualifiers = system.child("EventID").attribute("Qualifiers").value();
    s.level = system.child_value("Level");
    s.task = system.child_value("Task");
    // Base 16 lets stoull accept the "0x" prefix; it throws if Keywords is missing or not a
    // number.
    s.keywords = keywordsText(std::stoull(system.child_value("Keywords"), nullptr, 16));
    // libevtx writes "2024-05-01T12:34:56.123456700Z", python-evtx "2024-05-01 12:34:56.123456".
    s.seconds = std::string(system.child("TimeCreated").attribute("SystemTime").value()).substr(0, 19);
    // Only the date and whole seconds survive the cut, and index 10 is forced to 'T' so
    // python-evtx's space matches libevtx's 'T'.
    if (s.seconds.size() == 19) s.seconds[10] = 'T';
    s.recordId = system.child_value("EventRecordID");
    s.channel = system.child_value("Channel");
    s.computer = system.child_value("Computer");
    // Data items keep document order and get an empty name when they have no Name attribute,
    // matching the unnamed data mixedEntries writes.
    for (const pugi::xml_node data : document.child("Event").child("EventData").children("Data"))
        s.data.emplace_back(data.attribute("Name").value(), data.child_value());
    return s;
}

// Builds what a reader should show for e, given the record number the writer assigns it and the
// channel taken from the options.
Seen expected(const EvtxEntry& e, uint64_t recordId, const std::string& channel) {
    Seen s;
    s.provider = e.provider;
    s.guid = upper(e.providerGuid);
    s.sourceName = e.eventSourceName;
    s.eventId = std::to_string(e.eventId);
    // A missing qualifiers value becomes "", which is what seenIn reads when the Qualifiers
    // attribute is absent.
    s.qualifiers = e.qualifiers ? std::to_string(*e.qualifiers) : "";
    s.level = std::to_string(e.level);
    s.task = std::to_string(e.task);
    s.keywords = keywordsText(e.keywords);
    // timeCreated is already written with a 'T', so cutting it to 19 characters gives the same
    // form seenIn produces.
    s.seconds = e.timeCreated.substr(0, 19);
    s.recordId = std::to_string(recordId);
    s.channel = channel;
    s.computer = e.computer;
    s.data = e.data;
    return s;
}

// Follows the writer's numbering: a nonzero recordId is used as is, and zero means previous plus
// one, starting from 1. With mixedEntries, ids 0,0,0,5003,0 give 1,2,3,5003,5004.
std::vector<Seen> expectedAll(const std::vector<EvtxEntry>& entries, const std::string& channel) {
    std::vector<Seen> all;
    uint64_t previous = 0;
    for (const auto& e : entries) {
        previous = e.recordId ? e.recordId : previous + 1;
        all.push_back(expected(e, previous, channel));
    }
    return all;
}

// evtxexport's XML: each record's event, one after the other.
std::vector<Seen> readWithLibevtx(const fs::path& log) {
    // evtxexport may print lines other than events, so only the text between each "<Event" and its
    // "</Event>" is parsed.
    const Output r = run(std::string(kEvtxExport) + " -f xml " + quoted(log));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<Seen> seen;
    static constexpr std::string_view kEnd = "</Event>";
    // Each search resumes after the last "</Event>", so "<EventID" and "<EventData" inside an
    // event are never taken as starts; an unterminated last event ends the scan.
    for (size_t start = r.out.find("<Event"), end; start != std::string::npos; start = r.out.find("<Event", end)) {
        end = r.out.find(kEnd, start);
        if (end == std::string::npos) break;
        end += kEnd.size();
        seen.push_back(seenIn(r.out.substr(start, end - start)));
    }
    return seen;
}

// headerValid and the chunk flags come from python-evtx's own checks; entries holds only records
// from chunks whose signature was right.
struct PythonView {
    bool headerValid = false;
    std::vector<std::pair<bool, bool>> chunks;   // signature right, both checksums right
    std::vector<Seen> entries;
};

PythonView readWithPythonEvtx(const fs::path& log, const TempDir& dir) {
    // The script is written into the test's directory and rerun per log, since python reads it
    // from a file path.
    const fs::path script = dir.writeFile("dump.py", kPythonDump);
    const Output r = run(std::string(kPythonEvtx) + " " + quoted(script) + " " + quoted(log));
    EXPECT_EQ(r.status, 0) << r.out;
    PythonView view;
    std::istringstream lines(r.out);
    std::string line, xml;
    // Between a RECORD line and the lone "\x1e" line, every line belongs to that record's XML and
    // is joined back with newlines.
    bool inRecord = false;
    while (std::getline(lines, line)) {
        if (inRecord) {
            if (line == "\x1e") {
                view.entries.push_back(seenIn(xml));
                inRecord = false;
            } else {
                xml += line + "\n";
            }
        } else if (line.rfind("HEADER ", 0) == 0) {
            // Character 7 is the first after "HEADER ", the header check printed as 0 or 1.
            view.headerValid = line[7] == '1';
        } else if (line.rfind("CHUNK ", 0) == 0) {
            int number = 0, magic = 0, valid = 0;
            // Chunks are appended in printed order, so their index in view.chunks is their
            // position in the file.
            std::sscanf(line.c_str(), "CHUNK %d %d %d", &number, &magic, &valid);
            view.chunks.emplace_back(magic == 1, valid == 1);
        } else if (line.rfind("RECORD ", 0) == 0) {
            inRecord = true;
            xml.clear();
        }
    }
    return view;
}

// Missing tools fail the test with a setup hint rather than passing silently, and the caller then
// returns early.
bool readersPresent() {
    const bool present = fs::exists(kEvtxExport) && fs::exists(kEvtxInfo) &&
                         run(std::string(kPythonEvtx) + " -c 'import Evtx.Evtx'").status == 0;
    EXPECT_TRUE(present) << "evtxexport (libevtx-utils) and python3-evtx are needed: run scripts/setup.sh";
    return present;
}

// A mix like a real log: every level, classic sources with qualifiers, manifest providers with a GUID,
// named, unnamed and empty data, text that needs escaping, letters outside ASCII, and gaps in the numbering.
std::vector<EvtxEntry> mixedEntries(size_t count) {
    const std::vector<std::string> providers = {"Service Control Manager", "Microsoft-Windows-Kernel-General",
                                                "Application Error", "Disk", "Schannel", "MsiInstaller"};
    std::vector<EvtxEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        EvtxEntry e;
        // Providers cycle every six entries, GUID and qualifier variants every four and data
        // variants every five, so many combinations occur across 1500 entries.
        e.provider = providers[i % providers.size()];
        switch (i % 4) {
        case 0:
            e.providerGuid = "{A68CA8B7-004F-D7B6-A698-07E2DE0F1F5D}";
            break;
        case 1:
            e.eventSourceName = e.provider;
            e.qualifiers = 49152;
            break;
        case 2:
            e.qualifiers = 0;
            break;
        default:
            break;
        }
        // For i = 5, 16, 27 and so on the ID is 70000 + i, above 65535, so IDs that need more than
        // sixteen bits are covered; the rest fall in 1000 to 1036.
        e.eventId = i % 11 == 5 ? 70000 + uint32_t(i) : 1000 + uint32_t(i % 37);
        e.level = uint8_t(1 + i % 4);
        e.task = uint16_t(i % 3);
        e.keywords = i % 2 ? 0x80000000000000 : 0x8000000000000080;
        char time[40];
        // Month stays within 1 to 12 and day within 1 to 28, so every combination is a valid date;
        // for i = 1 the parts are month 2, day 2, 01:01:07 and fraction 0007919.
        std::snprintf(time, sizeof time, "2024-%02zu-%02zuT%02zu:%02zu:%02zu.%07zuZ", 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60, (i * 7) % 60, (i * 7919) % 10000000);
        e.timeCreated = time;
        if (i % 97 == 3) e.recordId = 5000 + i;   // a jump in the numbering; the next ones count on from it
        e.computer = i % 5 ? "DEMO-PC" : "werkstatt-büro";
        switch (i % 5) {
        case 0:
            e.data = {{"param1", "Windows Update"}, {"param2", "<stopped> & \"gone\""}};
            break;
        case 1:
            e.data = {{"", "C:\\Program Files\\App\\app.exe"}, {"", "10.0.19041.1"}, {"", ""}};
            break;
        case 2:
            e.data = {{"DriveName", "C:"}, {"Größe", "äöü – 日本語"}};
            break;
        case 3:
            break;
        default:
            // Entries with i % 5 == 4 carry 300 to 499 'x' characters, which makes records of very
            // different sizes inside one chunk.
            e.data = {{"Detail", std::string(300 + i % 200, 'x')}};
            break;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void expectSameEntries(const std::vector<Seen>& got, const std::vector<Seen>& want, const char* reader) {
    // ASSERT_EQ only leaves this helper on a size mismatch; the calling test goes on to its next
    // checks.
    ASSERT_EQ(got.size(), want.size()) << reader;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << reader << ", entry " << i;
}

TEST(EvtxWriter, IndependentReadersReadEveryEntryAsWritten) {
    if (!readersPresent()) return;
    TempDir dir("tovrel-evtxwriter");
    struct Case {
        const char* name;
        size_t count;
        size_t recordsPerChunk;
        size_t chunks;   // 0: more than one
    };
    const std::vector<Case> cases = {
        {"one entry", 1, 0, 1},
        {"a few entries, a chunk each", 7, 1, 7},
        {"a full log", 1500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = mixedEntries(c.count);
        EvtxOptions options;
        // The single-entry case uses a channel name with a slash.
        options.channel = c.count > 1 ? "Application" : "Microsoft-Windows-Foo/Operational";
        options.recordsPerChunk = c.recordsPerChunk;
        const fs::path log = dir / "log.evtx";
        ASSERT_TRUE(writeEvtxFile(log, entries, options).ok());
        // The chunk count is derived from the file size; the next check then fails if the size
        // leaves a partial chunk.
        const size_t chunks = (fs::file_size(log) - kEvtxHeaderSize) / kEvtxChunkSize;
        EXPECT_EQ(fs::file_size(log), kEvtxHeaderSize + chunks * kEvtxChunkSize);
        if (c.chunks)
            EXPECT_EQ(chunks, c.chunks);
        else
            EXPECT_GT(chunks, 1u);

        const auto want = expectedAll(entries, options.channel);
        expectSameEntries(readWithLibevtx(log), want, "evtxexport");
        const Output info = run(std::string(kEvtxInfo) + " " + quoted(log));
        // evtxinfo's output must not contain the word "corrupted" anywhere.
        EXPECT_EQ(info.out.find("corrupted"), std::string::npos) << info.out;

        const PythonView python = readWithPythonEvtx(log, dir);
        EXPECT_TRUE(python.headerValid);   // signature, version and the header's CRC32
        ASSERT_EQ(python.chunks.size(), chunks);
        for (const auto& [magic, valid] : python.chunks) EXPECT_TRUE(magic && valid);   // both chunk CRC32s
        expectSameEntries(python.entries, want, "python-evtx");
    }
}

// The platform's own reading (the engine's road) selects by level over the writer's XML.
TEST(EvtxWriter, ThePlatformQuerySelectsTheCriticalAndErrorEntries) {
    TempDir dir("tovrel-evtxwriter");
    // Builds an image tree for Windows 10, then places the log in the directory where the System
    // channel's file is looked up.
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    const fs::path logs = dir / "Windows/System32/winevt/Logs";
    fs::create_directories(logs);
    const auto entries = mixedEntries(400);
    ASSERT_TRUE(writeEvtxFile(logs / "System.evtx", entries).ok());
    const auto image = SystemImage::open(dir.path()).value();

    // Level 1 and Level 2 are selected; the expected list below is filtered by the same levels, in
    // written order.
    auto query = EventLogQuery::open(image, "System", "*[System[(Level=1 or Level=2)]]");
    ASSERT_TRUE(query.ok()) << query.error();
    std::vector<Seen> want;
    for (const Seen& s : expectedAll(entries, "System"))
        if (s.level == "1" || s.level == "2") want.push_back(s);
    std::vector<Seen> got;
    // Batches of 50 are fetched until an empty batch, so 400 entries take several calls.
    for (auto batch = query->next(50); !batch.empty(); batch = query->next(50))
        for (const auto& xml : batch) got.push_back(seenIn(xml));
    expectSameEntries(got, want, "EventLogQuery");
}

TEST(EvtxWriter, ADamagedChunkLeavesTheOtherChunksReadable) {
    if (!readersPresent()) return;
    TempDir dir("tovrel-evtxwriter");
    auto entries = mixedEntries(40);
    // Clearing every recordId removes the jump at entry 3, so numbers run 1 to 40 and ten per
    // chunk give exactly four chunks.
    for (auto& e : entries) e.recordId = 0;   // no jump: ten entries a chunk
    EvtxOptions options;
    options.recordsPerChunk = 10;
    // Index 1 is the second chunk, holding records 11 to 20.
    options.damagedChunks = {1};
    const fs::path log = dir / "damaged.evtx";
    ASSERT_TRUE(writeEvtxFile(log, entries, options).ok());

    auto want = expectedAll(entries, options.channel);
    // Entries 10 to 19, that chunk's records, must vanish from both readers while the others keep
    // their numbers.
    want.erase(want.begin() + 10, want.begin() + 20);
    expectSameEntries(readWithLibevtx(log), want, "evtxexport");
    EXPECT_NE(run(std::string(kEvtxInfo) + " " + quoted(log)).out.find("Is corrupted"), std::string::npos);
    const PythonView python = readWithPythonEvtx(log, dir);
    // The damaged chunk fails both the signature check and the checksum check; the chunks around
    // it pass both.
    const std::vector<std::pair<bool, bool>> chunks = {{true, true}, {false, false}, {true, true}, {true, true}};
    EXPECT_EQ(python.chunks, chunks);
    expectSameEntries(python.entries, want, "python-evtx");
}

// An empty log is what clearing leaves: one empty chunk, valid for every reader.
TEST(EvtxWriter, AnEmptyLogIsValidAndHasNoEntries) {
    if (!readersPresent()) return;
    TempDir dir("tovrel-evtxwriter");
    const fs::path log = dir / "empty.evtx";
    // Default options for an entry list with nothing in it.
    ASSERT_TRUE(writeEvtxFile(log, {}, {}).ok());
    // A file holding one chunk after the header is expected even with nothing to write.
    EXPECT_EQ(fs::file_size(log), kEvtxHeaderSize + kEvtxChunkSize);
    EXPECT_TRUE(readWithLibevtx(log).empty());
    const Output info = run(std::string(kEvtxInfo) + " " + quoted(log));
    // The tabs must match evtxinfo's output exactly.
    EXPECT_NE(info.out.find("Number of records\t\t: 0"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("corrupted"), std::string::npos) << info.out;
    const PythonView python = readWithPythonEvtx(log, dir);
    EXPECT_TRUE(python.headerValid);
    EXPECT_EQ(python.chunks, (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_TRUE(python.entries.empty());
}

TEST(EvtxWriter, RefusesWhatCannotBeWrittenAndWritesNothing) {
    TempDir dir("tovrel-evtxwriter");
    struct Case {
        const char* name;
        EvtxEntry entry;
    };
    // Each bad entry is the second of two, so the error must name "event 2", counting from 1,
    // which shows the writer reports which entry it refused.
    std::vector<Case> cases(5);
    cases[0] = {"time without a date", {}};
    cases[0].entry.timeCreated = "12:00";
    cases[1] = {"eight digits of a second", {}};
    cases[1].entry.timeCreated = "2024-05-01T12:34:56.12345678Z";
    cases[2] = {"GUID without braces", {}};
    cases[2].entry.providerGuid = "A68CA8B7-004F-D7B6-A698-07E2DE0F1F5D";
    cases[3] = {"GUID with a bad digit", {}};
    cases[3].entry.providerGuid = "{A68CA8B7-004F-D7B6-A698-07E2DE0F1F5G}";
    cases[4] = {"an entry larger than a chunk", {}};
    // Two 30000-character values make one record too large for any chunk.
    cases[4].entry.data = {{"", std::string(30000, 'x')}, {"", std::string(30000, 'y')}};
    for (const Case& c : cases) {
        const fs::path log = dir / "refused.evtx";
        const Status written = writeEvtxFile(log, {EvtxEntry{}, c.entry}, {});
        EXPECT_FALSE(written.ok()) << c.name;
        EXPECT_NE(written.error().find("event 2"), std::string::npos) << c.name << ": " << written.error();
        // A refused write must leave no file at the path, not even part of one.
        EXPECT_FALSE(fs::exists(log)) << c.name;
    }
}

TEST(EvtxWriter, Crc32IsTheOneOfRfc1952) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789", empty input gives 0, and the
    // third call passes the CRC of "12345" as the starting value, showing that it continues a
    // running CRC.
    EXPECT_EQ(evtxCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(evtxCrc32("", 0), 0u);
    EXPECT_EQ(evtxCrc32("6789", 4, evtxCrc32("12345", 5)), 0xCBF43926u);
}

} // namespace
