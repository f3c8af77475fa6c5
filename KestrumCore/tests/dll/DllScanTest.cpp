// The scans of task types 3 and 4 over real system images and real databases: which files are checked,
// in which order, with which ids and progress, and how stop and pause reach a running scan.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "CoreLog.h"
#include "DirectX.h"
#include "DllScanTask.h"
#include "DllTestSupport.h"
#include "SystemDllReader.h"

using namespace kestrum;
using dlltest::KnownFile;
namespace fs = std::filesystem;

namespace {

// Holds what the reader reported, in arrival order, so a test compares whole sequences: each
// finding as parsed from its JSON, and each progress call as its percent paired with a copy of its
// text.
struct Seen {
    std::vector<EventData> findings;
    std::vector<std::pair<int, std::string>> progress;
};

// Collects what a reader reports through its plain callbacks.
struct ReaderProbe {
    Seen seen;
    // Runs inside onReport, on whichever thread calls scan, right after the finding is stored; the
    // stop and pause tests use it to act at an exact count.
    std::function<void(size_t)> afterReport;   // called with the number of findings so far

    static int onProgress(int percent, const char* text, void* ctx) {
        static_cast<ReaderProbe*>(ctx)->seen.progress.emplace_back(percent, text);
        return 0;
    }
    // Every report must come under the DLL category; the JSON is turned back into an EventData and
    // stored before the hook runs, so the count passed to the hook includes this finding.
    static void onReport(const char* category, const char* json, void* ctx) {
        auto* probe = static_cast<ReaderProbe*>(ctx);
        EXPECT_STREQ(category, "DLL");
        probe->seen.findings.push_back(*eventDataFromText(json));
        if (probe->afterReport) probe->afterReport(probe->seen.findings.size());
    }
};

// Reduces each finding to its full path plus a presence mark: an existing w.dll under SysWow64
// becomes C:\Windows\SysWow64\w.dll +, and a missing file ends in a minus instead.
std::vector<std::string> fullNames(const std::vector<EventData>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.fullName + (f.exists ? " +" : " -"));
    return out;
}

// Each reader gets its own empty FileDatabase; a DirectXDetector is handed back as a WinDllReader,
// so both kinds are driven through the same setCallbacks, scan and results calls.
std::shared_ptr<WinDllReader> makeReader(bool directX = false) {
    auto db = std::make_shared<FileDatabase>();
    if (directX) return std::make_shared<DirectXDetector>(db, makeConfig(), std::make_unique<WinDllParser>());
    return std::make_shared<WinDllReader>(db, makeConfig(), std::make_unique<WinDllParser>());
}

class DllScanTest : public ::testing::Test {
protected:
    // The Win10_x64 and Common_x64 rows are for this image's Windows 10 x64, while the Win10_x86
    // and Win8_x64 rows must be ignored; BOTH.DLL and the SysWOW64 folder differ in letter case
    // from the database, so names and folders have to match without regard to case.
    void SetUp() override {
        world.database({
            {"Win10_x64", "a.dll", "System32\\"},
            {"Win10_x64", "both.dll", "System32\\"},
            {"Win10_x64", "both.dll", "SysWow64\\"},
            {"Win10_x64", "gone.dll", "System32\\"},
            {"Common_x64", "a.dll", "System32\\"},
            {"Common_x64", "w.dll", "SysWow64\\"},
            {"Common_x64", "elsewhere.dll", "System32\\drivers\\"},
            {"Win10_x86", "x86only.dll", "System32\\"},
            {"Win8_x64", "win8only.dll", "System32\\"},
        });
        world.image()
            .file("C:\\Windows\\System32\\a.dll", "a")
            .file("C:\\Windows\\System32\\BOTH.DLL", "b")
            .file("C:\\Windows\\SysWOW64\\w.dll", "w")
            .build();
    }
    dlltest::DllWorld world;
};

TEST_F(DllScanTest, ReportsEveryListedFileSysWow64FirstVersionTableBeforeCommon) {
    auto reader = makeReader();
    ReaderProbe probe;
    reader->setCallbacks(&ReaderProbe::onProgress, &ReaderProbe::onReport, &probe);
    reader->scan();

    EXPECT_EQ(fullNames(probe.seen.findings),
              (std::vector<std::string>{
                  "C:\\Windows\\SysWow64\\both.dll -",   // present only in the real System32
                  "C:\\Windows\\SysWow64\\w.dll +",      // folder found in another letter case
                  "C:\\Windows\\System32\\a.dll +",
                  "C:\\Windows\\System32\\both.dll +",
                  "C:\\Windows\\System32\\gone.dll -",
                  "C:\\Windows\\System32\\a.dll +",      // listed twice: checked and reported twice
              }));
    // Ids count from 0 in report order, and the fields a DLL finding leaves unfilled keep fixed
    // values: event id -1, zero creation time and no VC info.
    for (size_t i = 0; i < probe.seen.findings.size(); ++i) {
        const auto& f = probe.seen.findings[i];
        EXPECT_EQ(f.id, static_cast<int>(i));
        EXPECT_EQ(f.eventId, -1);
        EXPECT_EQ(f.createTime.timestamp, 0);
        EXPECT_EQ(f.vcInfo, nullptr);
    }
    EXPECT_EQ(probe.seen.findings[0].name, "both.dll");
    // Percent is the file's 1-based position times 100 divided by the six files, truncated:
    // position 1 gives 16, position 4 gives 400/6 = 66 and position 6 gives 100; the text is the
    // short name.
    EXPECT_EQ(probe.seen.progress,
              (std::vector<std::pair<int, std::string>>{
                  {16, "both.dll"}, {33, "w.dll"}, {50, "a.dll"}, {66, "both.dll"}, {83, "gone.dll"}, {100, "a.dll"}}));

    // Results are keyed by category and keep the report order: index 4 is the fifth finding,
    // gone.dll, which is stored even though the file does not exist.
    auto stored = reader->results();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored["DLL"].size(), 6u);
    EXPECT_EQ(stored["DLL"][4]->fullName, "C:\\Windows\\System32\\gone.dll");
}

TEST_F(DllScanTest, WithoutCallbacksTheFindingsAreStillStored) {
    auto reader = makeReader();
    reader->scan();
    EXPECT_EQ(reader->results()["DLL"].size(), 6u);
}

// Each case builds its own image and reads the database written below, so the DirectX table in use
// follows the image's architecture; d3dx9_43.dll exists in both images but is reported only on
// x64.
TEST_F(DllScanTest, DirectXTableFollowsTheBitsOfTheInstallation) {
    world.database({
        {"DirectX_x64", "d3dx9_43.dll", "System32\\"},
        {"DirectX_x64", "xinput1_3", "SysWow64\\"},
        {"DirectX_x86", "d3dx9_24.dll", "System32\\"},
        {"Win10_x64", "xinput1_3.dll", "SysWow64\\"},   // the version table settles the name
        {"Win7_x86", "D3DX9_24.DLL", "System32\\"},
    });
    struct Case {
        testsupport::WindowsFacts facts;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {testsupport::WindowsFacts::windows10(),
         {"C:\\Windows\\SysWow64\\xinput1_3.dll -", "C:\\Windows\\System32\\d3dx9_43.dll +"}},
        {testsupport::WindowsFacts::windows7("x86"), {"C:\\Windows\\System32\\D3DX9_24.DLL -"}},
    };
    for (const auto& c : cases) {
        // The ScopedEnv declared after the fresh DllWorld overrides that world's data folder with
        // the fixture's, so the database written above is the one read; at the end of the case
        // both are undone in reverse order.
        dlltest::DllWorld image;   // a fresh image of this Windows, the shared database
        enginetest::ScopedEnv data("XDG_DATA_HOME", (world.dir() / "data").string());
        image.image(c.facts).file("C:\\Windows\\System32\\d3dx9_43.dll", "dx").build();
        auto reader = makeReader(true);
        ReaderProbe probe;
        reader->setCallbacks(nullptr, &ReaderProbe::onReport, &probe);
        reader->scan();
        EXPECT_EQ(fullNames(probe.seen.findings), c.expected) << c.facts.architecture;
    }
}

// Reads the whole log file whose name coreLogFileName derives from the current time; a file that
// cannot be opened reads as an empty string.
std::string todaysLog() {
    std::ifstream in(coreLogFolder() / coreLogFileName(std::time(nullptr)), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(DllScanTest, MissingOrDamagedDatabaseFindsNothingAndDoesNotFail) {
    setUpLogger();
    // The first pass runs with no database file at all and the second with a text file in its
    // place; both must end the same way.
    for (bool damaged : {false, true}) {
        std::filesystem::remove(world.databasePath());
        if (damaged) std::ofstream(world.databasePath()) << "not a database at all, just text";
        testing::internal::CaptureStderr();
        auto reader = makeReader();
        ReaderProbe probe;
        reader->setCallbacks(&ReaderProbe::onProgress, &ReaderProbe::onReport, &probe);
        reader->scan();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: "), std::string::npos);
        EXPECT_TRUE(probe.seen.findings.empty());
        EXPECT_TRUE(probe.seen.progress.empty());
        auto stored = reader->results();
        // count is checked before operator[] below, because operator[] would insert a missing key
        // and so hide a results map that lacks the DLL entry.
        ASSERT_EQ(stored.count("DLL"), 1u) << "an empty list is stored";
        EXPECT_TRUE(stored["DLL"].empty());
    }
    // An empty scan that looks like a clean PC: the log says why.
    EXPECT_NE(todaysLog().find("the known-files database " + world.databasePath().string() +
                               " cannot be opened: there is nothing to check"),
              std::string::npos);
}

// A PC whose Windows cannot be told (its SYSTEM or SOFTWARE hive damaged) is not scanned at all: the tables
// of another Windows would report that Windows' files as this PC's.
TEST_F(DllScanTest, AnImageWhoseWindowsCannotBeToldIsNotScannedWithAnotherVersionsTables) {
    setUpLogger();
    // Both Windows 7 x86 and Windows 10 x64 rows are present, along with both DirectX tables, so
    // any table the reader fell back on would report a listed file.
    world.database({
        {"Win7_x86", "a.dll", "System32\\"},
        {"Common_x86", "a.dll", "System32\\"},
        {"Win10_x64", "a.dll", "System32\\"},
        {"DirectX_x86", "d3dx9_24.dll", "System32\\"},
        {"DirectX_x64", "d3dx9_43.dll", "System32\\"},
    });
    using enginetest::HiveDamage;
    const auto config = world.imageRoot() / "Windows" / "System32" / "config";
    struct Case {
        const char* what;
        fs::path hive;
        HiveDamage damage;
    };
    const Case cases[] = {
        {"SYSTEM cut after its header", config / "SYSTEM", HiveDamage::HeaderOnly},
        {"SYSTEM with its keys zeroed", config / "SYSTEM", HiveDamage::ZeroedBins},
        {"SOFTWARE missing", config / "SOFTWARE", HiveDamage::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.image().file("C:\\Windows\\System32\\a.dll", "a").build();
        enginetest::damageHive(c.hive, c.damage);
        for (bool directX : {false, true}) {
            auto reader = makeReader(directX);
            ReaderProbe probe;
            reader->setCallbacks(&ReaderProbe::onProgress, &ReaderProbe::onReport, &probe);
            reader->scan();
            // The streamed message is evaluated only when the check fails, so front() is called
            // only on a non-empty list.
            EXPECT_TRUE(probe.seen.findings.empty()) << fullNames(probe.seen.findings).front();
            EXPECT_TRUE(probe.seen.progress.empty());
            EXPECT_TRUE(reader->results()["DLL"].empty());
        }
    }
    const std::string log = todaysLog();
    EXPECT_NE(log.find("the Windows of the system image is not known: no files are checked"), std::string::npos);
    EXPECT_EQ(log.find("os version: 7"), std::string::npos) << log;
}

TEST_F(DllScanTest, StopEndsTheScanBeforeTheNextFileAndKeepsWhatWasReported) {
    auto reader = makeReader();
    ReaderProbe probe;
    // requestStop is called from inside the second report, on the scanning thread itself, so the
    // scan has to notice it before it moves on to the third file.
    probe.afterReport = [&](size_t n) {
        if (n == 2) reader->requestStop();
    };
    reader->setCallbacks(&ReaderProbe::onProgress, &ReaderProbe::onReport, &probe);
    reader->scan();
    EXPECT_EQ(probe.seen.findings.size(), 2u);
    EXPECT_EQ(probe.seen.progress.size(), 2u);
    EXPECT_EQ(reader->results()["DLL"].size(), 2u);
}

TEST_F(DllScanTest, PauseHoldsTheScanUntilResume) {
    auto reader = makeReader();
    ReaderProbe probe;
    std::mutex m;
    std::condition_variable cv;
    bool paused = false;
    std::atomic<bool> resumeSent{false};
    // The pause is requested on the scanning thread during the second report; paused is set under
    // the mutex and announced so the main thread knows the request has been made.
    probe.afterReport = [&](size_t n) {
        if (n == 2) {
            reader->requestPause();
            std::lock_guard<std::mutex> g(m);
            paused = true;
            cv.notify_all();
        }
        // The third report can only arrive after the main thread has set resumeSent, which happens
        // just before requestResume; an earlier arrival would mean the pause did not hold.
        if (n == 3) {
            EXPECT_TRUE(resumeSent.load()) << "the third file was examined while paused";
        }
    };
    reader->setCallbacks(nullptr, &ReaderProbe::onReport, &probe);
    std::thread worker([&] { reader->scan(); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return paused; });
    }
    resumeSent = true;
    reader->requestResume();
    worker.join();
    EXPECT_EQ(probe.seen.findings.size(), 6u);
}

// The task layer: callbacks with the host's user value, progress to 100, stop and pause through the task.
struct HostProbe {
    // The host callbacks receive only an int32 user value, so probes are found through this static
    // map keyed by that value; the mutex guards the map against callback lookups made while the
    // test thread registers or unregisters a probe.
    static inline std::mutex lock;
    static inline std::map<int32_t, HostProbe*> byUser;
    std::vector<std::string> categories;
    std::vector<int> percents;
    std::function<void(size_t)> afterResult;

    // Two live probes with the same user value would replace each other in the map, so each test
    // uses a distinct value.
    explicit HostProbe(int32_t user) : m_user(user) {
        std::lock_guard<std::mutex> g(lock);
        byUser[user] = this;
    }
    ~HostProbe() {
        std::lock_guard<std::mutex> g(lock);
        byUser.erase(m_user);
    }
    static HostProbe* of(int32_t user) {
        std::lock_guard<std::mutex> g(lock);
        return byUser.at(user);
    }
    static int32_t onProgress(int32_t percent, const char*, int32_t user) {
        of(user)->percents.push_back(percent);
        return 0;
    }
    static int32_t onMessage(const char* category, const char*, int32_t user) {
        auto* p = of(user);
        p->categories.push_back(category);
        if (p->afterResult) p->afterResult(p->categories.size());
        return 0;
    }

private:
    int32_t m_user;
};

TEST_F(DllScanTest, TaskRunsTheScanToItsEndAndStoresEveryFinding) {
    HostProbe probe(31);
    auto task = makeDllScanTask(7);
    task->init(&HostProbe::onProgress, &HostProbe::onMessage, 31);
    task->start();
    task->waitUntilIdle();
    EXPECT_TRUE(task->isStopped());
    EXPECT_EQ(probe.categories, std::vector<std::string>(6, "DLL"));
    EXPECT_EQ(probe.percents.back(), 100);
    EXPECT_EQ(task->resultCount(), 6);
}

TEST_F(DllScanTest, TaskStopAndPauseReachTheRunningScan) {
    {
        HostProbe probe(41);
        auto task = makeDllScanTask(8);
        probe.afterResult = [&](size_t n) {
            // stop is called from inside the third message callback, and exactly three messages
            // and three results must remain.
            if (n == 3) task->stop();
        };
        task->init(nullptr, &HostProbe::onMessage, 41);
        task->start();
        task->waitUntilIdle();
        EXPECT_EQ(probe.categories.size(), 3u);
        EXPECT_EQ(task->resultCount(), 3);
    }
    {
        HostProbe probe(42);
        auto task = makeDllScanTask(9);
        std::mutex m;
        std::condition_variable cv;
        bool paused = false;
        probe.afterResult = [&](size_t n) {
            // Only the first message pauses the task; the main thread waits for that, checks that
            // a paused task is not reported as stopped, resumes it, and then all six messages must
            // arrive.
            if (n != 1) return;
            task->pause();
            std::lock_guard<std::mutex> g(m);
            paused = true;
            cv.notify_all();
        };
        task->init(nullptr, &HostProbe::onMessage, 42);
        task->start();
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return paused; });
        }
        EXPECT_FALSE(task->isStopped()) << "a paused scan is not stopped";
        task->resume();
        task->waitUntilIdle();
        EXPECT_EQ(probe.categories.size(), 6u);
    }
}

} // namespace
