// bench-eventxml: an Application log in the export format just under the 128 MiB limit, made of nothing but
// empty "</Event>" entries (the worst shape for the reading: one entry per 8 bytes).
//  1. The peak memory of a full scan of it (task 1 through the engine's exports), against the log's size
//     (target: at most twice the size above the process's memory before the scan).
//  2. A Stop during the reading of the log, then Close: how long Close takes (target: under a second).
// First it runs bench-exportcheck beside it, a process of its own so that its files do not count in this
// one's peak: the check of such logs of 1 MiB and 100 MiB, UTF-8 and UTF-16 (target: the 100 MiB log's
// time within 2 x the 1 MiB log's).
//
//   bench-eventxml [MiB] [ms]     (default 127 MiB; Stop 300 ms after the start)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ScanInterface.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int32_t onMessage(const char*, const char*, int32_t) { return 0; }
int32_t onProgress(int32_t, const char*, int32_t) { return 0; }

double peakMiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The resident memory now, from /proc/self/statm.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

bool stopped(int32_t id) {
    int32_t flag = 0;
    return IsStopped(id, &flag) == 0 && flag != 0;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path check = fs::read_symlink("/proc/self/exe").parent_path() / "bench-exportcheck";
    std::fflush(stdout);
    const int checked = std::system(("'" + check.string() + "'").c_str());
    const bool checkWithinTarget = checked == 0;
    if (!checkWithinTarget) std::fprintf(stderr, "bench-eventxml: %s ended with %d\n", check.c_str(), checked);
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 127;
    const int stopAfterMs = argc > 2 ? std::atoi(argv[2]) : 300;
    testsupport::TempDir dir("bench-eventxml");
    const fs::path image = dir / "image";
    testsupport::ImageBuilder(image).windows(testsupport::WindowsFacts::windows10()).build();
    const fs::path logs = image / "Windows/System32/winevt/Logs";
    fs::create_directories(logs);
    {
        std::string empties;
        for (int i = 0; i < 1 << 17; ++i) empties += "</Event>";   // 1 MiB
        std::ofstream out(logs / "Application.xml", std::ios::binary);
        for (uint64_t i = 0; i < mib; ++i) out << empties;
    }
    const double size = double(fs::file_size(logs / "Application.xml")) / (1 << 20);
    setenv("TOVREL_SYSTEM_DRIVE", image.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ScanInitialize();

    // 1. A whole scan.
    const double before = residentMiB();
    int32_t id = 0;
    if (StartTask(1, &onProgress, &onMessage, 0, &id) != 0) {
        std::fprintf(stderr, "StartTask failed\n");
        return 2;
    }
    const auto scanStart = Clock::now();
    while (!stopped(id)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double scanSeconds = std::chrono::duration<double>(Clock::now() - scanStart).count();
    Close(id);
    const double peak = peakMiB();

    // 2. Stop while the log is read, then Close.
    int32_t second = 0;
    StartTask(1, &onProgress, &onMessage, 0, &second);
    std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
    const bool stillReading = !stopped(second);
    Stop(second);
    const auto closeStart = Clock::now();
    Close(second);
    const double closeSeconds = std::chrono::duration<double>(Clock::now() - closeStart).count();

    const double grown = peak - before;
    std::printf("log                 %.1f MiB of empty entries\n", size);
    std::printf("scan (task 1)       %.2f s\n", scanSeconds);
    std::printf("memory before       %.1f MiB resident\n", before);
    std::printf("peak memory         %.1f MiB (%.2f x the log above the memory before; target <= 2)\n", peak, grown / size);
    std::printf("Close after Stop    %.3f s (%s; target < 1 s)\n", closeSeconds,
                stillReading ? "stopped while reading" : "the scan had already ended");
    return grown / size <= 2.0 && closeSeconds < 1.0 && checkWithinTarget ? 0 : 3;
}
