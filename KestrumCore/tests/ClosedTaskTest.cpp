// What a task leaves of the system image once it is closed: nothing (nor listings of its folders). A host closes its tasks so that the
// image (a mounted disk of another PC, say) can be unmounted; a descriptor the process still held under it
// would keep the mount busy. Nor does the last task leave the copies of the image's hives in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "EnginePolicy.h"
#include "ScanInterface.h"
#include "TaskFactories.h"
#include "core/Settings.h"
#include "paths/SystemImage.h"
#include "testsupport/ImageBuilder.h"

namespace fs = std::filesystem;
using enginetest::ScopedEnv;
using enginetest::TempFolder;

namespace {

// Every descriptor of the process that leads to `folder` or to anything under it (O_PATH handles too).
std::vector<std::string> descriptorsInto(const fs::path& folder) {
    const std::string root = fs::canonical(folder).string();
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec) continue;   // the listing's own descriptor, gone by now
        if (target == root || target.rfind(root + "/", 0) == 0)
            found.push_back(entry.path().filename().string() + " -> " + target);
    }
    return found;
}

// Every memory file the process holds open (the copies of hives are such files).
std::vector<std::string> memoryFiles() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("/memfd:", 0) == 0) found.push_back(entry.path().filename().string() + " -> " + target);
    }
    return found;
}

// The shared memory the process has mapped, in KiB.
long sharedMemoryKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssShmem:", 0) == 0) return std::stol(line.substr(9));
    return -1;
}

// Every kind of task the engine builds, started on this (the host's) thread, where its factory reads the
// image's registry, and closed through the exports: once run to its end where it ends by itself, once
// closed at once, in the middle of its work.
TEST(ClosedTask, NoDescriptorOfTheImageIsLeftOpen) {
    TempFolder temp;
    const ScopedEnv data("XDG_DATA_HOME", temp.path().string());
    const fs::path image = temp.path() / "image";
    testsupport::ImageBuilder(image).windows(testsupport::WindowsFacts::windows10()).build();
    const ScopedEnv drive(platform::settings::kSystemDrive, image.string());
    for (const bool runToEnd : {true, false})
        for (const auto& [type, factory] : kestrum::defaultTaskFactories()) {
            SCOPED_TRACE("task type " + std::to_string(type) + (runToEnd ? ", run to its end" : ", closed at once"));
            int32_t id = 0;
            ASSERT_EQ(StartTask(type, nullptr, nullptr, 0, &id), 0);
            if (runToEnd && type != kestrum::enginePolicy().searchTaskType) {
                int32_t stopped = 0;
                EXPECT_TRUE(enginetest::waitUntil([&] { return IsStopped(id, &stopped) == 0 && stopped; }))
                    << "the scan did not end";
            }
            EXPECT_EQ(Close(id), 0);
            EXPECT_THAT(descriptorsInto(image), ::testing::IsEmpty());
            // The copies of the hives that the task and its factory read go with the last task.
            EXPECT_THAT(memoryFiles(), ::testing::IsEmpty());
            EXPECT_LE(sharedMemoryKb(), 16 * 1024);
        }
}

// The listings of the image's folders that lookups made while tasks ran go when the last task is closed, not
// before: a task still open keeps them.
TEST(ClosedTask, TheFolderListingsGoWithTheLastTask) {
    TempFolder temp;
    const ScopedEnv data("XDG_DATA_HOME", temp.path().string());
    const fs::path image = temp.path() / "image";
    testsupport::ImageBuilder(image).windows(testsupport::WindowsFacts::windows10()).build();
    const ScopedEnv drive(platform::settings::kSystemDrive, image.string());
    const int32_t type = kestrum::enginePolicy().searchTaskType;   // open until it is closed

    int32_t first = 0, second = 0;
    ASSERT_EQ(StartTask(type, nullptr, nullptr, 0, &first), 0);
    ASSERT_EQ(StartTask(type, nullptr, nullptr, 0, &second), 0);
    auto opened = platform::SystemImage::open(image);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->resolve("C:\\WINDOWS\\SYSTEM32\\NOTTHERE.DLL").ok());   // lists three folders
    ASSERT_GT(platform::folderListingStats().listings, 0u);

    EXPECT_EQ(Close(first), 0);
    EXPECT_GT(platform::folderListingStats().listings, 0u) << "a task is still open";
    EXPECT_EQ(Close(second), 0);
    EXPECT_EQ(platform::folderListingStats().listings, 0u);
    EXPECT_EQ(platform::folderListingStats().bytes, 0u);
}

} // namespace
