/*
 * Rewrites a prepared process start so the program runs inside a terminal emulator window that
 * stays open after it exits, and tells whether an X display is set.
 */
#include "process/ConsoleWindow.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

bool displayPresent() {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as absent, the same as an unset one.
    return display && *display;
}

Result<ProcessOptions> inConsoleWindow(ProcessOptions launch, const std::string& title) {
    if (::access(kConsoleTerminal, X_OK) != 0)
        return makeError(std::string("cannot open a console window: the terminal emulator ") + kConsoleTerminal +
                         " is not installed");
    // For program p with arguments a b, the terminal gets -title T -hold -e p a b.
    std::vector<std::string> arguments{"-title", title, "-hold", "-e", launch.program.string()};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    launch.program = kConsoleTerminal;
    launch.arguments = std::move(arguments);
    // The program's input and output belong to the window, so no input is fed and no output is
    // captured.
    launch.stdinData.reset();
    launch.inheritStdin = false;
    launch.stdoutMode = Stream::Discard;
    launch.stderrMode = Stream::Discard;
    launch.mergeStderr = false;
    return launch;
}

} // namespace platform
