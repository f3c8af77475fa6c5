#pragma once
// The file form of a stand-in Windows program (a console tool of a test or demo image). It begins with "MZ",
// as every Windows program does, so the suite treats it as one: it runs only through the Windows runner. The
// stand-in runner (tovrel-winrunner) recognises the marker line after it and runs the POSIX sh script that
// follows with /bin/sh, the program's host path as "$0" and its arguments as "$@".
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// The file content for `script` (a "#!" line at its top is kept; sh reads it as a comment).
std::string standinProgramText(std::string_view script);

// The script of a stand-in program's file content; none for any other file.
std::optional<std::string> standinProgramScript(std::string_view fileBytes);

// Writes `script` as a stand-in program at the host path `file` (executable, as NTFS mounts often mark every
// file), replacing it through a temporary name so a stand-in running meanwhile never sees half a file.
void writeStandinProgram(const std::string& file, std::string_view script);

} // namespace testsupport
