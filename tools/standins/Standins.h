#pragma once
// Stand-ins for the Windows console tools (cmd.exe, fsutil.exe, chkdsk.exe, dism.exe, sfc.exe, rstrui.exe,
// SystemPropertiesProtection.exe): POSIX sh scripts placed in C:\Windows\System32 of a system image as
// stand-in Windows programs (testsupport/StandinProgram.h), which only the stand-in runner starts. They
// answer with the texts the Windows tools print, take their state from the image's folder "StandIns" and
// record there every call they get, so tests and the demo can steer them and see what was started.
//
// Files in the state folder (all optional):
//   DisableDeleteNotify.NTFS, DisableDeleteNotify.ReFS   "0" or "1" (default 0: TRIM on); fsutil's
//                                                       "behavior set" writes them
//   DirtyVolumes                                        letters of the volumes flagged dirty ("C D");
//                                                       chkdsk with /f or /r clears its volume's letter
//   <tool>.output      the answer written instead of the tool's own (e.g. "fsutil.exe.output")
//   <tool>.exitcode    the tool fails with this code
//   <tool>.pause       seconds the tool waits before answering
//   calls.log          one line per call: tool name and arguments separated by tabs
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Result.h"

namespace standins {

// The file names the stand-ins get in C:\Windows\System32.
std::vector<std::string> programNames();

// Each stand-in's Windows path ("C:\Windows\System32\fsutil.exe") and script text, for image builders
// that lay out programs themselves (testsupport::ImageBuilder::program, which wraps the script).
std::vector<std::pair<std::string, std::string>> programScripts();

// Writes every stand-in program into the image's C:\Windows\System32 (made when missing; an existing folder of
// another letter case is used), executable, and makes the state folder. Existing files are replaced.
platform::Status install(const std::filesystem::path& imageRoot);

// The image's state folder ("StandIns" at its root).
std::filesystem::path stateFolder(const std::filesystem::path& imageRoot);

// While this file of the state folder exists, a stand-in installer that has done its seconds of work keeps
// working (for at most ten minutes): a test holds an installation under way for as long as it needs, and
// ends it by removing the file.
inline constexpr const char* kHoldInstallers = "hold-installers";

// Writes one state file (one of the names above), replacing it.
platform::Status writeState(const std::filesystem::path& imageRoot, const std::string& name, std::string_view content);

// One recorded call: the tool's file name, then its arguments.
using Call = std::vector<std::string>;

// Every call recorded so far, oldest first; none when nothing was started.
std::vector<Call> recordedCalls(const std::filesystem::path& imageRoot);

} // namespace standins
