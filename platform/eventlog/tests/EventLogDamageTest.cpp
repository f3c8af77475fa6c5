// Damaged and hostile binary event logs: a seeded set of mutants of a log written by our own writer (bit
// flips, flips with the checksums made right again, edited header fields, truncation), each read through
// the real query. Some of them crash libevtx or make it run away; the caller must survive every one and
// get entries or a clear error. Also a query that is cancelled while a large log is read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;

namespace {

fs::path logsFolder(const fs::path& image) {
    return image / "Windows/System32/winevt/Logs";
}

std::vector<EvtxEntry> baseEntries(size_t count) {
    const std::vector<std::string> providers = {"Service Control Manager", "Application Error", "Disk", "Schannel"};
    std::vector<EvtxEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        EvtxEntry e;
        e.provider = providers[i % providers.size()];
        if (i % 3 == 0) e.providerGuid = "{A68CA8B7-004F-D7B6-A698-07E2DE0F1F5D}";
        if (i % 3 == 1) {
            e.eventSourceName = e.provider;
            e.qualifiers = 49152;
        }
        e.eventId = 1000 + uint32_t(i % 37);
        e.level = uint8_t(1 + i % 4);
        if (i % 2) e.data = {{"param1", "Windows Update"}, {"param2", "<stopped> & \"gone\""}};
        else e.data = {{"", "C:\\Program Files\\App\\app.exe"}, {"Größe", std::string(40 + i % 90, 'x')}};
        entries.push_back(std::move(e));
    }
    return entries;
}

uint32_t get32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Makes a chunk's two checksums (its records, then its header) right again, as a careful forger would.
void fixChunk(std::string& b, size_t chunk) {
    const size_t at = kEvtxHeaderSize + chunk * kEvtxChunkSize;
    if (at + kEvtxChunkSize > b.size()) return;
    const uint32_t freeSpace = std::min<uint32_t>(get32(b, at + 48), kEvtxChunkSize);
    if (freeSpace > 512) put32(b, at + 52, evtxCrc32(b.data() + at + 512, freeSpace - 512));
    uint32_t crc = evtxCrc32(b.data() + at, 120);
    crc = evtxCrc32(b.data() + at + 128, 384, crc);
    put32(b, at + 124, crc);
}
void fixFileHeader(std::string& b) {
    if (b.size() >= 128) put32(b, 124, evtxCrc32(b.data(), 120));
}

struct Mutant {
    std::string kind;
    std::string bytes;
};

// One mutant of `base`; the same seed gives the same mutants on every machine.
Mutant mutate(const std::string& base, std::mt19937_64& random) {
    auto pick = [&random](size_t below) { return static_cast<size_t>(random() % below); };
    const size_t chunks = (base.size() - kEvtxHeaderSize) / kEvtxChunkSize;
    Mutant m{"", base};
    std::string& b = m.bytes;
    switch (pick(5)) {
    case 0: {   // bits flipped anywhere
        m.kind = "flip";
        for (size_t n = 1 + pick(16); n > 0; --n) b[pick(b.size())] ^= char(1u << pick(8));
        break;
    }
    case 1: {   // bits flipped in a chunk's records, both checksums made right again
        m.kind = "flip+checksums";
        const size_t chunk = pick(chunks);
        const size_t at = kEvtxHeaderSize + chunk * kEvtxChunkSize;
        const size_t used = std::max<size_t>(get32(b, at + 48), 513);
        for (size_t n = 1 + pick(8); n > 0; --n) b[at + 512 + pick(std::min(used, kEvtxChunkSize) - 512)] ^= char(1u << pick(8));
        fixChunk(b, chunk);
        break;
    }
    case 2: {   // a field of a chunk header set to another value, checksums right
        m.kind = "chunk header";
        const size_t chunk = pick(chunks);
        const size_t at = kEvtxHeaderSize + chunk * kEvtxChunkSize;
        static const size_t fields[] = {8, 16, 24, 32, 40, 44, 48, 120};
        const uint32_t values[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, uint32_t(kEvtxChunkSize), uint32_t(random())};
        put32(b, at + fields[pick(std::size(fields))], values[pick(std::size(values))]);
        fixChunk(b, chunk);
        break;
    }
    case 3: {   // a field of the file header set to another value, checksum right
        m.kind = "file header";
        static const size_t fields[] = {8, 16, 24, 32, 36, 40, 42, 120};
        const uint32_t values[] = {0, 1, 0xFFFF, 0xFFFFFFFF, uint32_t(chunks + 1), uint32_t(random())};
        const size_t field = fields[pick(std::size(fields))];
        const uint32_t value = values[pick(std::size(values))];
        if (field == 40 || field == 42 || field == 36) {
            const uint16_t half = uint16_t(value);
            std::memcpy(b.data() + field, &half, 2);
        } else {
            put32(b, field, value);
        }
        fixFileHeader(b);
        break;
    }
    default: {  // cut off anywhere
        m.kind = "truncated";
        b.resize(pick(b.size()));
        break;
    }
    }
    return m;
}

TEST(EventLogDamage, SeededMutantsEndAsEntriesOrAClearErrorNeverAsTheCallersCrash) {
    TempDir dir("tovrel-evtxmutants");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    const fs::path log = logsFolder(dir.path()) / "System.evtx";
    EvtxOptions options;
    options.recordsPerChunk = 40;
    auto base = evtxFileBytes(baseEntries(120), options);
    ASSERT_TRUE(base.ok()) << base.error();
    const auto image = SystemImage::open(dir.path()).value();

    std::mt19937_64 random(20240501);
    std::map<std::string, int> outcomes;
    constexpr int kMutants = 300;
    for (int i = 0; i < kMutants; ++i) {
        const Mutant m = mutate(*base, random);
        SCOPED_TRACE("mutant " + std::to_string(i) + " (" + m.kind + ")");
        fs::remove(log);   // a new file each time, so no earlier selection is taken for it
        std::ofstream(log, std::ios::binary) << m.bytes;

        auto query = EventLogQuery::open(image, "System", "*");
        if (!query) {
            // A clear error with its Windows code: unreadable (1500) for everything the reader could not cope with.
            EXPECT_EQ(query.error().rfind("1500: ", 0), 0u) << query.error();
            ++outcomes[query.error().find("crashed") != std::string::npos ? "reader crashed" : "unreadable"];
            continue;
        }
        size_t read = 0;
        for (auto batch = query->next(10); !batch.empty(); batch = query->next(10)) {
            for (const auto& xml : batch) {
                if (xml.empty()) continue;   // an entry that can no longer be rendered
                pugi::xml_document document;
                EXPECT_TRUE(document.load_buffer(xml.data(), xml.size())) << xml.substr(0, 200);
            }
            read += batch.size();
        }
        if (!query->failure().empty()) {
            EXPECT_EQ(query->failure().rfind("1500: ", 0), 0u) << query->failure();
            EXPECT_LT(read, query->size());
            ++outcomes["failed after " + std::string(read ? "some" : "no") + " entries"];
        } else {
            EXPECT_EQ(read, query->size());
            ++outcomes[read == 120 ? "all entries" : "some entries"];
        }
    }
    std::ostringstream summary;
    for (const auto& [outcome, count] : outcomes) summary << outcome << ": " << count << "; ";
    std::cout << "[ mutants  ] " << summary.str() << "\n";
    int total = 0;
    for (const auto& [outcome, count] : outcomes) total += count;
    EXPECT_EQ(total, kMutants);
}

// A cancel while a large log is being selected ends the reading there, with its own code.
TEST(EventLogDamage, ACancelEndsTheReadingOfALargeLog) {
    TempDir dir("tovrel-evtxmutants");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    ASSERT_TRUE(writeEvtxFile(logsFolder(dir.path()) / "System.evtx", baseEntries(8000)).ok());
    const auto image = SystemImage::open(dir.path()).value();

    std::atomic<int> asked{0};
    auto query = EventLogQuery::open(image, "System", "*[System[Level=2]]", [&asked] { return ++asked > 0; });
    ASSERT_FALSE(query.ok());
    EXPECT_GE(asked, 1);
    EXPECT_EQ(query.error().rfind("1223: ", 0), 0u) << query.error();

    // Uncancelled, the same log reads whole.
    auto whole = EventLogQuery::open(image, "System", "*[System[Level=2]]", [] { return false; });
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->size(), 2000u);
}

// Sends `signal` to every child this thread started: the query's reader, which the query starts on the
// calling thread.
void signalChildren(int signal) {
    std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    for (pid_t pid; children >> pid;) ::kill(pid, signal);
}

// The soft value of one line of a process's /proc/<pid>/limits ("Max cpu time  60  60  seconds"); none
// when the process or the line is gone, "unlimited" as the maximum.
std::optional<uint64_t> softLimit(pid_t pid, const std::string& name) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(name, 0) != 0) continue;
        std::istringstream values(line.substr(name.size()));
        std::string soft;
        values >> soft;
        if (soft == "unlimited") return std::numeric_limits<uint64_t>::max();
        return std::strtoull(soft.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

// A log made to look larger for nothing (a sparse file: `truncate -s 2300M` on a damaged log) does not
// raise the bounds of its reader: they follow what the file holds on the disk.
TEST(EventLogDamage, ASparseLogDoesNotRaiseItsReadersBounds) {
    TempDir dir("tovrel-evtxmutants");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    const fs::path log = logsFolder(dir.path()) / "System.evtx";
    ASSERT_TRUE(writeEvtxFile(log, baseEntries(200)).ok());
    fs::resize_file(log, uintmax_t(2300) << 20);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    if (uint64_t(st.st_blocks) * 512 > (uint64_t(64) << 20)) GTEST_SKIP() << "the file system here keeps no sparse files";
    const auto image = SystemImage::open(dir.path()).value();

    // The reader's limits, read once it has set all of them (the file size limit, 0, is its last).
    std::optional<uint64_t> cpu, memory;
    auto query = EventLogQuery::open(image, "System", "*", [&] {
        std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
        for (pid_t pid; children >> pid;) {
            if (softLimit(pid, "Max file size") != 0u) continue;
            cpu = softLimit(pid, "Max cpu time");
            memory = softLimit(pid, "Max address space");
            return cpu.has_value();
        }
        return false;
    });
    ASSERT_TRUE(cpu.has_value()) << "the reader was not seen with its limits set; the query ended: "
                                 << (query.ok() ? std::string("with entries") : query.error());
    EXPECT_LE(*cpu, 61u) << "a minute of processor time, as for any small log";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ASSERT_TRUE(memory.has_value());
    EXPECT_LE(*memory, uint64_t(1) << 30) << "under 1 GiB, as for any small log";
#endif
}

// The reader crashing for real (a segmentation fault, as libevtx has on some damaged logs): while it selects,
// the log is unreadable (1500) with the reason; while the entries stream, those read so far are kept and
// the failure is said. The caller lives on either way.
TEST(EventLogDamage, AReaderThatCrashesMakesAnUnreadableLogAndKeepsWhatWasRead) {
    TempDir dir("tovrel-evtxmutants");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir.path()));
    ASSERT_TRUE(writeEvtxFile(logsFolder(dir.path()) / "System.evtx", baseEntries(8000)).ok());
    const auto image = SystemImage::open(dir.path()).value();

    auto selecting = EventLogQuery::open(image, "System", "*", [] {
        signalChildren(SIGSEGV);
        return false;
    });
    ASSERT_FALSE(selecting.ok());
    EXPECT_EQ(selecting.error().rfind("1500: ", 0), 0u) << selecting.error();
    EXPECT_NE(selecting.error().find("crashed"), std::string::npos) << selecting.error();

    std::atomic<bool> crash{false};
    auto streaming = EventLogQuery::open(image, "System", "*", [&crash] {
        if (crash) signalChildren(SIGSEGV);
        return false;
    });
    ASSERT_TRUE(streaming.ok()) << streaming.error();
    ASSERT_EQ(streaming->size(), 8000u);
    size_t read = streaming->next(10).size();
    EXPECT_EQ(read, 10u);
    crash = true;
    for (auto batch = streaming->next(10); !batch.empty(); batch = streaming->next(10)) read += batch.size();
    EXPECT_LT(read, 8000u);
    EXPECT_EQ(streaming->failure().rfind("1500: ", 0), 0u) << streaming->failure();
    EXPECT_NE(streaming->failure().find("crashed"), std::string::npos) << streaming->failure();
}

} // namespace
