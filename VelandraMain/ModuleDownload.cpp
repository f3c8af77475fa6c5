/*
 * Holds the module table and the stateless helpers of the download flow. These look modules up by
 * name, turn the manifest's archive names into full addresses below the server's module folder,
 * and compare dotted versions. They also cut file names out of addresses and build the unpacker's
 * list file and argument lists. Only ModuleManifest keeps values between calls. Every other
 * function works on its arguments alone, apart from the table, which is built once.
 */
#include "ModuleDownload.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velandra {

namespace {

// This is joined between a base address and a file name, so base B gives
// "B/qz/corvane/corvane-module.json".
constexpr const char* kModuleFolder = "/qz/corvane/";

// The part of a dotted version before its first ".", and the rest after it.
QString cutPart(QString& version) {
    // For "10.2.3" this returns "10" and leaves "2.3"; for "7" it returns "7" and leaves an empty
    // string.
    const qsizetype dot = version.indexOf('.');
    QString part = dot < 0 ? version : version.left(dot);
    version = dot < 0 ? QString() : version.mid(dot + 1);
    return part;
}

} // namespace

const std::array<ModuleRow, 7>& ModuleTable() {
    // A function-local static is built once, so the row pointers FindModule returns stay valid for
    // the whole run.
    static const std::array<ModuleRow, 7> table{{
        {"ocr", "OCR/Glyphern.exe", false, "ocr", "lblDownloadOCRMessage", "lblDownloadOCRContent"},
        {"tts", "TTS/Voxtrel.exe", false, "tts", "lblDownloadTTSMessage", "lblDownloadTTSContent"},
        {"youtube", "youtube-dl/qz-youtube-dl.exe", false, "", "lblDownloadYoutubeMessage",
         "lblDownloadYoutubeContent"},
        {"asr", "ASR/Sonnevar.exe", false, "asr", "lblDownloadASRMessage", "lblDownloadASRContent"},
        {"translate", "Translate/qzTranslate.exe", false, "translate", "lblDownloadTranslateMessage",
         "lblDownloadTranslateContent"},
        {"wasm", "wasm/Cutout.exe", true, "wasm", "lblDownloadCutoutMessage", "lblDownloadCutoutContent"},
        {"watermark", "Blotwick/Erasmyn.exe", false, "blotwick", "lblDownloadWatermarkMessage",
         "lblDownloadWatermarkContent"},
    }};
    return table;
}

const ModuleRow* FindModule(const QString& name) {
    for (const auto& row : ModuleTable())
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) return &row;
    return nullptr;
}

QString ModuleManifest::Address(const QString& key) const {
    // Keys here are compared with case. The youtube row's empty key falls through to an empty
    // address.
    if (key == "ocr") return ocr;
    if (key == "asr") return asr;
    if (key == "tts") return tts;
    if (key == "translate") return translate;
    if (key == "blotwick") return blotwick;
    if (key == "wasm") return wasm;
    return {};
}

bool ModuleManifest::Apply(const QByteArray& body, const QString& baseAddress) {
    // The manifest is UTF-8 JSON whatever the PC's code page.
    const QJsonDocument document = QJsonDocument::fromJson(body.trimmed());
    if (!document.isObject()) return false;
    const QJsonObject object = document.object();
    // A version that is not text, such as a number, keeps the value remembered earlier.
    if (object.value("version").isString()) version = object.value("version").toString();
    const std::pair<const char*, QString*> archives[] = {{"ocr", &ocr},           {"asr", &asr},
                                                         {"tts", &tts},           {"translate", &translate},
                                                         {"blotwick", &blotwick}, {"wasm", &wasm}};
    for (const auto& [key, address] : archives) {
        const QJsonValue value = object.value(QLatin1String(key));
        // A name with a separator or ".." would put the download outside its folder.
        if (value.isString() && IsPlainFileName(value.toString()))
            *address = baseAddress + kModuleFolder + value.toString();
    }
    // The result is true even when the object holds none of the keys.
    return true;
}

QString ModuleManifestAddress(const QString& baseAddress) {
    return baseAddress + kModuleFolder + "corvane-module.json";
}

QString YoutubeModuleAddress(const QString& serverAddress) { return serverAddress + "/qz/cindrel/youtube-dl.zip"; }

int CompareVersion(const QString& a, const QString& b) {
    // With an empty a the result is -1 even when b is empty as well.
    if (a.isEmpty()) return -1;
    QString restA = a, restB = b;
    // Each turn consumes one part from each side that still has one, so the loop ends. "1.10"
    // against "1.9" gives 1 because 10 > 9; "1.0" against "1" gives 0; a part such as "x" counts
    // as 0.
    for (;;) {
        if (restA.isEmpty() && restB.isEmpty()) return 0;
        const long long partA = cutPart(restA).toLongLong();   // invalid or empty: 0
        const long long partB = cutPart(restB).toLongLong();
        if (partA > partB) return 1;
        if (partA < partB) return -1;
    }
}

QString FileNameFromUrl(const QString& url) {
    QString address = url;
    const qsizetype query = address.indexOf('?');
    // The query is cut first, so ".../a.zip?x=1" gives "a.zip".
    if (query >= 0) address.truncate(query);
    qsizetype cut = address.lastIndexOf('/');
    // A backslash is looked for only when no slash exists. An address ending in "/" yields an
    // empty name, which IsPlainFileName rejects.
    if (cut < 0) cut = address.lastIndexOf('\\');
    if (cut < 0) return {};
    QString name = address.mid(cut + 1);
    // Only "%20" is decoded; other escapes stay as they are.
    name.replace("%20", " ", Qt::CaseInsensitive);
    return name;
}

bool IsPlainFileName(const QString& name) {
    // An embedded NUL character is rejected as well.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains(QChar(0));
}

// The name is seventeen digits down to milliseconds, then ".txt".
QString UnpackListFileName(const QDateTime& when) { return when.toString("yyyyMMddHHmmsszzz") + ".txt"; }

QByteArray UnpackListFileBytes(const QList<QPair<QString, QString>>& lines) {
    // These are the UTF-8 byte-order mark bytes.
    QByteArray bytes("\xEF\xBB\xBF");
    for (const auto& [archive, folder] : lines) bytes += (archive + "|" + folder).toUtf8() + "\r\n";
    return bytes;
}

QStringList PackwellParameters(const QString& archive, const QString& installDir, const QString& languageFile,
                               const QString& pictures) {
    // The unpacker reads these by position: archive, install folder, language file, pictures
    // folder.
    return {archive, installDir, languageFile, pictures};
}

QStringList PackwellMultiFileParameters(const QString& listFile, const QString& languageFile, const QString& pictures) {
    // The "/multifile" switch comes first and puts the list file where the archive would be.
    return {QStringLiteral("/multifile"), listFile, languageFile, pictures};
}

} // namespace velandra
