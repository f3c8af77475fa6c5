/*
 * Free functions with no shared state, called before the launcher starts another program. They
 * read the serviced PC's Windows facts from the system image and turn a chooser answer into a
 * tool-runner verb. They also decide whether the disks are solid-state, resolve a suite program by
 * a name that must stay inside the program folder, build each program's argument list, and start
 * it through the platform's process options.
 */
#include "SuiteStarts.h"

#include <QDebug>
#include <QDir>

#include "paths/SystemImage.h"
#include "process/ShellExecute.h"
#include "process/WindowsProgram.h"

namespace velandra {

namespace fs = std::filesystem;
using platform::ProcessorArchitecture;

bool IsNative64BitWindows(const std::optional<platform::WindowsInfo>& windows) {
    if (!windows) return false;
    return windows->architecture == ProcessorArchitecture::Amd64 || windows->architecture == ProcessorArchitecture::Ia64;
}

bool IsWin10OrAboveX64(const std::optional<platform::WindowsInfo>& windows) {
    // A major version above 9 means Windows 10 and later; an absent value counts as false.
    return windows && windows->version.major > 9 && windows->is64Bit();
}

std::optional<platform::WindowsInfo> ReadServicedWindows() {
    auto image = platform::SystemImage::fromEnvironment();
    // No system image gives none without a trace; only a failed read of the version is logged.
    if (!image) return std::nullopt;
    auto info = platform::readWindowsInfo(*image);
    if (!info) {
        qDebug().noquote() << "Windows version: " << QString::fromStdString(info.error());
        return std::nullopt;
    }
    return *info;
}

// The flag is meant to be IsNative64BitWindows' answer, which sends 64-bit Windows on ARM64 to the
// 32-bit runner.
QString ToolRunnerProgram(bool native64) {
    return native64 ? QStringLiteral("Pomerel64.exe") : QStringLiteral("Pomerel.exe");
}

// For example, kind 0 with answer 1 gives "systempropertiesprotection" and with 2 gives "rstrui".
// Kinds 1 and 2 give "dism" or "sfc" for any positive answer, since their dialog only answers 0 or
// 2.
QString ChooserVerb(int32_t kind, int32_t answer) {
    if (answer <= 0) return {};
    switch (kind) {
    case 0: return answer == 1 ? QStringLiteral("systempropertiesprotection") : QStringLiteral("rstrui");
    case 1: return QStringLiteral("dism");
    case 2: return QStringLiteral("sfc");
    default: return {};
    }
}

// An empty list, or one holding only USB disks, leaves found false and returns false. A model
// "Fast SSD 1TB" passes by its name, while a model "Generic" with media type "HDD" returns false
// at once, whatever the later disks are.
bool IsSystemDiskSSD(const std::vector<platform::DiskDrive>& disks) {
    bool found = false;
    for (const platform::DiskDrive& disk : disks) {
        // The query itself already leaves USB disks out; the loop skips them once more, as it always has.
        if (disk.usb) continue;
        found = true;
        const QString model = QString::fromStdString(disk.model).trimmed().toLower();
        if (model.contains(QLatin1String("ssd")) || model.contains(QLatin1String("solid"))) continue;
        if (QString::fromStdString(disk.mediaType).trimmed() != QLatin1String("SSD")) return false;
    }
    return found;
}

bool IsSystemDiskSSD(const platform::DiskInventory& inventory) {
    auto disks = inventory.diskDrives();
    if (!disks) {
        qDebug().noquote() << "WMI Error: " + QString::fromStdString(disks.error());
        return false;
    }
    return IsSystemDiskSSD(*disks);
}

std::optional<fs::path> FindSuiteProgram(const QString& programFolder, const QString& relativeName) {
    QString name = relativeName;
    // Backslashes are turned into slashes first, so "Kestrum\Kestrum.exe" is checked as
    // "Kestrum/Kestrum.exe". A leading slash or a colon as second character ("C:...") marks an
    // absolute name and is refused.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':')))
        return std::nullopt;
    // Only a part exactly equal to ".." is refused; "." and names like "..x" pass.
    for (const QString& part : name.split(QLatin1Char('/')))
        if (part == QLatin1String("..")) return std::nullopt;
    if (programFolder.isEmpty()) return std::nullopt;
    const fs::path candidate = fs::path(QDir(programFolder).filePath(name).toStdString());
    // The platform finds the suite's programs with or without ".exe"; an absolute path never reaches
    // the current folder.
    auto found = platform::shellFindFile(candidate.string(), nullptr);
    if (!found) return std::nullopt;
    return *found;
}

// For example, RepairToolArgs("en", 2) gives {"21905", "en", "2"}.
QStringList RepairToolArgs(const QString& lang, int32_t type) {
    return {QString::number(kProductId), lang, QString::number(type)};
}

// The extra arguments follow the product number and language in the order given.
QStringList SiblingToolArgs(const QString& lang, std::initializer_list<QString> extra) {
    QStringList args{QString::number(kProductId), lang};
    for (const QString& e : extra) args << e;
    return args;
}

QStringList DiskToolArgs(const QString& currentLanguageFile) { return {currentLanguageFile}; }

platform::Result<platform::Process> StartProgram(const ProgramLaunch& launch) {
    platform::ProcessOptions options;
    options.program = launch.file;
    for (const QString& a : launch.arguments) options.arguments.push_back(a.toStdString());
    options.workingDirectory = launch.workingDirectory;
    if (launch.hidden) {
        // A hidden program gets its output discarded.
        options.stdoutMode = platform::Stream::Discard;
        options.stderrMode = platform::Stream::Discard;
    } else {
        // A shown program has the launcher's terminal, as a console window would be its own.
        options.stdoutMode = platform::Stream::Inherit;
        options.stderrMode = platform::Stream::Inherit;
        options.ownProcessGroup = false;
    }
    auto prepared = platform::prepareLaunch(std::move(options));
    // A failed preparation is returned as its error, and nothing is started.
    if (!prepared) return platform::Error{prepared.error()};
    return platform::Process::start(std::move(*prepared));
}

}  // namespace velandra
