// Task type 7 through the exports over a real known-files database, a system image and the HTTPS file
// server: what a search finds in the three tables, the ids it hands out, and the repair of a result into
// the image or into a folder the host chose.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "DllTestSupport.h"
#include "FileInfo.h"
#include "ScanInterface.h"
#include "ScanService.h"
#include "SearchReader.h"
#include "SearchTask.h"
#include "../TestTasks.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
namespace fs = std::filesystem;
using testsupport::HttpsServer;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, which the
// checks below rely on when a file should be absent.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates the parent folders first, so a test can put a file deep in the served tree or the image
// in one call.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// One report as the host saw it: the category string passed to onMessage and the result decoded
// from its JSON.
struct Reported {
    std::string category;
    FileInfo file;
};

// What the host receives; a search task has no user value.
struct SearchHost {
    // The callbacks run on the task's thread while the test thread reads these lists, so every
    // access goes through this mutex.
    static inline std::mutex lock;
    static inline std::vector<Reported> results;
    static inline std::vector<std::string> order;   // "progress" and "result" in arrival order

    // Records only the percent, as "progress N", so the order check can tell progress from
    // results.
    static int32_t onProgress(int32_t percent, const char*, int32_t) {
        std::lock_guard g(lock);
        order.push_back("progress " + std::to_string(percent));
        return 0;
    }
    // Each report adds both the decoded result and a "result" marker to the arrival order.
    static int32_t onMessage(const char* category, const char* json, int32_t) {
        std::lock_guard g(lock);
        results.push_back({category, *fileInfoFromText(json)});
        order.push_back("result");
        return 0;
    }
    // Empties results and order together, so each search sees only its own reports; the lists are
    // static and outlive a fixture, so SetUp also calls this to drop anything earlier tests left.
    static std::vector<Reported> take() {
        std::lock_guard g(lock);
        order.clear();
        return std::exchange(results, {});
    }
};

// Each test gets a fresh database, image and HTTPS server, and a search task started in SetUp
// whose id every test uses; TearDown requires that the task still closes cleanly.
class SearchRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Of these rows only msvcp140.dll (version and common folders) and steam_api64.dll (search
        // folder) have files on the server, so every other result's repair has nothing to fetch.
        world.database({
            {"Win10_x64", "msvcp140.dll", "System32\\"},
            {"Win10_x64", "MSVCR120.dll", "SysWow64\\"},
            {"Win10_x64", "d3dx9_43.dll", "System32\\"},
            {"Win10_x64", "d3dx9X43.dll", "System32\\"},
            {"Win10_x64", "50%off.dll", "System32\\"},
            {"Win10_x64", "nowhere.dll", "System32\\"},
            {"Common_x64", "msvcp140.dll", "System32\\"},
            {"Common_x64", "version.dll", "System32\\"},
            {"Search_x64", "steam_api64.dll", "System32\\"},
            {"Search_x64", "Win10_x64", "System32\\"},   // a name that looks like a table stays a name
            {"Win7_x86", "msvcp140.dll", "System32\\"},   // another PC's table is never asked
        });
        world.image().build();
        const fs::path www = world.dir() / "www" / "DllFiles";
        writeFile(www / "Win10/Common/x64/System32/msvcp140.dll", "version msvcp140");
        writeFile(www / "Windows_Common/Common/x64/System32/msvcp140.dll", "common msvcp140");
        writeFile(www / "Windows_Search/Common/x64/System32/steam_api64.dll", "search steam");
        // The server is started before the environment is set, because the file-server variable
        // takes its base URL and the CA variable takes its certificate file.
        server = std::make_unique<HttpsServer>(world.dir() / "www");
        serverEnv = std::make_unique<enginetest::ScopedEnv>("TOVREL_FILE_SERVER", server->baseUrl());
        caEnv = std::make_unique<enginetest::ScopedEnv>("TOVREL_CA_FILE", server->caFile().string());
        SearchHost::take();
        // A search task has no user value, so 0 is passed; a failure here ends the test before any
        // search.
        ASSERT_EQ(StartTask(kTaskSearch, &SearchHost::onProgress, &SearchHost::onMessage, 0, &id), 0);
    }
    void TearDown() override { EXPECT_EQ(Close(id), 0); }

    // wait blocks until the task's work has ended, so take then holds every report of this search.
    std::vector<Reported> searchAndWait(const char* name) {
        EXPECT_EQ(SearchByName(id, name), 0);
        ScanService::instance().wait(id);
        return SearchHost::take();
    }
    // Starts at -1, so a call that writes nothing shows as neither idle (1) nor busy (0).
    int32_t stopped() {
        int32_t value = -1;
        IsStopped(id, &value);
        return value;
    }
    // A download folder that was never created counts as empty; tests use this to show no partial
    // download was left.
    bool downloadFolderEmpty() const {
        return !fs::exists(world.downloadFolder()) || fs::is_empty(world.downloadFolder());
    }

    dlltest::DllWorld world;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<enginetest::ScopedEnv> serverEnv, caEnv;
    int32_t id = 0;
};

// Flattens results to "file@table", e.g. "msvcp140.dll@Win10_x64", so a whole search compares in
// one expectation.
std::vector<std::string> namesAndTables(const std::vector<Reported>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.file.fileName + "@" + r.file.tableName);
    return out;
}

// Matching is by part of the name and ignores case; "_" and "%" match only themselves, a quoted
// SQL-like input matches nothing, and the Win7_x86 row never shows up.
TEST_F(SearchRepairTest, FindsPartsOfNamesInTheThreeTablesOfThisPc) {
    struct Case {
        const char* name;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"msvcp", {"msvcp140.dll@Win10_x64", "msvcp140.dll@Common_x64"}},   // in two tables, version table first
        {"MSVCP140.DLL", {"msvcp140.dll@Win10_x64", "msvcp140.dll@Common_x64"}},
        {"msvcr120", {"MSVCR120.dll@Win10_x64"}},
        {"steam", {"steam_api64.dll@Search_x64"}},
        {"d3dx9_", {"d3dx9_43.dll@Win10_x64"}},                    // "_" is a letter, not any one character
        {"%off", {"50%off.dll@Win10_x64"}},                        // "%" is a letter, not any run
        {"x9%", {}},
        {"win10_X64", {"Win10_x64@Search_x64"}},
        {"nothing-like-this", {}},
        {"' OR 1=1 --", {}},
    };
    // After every search, whether it found anything or not, the task must read as stopped again.
    for (const auto& c : cases) {
        const auto results = searchAndWait(c.name);
        EXPECT_EQ(namesAndTables(results), c.found) << c.name;
        for (const auto& r : results) EXPECT_EQ(r.category, "Search") << c.name;
        EXPECT_EQ(stopped(), 1) << c.name;
    }
    // Progress 100 comes first, before the first result.
    EXPECT_EQ(SearchByName(id, "msvcp"), 0);
    ScanService::instance().wait(id);
    // Held while reading order, because it is written under this lock by the callbacks.
    std::lock_guard g(SearchHost::lock);
    EXPECT_EQ(SearchHost::order, (std::vector<std::string>{"progress 100", "result", "result"}));
}

TEST_F(SearchRepairTest, IdsAreUniqueWithinTheTaskAndStayWithTheirResult) {
    // Three searches give five results, numbered 1 to 5 in arrival order; the repeated search gets
    // 4 and 5 instead of reusing 1 and 2.
    const auto first = searchAndWait("msvcp140");   // rows 1 of Win10_x64 and 1 of Common_x64
    const auto second = searchAndWait("steam");     // row 1 of Search_x64
    const auto again = searchAndWait("msvcp140");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(again.size(), 2u);
    std::vector<int32_t> ids;
    for (const auto* list : {&first, &second, &again})
        for (const auto& r : *list) ids.push_back(r.file.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5})) << "one id per result, in the order they arrived";

    // Each id fetches its own row's file, whatever the table's own ids were.
    struct Case {
        int32_t id;
        std::string content;
    };
    // Repaired out of order on purpose: id 2 (Common_x64) and id 1 (Win10_x64) both land on
    // System32/msvcp140.dll, and each must put its own server file there, "common msvcp140" then
    // "version msvcp140".
    for (const Case& c : std::vector<Case>{{2, "common msvcp140"}, {3, "search steam"}, {1, "version msvcp140"}}) {
        EXPECT_EQ(RepairFile(id, c.id, "Search"), 0) << c.id;
        const fs::path placed = world.imageRoot() / "Windows/System32" / (c.id == 3 ? "steam_api64.dll" : "msvcp140.dll");
        EXPECT_EQ(readAll(placed), c.content) << c.id;
    }
    // Id 6 was never handed out, so the repair fails with -2.
    EXPECT_EQ(RepairFile(id, 6, "Search"), -2) << "no search reported it";
}

TEST_F(SearchRepairTest, RepairIntoTheImageThenToAChosenFolderWhichTheResultKeeps) {
    const auto found = searchAndWait("msvcp140");
    ASSERT_EQ(found.size(), 2u);
    const int32_t item = found[0].file.id;
    // The result names the folder on the PC, with its trailing backslash; the repair maps it into
    // the image.
    EXPECT_EQ(found[0].file.fullPath, "C:\\Windows\\System32\\");

    EXPECT_EQ(RepairFile(id, item, "Search"), 0);
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/msvcp140.dll"), "version msvcp140");
    fs::remove(world.imageRoot() / "Windows/System32/msvcp140.dll");

    const fs::path chosen = world.dir() / "chosen";
    fs::create_directories(chosen);
    // The chosen folder replaces the result's folder; the file keeps the result's name.
    EXPECT_EQ(RepairFileToPath(id, item, chosen.string().c_str(), "Search"), 0);
    EXPECT_EQ(readAll(chosen / "msvcp140.dll"), "version msvcp140");
    fs::remove(chosen / "msvcp140.dll");

    // A later repair of the same result goes to the chosen folder, not into the image.
    EXPECT_EQ(RepairFile(id, item, "Search"), 0);
    EXPECT_EQ(readAll(chosen / "msvcp140.dll"), "version msvcp140");
    EXPECT_FALSE(fs::exists(world.imageRoot() / "Windows/System32/msvcp140.dll"));
    // Neither repair leaves anything in the download folder, and the task reads as stopped once it
    // returns.
    EXPECT_TRUE(downloadFolderEmpty());
    EXPECT_EQ(stopped(), 1) << "stopped again once the repair has returned";
}

TEST_F(SearchRepairTest, AFailingRepairAnswersMinusTwoAndLeavesNothingBehind) {
    // nowhere.dll has a database row but no file on the server, so both kinds of repair fail and
    // create nothing.
    const auto found = searchAndWait("nowhere");   // on no server folder
    ASSERT_EQ(found.size(), 1u);
    const fs::path chosen = world.dir() / "chosen";
    fs::create_directories(chosen);
    EXPECT_EQ(RepairFile(id, found[0].file.id, "Search"), -2);
    EXPECT_FALSE(fs::exists(world.imageRoot() / "Windows/System32/nowhere.dll"));
    EXPECT_EQ(RepairFileToPath(id, found[0].file.id, chosen.string().c_str(), "Search"), -2);
    EXPECT_TRUE(fs::is_empty(chosen));
    EXPECT_TRUE(downloadFolderEmpty());

    // Folders that would put the file somewhere the user did not choose are refused before any download,
    // and the result keeps its own folder.
    const auto served = searchAndWait("steam");
    ASSERT_EQ(served.size(), 1u);
    // An absolute path that climbs out with "..", built from a folder that really exists.
    const std::string climbing = (chosen / ".." / "..").string();
    // A relative folder, a climbing one and a drive path must each be refused with -2 before
    // anything is fetched or written.
    for (const char* bad : {"relative/folder", climbing.c_str(), "D:\\Rescue"}) {
        EXPECT_EQ(RepairFileToPath(id, served[0].file.id, bad, "Search"), -2) << bad;
    }
    EXPECT_FALSE(fs::exists(world.dir() / "relative"));
    EXPECT_FALSE(fs::exists(world.dir().parent_path() / "steam_api64.dll"));
    EXPECT_FALSE(fs::exists(world.dir().parent_path().parent_path() / "steam_api64.dll"));
    EXPECT_EQ(RepairFileToPath(id, served[0].file.id, "C:\\Windows\\..\\..\\..\\Rescue", "Search"), -2)
        << "a path of the PC never leaves the image";
    // The refused folders were not kept by the result: a plain repair still goes into the image.
    EXPECT_EQ(RepairFile(id, served[0].file.id, "Search"), 0);
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/steam_api64.dll"), "search steam");
    EXPECT_TRUE(downloadFolderEmpty());
}

// The real reader over the test's database, held after its query until the test lets it report.
class HeldSearchReader : public SearchReader {
public:
    // Static because the service builds the reader through a factory that takes no arguments; the
    // test points these at its own gates.
    static inline enginetest::Gate* hold = nullptr;
    static inline enginetest::Gate* reached = nullptr;
    // Only the "msvcp140" search is held; reached tells the test it has begun, and hold keeps it
    // waiting until the test opens it.
    bool search(const std::string& name) override {
        if (name == "msvcp140") {
            reached->open();
            hold->wait();
        }
        return SearchReader::search(name);
    }
};

TEST_F(SearchRepairTest, ASecondSearchWhileTheFirstRunsAddsItsResultsAndTheTaskWaitsForBoth) {
    enginetest::Gate hold, reached;
    HeldSearchReader::hold = &hold;
    HeldSearchReader::reached = &reached;
    // A private service whose search task uses the held reader, so the test can keep one search
    // running while another is started.
    ScanService service({{kTaskSearch, [](int32_t taskId) {
                              return std::make_shared<SearchTask>(
                                  taskId, [] { return std::make_shared<HeldSearchReader>(); }, &downloadSearchResult);
                          }}});
    int32_t task = 0;
    ASSERT_EQ(service.createTask(kTaskSearch, &SearchHost::onProgress, &SearchHost::onMessage, 0, &task), 0);
    ASSERT_EQ(service.search(task, "msvcp140"), 0);
    // Waiting here makes sure the second search starts while the first is still held.
    reached.wait();
    ASSERT_EQ(service.search(task, "steam"), 0);
    // The second search reports while the first is held; the task is not stopped until both have.
    for (bool reported = false; !reported;) {
        std::lock_guard g(SearchHost::lock);
        reported = SearchHost::results.size() == 1;
    }
    // With the first search still held, the task must not read as stopped.
    EXPECT_EQ(service.isStopped(task), 0);
    hold.open();
    EXPECT_EQ(service.wait(task), 0);
    EXPECT_EQ(service.isStopped(task), 1);
    const auto results = SearchHost::take();
    // The steam result arrived first and got id 1; the two msvcp140 results got 2 and 3, and id 3
    // is the Common_x64 row, hence "common msvcp140".
    EXPECT_EQ(namesAndTables(results),
              (std::vector<std::string>{"steam_api64.dll@Search_x64", "msvcp140.dll@Win10_x64", "msvcp140.dll@Common_x64"}));
    EXPECT_EQ(results[0].file.id, 1);
    EXPECT_EQ(results[2].file.id, 3);
    // Results of both searches can be repaired.
    EXPECT_EQ(service.repairFile(task, results[0].file.id, "Search"), 0);
    EXPECT_EQ(service.repairFile(task, results[2].file.id, "Search"), 0);
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/steam_api64.dll"), "search steam");
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/msvcp140.dll"), "common msvcp140");
    EXPECT_EQ(service.close(task), 0);
    // The gates are locals, so the static pointers are cleared before they go out of scope.
    HeldSearchReader::hold = HeldSearchReader::reached = nullptr;
}

TEST_F(SearchRepairTest, StopCancelsTheDownloadOfARepair) {
    // nowhere.dll now exists on the server but is served through the slow path, so its download is
    // still running when the stop comes.
    HttpsServer::writePatternFile(world.dir() / "www/DllFiles/Win10/Common/x64/System32/nowhere.dll", 4 * 1024 * 1024);
    testsupport::HttpsServerOptions slow;
    slow.slowRate = 1024;
    HttpsServer slowServer(world.dir() / "www", slow);
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    const auto found = searchAndWait("nowhere");
    ASSERT_EQ(found.size(), 1u);
    enginetest::RepairThread repair([&] { return RepairFile(id, found[0].file.id, "Search"); });
    // A repair under way is the only time the task reads 0; this is how the test knows the
    // download has begun.
    EXPECT_TRUE(enginetest::waitUntil([&] { return stopped() == 0; })) << "the repair never read as under way";
    EXPECT_EQ(Stop(id), 0);
    ASSERT_TRUE(repair.returnsWithin(enginetest::kStopDeadline, [&] { slowServer.stop(); }))
        << "the stop did not end the repair's download within " << enginetest::kStopDeadline.count() << " s";
    // A stopped repair answers -2 and leaves no file in the image and no partial download.
    EXPECT_EQ(repair.status(), -2);
    EXPECT_FALSE(fs::exists(world.imageRoot() / "Windows/System32/nowhere.dll"));
    EXPECT_TRUE(downloadFolderEmpty());
}

// As for the DLL tasks: a repair asked for from another host thread after a stop runs, and the stop holds
// for the repair that was under way.
TEST_F(SearchRepairTest, AStopHoldsForTheRepairUnderWayWhenAnotherBegins) {
    // A smaller file at a faster rate than the previous test, but still slow enough that the first
    // repair is still running when Stop and the second repair come.
    HttpsServer::writePatternFile(world.dir() / "www/DllFiles/Win10/Common/x64/System32/nowhere.dll", 128 * 1024);
    testsupport::HttpsServerOptions slow;
    slow.slowRate = 32 * 1024;
    HttpsServer slowServer(world.dir() / "www", slow);
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    const auto stoppedOne = searchAndWait("nowhere");
    // Both searches run before the repair, so both results stay known to the task.
    const auto nextOne = searchAndWait("steam_api64");
    ASSERT_EQ(stoppedOne.size(), 1u);
    ASSERT_EQ(nextOne.size(), 1u);
    enginetest::RepairThread repair([&] { return RepairFile(id, stoppedOne[0].file.id, "Search"); });
    EXPECT_TRUE(enginetest::waitUntil([&] { return stopped() == 0; })) << "the repair never read as under way";
    EXPECT_EQ(Stop(id), 0);
    // Stop ends only the repair already under way; a repair asked for afterwards runs to the end.
    EXPECT_EQ(RepairFile(id, nextOne[0].file.id, "Search"), 0) << "the request after the stop runs";
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/steam_api64.dll"), "search steam");
    ASSERT_TRUE(repair.returnsWithin(enginetest::kStopDeadline, [&] { slowServer.stop(); }))
        << "the stop did not end the repair that was under way within " << enginetest::kStopDeadline.count() << " s";
    // The late repair's success does not undo the stop of the earlier one.
    EXPECT_EQ(repair.status(), -2) << "the stopped repair stays stopped";
    EXPECT_FALSE(fs::exists(world.imageRoot() / "Windows/System32/nowhere.dll"));
}

} // namespace
