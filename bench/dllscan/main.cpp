// bench-dllscan: a full type-3 scan of a system image whose database lists 5,000 files, set against the
// floor that the scan's own pacing gives (1 ms per file) plus a plain loop that only checks whether the
// same files exist. Prints both times, the ratio scan / (5,000 ms + loop) (target <= 1.05) and the peak
// memory of the process.
//
//   bench-dllscan [runs]     (default 3; the median run is reported)
#include <sys/resource.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DllScanTask.h"
#include "SystemDllReader.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 5000;

struct Listed {
    std::string folder;   // "System32" or "SysWow64"
    std::string name;
};

std::vector<Listed> makeListing() {
    std::vector<Listed> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back({i % 5 < 3 ? "System32" : "SysWow64", "bench" + std::to_string(i) + ".dll"});
    return files;
}

void writeDatabase(const fs::path& path, const std::vector<Listed>& files) {
    fs::create_directories(path.parent_path());
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE Win10_x64 (Id INTEGER PRIMARY KEY, FileName TEXT, FilePath TEXT, FileSize INTEGER,"
            " Desc TEXT, ModifyTime TEXT, Version TEXT)");
    db.exec("CREATE TABLE Common_x64 (Id INTEGER PRIMARY KEY, FileName TEXT, FilePath TEXT, FileSize INTEGER,"
            " Desc TEXT, ModifyTime TEXT, Version TEXT)");
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT INTO Win10_x64 (FileName, FilePath, FileSize, Desc, ModifyTime, Version)"
                              " VALUES (?, ?, 65536, 'bench library', '2022-01-01 00:00:00', '10.0.19041.1')");
    for (const auto& f : files) {
        ins.bind(1, f.name);
        ins.bind(2, f.folder + "\\");
        ins.exec();
        ins.reset();
    }
    tx.commit();
}

// What a host does with each result: keep its text.
std::mutex g_lock;
std::vector<std::string> g_lines;
int32_t onMessage(const char* category, const char* json, int32_t) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.emplace_back(std::string(category) + "*?%" + json);
    return 0;
}
int32_t onProgress(int32_t, const char*, int32_t) { return 0; }

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    for (const auto& f : files)
        builder.file("C:\\Windows\\" + std::string(f.folder == "SysWow64" ? "SysWOW64" : "System32") + "\\" + f.name,
                     "MZ");
    builder.build();
    writeDatabase(dir / "data" / "KestrumAssistant" / "fileinfo.db", files);

    std::vector<fs::path> hostPaths;
    for (const auto& f : files)
        hostPaths.push_back(image / "Windows" / (f.folder == "SysWow64" ? "SysWOW64" : "System32") / f.name);

    std::vector<double> scans, loops;
    for (int run = 0; run < runs; ++run) {
        g_lines.clear();
        g_lines.reserve(kFiles);
        auto task = kestrum::makeDllScanTask(run + 1);
        task->init(&onProgress, &onMessage, 0);
        const auto start = Clock::now();
        task->start();
        task->waitUntilIdle();
        scans.push_back(millisSince(start));
        if (static_cast<int>(g_lines.size()) != kFiles || g_lines.back().find("\"exists\":true") == std::string::npos) {
            std::fprintf(stderr, "the scan reported %zu findings, expected %d present files\n", g_lines.size(), kFiles);
            return 1;
        }

        const auto loopStart = Clock::now();
        int present = 0;
        for (const auto& p : hostPaths) {
            std::error_code ec;
            present += fs::exists(p, ec) ? 1 : 0;
        }
        loops.push_back(millisSince(loopStart));
        if (present != kFiles) return 1;
    }

    const double scan = median(scans);
    const double loop = median(loops);
    const double floor = kFiles * 1.0 + loop;
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files              %d\n", kFiles);
    std::printf("scan (type 3)      %.1f ms (median of %d)\n", scan, runs);
    std::printf("existence loop     %.1f ms\n", loop);
    std::printf("pacing floor       %.1f ms (%d x 1 ms + loop)\n", floor, kFiles);
    std::printf("ratio              %.3f (target <= 1.05)\n", scan / floor);
    std::printf("peak memory        %.1f MB\n", usage.ru_maxrss / 1024.0);
    return scan / floor <= 1.05 ? 0 : 3;
}
