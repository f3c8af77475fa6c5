#pragma once
// What the launcher needs to know before it starts another program: the serviced PC's Windows version and
// architecture, whether its disks are all solid-state, where a program of the suite lies and which command
// line each program receives. Nothing here touches a window.
#include <filesystem>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/Result.h"
#include "disks/Disks.h"
#include "process/Process.h"
#include "system/WindowsInfo.h"

namespace velandra {

// The launcher's product number, the first argument of the DLL-repair program and the sibling tools.
inline constexpr int32_t kProductId = 21905;

// 64-bit Windows on an x64 or Itanium processor (64-bit Windows on ARM64 runs the 32-bit tool runner).
// False when the serviced PC is unknown.
bool IsNative64BitWindows(const std::optional<platform::WindowsInfo>& windows);
// Windows 10 or later on any 64-bit processor, where the launcher, a 32-bit program, would run under
// WOW64. False when the serviced PC is unknown.
bool IsWin10OrAboveX64(const std::optional<platform::WindowsInfo>& windows);
// The serviced PC's facts, none when no system image is set or its hives cannot be read.
std::optional<platform::WindowsInfo> ReadServicedWindows();

// The tool runner for the PC: "Pomerel64.exe" on native 64-bit Windows, else "Pomerel.exe".
QString ToolRunnerProgram(bool native64);
// The runner verb a chooser answer asks for; empty when nothing is to run (answer 0 or less, unknown kind).
QString ChooserVerb(int32_t kind, int32_t answer);

// True when at least one non-USB disk is reported and every one of them counts as solid-state: its model
// names "ssd" or "solid" (any case), or its media type is exactly "SSD".
bool IsSystemDiskSSD(const std::vector<platform::DiskDrive>& disks);
// The same over the machine's disk inventory; false (with a trace line) when it cannot be read.
bool IsSystemDiskSSD(const platform::DiskInventory& inventory);

// A program of the suite below the program folder, by the relative name the suite gives it
// ("Kestrum\Kestrum.exe", "Dravick.exe"; ".exe" optional). Only names that stay inside the folder
// resolve: an absolute name, "..", or a file elsewhere gives none. The current folder is never searched.
std::optional<std::filesystem::path> FindSuiteProgram(const QString& programFolder, const QString& relativeName);

// Command lines, as argument lists (each element reaches the program unchanged).
QStringList RepairToolArgs(const QString& lang, int32_t type);            // 21905, lang, type
QStringList SiblingToolArgs(const QString& lang, std::initializer_list<QString> extra = {});  // 21905, lang, ...
QStringList DiskToolArgs(const QString& currentLanguageFile);            // the language file's full path

// One start of a program: the file, its arguments, its working folder (empty: the caller's), whether it
// gets no terminal (a "hidden" window).
struct ProgramLaunch {
    std::filesystem::path file;
    QStringList arguments;
    std::filesystem::path workingDirectory;
    bool hidden = false;
};
// Starts it through the platform's process layer.
platform::Result<platform::Process> StartProgram(const ProgramLaunch& launch);

}  // namespace velandra
