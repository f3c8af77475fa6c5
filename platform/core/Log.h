#pragma once
// Notes of the platform layer for the log of the program that uses it (a folder too large to be listed,
// say). A program with a log installs its writer once; without one the notes are dropped.
#include <string_view>

namespace platform {

using LogWriter = void (*)(std::string_view line);

// The writer of the notes from now on; nullptr drops them. Any thread may write while it is replaced.
void setLogWriter(LogWriter writer);
// Hands `line` to the writer, if there is one.
void logNote(std::string_view line);

} // namespace platform
