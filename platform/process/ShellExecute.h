#pragma once
// What the programs do with the Windows shell's "open" and "runas": start a file with parameters, hidden or
// shown, waited for or not. Elevation is not emulated: "runas" runs with the caller's rights.
// Web pages are not opened here (the window layer does that).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "paths/SystemImage.h"
#include "process/Process.h"

namespace platform {

struct ShellExecuteRequest {
    std::string verb = "open";  // "open", "runas" or empty (= "open"); letter case ignored
    // A host path (absolute or relative to the current folder; "\" accepted as separator), a program of the
    // suite by bare name (found beside the calling program), or a Windows program ("cmd.exe",
    // "C:\Windows\System32\rstrui.exe") found in the system image. ".exe" is optional. A bare name is never
    // looked up in the current folder. A file inside the image runs only through the Windows runner.
    std::string file;
    std::vector<std::string> parameters;  // argv of the program, each passed unchanged
    std::filesystem::path workingDirectory;  // empty: the caller's current folder
    bool hidden = false;  // hidden: output discarded, no terminal; shown: the caller's terminal
    // A shown console program whose window stays open with its output ("cmd /k"): with a display it gets a
    // terminal window of its own (see ConsoleWindow.h), without one the caller's terminal.
    bool console = false;
    // Waited for, a Windows program (one of the image, an installer) runs under the process reaper
    // (ProcessOptions::endDescendants): what it leaves running ends with the work that waited for it; not
    // waited for, it is the user's and outlives the caller. A program of the suite waited for ends alone, as
    // what it hands to the user must outlive it.
    bool wait = false;
    // With `wait`: after this long the program and everything it started are ended, and the status reads
    // as killed. None: no limit.
    std::optional<std::chrono::milliseconds> waitLimit;
};

// Host path of the file that `request.file` names; the image may be null (then only host paths and the
// suite's programs are found).
Result<std::filesystem::path> shellFindFile(const std::string& file, const SystemImage* image);

// Starts the file. With `wait` the exit status of the ended program; without it none, and the child is
// reaped in the background when it ends.
Result<std::optional<ExitStatus>> shellExecute(const ShellExecuteRequest& request, const SystemImage* image);

} // namespace platform
