// Task types 1 and 2 reading event logs: the parser's table of entry shapes, scans of a System log and of a
// damaged one (written by the project's .evtx writer, and the real public ones as a cross-check where the
// shared fixtures are present), the progress values, a stop and a pause during the reading pass, and logs
// that are missing or hold entries that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "EventScanTask.h"
#include "EventsReader.h"
#include "Json.h"
#include "ScanService.h"
#include "TestTasks.h"
#include "CoreLog.h"
#include "ScanInterface.h"
#include "core/Settings.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/EventLogs.h"
#include "testsupport/ImageBuilder.h"

using namespace kestrum;
using enginetest::Gate;
using enginetest::ScopedEnv;
using enginetest::TempFolder;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(TOVREL_SHARED_DIR) / "fixtures/evtx";

// A time provider that returns the text it was given, so the table can see what the parser handed over.
class EchoTime : public ITimeProvider {
public:
    TimeRecord convert(const std::string& text) override { return {static_cast<int64_t>(text.size()), text}; }
};

std::string eventXml(const std::string& provider, const std::string& eventId, const std::string& recordId,
                     const std::string& timeCreated = "<TimeCreated SystemTime='2024-05-01T12:34:56.0000000Z'/>") {
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>" + provider +
           "<EventID Qualifiers='49152'>" + eventId + "</EventID><Level>2</Level>" + timeCreated +
           "<EventRecordID>" + recordId + "</EventRecordID><Channel>Application</Channel></System></Event>";
}

TEST(EventParser, TableOfEntryShapes) {
    struct Case {
        const char* what;
        std::string xml;
        bool finding;
        std::string name;
        int32_t eventId;
        int32_t id;
        std::string time;
    };
    const std::string gbk = "\xD3\xA6\xD3\xC3";   // a source name in code page 936, bytes kept as they are
    const std::vector<Case> cases = {
        {"EventSourceName over Name", eventXml("<Provider Name='Microsoft-Windows-DistributedCOM' EventSourceName='DCOM'/>", "10016", "7"),
         true, "DCOM", 10016, 7, "2024-05-01T12:34:56.0000000Z"},
        {"Name alone", eventXml("<Provider Name='Application Error'/>", "1000", "12"), true, "Application Error", 1000, 12,
         "2024-05-01T12:34:56.0000000Z"},
        {"no Provider", eventXml("", "1", "2"), true, "", 1, 2, "2024-05-01T12:34:56.0000000Z"},
        {"missing TimeCreated", eventXml("<Provider Name='X'/>", "5", "6", ""), true, "X", 5, 6, ""},
        {"TimeCreated without SystemTime", eventXml("<Provider Name='X'/>", "5", "6", "<TimeCreated/>"), true, "X", 5, 6, ""},
        {"ANSI bytes in the name", eventXml("<Provider Name='" + gbk + "'/>", "3", "4"), true, gbk, 3, 4,
         "2024-05-01T12:34:56.0000000Z"},
        {"largest record number", eventXml("<Provider Name='X'/>", "65535", "2147483647"), true, "X", 65535, 2147483647,
         "2024-05-01T12:34:56.0000000Z"},
        {"empty EventID", eventXml("<Provider Name='X'/>", "", "6"), false, "", 0, 0, ""},
        {"EventID not a number", eventXml("<Provider Name='X'/>", "abc", "6"), false, "", 0, 0, ""},
        {"EventID with trailing text", eventXml("<Provider Name='X'/>", "12x", "6"), false, "", 0, 0, ""},
        {"empty EventRecordID", eventXml("<Provider Name='X'/>", "5", ""), false, "", 0, 0, ""},
        {"EventRecordID past 32 bits", eventXml("<Provider Name='X'/>", "5", "4294967296"), false, "", 0, 0, ""},
        {"EventRecordID past the signed range", eventXml("<Provider Name='X'/>", "5", "2147483648"), false, "", 0, 0, ""},
        {"not an Event", "<Other><System><EventID>1</EventID><EventRecordID>1</EventRecordID></System></Other>", false, "", 0, 0, ""},
        {"not well-formed", "<Event><System><EventID>1</EventID>", false, "", 0, 0, ""},
        {"empty text", "", false, "", 0, 0, ""},
    };
    EventParser parser(std::make_shared<EchoTime>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto finding = parser.parse(c.xml, "");
        ASSERT_EQ(finding != nullptr, c.finding);
        if (!finding) continue;
        EXPECT_EQ(finding->name, c.name);
        EXPECT_EQ(finding->eventId, c.eventId);
        EXPECT_EQ(finding->id, c.id);
        EXPECT_EQ(finding->createTime.text, c.time);
        EXPECT_TRUE(finding->fullName.empty());
        EXPECT_FALSE(finding->exists);
        EXPECT_EQ(finding->vcInfo, nullptr);
    }
}

TEST(EventParser, RealTimesBecomeTimestamps) {
    EventParser parser(std::make_shared<FormatTimeProvider>());
    auto finding = parser.parse(eventXml("<Provider Name='X'/>", "1", "1",
                                         "<TimeCreated SystemTime='2017-07-12T17:16:28.214161600Z'/>"), "");
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->createTime.timestamp, 1499879788);
    EXPECT_FALSE(finding->createTime.text.empty());
    finding = parser.parse(eventXml("<Provider Name='X'/>", "1", "1", ""), "");
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->createTime.timestamp, 0);
    EXPECT_EQ(finding->createTime.text, "");
}

// The host's side of a scan: what its callbacks received, with an optional hook in the progress callback.
struct Host {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> progress;
    std::vector<std::pair<std::string, std::string>> results;
    std::function<void(size_t calls)> onProgressHook;
};
Host* g_host = nullptr;

int32_t onProgress(int32_t percent, const char* text, int32_t) {
    size_t calls;
    std::function<void(size_t)> hook;
    {
        std::lock_guard lock(g_host->mutex);
        g_host->progress.emplace_back(percent, text);
        calls = g_host->progress.size();
        hook = g_host->onProgressHook;
    }
    if (hook) hook(calls);
    return 0;
}
int32_t onResult(const char* category, const char* json, int32_t) {
    std::lock_guard lock(g_host->mutex);
    g_host->results.emplace_back(category, json);
    return 0;
}

// A system image of its own, the engine's data folder beside it, and a host that records the callbacks.
struct ScanFixture {
    ScanFixture() { g_host = &host; }
    ~ScanFixture() { g_host = nullptr; }

    testsupport::ImageBuilder image() {
        testsupport::ImageBuilder builder(temp.path() / "image");
        builder.windows(testsupport::WindowsFacts::windows10());
        return builder;
    }
    fs::path logs() const { return temp.path() / "image/Windows/System32/winevt/Logs"; }
    void withLog(const std::vector<platform::EvtxEntry>& entries, platform::EvtxOptions options = {}) {
        image().build();
        fs::create_directories(logs());
        ASSERT_TRUE(platform::writeEvtxFile(logs() / "System.evtx", entries, options).ok());
    }
    bool withFixture(const std::string& name) {
        if (!fs::exists(kFixtures / name)) return false;
        image().build();
        fs::create_directories(logs());
        fs::copy_file(kFixtures / name, logs() / "System.evtx");
        return true;
    }

    std::shared_ptr<EventScanTask> scan(std::shared_ptr<IReader> reader) {
        auto task = std::make_shared<AppEventScanTask>(2, std::move(reader), std::make_shared<SystemEventsClearHandler>(),
                                                       std::vector<std::shared_ptr<RepairTaskBase>>{});
        task->init(onProgress, onResult, 9);
        task->start();
        return task;
    }
    static std::shared_ptr<SystemEventsReader> systemReader() {
        return std::make_shared<SystemEventsReader>(std::make_unique<EventParser>(std::make_shared<FormatTimeProvider>()));
    }

    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
    ScopedEnv drive{platform::settings::kSystemDrive, (temp.path() / "image").string()};
    Host host;
};

// What a scan of a System log should find: its error entries by source, the first and the last.
struct SystemLogErrors {
    std::map<std::string, int> perSource;
    int32_t firstId, firstEventId;
    int64_t firstTime;
    std::string firstSource;
    int32_t lastId, lastEventId;
    int64_t lastTime;
};

void expectTheErrorEntries(ScanFixture& f, const SystemLogErrors& want) {
    auto reader = ScanFixture::systemReader();
    auto task = f.scan(reader);
    task->waitUntilIdle();

    size_t total = 0;
    for (const auto& [source, count] : want.perSource) total += size_t(count);
    ASSERT_EQ(f.host.results.size(), total);
    std::map<std::string, int> perSource;
    std::vector<int32_t> recordIds;
    for (const auto& [category, json] : f.host.results) {
        auto finding = eventDataFromText(json);
        EXPECT_EQ(finding->name, category);
        ++perSource[category];
        recordIds.push_back(finding->id);
    }
    EXPECT_EQ(perSource, want.perSource);
    EXPECT_TRUE(std::is_sorted(recordIds.begin(), recordIds.end()));

    auto first = eventDataFromText(f.host.results.front().second);
    EXPECT_EQ(first->id, want.firstId);
    EXPECT_EQ(first->eventId, want.firstEventId);
    EXPECT_EQ(first->createTime.timestamp, want.firstTime);
    auto last = eventDataFromText(f.host.results.back().second);
    EXPECT_EQ(last->id, want.lastId);
    EXPECT_EQ(last->eventId, want.lastEventId);
    EXPECT_EQ(last->createTime.timestamp, want.lastTime);

    // The reader's own map and the task's store hold the same findings by source.
    EXPECT_EQ(reader->results().size(), want.perSource.size());
    EXPECT_EQ(task->storedResults()["DCOM"].size(), size_t(want.perSource.at("DCOM")));
    EXPECT_EQ(task->resultCount(), int(want.perSource.size()));

    // One progress report per entry, from the first step up to 100, each with the entry's source.
    ASSERT_EQ(f.host.progress.size(), total);
    const int firstPercent = static_cast<int>(1.0 / double(total) * 60.0 + 40.0);
    EXPECT_EQ(f.host.progress.front(), (std::pair<int32_t, std::string>{firstPercent, want.firstSource}));
    EXPECT_EQ(f.host.progress.back().first, 100);
    EXPECT_TRUE(task->isStopped());
}

// The public log's mix: 41 errors of four sources among 1881 entries; DCOM names its entries by its
// EventSourceName.
std::vector<platform::EvtxEntry> systemLogEntries() {
    using namespace testsupport;
    return everydayLog(1881, {{serviceControlManagerSource(), 16}, {dcomSource(), 18}, {windowsUpdateSource(), 5},
                              {bluetoothSource(), 2}});
}

TEST(EventLogScan, TheSystemLogGivesItsErrorEntries) {
    ScanFixture f;
    const auto entries = systemLogEntries();
    f.withLog(entries);
    std::vector<const platform::EvtxEntry*> errors;
    for (const auto& e : entries)
        if (e.level <= 2) errors.push_back(&e);
    ASSERT_EQ(errors.size(), 41u);
    FormatTimeProvider time;
    expectTheErrorEntries(f, {{{"DCOM", 18}, {"Service Control Manager", 16},
                               {"Microsoft-Windows-WindowsUpdateClient", 5}, {"BTHUSB", 2}},
                              int32_t(errors.front()->recordId), 7000, time.convert(errors.front()->timeCreated).timestamp,
                              "Service Control Manager",
                              int32_t(errors.back()->recordId), int32_t(errors.back()->eventId),
                              time.convert(errors.back()->timeCreated).timestamp});
}

TEST(EventLogScanCrossCheck, TheRealPublicSystemLogGivesItsErrorEntries) {
    ScanFixture f;
    if (!f.withFixture("system.evtx")) GTEST_SKIP() << "shared fixture " << kFixtures << " is absent";
    expectTheErrorEntries(f, {{{"DCOM", 18}, {"Service Control Manager", 16},
                               {"Microsoft-Windows-WindowsUpdateClient", 5}, {"BTHUSB", 2}},
                              35, 7000, 1499879788, "Service Control Manager", 1881, 7023, 1520324022});
}

// Types 1 and 2 as the service builds them: each reads its own log.
TEST(EventLogScan, TaskTypesOneAndTwoReadTheirOwnLogs) {
    ScanFixture f;
    f.withLog(systemLogEntries());
    std::ofstream(f.logs() / "Application.xml")
        << eventXml("<Provider Name='Application Error'/>", "1000", "3") << "\r\n";
    ScanService service;
    for (const auto& [type, count, first] : {std::tuple{kTaskApplicationEvents, size_t(1), "Application Error"},
                                             std::tuple{kTaskSystemEvents, size_t(41), "Service Control Manager"}}) {
        SCOPED_TRACE(type);
        f.host.results.clear();
        int32_t id = 0;
        ASSERT_EQ(service.createTask(type, onProgress, onResult, 9, &id), kEngineOk);
        EXPECT_EQ(service.wait(id), kEngineOk);
        EXPECT_EQ(service.isStopped(id), 1);
        ASSERT_EQ(f.host.results.size(), count);
        EXPECT_EQ(f.host.results.front().first, first);
        EXPECT_EQ(service.close(id), kEngineOk);
    }
}

// Every entry of a damaged log that can be read (it has no errors), then its errors: none, nothing reported.
void expectWhatCanBeRead(ScanFixture& f, size_t readable) {
    class AllEntries : public IEventsReader {
    public:
        AllEntries() : IEventsReader(std::make_unique<EventParser>(std::make_shared<FormatTimeProvider>()), u"System", u"*") {}
        std::u16string channelPath() override { return channel; }
        std::u16string queryText() override { return query; }
    };
    auto task = f.scan(std::make_shared<AllEntries>());
    task->waitUntilIdle();
    EXPECT_EQ(f.host.results.size(), readable);
    EXPECT_EQ(f.host.progress.back().first, 100);

    f.host.results.clear();
    f.host.progress.clear();
    auto errors = f.scan(ScanFixture::systemReader());
    errors->waitUntilIdle();
    EXPECT_TRUE(f.host.results.empty());
    EXPECT_TRUE(f.host.progress.empty());
}

TEST(EventLogScan, ADamagedLogGivesWhatCanBeRead) {
    ScanFixture f;
    platform::EvtxOptions options;
    options.recordsPerChunk = 100;
    options.damagedChunks = {0, 2};
    f.withLog(testsupport::everydayLog(420, {}), options);
    expectWhatCanBeRead(f, 220);
}

TEST(EventLogScanCrossCheck, TheRealPublicDamagedLogGivesWhatCanBeRead) {
    ScanFixture f;
    if (!f.withFixture("sample_with_a_bad_chunk_magic.evtx")) GTEST_SKIP() << "shared fixture absent";
    expectWhatCanBeRead(f, 267);
}

testsupport::EventSpec errorEvent(const std::string& provider, uint32_t level = 2) {
    testsupport::EventSpec e;
    e.provider = provider;
    e.level = level;
    e.eventId = 1000;
    return e;
}

// Every value reported is done / total * 60 + 40 cut, not rounded: with 7 entries rounding would give
// 49, 66 and 83 where cutting gives 48, 65 and 82.
TEST(EventLogScan, ProgressOfEachEntryIsCutNotRounded) {
    struct Case {
        int entries;                    // error entries; a warning among them is not one
        std::vector<int32_t> percents;  // one per entry, in order
    };
    std::vector<int32_t> twenty;   // 43, 46, 49, ... 100
    for (int done = 1; done <= 20; ++done) twenty.push_back(40 + 3 * done);
    const Case cases[] = {
        {20, twenty},
        {7, {48, 57, 65, 74, 82, 91, 100}},
        {1, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        ScanFixture f;
        auto image = f.image();
        for (int i = 0; i < c.entries - 1; ++i) image.event("System", errorEvent("S" + std::to_string(i)));
        image.event("System", errorEvent("Warning", 3));
        image.event("System", errorEvent("Critical", 1));
        image.build();
        auto task = f.scan(ScanFixture::systemReader());
        task->waitUntilIdle();
        std::vector<int32_t> percents;
        for (const auto& [percent, text] : f.host.progress) percents.push_back(percent);
        EXPECT_EQ(percents, c.percents);
        ASSERT_FALSE(f.host.progress.empty());
        EXPECT_EQ(f.host.progress.back().second, "Critical");
    }
}

TEST(EventLogScan, EntriesThatCannotBeUsedAreSkippedAndStillCount) {
    ScanFixture f;
    auto image = f.image();
    image.event("Application", errorEvent("Good"));
    image.build();
    std::ofstream(f.logs() / "Application.xml", std::ios::app)
        << eventXml("<Provider Name='BadId'/>", "abc", "2") << "\r\n"
        << eventXml("<Provider Name='EmptyRecord'/>", "5", "") << "\r\n"
        << eventXml("<Provider Name='Huge'/>", "5", "99999999999") << "\r\n"
        << eventXml("<Provider Name='Last'/>", "5", "6") << "\r\n";
    auto reader = std::make_shared<ApplicationEventsReader>(std::make_unique<EventParser>(std::make_shared<FormatTimeProvider>()));
    auto task = f.scan(reader);
    task->waitUntilIdle();
    ASSERT_EQ(f.host.results.size(), 2u);
    EXPECT_EQ(f.host.results[0].first, "Good");
    EXPECT_EQ(f.host.results[1].first, "Last");
    const std::vector<std::pair<int32_t, std::string>> expected = {{52, "Good"}, {64, ""}, {76, ""}, {88, ""}, {100, "Last"}};
    EXPECT_EQ(f.host.progress, expected);
}

TEST(EventLogScan, MissingOrEmptyLogsEndTheScanQuietly) {
    struct Case {
        const char* what;
        std::function<void(ScanFixture&)> prepare;
    };
    const std::vector<Case> cases = {
        {"no image", [](ScanFixture&) {}},
        {"no log in the image", [](ScanFixture& f) { f.image().build(); }},
        {"no error entries", [](ScanFixture& f) { f.image().event("System", errorEvent("Info", 4)).build(); }},
        {"garbage in place of the log",
         [](ScanFixture& f) {
             f.image().build();
             fs::create_directories(f.logs());
             std::ofstream(f.logs() / "System.evtx") << "ElfFile\0 but nothing after it";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanFixture f;
        c.prepare(f);
        auto task = f.scan(ScanFixture::systemReader());
        task->waitUntilIdle();
        EXPECT_TRUE(f.host.results.empty());
        EXPECT_TRUE(f.host.progress.empty());
        EXPECT_TRUE(task->isStopped());
    }
}

// A stop and a pause arriving from the host's thread while the scan sits in its callback of the fifth entry.
TEST(EventLogScan, StopDuringReadingKeepsWhatWasReadAndPauseHasNoEffect) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        ScanFixture f;
        auto image = f.image();
        for (int i = 0; i < 30; ++i) image.event("System", errorEvent("S" + std::to_string(i)));
        image.build();
        Gate reached, release;
        f.host.onProgressHook = [&](size_t calls) {
            if (calls == 5) {
                reached.open();
                release.wait();
            }
        };
        auto reader = ScanFixture::systemReader();
        auto task = f.scan(reader);
        reached.wait();
        if (stop)
            task->stop();
        else
            task->pause();
        release.open();
        task->waitUntilIdle();
        ASSERT_EQ(f.host.results.size(), stop ? 5u : 30u);
        EXPECT_EQ(reader->results().size(), stop ? 5u : 30u);
        EXPECT_EQ(f.host.progress.size(), stop ? 5u : 30u);
    }
}

// A log written by the suite's own writer: `count` entries, every fourth an error.
void writeLargeSystemLog(const fs::path& logs, size_t count) {
    std::vector<platform::EvtxEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].provider = "Source" + std::to_string(i % 7);
        entries[i].level = i % 4 == 0 ? 2 : 4;
        entries[i].eventId = 1000 + uint32_t(i % 50);
        entries[i].data = {{"param1", std::string(60 + i % 40, 'x')}};
    }
    fs::create_directories(logs);
    ASSERT_TRUE(platform::writeEvtxFile(logs / "System.evtx", entries).ok());
}

int logged(const std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>& lines, const std::string& text) {
    int n = 0;
    for (const auto& line : lines->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
}

// Through the exports, as a host stops a scan: a stop right after the start ends the reading of a large
// log where it is. The counting pass never completes (no total is logged) and nothing is reported, so the
// close that followed did not wait for the whole log to be read.
TEST(EventLogScan, AStopEndsTheReadingOfALargeLogWhereItIs) {
    ScanFixture f;
    f.image().build();
    writeLargeSystemLog(f.logs(), 10000);
    ASSERT_EQ(ScanInitialize(), 0);
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    coreLogger()->sinks().push_back(lines);

    int32_t id = 0;
    ASSERT_EQ(StartTask(kTaskSystemEvents, onProgress, onResult, 9, &id), 0);
    EXPECT_EQ(Stop(id), 0);
    EXPECT_EQ(Close(id), 0);
    std::erase(coreLogger()->sinks(), lines);
    EXPECT_EQ(logged(lines, "Total events count"), 0);
    EXPECT_TRUE(f.host.results.empty());
    EXPECT_EQ(logged(lines, "EvtQuery failed"), 0);   // a stop is no failure
}

// A log that cannot be read for want of memory (an export-format log larger than the room left) is said
// in the engine's log, never read as a log without entries. Run in a child process bounded in address space.
TEST(EventLogScan, ALogTooLargeForTheMemoryLeftIsSaid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory rules out an address-space bound";
#endif
    ScanFixture f;
    f.image().build();
    fs::create_directories(f.logs());
    {
        std::ofstream out(f.logs() / "System.xml", std::ios::binary);
        const std::string event = eventXml("<Provider Name='Big'/>", "1000", "1") + "\r\n";
        for (size_t written = 0; written < (48u << 20); written += event.size()) out << event;
    }
    auto scanUnderBound = [] {
            setUpLogger();
            auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
            coreLogger()->sinks().push_back(lines);
            std::ifstream status("/proc/self/status");
            std::string line;
            size_t used = 0;
            while (std::getline(status, line))
                if (line.rfind("VmSize:", 0) == 0) used = std::stoul(line.substr(7)) * 1024;
            const rlimit bound{used + (16u << 20), used + (16u << 20)};
            ::setrlimit(RLIMIT_AS, &bound);
            ScanFixture::systemReader()->scan();
            std::_Exit(logged(lines, "EvtQuery failed: 1500: ") == 1 ? 0 : 1);
    };
    EXPECT_EXIT(scanUnderBound(), ::testing::ExitedWithCode(0), "");
}

} // namespace
