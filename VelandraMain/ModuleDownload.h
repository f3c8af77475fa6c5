#pragma once
// The launcher's optional modules: which program each one installs, where its archive comes from (the
// download server's manifest, or a fixed address for the video downloader), the version test, and the
// unpacker's two command lines with the list file of the two-archive case.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>

namespace velandra {

struct ModuleRow {
    const char* name;          // compared ignoring case
    const char* program;       // below the install folder
    bool inUserConfig;         // program and install folder below UserConfigFolder instead of ProgramFolder
    const char* manifestKey;   // empty: the fixed address of the video downloader
    const char* promptKey;     // section frmDownLoad
    const char* progressKey;
};

const std::array<ModuleRow, 7>& ModuleTable();
// The row of `name`, or null.
const ModuleRow* FindModule(const QString& name);

// What the launcher remembers of the manifest for the rest of the run (empty at start).
struct ModuleManifest {
    QString version;
    QString ocr, asr, tts, translate, blotwick, wasm;   // full archive addresses

    // The remembered address of a manifest key ("ocr", ..., "wasm"); empty for any other.
    QString Address(const QString& key) const;
    // Takes over every member the JSON body holds as text; archive names that are not plain file names
    // are ignored. False when the body is no JSON object.
    bool Apply(const QByteArray& body, const QString& baseAddress);
};

// The manifest's address below the download server.
QString ModuleManifestAddress(const QString& baseAddress);
// The fixed archive address of the video downloader below its own server.
QString YoutubeModuleAddress(const QString& serverAddress);

// 1 when a is the higher dotted version, -1 when lower, 0 when equal; an empty a is always lower.
int CompareVersion(const QString& a, const QString& b);

// The last path part of an address, without its query, "%20" read as a blank; "" when there is none.
QString FileNameFromUrl(const QString& url);

// A name that stays inside the folder it is joined to: not empty, no separator, not "." or "..".
bool IsPlainFileName(const QString& name);

// "YYYYMMDDHHMMSSZZZ.txt" of the given local time.
QString UnpackListFileName(const QDateTime& when);
// The list file's bytes: UTF-8 with a byte-order mark, "archive|folder" per line, each ending in CR LF.
QByteArray UnpackListFileBytes(const QList<QPair<QString, QString>>& lines);

// The unpacker's arguments for one archive, and for a list file (each element reaches it unchanged, as the
// double-quoted parts of its Windows command line do).
QStringList PackwellParameters(const QString& archive, const QString& installDir, const QString& languageFile,
                               const QString& pictures);
QStringList PackwellMultiFileParameters(const QString& listFile, const QString& languageFile, const QString& pictures);

} // namespace velandra
