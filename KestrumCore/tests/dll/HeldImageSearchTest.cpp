// A search task whose image is named by a path its owner changes after the task has started: the search (on
// the task's thread) reads the image the task holds, and its repair writes the file there, nothing into the
// folder the setting names now.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "DllTestSupport.h"
#include "FileInfo.h"
#include "ScanInterface.h"
#include "ScanService.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
namespace fs = std::filesystem;
using enginetest::ImageSwap;

namespace {

struct SearchHost {
    static inline std::mutex lock;
    static inline std::vector<FileInfo> results;
    static int32_t onProgress(int32_t, const char*, int32_t) { return 0; }
    static int32_t onMessage(const char*, const char* json, int32_t) {
        std::lock_guard g(lock);
        results.push_back(*fileInfoFromText(json));
        return 0;
    }
    static std::vector<FileInfo> take() {
        std::lock_guard g(lock);
        return std::exchange(results, {});
    }
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HeldImageSearch, TheSearchAndItsRepairWorkOnTheHeldImageOnly) {
    for (const ImageSwap swap : {ImageSwap::LinkRepointed, ImageSwap::FolderMovedAndReplaced}) {
        SCOPED_TRACE(enginetest::imageSwapName(swap));
        dlltest::DllWorld world;
        world.database({
            {"Win10_x64", "msvcp140.dll", "System32\\"},
            {"Win7_x86", "msvcp140.dll", "System32\\"},
        });
        world.image().build();
        const fs::path served = world.dir() / "www/DllFiles/Win10/Common/x64/System32/msvcp140.dll";
        fs::create_directories(served.parent_path());
        std::ofstream(served, std::ios::binary) << "version msvcp140";
        testsupport::HttpsServer server(world.dir() / "www");
        enginetest::ScopedEnv serverEnv("TOVREL_FILE_SERVER", server.baseUrl());
        enginetest::ScopedEnv caEnv("TOVREL_CA_FILE", server.caFile().string());
        const auto named = enginetest::nameImage(world.dir(), world.imageRoot(), swap);
        SearchHost::take();
        int32_t id = 0;
        ASSERT_EQ(StartTask(kTaskSearch, &SearchHost::onProgress, &SearchHost::onMessage, 0, &id), 0);

        // Where a link is pointed elsewhere, the other image is another PC's Windows, whose table would
        // answer the search if it read that image.
        const auto swapped = enginetest::swapImage(world.dir(), world.imageRoot(), swap, [](const fs::path& other) {
            testsupport::ImageBuilder(other).windows(testsupport::WindowsFacts::windows7("x86")).build();
        });
        const auto otherBefore = enginetest::folderSnapshot(swapped.other);

        EXPECT_EQ(SearchByName(id, "msvcp140"), 0);
        ScanService::instance().wait(id);
        const auto found = SearchHost::take();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].tableName, "Win10_x64");
        EXPECT_EQ(RepairFile(id, found[0].id, "Search"), 0);
        EXPECT_EQ(readAll(swapped.held / "Windows/System32/msvcp140.dll"), "version msvcp140");
        EXPECT_EQ(enginetest::changedEntries(otherBefore, swapped.other), std::vector<std::string>{})
            << "the other image was changed";
        EXPECT_EQ(Close(id), 0);
    }
}

} // namespace
