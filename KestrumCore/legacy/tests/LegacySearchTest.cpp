// The legacy build's search on real data: it reads only the Windows version's table, its results carry no
// table name, and a repair fetches the file from the version's server folder into the result's folder and
// leaves the task reading as stopped.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "CoreLog.h"
#include "DllTestSupport.h"
#include "SearchReader.h"
#include "SearchTask.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

// Guards g_results, because onResult runs on the task's thread while the test body reads the
// vector once the task reports it has stopped.
std::mutex g_lock;
std::vector<std::string> g_results;

// Keeps a copy of each result's JSON text under the lock and ignores the other arguments; it
// always answers 0.
int32_t onResult(const char*, const char* json, int32_t) {
    std::lock_guard lock(g_lock);
    g_results.emplace_back(json);
    return 0;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so the
// comparison on it fails.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(LegacySearch, OneTableAndTheVersionsServerFolder) {
    setUpLogger();
    dlltest::DllWorld world;
    world.image().build();
    const fs::path db = world.dir() / "host" / "fileinfo.db";
    // One row in each of three tables; only the Win10_x64 row, own.dll, should be found.
    dlltest::writeFileInfoDb(db, {{"Win10_x64", "own.dll", "System32\\"},
                                  {"Common_x64", "shared.dll", "System32\\"},
                                  {"Search_x64", "found.dll", "System32\\"}});
    const fs::path www = world.dir() / "www";
    // The file lies under the version's own folder (Win10), not Windows_Common, so the repair can
    // fetch it only from the version's server folder.
    fs::create_directories(www / "DllFiles/Win10/Common/x64/System32");
    std::ofstream(www / "DllFiles/Win10/Common/x64/System32/own.dll") << "served own";
    testsupport::HttpsServer server(www);
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", server.baseUrl());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    auto task = std::make_shared<SearchTask>(
        1, [&] { return std::make_shared<SearchReader>(makeConfig(), std::make_unique<FileDatabase>(db.string())); },
        &downloadSearchResult);
    task->init(nullptr, onResult, 3);
    // The test spins until the search has ended, then reads what onResult collected.
    ASSERT_TRUE(task->search(".dll"));
    while (!task->isStopped()) std::this_thread::yield();
    {
        std::lock_guard lock(g_lock);
        ASSERT_EQ(g_results.size(), 1u) << "only the version's table is searched";
        EXPECT_EQ(g_results[0].find("\"tableName\""), std::string::npos) << g_results[0];
    }
    auto found = task->storedResults();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->fileName, "own.dll");

    // Clears the stopped flag first, so the check after the repair shows that the repair itself
    // set it again.
    task->setStopped(false);
    EXPECT_TRUE(task->repairFile(found[0]->id, "any category"));
    // The result's path "System32\\" puts the fetched file under Windows/System32 of the image.
    EXPECT_EQ(readAll(world.imageRoot() / "Windows/System32/own.dll"), "served own");
    EXPECT_TRUE(task->isStopped()) << "a repair leaves the task stopped";
    EXPECT_FALSE(task->repairFile(found[0]->id + 100, "Search")) << "no such result";
}

} // namespace
