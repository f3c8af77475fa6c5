#pragma once
// What the disk tool knows about a drive and says to the tool runner, apart from any window: the drive
// entries, the solid-state test, the runner's parameters and how its exit code is read.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disks/Disks.h"
#include "paths/SystemImage.h"

namespace dravick {

// The language file the command line names: its one argument (surrounding double quotes dropped) when that
// file exists; empty when there is no argument or no such file.
QString LanguageFileFromArgs(const QStringList& args);

// The text of a drive entry: "c:", followed by " [LABEL]" when the volume has a label.
QString DriveEntryText(const platform::Drive& drive);

// Whether a drive entry is listed: CD-ROM drives and RAM disks are not.
bool IsListedDriveType(platform::DriveType type);

// The model and media-type rule of the solid-state test.
bool IsSolidStateDisk(const std::string& model, const std::string& mediaType);

// The solid-state test of the disk behind `drive` ("C:"): false for a text that is not a letter and a
// colon, a drive that is not there or lies on no disk, and when the tables cannot be read (then `error`
// says why).
bool IsSolidStateDrive(const platform::DiskInventory& inventory, const platform::SystemImage* image,
                       const QString& drive, QString* error = nullptr);

// The disk-check options in the order CHKDSK takes them: "/x", "/i /c", then "/f" or else "/r".
QString ChkdskOptionList(bool fixErrors, bool badSectors, bool dismountFirst, bool quick);

// The runner's arguments for a disk check: "chkdsk", the letter, and the option list as one argument
// when there is one.
std::vector<std::string> ChkdskParameters(QChar letter, const QString& options);

// What a runner's answer to a yes/no query means. No exit code (the runner did not start or was killed)
// and the codes of a runner that could not tell are Unknown.
enum class RunnerAnswer { No, Yes, Unknown };
RunnerAnswer ReadRunnerAnswer(std::optional<uint32_t> exitCode);

// Trace for the developer (stderr stands in for the debugger output).
void OutputDebugString(const QString& text);

} // namespace dravick
