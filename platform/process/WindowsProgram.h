#pragma once
// Programs of the serviced Windows installation live in the system image. A host executable (ELF or a
// "#!" script, which is what the image's stand-ins are) runs directly; a Windows PE runs through the
// configured Windows runner (TOVREL_WINDOWS_RUNNER), and without one its start fails with a clear error.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "paths/SystemImage.h"
#include "process/Process.h"

namespace platform {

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

// The options that really start `options.program` (a host path): unchanged for a host executable; for a
// Windows PE the runner becomes the program and the PE its first argument. Errors: no such file, a PE
// without a runner, a file that is no program.
Result<ProcessOptions> prepareLaunch(ProcessOptions options);

// findWindowsProgram + prepareLaunch + Process::start. `options.program` is ignored.
Result<Process> startWindowsProgram(const SystemImage& image, std::string_view program,
                                    std::vector<std::string> arguments, ProcessOptions options = {});

} // namespace platform
