#include "Language.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/Settings.h"
#include "ui/IniFile.h"
#include "folders/UserFolders.h"
#include "paths/ImageFile.h"
#include "registry/Registry.h"

// The texts live in a static library, whose resources are registered only on request.
static void initLanguageResources() { Q_INIT_RESOURCE(lang); }

namespace unzip {

namespace {

// Pairs a lowercase word to look for in the product's selection with the resource it picks. The
// words are lowercase because the selection is lowered before the search.
struct SelectionWord {
    const char* word;
    const char* resource;
};
// Tested in this order: the first word the selection contains wins.
constexpr std::array<SelectionWord, 9> kSelectionWords{{
    {"chinese(simplified)", "LANG_SIMPLIFIED"},
    {"chinese(traditional)", "LANG_TRADITIONAL"},
    {"english", "LANG_ENGLISH"},
    {"french", "LANG_FRENCH"},
    {"italian", "LANG_ITALIAN"},
    {"japanese", "LANG_JAPANESE"},
    {"portuguese", "LANG_PORTUGUESE"},
    {"arabic", "LANG_ARABIC"},
    {"czech", "LANG_CZECH"},
}};

// Language ids that have their own text. An id not listed here goes through the Spanish test in
// ResourceForLangId or falls back to English.
struct LangIdResource {
    uint16_t id;
    const char* resource;
};
constexpr std::array<LangIdResource, 16> kLangIdResources{{
    {0x0804, "LANG_SIMPLIFIED"},
    {0x0404, "LANG_TRADITIONAL"}, {0x0C04, "LANG_TRADITIONAL"}, {0x1004, "LANG_TRADITIONAL"},
    {0x0407, "LANG_DEUTSCH"},
    {0x0410, "LANG_ITALIAN"},
    {0x0416, "LANG_PORTUGUESE"}, {0x0816, "LANG_PORTUGUESE"},
    {0x040C, "LANG_FRENCH"}, {0x080C, "LANG_FRENCH"},
    {0x0411, "LANG_JAPANESE"},
    {0x0405, "LANG_CZECH"},
    {0x0401, "LANG_ARABIC"}, {0x0801, "LANG_ARABIC"}, {0x0C01, "LANG_ARABIC"}, {0x1001, "LANG_ARABIC"},
}};

// LangIdForLocale looks up every "ll_CC" row before any bare "ll" row. The lowered language and
// raised territory it builds always contain an underscore, so a bare row can never match in the
// first pass.
struct LocaleLangId {
    const char* locale;   // "ll_CC", or "ll" for the language's main id
    uint16_t id;
};
constexpr LocaleLangId kLocaleLangIds[] = {
    {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_MO", 0x1404}, {"zh", 0x0804},
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en", 0x0409},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de", 0x0407},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},
    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"it", 0x0410},
    {"ja", 0x0411},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0416},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_AR", 0x2C0A}, {"es_CO", 0x240A}, {"es", 0x0C0A},
    {"cs", 0x0405},
    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001}, {"ar", 0x0401},
    {"ko", 0x0412}, {"ru", 0x0419}, {"pl", 0x0415}, {"nl", 0x0413}, {"tr", 0x041F},
};

// A language index holds a few lines; a larger file is no index.
constexpr uint64_t kLargestLanguageIndex = uint64_t{1} << 20;

// The index is a file of the system image, whose owner may put anything at its name: it is opened only as a
// regular file (never a FIFO that blocks the open, nor a device that reads without end), and no more than
// the ceiling is read of it. None when it cannot be read or is larger.
std::optional<QByteArray> readLanguageIndex(const std::filesystem::path& file) {
    auto opened = platform::ImageFile::open(file);
    if (!opened || opened->size() > kLargestLanguageIndex) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(opened->size()), Qt::Uninitialized);
    qsizetype got = 0;
    // Reads until the buffer is full or the file ends early. If a file was 300 bytes when opened
    // but only 200 can be read before its end, the truncate below keeps those 200. An interrupted
    // read is tried again, and any other read error gives none.
    while (got < bytes.size()) {
        const ssize_t n = ::read(opened->fd(), bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

// The text file that Text reads. Every access takes g_textFileLock, and StubTextFile returns a
// copy, so no caller holds the shared string.
std::mutex g_textFileLock;
QString g_stubTextFile;

} // namespace

QStringList BuiltInLanguages() {
    return {"LANG_SIMPLIFIED", "LANG_TRADITIONAL", "LANG_ENGLISH", "LANG_FRENCH", "LANG_ITALIAN", "LANG_JAPANESE",
            "LANG_PORTUGUESE", "LANG_ARABIC", "LANG_CZECH", "LANG_DEUTSCH", "LANG_SPANISH"};
}

// Returns the first table word the lowered selection contains. For example,
// "Chinese(Traditional).ini" matches "chinese(traditional)" and gives LANG_TRADITIONAL. A name
// without any of the words gives an empty string, and ChooseLanguageResource then uses the
// system's language.
QString ResourceForSelection(const QString& selected) {
    const QString lower = selected.toLower();
    for (const auto& w : kSelectionWords)
        if (lower.contains(QLatin1String(w.word))) return QString::fromLatin1(w.resource);
    return {};
}

// Exact table ids win. In the span test, 0x2C0A has low ten bits 0x00A and counts as Spanish,
// while 0x0409 falls through to English.
QString ResourceForLangId(uint16_t langId) {
    for (const auto& e : kLangIdResources)
        if (e.id == langId) return QString::fromLatin1(e.resource);
    // The Spanish ids: primary language $0A with any sublanguage in that span.
    if (langId >= 0x040A && langId <= 0x300A && (langId & 0x3FF) == 0x00A) return QStringLiteral("LANG_SPANISH");
    return QStringLiteral("LANG_ENGLISH");
}

uint16_t LangIdForLocale(const QString& localeName) {
    // "zh_CN.UTF-8@variant" -> "zh_CN"; "zh-Hant-TW" style names are not what the host gives.
    QString name = localeName.section('.', 0, 0).section('@', 0, 0);
    name.replace('-', '_');
    const QString language = name.section('_', 0, 0).toLower();
    const QString territory = name.section('_', 1, 1).toUpper();
    const QString full = language + "_" + territory;
    // Trace: "de_LU.UTF-8" gives "de_LU", which no row has, so the second loop matches "de" and
    // returns 0x0407. "C" gives language "c", matches nothing, and returns 0x0409.
    for (const auto& e : kLocaleLangIds)
        if (full == QLatin1String(e.locale)) return e.id;
    for (const auto& e : kLocaleLangIds)
        if (language == QLatin1String(e.locale)) return e.id;
    return 0x0409;
}

uint16_t SystemDefaultLangId() {
    // The host's message language, in the C library's order of precedence.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable with a non-empty value decides, even when LangIdForLocale finds
        // nothing for it.
        const std::string value = platform::settings::get(var);
        if (!value.empty()) return LangIdForLocale(QString::fromStdString(value));
    }
    return 0x0409;
}

QString GetInstallLocation(const QString& installerId) {
    auto registry = platform::Registry::fromEnvironment();
    if (!registry) return {};
    // The key is the installer id with "_is1" appended. The stored location is a path inside the
    // system image and is mapped to a host path; any missing step gives an empty string.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                            installerId.toStdString() + "_is1";
    auto location = registry->readString(key, "InstallLocation");
    if (!location || location->empty()) return {};
    auto host = registry->image().resolve(*location);
    if (!host) return {};
    return QString::fromStdString(host->string());
}

QString ProductLanguageSelection() {
    const QString folder = GetInstallLocation(QString::fromLatin1(kProductInstallerId));
    if (folder.isEmpty()) return {};
    // The index's own letter case may differ from "Lang\index.ini" on a Windows drive.
    auto registry = platform::Registry::fromEnvironment();
    // The plain host path is kept unless the image can express the folder as a Windows path;
    // resolving the index there finds it under its actual letter case.
    std::filesystem::path index = std::filesystem::path(folder.toStdString()) / "Lang" / "index.ini";
    if (registry) {
        auto windowsFolder = registry->image().toWindowsPath(folder.toStdString());
        if (windowsFolder) {
            auto resolved = registry->image().resolve(*windowsFolder + "\\Lang\\index.ini");
            if (resolved) index = *resolved;
        }
    }
    const auto bytes = readLanguageIndex(index);
    if (!bytes) return {};
    const QString selected = platform::ui::IniFile::parse(*bytes).readString("Language", "Selected", "???");
    return selected == "???" ? QString() : selected;
}

QString ChooseLanguageResource() {
    const QString selected = ProductLanguageSelection();
    if (!selected.isEmpty()) {
        const QString resource = ResourceForSelection(selected);
        if (!resource.isEmpty()) {
            qDebug().noquote() << "---get main lang:" + resource;
            return resource;
        }
    }
    return ResourceForLangId(SystemDefaultLangId());
}

bool SaveResourceToFile(const QString& resource, const QString& file) {
    static std::once_flag registered;
    // Registers the resources once per process, even when called from several threads, before the
    // first ":/lang/" lookup.
    std::call_once(registered, initLanguageResources);
    QFile in(":/lang/" + resource);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(in.readAll());
    // The resource's UTF-8 text is written as a byte-order mark followed by QString's UTF-16 code
    // units, two bytes each.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // QSaveFile replaces `file` only on commit, so a failed write leaves any earlier file as it
    // was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(bytes);
    return out.commit();
}

QString ReadLangString(const QString& file, const QString& section, const QString& key) {
    QString path = file;
    if (!QFileInfo::exists(path)) {
        path = QDir(QString::fromStdString(platform::programFolder().string())).filePath(file);
        if (!QFileInfo::exists(path)) return QStringLiteral("???");
    }
    const QString value = platform::ui::readIniString(path, section, key, QString());
    return value.isEmpty() ? QStringLiteral("???") : value;
}

void SetStubTextFile(const QString& file) {
    std::lock_guard lock(g_textFileLock);
    g_stubTextFile = file;
}

QString StubTextFile() {
    std::lock_guard lock(g_textFileLock);
    return g_stubTextFile;
}

QString Text(const char* key) { return ReadLangString(StubTextFile(), QStringLiteral("Main"), QString::fromLatin1(key)); }

QString WithoutPlaceholder(const QString& text) {
    QString t = text;
    t.remove(QStringLiteral("{0}"));
    return t.trimmed();
}

} // namespace unzip
