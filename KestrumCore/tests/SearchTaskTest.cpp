// The search task's threading: one thread per search over a reader of its own, results kept over all
// searches, repairs by id on the caller's thread, and Close waiting for every search thread.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScanService.h"
#include "SearchTask.h"
#include "TestTasks.h"

using namespace kestrum;
using enginetest::Gate;

namespace {

// A tiny known-files table: name -> rows.
const std::multimap<std::string, FileInfo> kKnownFiles = [] {
    // A multimap places each equal key after the existing ones, so msvcp140.dll yields the
    // Win10_x64 row before the Common_x64 row. The events checked below depend on that order.
    std::multimap<std::string, FileInfo> rows;
    auto add = [&](int id, const char* name, const char* table) {
        FileInfo f;
        f.id = id;
        f.fileName = name;
        f.filePath = "System32";
        f.fullPath = "C:\\Windows\\System32";
        f.tableName = table;
        rows.emplace(name, f);
    };
    add(1, "msvcp140.dll", "Win10_x64");
    add(2, "msvcp140.dll", "Common_x64");
    // This row shares id 1 with the Win10_x64 row. The repair test shows the task gives its
    // results its own ids.
    add(1, "d3dx9_43.dll", "Search_x64");   // same id as another table's row
    return rows;
}();

// Only a search for "hold" parks, and only while both gates are set. g_searchHeld is opened just
// before parking, so a test can wait until the search thread is in place.
Gate* g_holdSearch = nullptr;   // when set, a search waits here after its query
Gate* g_searchHeld = nullptr;

class TableSearchReader : public IReader, public ISearchable {
public:
    // Looks up the rows first, then may park. It always reports progress 100 with empty text
    // before one "Search" result per row. It returns true only if rows were found, so a search
    // with no rows still produces one progress event.
    bool search(const std::string& name) override {
        std::vector<FileInfo> found;
        for (auto [it, end] = kKnownFiles.equal_range(name); it != end; ++it) found.push_back(it->second);
        if (g_holdSearch && name == "hold") {
            g_searchHeld->open();
            g_holdSearch->wait();
        }
        reportProgress(100, "");
        for (const auto& f : found) reportJson("Search", fileInfoToText(f));
        return !found.empty();
    }
    int scan() override { return 0; }
};

// Guarded by its mutex because the callbacks arrive from search threads while the test reads
// events.
struct Host {
    std::mutex mutex;
    std::vector<std::string> events;   // "progress 100" or the result's JSON
};
Host g_host;

int32_t onProgress(int32_t percent, const char* text, int32_t) {
    std::lock_guard lock(g_host.mutex);
    g_host.events.push_back("progress " + std::to_string(percent) + " '" + text + "'");
    return 0;
}
// Reads the JSON back into a FileInfo and records only the category and the table name. This keeps
// the expected event lists short.
int32_t onResult(const char* category, const char* json, int32_t) {
    std::lock_guard lock(g_host.mutex);
    g_host.events.push_back(std::string(category) + " " + fileInfoFromText(json)->tableName);
    return 0;
}
std::vector<std::string> hostEvents() {
    std::lock_guard lock(g_host.mutex);
    return g_host.events;
}

// The repair records what it was asked to put where.
std::mutex g_repairMutex;
std::vector<std::string> g_repairs;

// Takes each lock on its own, releasing the host lock before taking the repair lock, so the two
// are never held together.
void clearRecords() {
    {
        std::lock_guard lock(g_host.mutex);
        g_host.events.clear();
    }
    std::lock_guard lock(g_repairMutex);
    g_repairs.clear();
}

// The reader factory builds a new TableSearchReader on each call. The repair function records
// table, name and destination, and returns false once cancel is set.
struct SearchService {
    SearchService() {
        clearRecords();
        service = std::make_unique<ScanService>(TaskFactoryTable{
            {kTaskSearch, [](int32_t id) {
                 return std::make_shared<SearchTask>(
                     id, [] { return std::make_shared<TableSearchReader>(); },
                     [](const std::shared_ptr<FileInfo>& file, const std::string& destination,
                        const std::atomic<bool>& cancel) {
                         std::lock_guard lock(g_repairMutex);
                         g_repairs.push_back(file->tableName + " " + file->fileName + " -> " + destination);
                         return !cancel.load();
                     });
             }},
            {kTaskSystemDlls, [](int32_t id) { return std::make_shared<PendingScanTask>(id); }},
        });
        EXPECT_EQ(service->createTask(kTaskSearch, onProgress, onResult, 0, &id), kEngineOk);
    }
    // Returns only after wait, so the test sees all of that search's events before starting the
    // next search.
    void searchAndWait(const std::string& name) {
        ASSERT_EQ(service->search(id, name), kEngineOk);
        ASSERT_EQ(service->wait(id), kEngineOk);
    }
    std::unique_ptr<ScanService> service;
    int32_t id = 0;
};

} // namespace

// Before any search the task reads as not stopped. After three searches the events are, per
// search: progress, then its rows, with nothing extra for nothing.dll beyond its progress event.
TEST(SearchTask, EachSearchRunsOnItsOwnThreadAndResultsPileUp) {
    SearchService s;
    EXPECT_EQ(s.service->isStopped(s.id), 0) << "a search task does nothing until the first search";
    EXPECT_EQ(s.service->repairFile(s.id, 1, "Search"), kEngineRefused) << "nothing found yet";
    s.searchAndWait("msvcp140.dll");
    s.searchAndWait("d3dx9_43.dll");
    s.searchAndWait("nothing.dll");
    EXPECT_EQ(hostEvents(), (std::vector<std::string>{"progress 100 ''", "Search Win10_x64", "Search Common_x64",
                                                      "progress 100 ''", "Search Search_x64", "progress 100 ''"}));
    EXPECT_EQ(s.service->isStopped(s.id), 1);
    EXPECT_EQ(s.service->close(s.id), kEngineOk);
}

// Results are numbered 1, 2, 3 across searches in arrival order. The category argument does not
// select the result, since "ignored" still repairs id 1. A path chosen with repairFileToPath stays
// the destination for later repairs of id 1. Id 4 and a relative path are refused.
TEST(SearchTask, RepairTakesTheResultWithTheTasksIdAndKeepsAChosenPath) {
    SearchService s;
    s.searchAndWait("msvcp140.dll");   // ids 1 and 2
    s.searchAndWait("d3dx9_43.dll");   // id 3, although its table gave it 1
    EXPECT_EQ(s.service->repairFile(s.id, 1, "ignored"), kEngineOk);
    EXPECT_EQ(s.service->repairFileToPath(s.id, 1, "/srv/rescue", "Search"), kEngineOk);
    EXPECT_EQ(s.service->repairFile(s.id, 1, "Search"), kEngineOk) << "the chosen path stays with the result";
    EXPECT_EQ(s.service->repairFile(s.id, 2, "Search"), kEngineOk);
    EXPECT_EQ(s.service->repairFile(s.id, 3, "Search"), kEngineOk);
    EXPECT_EQ(s.service->repairFile(s.id, 4, "Search"), kEngineRefused);
    EXPECT_EQ(s.service->repairFileToPath(s.id, 2, "relative", "Search"), kEngineRefused);
    std::lock_guard lock(g_repairMutex);
    EXPECT_EQ(g_repairs, (std::vector<std::string>{
                             "Win10_x64 msvcp140.dll -> C:\\Windows\\System32",
                             "Win10_x64 msvcp140.dll -> /srv/rescue",
                             "Win10_x64 msvcp140.dll -> /srv/rescue",
                             "Common_x64 msvcp140.dll -> C:\\Windows\\System32",
                             "Search_x64 d3dx9_43.dll -> C:\\Windows\\System32",
                         }));
}

// The "hold" search parks before any report. The second search finishes with three events:
// progress and two rows. The loop waits until only the parked thread remains. Stop does not end
// that search. Once released, it adds only its progress event.
TEST(SearchTask, TheTaskReadsStoppedOnlyOnceEverySearchHasReported) {
    Gate hold, held;
    g_holdSearch = &hold;
    g_searchHeld = &held;
    clearRecords();
    auto task = std::make_shared<SearchTask>(1, [] { return std::make_shared<TableSearchReader>(); },
                                             SearchRepairFunction{});
    task->init(onProgress, onResult, 0);
    ASSERT_TRUE(task->search("hold"));
    held.wait();
    ASSERT_TRUE(task->search("msvcp140.dll"));
    while (task->liveThreads() > 1) std::this_thread::yield();   // the second search has ended
    EXPECT_EQ(hostEvents().size(), 3u);
    EXPECT_FALSE(task->isStopped()) << "the first search is still under way";
    task->stop();
    EXPECT_FALSE(task->isStopped()) << "a stop does not end a search";
    hold.open();
    task->wait();
    task->waitUntilIdle();
    EXPECT_TRUE(task->isStopped());
    // Counts the two msvcp140.dll rows. The parked "hold" search found nothing.
    EXPECT_EQ(task->resultCount(), 2);
    EXPECT_EQ(hostEvents(), (std::vector<std::string>{"progress 100 ''", "Search Win10_x64", "Search Common_x64",
                                                      "progress 100 ''"}));
    // Clears the gates so a later test that searches "hold" without setting them does not touch
    // freed gates.
    g_holdSearch = nullptr;
    g_searchHeld = nullptr;
}

// Close, run on its own thread, cannot return while the parked search runs. The last event is that
// search's progress 100, which shows it ran to its end.
TEST(SearchTask, CloseWaitsForASearchUnderWay) {
    Gate hold, held;
    g_holdSearch = &hold;
    g_searchHeld = &held;
    SearchService s;
    ASSERT_EQ(s.service->search(s.id, "hold"), kEngineOk);
    held.wait();
    EXPECT_EQ(s.service->stop(s.id), kEngineOk);
    std::thread closer([&] { EXPECT_EQ(s.service->close(s.id), kEngineOk); });
    // The stop does not end the search; only its own end lets Close return.
    hold.open();
    closer.join();
    EXPECT_EQ(hostEvents().back(), "progress 100 ''");
    g_holdSearch = nullptr;
    g_searchHeld = nullptr;
}

// search is refused on a scan task and gives NoTask for an unknown id. repairFileToPath is refused
// on a scan task.
TEST(SearchTask, OnlyASearchTaskSearches) {
    SearchService s;
    int32_t scanId = 0;
    ASSERT_EQ(s.service->createTask(kTaskSystemDlls, nullptr, nullptr, 0, &scanId), kEngineOk);
    EXPECT_EQ(s.service->search(scanId, "msvcp140.dll"), kEngineRefused);
    EXPECT_EQ(s.service->search(999, "msvcp140.dll"), kEngineNoTask);
    EXPECT_EQ(s.service->repairFileToPath(scanId, 0, "C:\\x", "DLL"), kEngineRefused);
}

// With an empty reader factory, a search is still accepted. It reports progress 100 with no
// results, so there is nothing to repair.
TEST(SearchTask, WithoutADatabaseASearchFindsNothing) {
    clearRecords();
    auto task = std::make_shared<SearchTask>(1, SearchReaderFactory{}, SearchRepairFunction{});
    task->init(onProgress, onResult, 0);
    ASSERT_TRUE(task->search("msvcp140.dll"));
    task->wait();
    task->waitUntilIdle();
    EXPECT_EQ(task->resultCount(), 0);
    EXPECT_EQ(hostEvents(), (std::vector<std::string>{"progress 100 ''"}));
    EXPECT_FALSE(task->repairFile(1, "Search"));
}
