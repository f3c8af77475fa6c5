// bench-eventscan: a full type-2 scan of a real System event log, set against what the scan cannot go below:
// its own pacing (one 1 ms sleep per error entry, measured) plus the time libevtx's own `evtxexport` takes
// to render the same file. Prints the times, the ratio scan / (pacing + evtxexport) (target <= 1.05) and
// the peak memory of the process.
//
//   bench-eventscan [log.evtx] [runs]     (default: the shared System log fixture, 5 runs; medians reported)
//
// Without the shared fixture the log is one the project's writer makes: 3,000 entries of an everyday mix,
// 2% of them errors or critical.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EventScanTask.h"
#include "process/Process.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/EventLogs.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> g_findings{0};
int32_t onMessage(const char*, const char*, int32_t) {
    ++g_findings;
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

// A fresh image holding a copy of the log: a new file each run, so no run profits from an earlier one.
fs::path imageWithLog(const fs::path& base, int run, const fs::path& log) {
    const fs::path image = base / ("image" + std::to_string(run));
    testsupport::ImageBuilder(image).windows(testsupport::WindowsFacts::windows10()).build();
    const fs::path logs = image / "Windows/System32/winevt/Logs";
    fs::create_directories(logs);
    fs::copy_file(log, logs / "System.evtx");
    return image;
}

} // namespace

int main(int argc, char** argv) {
    fs::path log = argc > 1 ? fs::path(argv[1]) : fs::path(TOVREL_SHARED_DIR) / "fixtures/evtx/system.evtx";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    testsupport::TempDir dir("bench-eventscan");
    if (argc <= 1 && !fs::exists(log)) {
        log = dir / "System.evtx";
        using namespace testsupport;
        const auto entries = everydayLog(3000, {{dcomSource(), 27}, {serviceControlManagerSource(), 20},
                                                {windowsUpdateSource(), 8}, {bluetoothSource(), 3},
                                                {kernelPowerSource(), 2, 1}});
        if (platform::Status written = platform::writeEvtxFile(log, entries, {}); !written) {
            std::fprintf(stderr, "%s\n", written.error().c_str());
            return 2;
        }
    }
    if (!fs::exists(log)) {
        std::fprintf(stderr, "no event log at %s\n", log.c_str());
        return 2;
    }
    auto evtxexport = platform::findInPath("evtxexport");
    if (!evtxexport) {
        std::fprintf(stderr, "evtxexport is not installed (Debian package libevtx-utils)\n");
        return 2;
    }
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    std::vector<double> scans, exports, pacings;
    int errors = 0;
    for (int run = 0; run < runs; ++run) {
        const fs::path image = imageWithLog(dir.path(), run, log);
        setenv("TOVREL_SYSTEM_DRIVE", image.c_str(), 1);
        g_findings = 0;
        auto task = kestrum::makeSystemEventScanTask(run + 1);
        task->init(&onProgress, &onMessage, 0);
        const auto start = Clock::now();
        task->start();
        task->waitUntilIdle();
        scans.push_back(millisSince(start));
        if (run > 0 && g_findings != errors) {
            std::fprintf(stderr, "run %d found %d entries, the first run %d\n", run, g_findings.load(), errors);
            return 1;
        }
        errors = g_findings;

        platform::ProcessOptions options;
        options.program = *evtxexport;
        options.arguments = {"-f", "xml", (image / "Windows/System32/winevt/Logs/System.evtx").string()};
        options.stdoutMode = platform::Stream::Discard;
        options.stderrMode = platform::Stream::Discard;
        const auto exportStart = Clock::now();
        auto exported = platform::runProcess(std::move(options));
        exports.push_back(millisSince(exportStart));
        if (!exported || !exported->status.success()) {
            std::fprintf(stderr, "evtxexport failed\n");
            return 1;
        }

        const auto pacingStart = Clock::now();
        for (int i = 0; i < errors; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pacings.push_back(millisSince(pacingStart));
    }

    const double scan = median(scans);
    const double exportTime = median(exports);
    const double pacing = median(pacings);
    const double floor = pacing + exportTime;
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("log                %s (%ju bytes)\n", log.c_str(), static_cast<uintmax_t>(fs::file_size(log)));
    std::printf("error entries      %d\n", errors);
    std::printf("scan (type 2)      %.1f ms (median of %d)\n", scan, runs);
    std::printf("evtxexport -f xml  %.1f ms\n", exportTime);
    std::printf("pacing             %.1f ms (%d x 1 ms sleep, measured)\n", pacing, errors);
    std::printf("ratio              %.3f (target <= 1.05)\n", scan / floor);
    std::printf("peak memory        %.1f MB\n", usage.ru_maxrss / 1024.0);
    return scan / floor <= 1.05 ? 0 : 3;
}
