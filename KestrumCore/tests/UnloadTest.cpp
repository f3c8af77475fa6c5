// The host may unload the engine (dlclose) while scans still run, and then go on or exit normally: every
// thread that runs the library's code must have ended before its code and data go away. Each case runs in
// a child process of its own, so a crash at unload or at exit is seen as such.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "KnownFilesDb.h"
#include "ScanInterface.h"
#include "testsupport/ImageBuilder.h"

using enginetest::ScopedEnv;
using enginetest::TempFolder;

namespace {

constexpr int kListed = 2000;   // a scan of two seconds or more: still running when the library goes

std::atomic<int> g_progress{0};
int32_t countProgress(int32_t, const char*, int32_t) {
    ++g_progress;
    return 0;
}
int32_t ignoreResult(const char*, const char*, int32_t) { return 0; }

// A system image and a database that lists files in System32, some present.
struct ScanHost {
    ScanHost() {
        std::vector<knownfiles::Row> rows;
        testsupport::ImageBuilder image(temp.path() / "image");
        image.windows(testsupport::WindowsFacts::windows10());
        for (int i = 0; i < kListed; ++i) {
            const std::string name = "unload" + std::to_string(i) + ".dll";
            rows.push_back({"Win10_x64", name, i % 2 ? "System32\\" : "SysWow64\\", 4096, "test", std::nullopt, "1"});
            if (i % 3 == 0) image.file("C:\\Windows\\System32\\" + name, "MZ");
        }
        image.build();
        knownfiles::writeDatabase(temp.path() / "data" / "KestrumAssistant" / "fileinfo.db", rows, {"Common_x64"});
    }
    TempFolder temp;
    ScopedEnv drive{"TOVREL_SYSTEM_DRIVE", (temp.path() / "image").string()};
    ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
};

// The child's world; a child ends by exit, which runs no destructor of the test's locals.
const std::filesystem::path* g_childFolder = nullptr;
[[noreturn]] void finish(int code) {
    std::error_code ec;
    if (g_childFolder) std::filesystem::remove_all(*g_childFolder, ec);
    std::exit(code);
}

// Loads the library, starts `scans` type-3 scans and (when `untilReported`) waits until each has
// reported, so their threads are inside the scan. Returns the handle.
void* loadAndScan(int scans, bool untilReported) {
    void* handle = dlopen(KESTRUM_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        finish(10);
    }
    auto init = reinterpret_cast<decltype(&::ScanInitialize)>(dlsym(handle, "ScanInitialize"));
    auto start = reinterpret_cast<decltype(&::StartTask)>(dlsym(handle, "StartTask"));
    if (!init || !start) finish(11);
    init();
    g_progress = 0;
    for (int i = 0; i < scans; ++i) {
        int32_t id = 0;
        if (start(kTaskSystemDlls, countProgress, ignoreResult, i, &id) != 0) finish(12);
    }
    while (untilReported && g_progress.load() < scans * 20) std::this_thread::yield();
    return handle;
}

struct UnloadCase {
    const char* what;
    void (*host)();
};

const UnloadCase kCases[] = {
    {"unload, then exit",
     [] {
         void* handle = loadAndScan(4, true);
         if (dlclose(handle) != 0) finish(13);
         finish(0);
     }},
    {"unload at once after the start, then exit",
     [] {
         void* handle = loadAndScan(4, false);
         if (dlclose(handle) != 0) finish(13);
         finish(0);
     }},
    {"unload, load again, scan again, unload, then return from main",
     [] {
         void* handle = loadAndScan(4, true);
         if (dlclose(handle) != 0) finish(13);
         handle = loadAndScan(2, true);
         if (dlclose(handle) != 0) finish(13);
         // A scan's thread that outlived the unload would still call back here.
         const int seen = g_progress.load();
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         finish(g_progress.load() == seen ? 0 : 14);
     }},
    {"exit while scans run, library still loaded",
     [] {
         loadAndScan(4, true);
         finish(0);
     }},
};

TEST(EngineUnloadDeathTest, UnloadOrExitWhileScansRunEndsTheHostNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScanHost world;
    g_childFolder = &world.temp.path();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.host(), ::testing::ExitedWithCode(0), "");
    }
    g_childFolder = nullptr;
}

} // namespace
