#pragma once
// The stub's small routines: time and size texts, work and staging folders, unique names, and the
// progress arithmetic of the one-second display.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Result.h"

namespace unzip {

// "HH:MM:SS"; hours may run past two digits; "00:00:00" for 0 or less.
std::string SecondsToHMS(int64_t seconds);

// Two decimals of GB, else MB, else KB, else the byte count, in the shortest decimal form, followed by
// " GB", " MB", " KB" or " B". `decimalPoint` is the locale's separator.
std::string FormatByteSize(int64_t bytes, const std::string& decimalPoint = ".");

// Free MiB of the file system that holds `path` (0 when it cannot be asked).
uint64_t DiskFreeMiB(const std::filesystem::path& path);

// A new, empty folder named "qz_" + a unique suffix, in the first candidate that has more than `size`
// bytes free (in whole MiB), else in the first candidate. It never reuses an existing folder, since the
// whole folder is deleted at the end.
platform::Result<std::filesystem::path> MakeTempWorkFolder(uint64_t size, const std::vector<std::filesystem::path>& candidates);

// Removes the folder and everything below it; links are removed, never followed. False when something stayed.
bool DeleteFolderTree(const std::filesystem::path& folder);

// folder + name without extension + "(n)" + extension, for the first n = 1, 2, ... that names nothing.
std::filesystem::path MakeUniqueName(const std::filesystem::path& path);

// The file name of `path` without its last extension ("data.exe" -> "data").
std::string FileNameWithoutExt(const std::filesystem::path& path);

// The output folder as typed, resolved against the current folder.
std::filesystem::path ExpandOutputFolder(const std::string& typed);

// Everything the one-second display reads from the worker, taken at one instant.
struct ProgressSnapshot {
    int64_t totalSize = 0;
    int64_t currentSize = 0;
    bool extracting = false;
    bool busy = false;
    bool toStaging = false;
    bool stagedCopy = false;
    int32_t fileCount = 0;
    int32_t filesDone = 0;
};

// The display's own counters, advanced by each tick.
struct ProgressClock {
    int64_t seconds = 0;         // m_nSeconds: every tick while running
    int64_t copySeconds = 0;     // m_nCopySeconds
    int64_t extractTicks = 0;
    int64_t stagedSeconds = 0;
};

struct ProgressView {
    bool update = false;         // false: leave percentage, speed and remaining time as they are
    bool showSpeed = false;
    int64_t bytesPerSecond = 0;
    int64_t remainingSeconds = 0;
    int percent = 0;             // 0..100
};

// One tick of the display, after `clock.seconds` has been advanced. Whole-number 64-bit arithmetic.
ProgressView TickProgress(const ProgressSnapshot& s, ProgressClock& clock);

} // namespace unzip
