#pragma once
// A console program that Windows shows in a console window of its own ("cmd /k": the window stays open
// with the program's output until the user closes it). On a desktop that window is a terminal emulator;
// without a display the program keeps the caller's terminal.
#include <string>

#include "core/Result.h"
#include "process/Process.h"

namespace platform {

// The terminal emulator that stands for the console window, by full path (never looked up in PATH).
inline constexpr const char* kConsoleTerminal = "/usr/bin/xterm";

// True when an X display is present to open windows on (DISPLAY is set).
bool displayPresent();

// `launch` (a prepared start) moved into a terminal window titled `title` that stays open after the
// program ended. The program still gets its argv unchanged (no shell in between); the terminal owns the
// streams, so nothing of the caller's is inherited. An error when the terminal emulator is not installed.
Result<ProcessOptions> inConsoleWindow(ProcessOptions launch, const std::string& title);

} // namespace platform
