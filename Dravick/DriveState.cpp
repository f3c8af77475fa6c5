/*
 * Pure helpers the main window calls between its widgets and the tool runner. They turn
 * command-line arguments, drive and disk records and check-box states into texts and argument
 * lists, and turn a runner exit code into a three-way answer. None of them keeps state. Only
 * IsSolidStateDrive reads the disk inventory: it matches a drive letter to a disk index, then
 * tests that disk's model and media type.
 */
#include "DriveState.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "ToolRunnerVerbs.h"

namespace dravick {

QString LanguageFileFromArgs(const QStringList& args) {
    if (args.isEmpty()) return {};
    QString file = args.first();
    // Both ends must be quotes and the text at least two long, so a lone quote character stays as
    // it is, and a pair of quotes alone becomes empty and is refused below.
    if (file.size() >= 2 && file.startsWith(u'"') && file.endsWith(u'"')) file = file.mid(1, file.size() - 2);
    if (file.isEmpty() || !QFileInfo(file).isFile()) return {};
    return file;
}

QString DriveEntryText(const platform::Drive& drive) {
    // The letter is lowercased here: drive C with label DATA gives "c: [DATA]", and the visible
    // list uppercases the first character again.
    QString text = QChar::fromLatin1(drive.letter).toLower() + QStringLiteral(":");
    if (!drive.volumeLabel.empty()) text += QStringLiteral(" [") + QString::fromStdString(drive.volumeLabel) + u']';
    return text;
}

bool IsListedDriveType(platform::DriveType type) {
    return type != platform::DriveType::CdRom && type != platform::DriveType::RamDisk;
}

bool IsSolidStateDisk(const std::string& model, const std::string& mediaType) {
    const QString m = QString::fromStdString(model).trimmed().toLower();
    // A model name containing ssd or solid decides on its own. Only otherwise must the media type
    // read SSD, ignoring case and surrounding blanks.
    if (m.contains(QStringLiteral("ssd")) || m.contains(QStringLiteral("solid"))) return true;
    return QString::fromStdString(mediaType).trimmed().compare(QStringLiteral("SSD"), Qt::CaseInsensitive) == 0;
}

bool IsSolidStateDrive(const platform::DiskInventory& inventory, const platform::SystemImage* image,
                       const QString& drive, QString* error) {
    const QString d = drive.trimmed().toUpper();
    // "c:" passes once uppercased, while "C" or "C:\" fail here without touching error.
    if (d.size() != 2 || d[1] != u':' || !image) return false;
    const auto fail = [&](const std::string& why) {
        if (error) *error = QString::fromStdString(why);
        return false;
    };
    auto drives = inventory.drives(*image);
    if (!drives) return fail(drives.error());
    const auto it = std::find_if(drives->begin(), drives->end(),
                                 [&](const platform::Drive& x) { return QChar::fromLatin1(x.letter) == d[0]; });
    // A drive with no disk index has no disk to test, which counts as not solid-state rather than
    // as an error.
    if (it == drives->end() || !it->diskIndex) return false;
    auto disks = inventory.diskDrives();
    if (!disks) return fail(disks.error());
    for (const auto& disk : *disks)
        if (disk.index == *it->diskIndex) return IsSolidStateDisk(disk.model, disk.mediaType);
    return false;
}

QString ChkdskOptionList(bool fixErrors, bool badSectors, bool dismountFirst, bool quick) {
    QStringList options;
    if (dismountFirst) options << QStringLiteral("/x");
    // Both switches go in as one item, so they stay together and in this place when joined.
    if (quick) options << QStringLiteral("/i /c");
    // /r is added only when /f is off, so all four boxes checked give "/x /i /c /f".
    if (fixErrors) options << QStringLiteral("/f");
    else if (badSectors) options << QStringLiteral("/r");
    return options.join(u' ');
}

std::vector<std::string> ChkdskParameters(QChar letter, const QString& options) {
    std::vector<std::string> params{"chkdsk", QString(letter).toStdString()};
    // An empty option list adds no argument, so letter C with no options gives just "chkdsk" and
    // "C".
    if (!options.isEmpty()) params.push_back(options.toStdString());
    return params;
}

RunnerAnswer ReadRunnerAnswer(std::optional<uint32_t> exitCode) {
    if (!exitCode) return RunnerAnswer::Unknown;
    switch (static_cast<pomerel::ExitCode>(*exitCode)) {
    case pomerel::ExitCode::Done: return RunnerAnswer::No;
    case pomerel::ExitCode::Yes: return RunnerAnswer::Yes;
    default: return RunnerAnswer::Unknown;   // could not tell, or a code no runner gives
    }
}

void OutputDebugString(const QString& text) {
    // The text is converted to the local 8-bit encoding and flushed at once, so each trace line
    // appears even if the process ends right after.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace dravick
