/*
 * Helpers for the self-extracting stub: texts for durations and byte sizes, file-system queries,
 * creation and removal of work folders, and the arithmetic of the progress display.
 * MakeTempWorkFolder ranks its candidates with DiskFreeMiB, and MakeUniqueName probes names with
 * the file-local lstat check. TickProgress is the only stateful routine: the caller keeps one
 * ProgressClock across ticks and advances its seconds counter before each call, and the function
 * advances the phase counters itself.
 */
#include "StubUtil.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace unzip {

std::string SecondsToHMS(int64_t seconds) {
    if (seconds <= 0) return "00:00:00";
    int64_t h = seconds / 3600;
    // Minutes and seconds are whatever is left after whole hours, e.g. 3725 gives h=1, m=62-60=2,
    // s=3725-3600-120=5, so "01:02:05".
    int64_t m = seconds / 60 - h * 60;
    int64_t s = seconds - h * 3600 - m * 60;
    auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return two(h) + ":" + two(m) + ":" + two(s);
}

namespace {

std::string shortest(double value, const std::string& decimalPoint) {
    char buf[64];
    // to_chars without a format gives the shortest text that reads back as the same double, e.g.
    // 1.5 rather than 1.500000; to_string is only the fallback when the buffer is too small.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
    auto dot = text.find('.');
    if (dot != std::string::npos) text.replace(dot, 1, decimalPoint);
    return text;
}

double roundTwo(double value) { return std::round(value * 100.0) / 100.0; }

} // namespace

std::string FormatByteSize(int64_t bytes, const std::string& decimalPoint) {
    const double b = static_cast<double>(bytes);
    struct Unit {
        double divisor;
        const char* suffix;
    };
    static const Unit units[] = {{1024.0 * 1024.0 * 1024.0, " GB"}, {1024.0 * 1024.0, " MB"}, {1024.0, " KB"}};
    for (const Unit& u : units) {
        // A unit is taken only when its rounded value does not start with '0', so anything below
        // one unit falls through. For 1536 bytes, GB and MB both round to "0" and KB gives "1.5
        // KB"; 6 MiB is "0.01" GB and is skipped for "6 MB".
        std::string text = shortest(roundTwo(b / u.divisor), decimalPoint);
        if (!text.empty() && text[0] != '0') return text + u.suffix;
    }
    return std::to_string(bytes) + " B";
}

uint64_t DiskFreeMiB(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize. A failed statvfs
    // gives 0, so that candidate never counts as roomy.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize / 1024 / 1024;
}

platform::Result<fs::path> MakeTempWorkFolder(uint64_t size, const std::vector<fs::path>& candidates) {
    if (candidates.empty()) return platform::makeError("no folder to make a work folder in");
    // Whole MiB, truncated: a size of 3,000,000 bytes needs more than 2 MiB free.
    const uint64_t need = size / 1024 / 1024;
    std::vector<fs::path> order;
    auto roomy = std::find_if(candidates.begin(), candidates.end(),
                              [&](const fs::path& c) { return DiskFreeMiB(c) > need; });
    if (roomy != candidates.end()) order.push_back(*roomy);
    // The roomy candidate goes first, then the others in their given order with duplicates
    // dropped, so a folder is still tried when none reports enough room.
    for (const auto& c : candidates)
        if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    std::string lastError;
    for (const auto& base : order) {
        std::string pattern = (base / "qz_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder only when that
        // name is new. The error reports only the last candidate that failed.
        if (::mkdtemp(pattern.data())) return fs::path(pattern);
        lastError = base.string() + ": " + std::strerror(errno);
    }
    return platform::makeError("cannot make a work folder (" + lastError + ")");
}

bool DeleteFolderTree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    // symlink_status does not follow a link, so a link left at the folder's place counts as
    // something that stayed.
    return !fs::exists(fs::symlink_status(folder, ec));
}

static bool namesSomething(const fs::path& p) {
    struct stat st {};
    // lstat makes a dangling symbolic link count as a taken name.
    return ::lstat(p.c_str(), &st) == 0;
}

fs::path MakeUniqueName(const fs::path& path) {
    const fs::path folder = path.parent_path();
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    // Numbering starts at 1 even when the name itself is free: "a/report.txt" gives
    // "a/report(1).txt" first.
    for (uint64_t n = 1;; ++n) {
        fs::path candidate = folder / (stem + "(" + std::to_string(n) + ")" + ext);
        if (!namesSomething(candidate)) return candidate;
    }
}

std::string FileNameWithoutExt(const fs::path& path) { return path.stem().string(); }

fs::path ExpandOutputFolder(const std::string& typed) {
    fs::path p(typed);
    if (p.is_relative()) {
        std::error_code ec;
        // When the current folder cannot be read, current_path returns an empty path and the typed
        // path stays relative.
        p = fs::current_path(ec) / p;
    }
    return p.lexically_normal();
}

ProgressView TickProgress(const ProgressSnapshot& s, ProgressClock& clock) {
    ProgressView view;
    if (s.totalSize <= 0 || s.busy) return view;
    view.update = true;
    const int64_t total = s.totalSize;
    // Phases share the percentage: the copy covers 0 to 20, the extraction 20 to 100 (20 to 80
    // when it goes to staging), and the staged copy 80 to 100.
    const int64_t cur = std::min(s.currentSize, total);
    int64_t percent = 0;
    if (s.stagedCopy) {
        ++clock.stagedSeconds;
        const int64_t count = std::max<int32_t>(s.fileCount, 1);
        const int64_t done = std::clamp<int64_t>(s.filesDone, 0, count);
        // By files: with 10 files, 4 done and 8 seconds spent, this gives 88% and (10-4)*8/4 = 12
        // seconds left.
        percent = 80 + 20 * done / count;
        // Files left at the pace so far; 10 seconds while none is done yet.
        view.remainingSeconds = done == 0 ? 10 : (count - done) * clock.stagedSeconds / done;
    } else if (!s.extracting) {
        ++clock.copySeconds;
        const int64_t seconds = std::max<int64_t>(clock.seconds, 1);
        view.showSpeed = true;
        view.bytesPerSecond = cur / seconds;
        if (s.currentSize > 0 && clock.seconds > 1) {
            const int64_t rate = cur / seconds;
            // The speed uses the caller's running seconds, and 30 seconds are added. For 200 of
            // 1000 bytes after 4 seconds, the rate is 50, the time left is 800/50+30 = 46 and the
            // percentage is 4.
            view.remainingSeconds = rate == 0 ? 30 : (total - cur) / rate + 30;
        }
        percent = 20 * cur / total;
    } else {
        clock.extractTicks = std::max<int64_t>(clock.extractTicks + 1, 1);
        const int64_t ticks = clock.extractTicks;
        view.showSpeed = true;
        view.bytesPerSecond = cur / ticks;
        // On the first extraction tick, speed is shown but no remaining time.
        if (s.currentSize > 0 && ticks > 1) {
            const int64_t rate = cur / ticks;
            view.remainingSeconds = rate == 0 ? 10 : (total - cur) / rate;
        }
        if (s.toStaging) {
            percent = 60 * cur / total + 20;
            view.remainingSeconds += 30;
        } else {
            // For 500 of 1000 bytes after 5 ticks, the rate is 100, 5 seconds are left and the
            // percentage is 60. Toward staging it would be 50% and 35 seconds, the 30 seconds
            // standing for the staged copy.
            percent = 80 * cur / total + 20;
        }
    }
    view.percent = static_cast<int>(std::min<int64_t>(percent, 100));
    return view;
}

} // namespace unzip
