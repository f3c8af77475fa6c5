#pragma once
// What the screen tests of the windowed programs share: the tools a session under Xvfb needs, and the
// screens a window is looked at on (factor 1 and 1.5, English and Chinese).
#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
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
inline std::string sessionLimit() { return "timeout -k 10 " + std::to_string(kSessionLimitSeconds) + " "; }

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

} // namespace testsupport
