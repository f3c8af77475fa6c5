// bench-exportcheck: the event-log check (checkEventLogFile) of logs in the export format of 1 MiB and of
// 100 MiB, in UTF-8 and in UTF-16 (with its byte-order mark), their entries written by the image builder's
// export writer. The check reads such a log only up to its first entry, so a log a hundred times larger may
// take little longer: per encoding, the ratio of the median time of the 100 MiB log to that of the 1 MiB
// log (target <= 2). The runs of the four logs take turns, so that a load on the machine falls on all alike;
// the logs were just written, so every check reads from the page cache.
//
//   bench-exportcheck [runs]     (default 15; medians reported)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eventlog/LogFileCheck.h"
#include "paths/SystemImage.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"
#include "text/CodePage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double peakMiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// About 64 KiB of whole entries as an export writes them, each ending its line: everyday service entries
// with an error now and then, their data partly beyond ASCII.
std::string entries() {
    std::string text;
    for (uint64_t record = 1; text.size() < (64u << 10); ++record) {
        testsupport::EventSpec e;
        e.provider = record % 7 == 0 ? "Service Control Manager" : "Microsoft-Windows-Kernel-General";
        e.eventId = record % 7 == 0 ? 7000 : 12;
        e.level = record % 7 == 0 ? 2 : 4;
        e.recordId = record;
        e.data = {{"param1", "Dienst \xC3\x9C" "berwachung " + std::to_string(record)},
                  {"param2", "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\xB7\xB2\xE5\x90\xAF\xE5\x8A\xA8"}};
        text += e.toXml("System") + "\r\n";
    }
    return text;
}

struct Log {
    std::string channel;
    bool utf16 = false;
    uint64_t mib = 0;
    uintmax_t bytes = 0;
    std::vector<double> ms;
};

// The log as its file: the entries repeated up to `mib` MiB or just past it (UTF-16: after its byte-order
// mark).
void writeLog(const fs::path& file, const std::string& utf8, bool utf16, uint64_t mib) {
    std::string part = utf8;
    std::string start;
    if (utf16) {
        const std::u16string units = platform::utf8ToUtf16(utf8);
        part.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
        start = "\xFF\xFE";
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << start;
    for (uint64_t written = 0; written < (mib << 20); written += part.size()) out << part;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    testsupport::TempDir dir("bench-exportcheck");
    const fs::path root = dir / "image";
    testsupport::ImageBuilder(root).windows(testsupport::WindowsFacts::windows10()).build();
    const fs::path logs = root / "Windows/System32/winevt/Logs";
    fs::create_directories(logs);
    const std::string text = entries();
    std::vector<Log> list = {{"Small8", false, 1, 0, {}}, {"Large8", false, 100, 0, {}},
                             {"Small16", true, 1, 0, {}}, {"Large16", true, 100, 0, {}}};
    for (Log& log : list) {
        writeLog(logs / (log.channel + ".xml"), text, log.utf16, log.mib);
        log.bytes = fs::file_size(logs / (log.channel + ".xml"));
    }
    auto image = platform::SystemImage::open(root);
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().c_str());
        return 2;
    }
    for (int run = -1; run < runs; ++run) {   // run -1: a first check of each, not counted
        for (Log& log : list) {
            const auto start = Clock::now();
            const platform::Status checked = platform::checkEventLogFile(*image, log.channel);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!checked) {
                std::fprintf(stderr, "%s: %s\n", log.channel.c_str(), checked.error().c_str());
                return 2;
            }
            if (run >= 0) log.ms.push_back(ms);
        }
    }
    bool within = true;
    std::printf("runs                %d per log, medians (min-max)\n", runs);
    for (const Log& log : list)
        std::printf("%-7s %-6s %6.1f MiB  %8.3f ms (%.3f-%.3f)\n", log.utf16 ? "UTF-16" : "UTF-8", log.mib == 1 ? "small" : "large",
                    double(log.bytes) / (1 << 20), median(log.ms), *std::min_element(log.ms.begin(), log.ms.end()),
                    *std::max_element(log.ms.begin(), log.ms.end()));
    for (size_t i = 0; i < list.size(); i += 2) {
        const double ratio = median(list[i + 1].ms) / median(list[i].ms);
        within = within && ratio <= 2.0;
        std::printf("ratio %-6s        %.2f (100 MiB / 1 MiB; target <= 2)\n", list[i].utf16 ? "UTF-16" : "UTF-8", ratio);
    }
    std::printf("peak memory         %.1f MiB\n", peakMiB());
    return within ? 0 : 3;
}
