#pragma once
// What the screen tests of the windowed programs share: the tools a session under Xvfb needs, and the
// screens a window is looked at on (factor 1 and 1.5, English and Chinese).
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace testsupport {

inline bool onPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One screen: the scale factor, the font DPI Qt is told (none: its default), the language file and the
// folder of the screenshots.
struct ScreenRun {
    double factor;
    std::optional<std::string> fontDpi;
    const char* language;
    const char* folder;

    // A design size in pixels on this screen.
    int scaled(int v) const { return static_cast<int>(v * factor + 0.5); }
    // The folder's name as a test's name may have it ("dpi_1_5_en"): one test for each screen, each within
    // its own time limit.
    std::string name() const {
        std::string n = folder;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    }
};

// How a test names its screen when it prints it (GoogleTest looks for PrintTo beside the type).
inline void PrintTo(const ScreenRun& run, std::ostream* out) { *out << run.folder; }

// The time limit of one session on its own X server, in seconds: a test runs one session, and one that is
// stuck fails well before ctest's 300 s end the test (its waits' own limit, 120 s, tells what it waited for).
inline constexpr int kSessionLimitSeconds = 200;
// The command's prefix that ends the session (all of it: timeout signals its process group) at the limit.
inline std::string sessionLimit(int seconds = kSessionLimitSeconds) {
    return "timeout -k 10 " + std::to_string(seconds) + " ";
}

inline const std::vector<ScreenRun>& screenRunsInEnglish() {
    static const std::vector<ScreenRun> runs = {{1.0, std::nullopt, "English.ini", "dpi-1"},
                                                {1.5, "144", "English.ini", "dpi-1.5"}};
    return runs;
}

inline const std::vector<ScreenRun>& screenRunsInBothLanguages() {
    static const std::vector<ScreenRun> runs = {{1.0, std::nullopt, "English.ini", "dpi-1-en"},
                                                {1.5, "144", "English.ini", "dpi-1.5-en"},
                                                {1.0, std::nullopt, "Chinese(Simplified).ini", "dpi-1-zh"},
                                                {1.5, "144", "Chinese(Simplified).ini", "dpi-1.5-zh"}};
    return runs;
}

// A session's exit status when it came too late (too_late in screen-waits.sh): a click or a screenshot meant
// for work under way found the work ended. Nothing of the case happened, so the case runs again.
inline constexpr int kSessionTooLate = 3;
// The exit status of timeout(1) when the session reached its limit.
inline constexpr int kSessionOverLimit = 124;
// How long one session may take on a loaded machine, its X server and program with it, and how long all the
// runs of one case may take: both well under the 300 s ctest gives a test (but see kGrowingCaseSeconds).
inline constexpr int kSessionSeconds = 150;
inline constexpr int kCaseSeconds = 270;
// How many times a case runs at most while its sessions come too late.
inline constexpr int kSessionRuns = 3;
// A case whose every later run has twice the work of the run before (see runUntilInTime) came too late
// because the machine is slow, and there the doubled work takes twice as long: each run gets twice the time
// of the one before, kSessionSeconds for the first, kGrowingCaseSeconds in all. ctest gives such a case
// kGrowingCaseTimeout seconds (the tests' CMake names the cases: tovrel_add_test's LONG_CASES).
inline constexpr int kGrowingCaseSeconds = kSessionSeconds * ((1 << kSessionRuns) - 1);
inline constexpr int kGrowingCaseTimeout = 1200;
static_assert(kGrowingCaseSeconds + 120 <= kGrowingCaseTimeout, "room for the worlds' making and the checks");
// Seconds any one wait of a session may take in a session of kSessionSeconds (SESSION_WAIT_LIMIT of
// screen-waits.sh); a longer session's waits may take longer in proportion.
inline constexpr int kSessionWaitSeconds = 120;

// Runs `command` (a program and its arguments, as a shell command line) within `seconds`: at the limit the
// whole session ends, its X server and program with it. Its exit status, as the shell gives it.
inline int runWithin(const std::string& command, int seconds) {
    const int waits = std::max(kSessionWaitSeconds, seconds * kSessionWaitSeconds / kSessionSeconds);
    const int rc = std::system((sessionLimit(seconds) + "env SESSION_WAIT_LIMIT=" + std::to_string(waits) + " " + command).c_str());
    if (rc == -1) return -1;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

// Runs a case until a session of it came in time, at most kSessionRuns times: `run(seconds)`, or
// `run(seconds, attempt)` (0 for the first run), makes a fresh world, runs one session in it within that
// limit and returns its exit status. With `run(seconds)` every run has the same work and the same limit,
// kSessionSeconds, within kCaseSeconds in all. With `run(seconds, attempt)` each later attempt's world has
// twice the work of the one before, to catch it under way, and its session twice the time, within
// kGrowingCaseSeconds in all. The status of the last run.
template <class Run>
int runUntilInTime(Run&& run) {
    constexpr bool growing = std::is_invocable_v<Run&, int, int>;
    const int caseSeconds = growing ? kGrowingCaseSeconds : kCaseSeconds;
    const auto start = std::chrono::steady_clock::now();
    int status = kSessionTooLate;
    for (int i = 0; i < kSessionRuns && status == kSessionTooLate; ++i) {
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        const int left = caseSeconds - static_cast<int>(spent);
        if (left < 20) break;
        if constexpr (growing) status = run(std::min(kSessionSeconds << i, left), i);
        else status = run(std::min(kSessionSeconds, left));
    }
    return status;
}

// What a session's exit status says, for a failure message.
inline std::string sessionOutcome(int status) {
    if (status == 0) return "the session saw all it waited for";
    if (status == kSessionTooLate) return "every run of the case came too late for the work it was meant for";
    if (status == kSessionOverLimit)
        return "the session reached its limit (" + std::to_string(kSessionSeconds) +
               " s for a case's first run, twice as long for each later run with twice the work)";
    return "the session failed with exit status " + std::to_string(status) + " (its output says why)";
}

} // namespace testsupport
