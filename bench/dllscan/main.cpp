// bench-dllscan: a full type-3 scan through the engine library as a host loads it (libKestrumCore.so,
// StartTask), over a system image as a real PC has it: 5,000 listed files of which some are present in
// the database's letter case, some in another case and some missing, in System32 and SysWOW64 folders that
// hold 4,000 other files each. Set against the floor that the scan's own pacing gives (1 ms per file) plus
// a plain case-insensitive existence loop over the same files (each folder listed once, names compared
// without case, as Windows compares them). Prints both times, the ratio scan / (5,000 ms + loop) (target
// <= 1.05) and the peak memory of the process.
//
//   bench-dllscan [runs]     (default 3; the median run is reported)
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "KnownFilesDb.h"
#include "ScanInterface.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 5000;
constexpr int kOthersPerFolder = 4000;

enum class State { Present, OtherCase, Missing };

struct Listed {
    std::string folder;   // "System32" or "SysWow64", as the database spells it
    std::string name;     // as the database lists it
    State state;
};

// 2 of 5 present as listed, 1 of 5 present in another letter case, 2 of 5 missing.
std::vector<Listed> makeListing() {
    std::vector<Listed> files;
    for (int i = 0; i < kFiles; ++i) {
        const State state = i % 5 < 2 ? State::Present : i % 5 == 2 ? State::OtherCase : State::Missing;
        files.push_back({i % 7 < 4 ? "System32" : "SysWow64", "bench" + std::to_string(i) + ".dll", state});
    }
    return files;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string imageFolder(const std::string& listedFolder) {
    return listedFolder == "SysWow64" ? "SysWOW64" : "System32";
}

// The host's side: results counted, the end of the scan signalled by its 100 %.
std::mutex g_lock;
std::condition_variable g_done;
int g_findings = 0;
int g_present = 0;
bool g_finished = false;
int32_t onMessage(const char*, const char* json, int32_t) {
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_findings;
    if (std::string_view(json).find("\"exists\":true") != std::string_view::npos) ++g_present;
    return 0;
}
int32_t onProgress(int32_t percent, const char*, int32_t) {
    if (percent == 100) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_finished = true;
        g_done.notify_all();
    }
    return 0;
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
F bind(void* library, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(library, name));
    if (!f) {
        std::fprintf(stderr, "the engine library has no %s\n", name);
        std::exit(1);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    testsupport::TempDir dir("bench-dllscan");
    const fs::path image = dir / "image";
    setenv("TOVREL_SYSTEM_DRIVE", image.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    const auto files = makeListing();
    testsupport::ImageBuilder builder(image);
    builder.windows(testsupport::WindowsFacts::windows10());
    int expectedPresent = 0;
    for (const auto& f : files) {
        if (f.state == State::Missing) continue;
        ++expectedPresent;
        const std::string onDisk = f.state == State::OtherCase ? upper(f.name) : f.name;
        builder.file("C:\\Windows\\" + imageFolder(f.folder) + "\\" + onDisk, "MZ");
    }
    for (const char* folder : {"System32", "SysWOW64"})
        for (int i = 0; i < kOthersPerFolder; ++i)
            builder.file("C:\\Windows\\" + std::string(folder) + "\\Other" + std::to_string(i) + ".dll", "MZ");
    builder.build();
    std::vector<knownfiles::Row> rows;
    for (const auto& f : files)
        rows.push_back({"Win10_x64", f.name, f.folder + "\\", 65536, "bench library", "2022-01-01 00:00:00",
                        "10.0.19041.1"});
    knownfiles::writeDatabase(dir / "data" / "KestrumAssistant" / "fileinfo.db", rows, {"Common_x64"});

    void* library = dlopen(KESTRUM_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load the engine: %s\n", dlerror());
        return 1;
    }
    auto startTask = bind<decltype(&::StartTask)>(library, "StartTask");
    auto closeTask = bind<decltype(&::Close)>(library, "Close");

    std::vector<double> scans, loops;
    for (int run = 0; run < runs; ++run) {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_findings = g_present = 0;
            g_finished = false;
        }
        int32_t id = 0;
        const auto start = Clock::now();
        if (startTask(kTaskSystemDlls, &onProgress, &onMessage, 0, &id) != 0) return 1;
        {
            std::unique_lock<std::mutex> lock(g_lock);
            g_done.wait(lock, [] { return g_finished; });
        }
        closeTask(id);   // returns once the task's thread has ended
        scans.push_back(millisSince(start));
        if (g_findings != kFiles || g_present != expectedPresent) {
            std::fprintf(stderr, "the scan reported %d findings (%d present), expected %d (%d present)\n", g_findings,
                         g_present, kFiles, expectedPresent);
            return 1;
        }

        // The reference: each folder listed once, every listed name looked up without case.
        const auto loopStart = Clock::now();
        std::unordered_set<std::string> system32, sysWow64;
        for (auto [folder, names] : {std::pair{"System32", &system32}, std::pair{"SysWOW64", &sysWow64}})
            for (const auto& e : fs::directory_iterator(image / "Windows" / folder))
                names->insert(lower(e.path().filename().string()));
        int present = 0;
        for (const auto& f : files)
            present += (f.folder == "SysWow64" ? sysWow64 : system32).count(lower(f.name)) ? 1 : 0;
        loops.push_back(millisSince(loopStart));
        if (present != expectedPresent) return 1;
    }
    dlclose(library);

    const double scan = median(scans);
    const double loop = median(loops);
    const double floor = kFiles * 1.0 + loop;
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files              %d listed (%d present as listed, %d in another case, %d missing);"
                " %d other files per folder\n",
                kFiles, kFiles * 2 / 5, kFiles / 5, kFiles * 2 / 5, kOthersPerFolder);
    std::printf("scan (type 3)      %.1f ms (median of %d, through libKestrumCore.so)\n", scan, runs);
    std::printf("existence loop     %.1f ms (case-insensitive)\n", loop);
    std::printf("pacing floor       %.1f ms (%d x 1 ms + loop)\n", floor, kFiles);
    std::printf("ratio              %.3f (target <= 1.05)\n", scan / floor);
    std::printf("peak memory        %.1f MB\n", usage.ru_maxrss / 1024.0);
    return scan / floor <= 1.05 ? 0 : 3;
}
