#pragma once
// What the screen tests of the windowed programs share: the tools a session under Xvfb needs, and the
// screens a window is looked at on (factor 1 and 1.5, English and Chinese).
#include <cstdlib>
#include <optional>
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
};

inline const std::vector<ScreenRun>& screenRunsInBothLanguages() {
    static const std::vector<ScreenRun> runs = {{1.0, std::nullopt, "English.ini", "dpi-1-en"},
                                                {1.5, "144", "English.ini", "dpi-1.5-en"},
                                                {1.0, std::nullopt, "Chinese(Simplified).ini", "dpi-1-zh"},
                                                {1.5, "144", "Chinese(Simplified).ini", "dpi-1.5-zh"}};
    return runs;
}

} // namespace testsupport
