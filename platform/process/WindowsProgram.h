#pragma once
// Programs of the serviced Windows installation live in the system image. An image may come from a damaged
// or compromised PC, so nothing found inside it ever runs as a program of this machine: whatever its content
// (a Windows PE, an ELF file, a "#!" script), it runs only through the configured Windows runner
// (TOVREL_WINDOWS_RUNNER), and without one its start fails with a clear error. Outside an image a host
// executable (the suite's own programs) runs directly and a Windows PE (a downloaded installer) through the
// runner.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "paths/SystemImage.h"
#include "process/Process.h"

namespace platform {

// Why a start through the runner is refused when the image its work holds is no longer the one the setting
// (TOVREL_SYSTEM_DRIVE, the links on the way resolved now) or the image's own path names.
inline constexpr const char* kSystemImageChanged = "the system image changed";

enum class ProgramKind {
    HostExecutable,  // ELF or "#!" script
    WindowsPE,       // "MZ" header
    Unknown,         // anything else, or unreadable
};

// Looks at the first bytes of the file.
ProgramKind programKind(const std::filesystem::path& file);

// Host path of a Windows program in the image. A path ("C:\Windows\System32\sfc.exe", "Windows\notepad.exe")
// resolves through the image; a bare name ("cmd.exe", "dism", "SFC.EXE") is searched in C:\Windows\System32,
// then C:\Windows. Letter case never matters and the ".exe" suffix is optional both ways: "dism" finds
// "dism.exe" and "dism.exe" finds "dism".
Result<std::filesystem::path> findWindowsProgram(const SystemImage& image, std::string_view program);

// Whether the host path lies inside `image` or the image of TOVREL_SYSTEM_DRIVE: as written (with ".." taken
// away) or with every symbolic link on the way resolved. The suite's program folder is never inside.
bool isInsideSystemImage(const std::filesystem::path& file, const SystemImage* image = nullptr);

// Whether `file` (a host path) starts only through the Windows runner: a Windows PE, or any file inside an
// image (`image`, or the image of TOVREL_SYSTEM_DRIVE). The suite's own programs and host executables
// outside every image start directly.
bool runsThroughRunner(const std::filesystem::path& file, const SystemImage* image = nullptr);

// The options that really start `options.program` (a host path, or a name searched in PATH): unchanged for a
// host executable outside every image; for a Windows PE, and for any file inside an image, the runner
// becomes the program and the file its first argument, and is started with TOVREL_SYSTEM_DRIVE set to the
// folder of the image: `image`, else the image the calling thread's work holds (ImageScope). Errors: no such
// file, no runner where one is needed, a file outside an image that is no program, and kSystemImageChanged
// when the setting names another folder than that image now (or names one when the work holds none).
Result<ProcessOptions> prepareLaunch(ProcessOptions options, const SystemImage* image = nullptr);

// findWindowsProgram + prepareLaunch + Process::start, refused with kSystemImageChanged before the program
// is looked up when `image` is no longer the folder its path or the setting names. `options.program` is
// ignored; the program runs with `endDescendants`, so nothing it starts outlives the work that started it.
Result<Process> startWindowsProgram(const SystemImage& image, std::string_view program,
                                    std::vector<std::string> arguments, ProcessOptions options = {});

} // namespace platform
