// Where the launcher meets its optional modules: the module download that tiles call when a module's
// program is missing (manifest, version test, prompt, progress window, hand-off to the unpacker), and the
// clicks of the feature picture tiles, two of which switched-off tiles share.
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "DownloadFileFrm.h"
#include "DownloadMessageFrm.h"
#include "ModuleDownloadFlow.h"
#include "Global.h"
#include "LauncherGlobals.h"
#include "MainFrm.h"
#include "ModuleDownload.h"
#include "Ombrix.h"
#include "SuiteStarts.h"
#include "core/Settings.h"
#include "trust/TrustCheck.h"

namespace velandra {

namespace {

// The manifest's values, kept for the rest of the run (empty at start).
ModuleManifest RememberedManifest;

QString InstallFolderOf(const ModuleRow& row) { return row.inUserConfig ? ::UserConfigFolder : ::ProgramFolder; }

// The module's program file when it exists (".exe" optional, as for every program of the suite).
std::optional<std::filesystem::path> ModuleProgram(const QString& folder, const QString& relative) {
    return FindSuiteProgram(folder, relative);
}

QString RowAddress(const ModuleRow& row) {
    if (*row.manifestKey == '\0')
        return YoutubeModuleAddress(QString::fromStdString(platform::settings::fileServer()));
    return RememberedManifest.Address(QLatin1String(row.manifestKey));
}

}  // namespace

std::function<bool()> InternetStateQuery = [] { return IsInternetConnected(); };

namespace {

// An IPv4 default route: destination 00000000 ("Iface Destination ..." after a header line).
bool HasIPv4DefaultRoute(const std::filesystem::path& table) {
    std::ifstream routes(table);
    std::string line;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination;
        if (fields >> iface >> destination && destination == "00000000" && iface != "lo") return true;
    }
    return false;
}

// An IPv6 default route (::/0) that is up and not a reject route; no header line. Fields: destination,
// its prefix length, source, its prefix length, next hop, metric, references, use, flags, interface.
bool HasIPv6DefaultRoute(const std::filesystem::path& table) {
    constexpr unsigned long kRouteUp = 0x0001, kRouteReject = 0x0200;
    std::ifstream routes(table);
    std::string line;
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, references, use, flags, iface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> references >> use >>
              flags >> iface))
            continue;
        if (destination != std::string(32, '0') || prefix != "00" || iface == "lo") continue;
        const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
        if ((bits & kRouteUp) && !(bits & kRouteReject)) return true;
    }
    return false;
}

}  // namespace

bool IsInternetConnected(const std::filesystem::path& routeTables) {
    // A default route of either family on an interface other than the loopback one.
    return HasIPv4DefaultRoute(routeTables / "route") || HasIPv6DefaultRoute(routeTables / "ipv6_route");
}

bool FetchModuleManifest() {
    const QString base = QString::fromStdString(platform::settings::downloadServer());
    int32_t length = 0;
    char* body = CURL_GetWebContent(ModuleManifestAddress(base).toUtf8().constData(), &length);
    if (!body || length <= 0) {
        CURL_FreeBuffer(body);
        return false;
    }
    const QByteArray bytes(body, length);
    CURL_FreeBuffer(body);
    RememberedManifest.Apply(bytes, base);
    return !RememberedManifest.version.isEmpty();
}

void ForgetModuleManifest() { RememberedManifest = {}; }

bool DownloadAndInstallModule(TfrmMain& main, const QString& url, const QString& saveDir, const QString& installDir,
                              const QString& secondTarget, const QString& secondUrl, const QString& progressText) {
    if (url.isEmpty() || saveDir.isEmpty() || installDir.isEmpty()) return false;
    // A name from an address may only name a file inside its folder.
    const QString name = FileNameFromUrl(url);
    if (!IsPlainFileName(name)) return false;
    QStringList urls{url}, dirs{saveDir}, names{name};
    if (!secondUrl.isEmpty()) {
        const QFileInfo second(secondTarget);
        urls << secondUrl;
        dirs << second.absolutePath() + QStringLiteral("/");
        names << second.fileName();
    }
    const QString pictures = ::SkinImagesFolder + QStringLiteral("DownloadFrm/");
    // Only what arrived in this run is handed on: a file of the same name left in the folder by an earlier
    // run is no download.
    bool archiveArrived = false, secondArrived = false;
    {
        auto thread = std::make_unique<TThreadDownloadModel>(urls, dirs, names, false);
        CurrentDownloadThread = thread.get();
        TfrmDownloadFile window(&main);
        window.SourceFile = ::CurrentLanguageFile;
        window.strimageFilepath = pictures;
        window.m_strMsg = progressText;
        window.ShowModal();
        // The thread has sent its end report; it is joined here and freed at the end of the block.
        CurrentDownloadThread = nullptr;
        thread->WaitFor();
        archiveArrived = thread->Downloaded(0);
        secondArrived = urls.size() > 1 && thread->Downloaded(1);
    }
    const QString archive = saveDir + name;
    if (!archiveArrived || !QFileInfo(archive).isFile()) return false;

    bool started;
    if (secondArrived && QFileInfo(secondTarget).isFile() &&
        QFileInfo(secondTarget).suffix().compare("zip", Qt::CaseInsensitive) == 0) {
        const QString listFile = ::TempWorkFolder + UnpackListFileName(QDateTime::currentDateTime());
        QFile out(listFile);
        const QByteArray bytes = UnpackListFileBytes({{archive, installDir}, {secondTarget, ::UserConfigFolder}});
        const bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
        out.close();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        started = written && main.StartupSoftware(QStringLiteral("Packwell.exe"),
                                                  PackwellMultiFileParameters(listFile, ::CurrentLanguageFile, pictures),
                                                  false, false, true);
        QApplication::restoreOverrideCursor();
        QFile::remove(secondTarget);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        started = main.StartupSoftware(QStringLiteral("Packwell.exe"),
                                       PackwellParameters(archive, installDir, ::CurrentLanguageFile, pictures), false,
                                       false, true);
        QApplication::restoreOverrideCursor();
    }
    QFile::remove(archive);
    return started;
}

bool TfrmMain::DownloadSubFunction(const QString& strFuncion) {
    const ModuleRow* row = FindModule(strFuncion);
    if (!row) return false;
    if (row->inUserConfig && ::UserConfigFolder.isEmpty()) {
        qDebug().noquote() << QStringLiteral("No per-user folder: the module \"%1\" cannot be installed").arg(strFuncion);
        return false;
    }
    if (ModuleProgram(InstallFolderOf(*row), QLatin1String(row->program))) return false;
    if (!InternetStateQuery()) {
        QMessageBox::information(this, windowTitle(), Lang("frmDownLoad", "strNotNetworkConnect"));
        return false;
    }
    const bool watermark = QLatin1String(row->name) == QLatin1String("watermark");
    if (RememberedManifest.version.isEmpty() || RowAddress(*row).isEmpty()) FetchModuleManifest();
    const QString address = RowAddress(*row);
    QString secondTarget, secondUrl;
    if (watermark && !::UserConfigFolder.isEmpty() &&
        !QFileInfo(::UserConfigFolder + QStringLiteral("wasm/Inpaint.exe")).isFile()) {
        secondUrl = RememberedManifest.wasm;
        if (!secondUrl.isEmpty()) secondTarget = ::UserConfigFolder + QStringLiteral("wasm.zip");
    }
    if (CompareVersion(RememberedManifest.version, Lang("frmAbout", "VersionNumber")) == 1) {
        QMessageBox::information(this, Lang("frmDownLoad", "versionLowerTip"), Lang("frmDownLoad", "versionLowerMessage"));
        return false;
    }
    if (!ShowDownloadPrompt(this, Lang("frmDownLoad", row->promptKey))) return false;
    if (!DownloadAndInstallModule(*this, address, ::TempWorkFolder, InstallFolderOf(*row), secondTarget, secondUrl,
                                  Lang("frmDownLoad", row->progressKey)))
        lblHomePageClick();
    return false;
}

// ---- feature picture tiles ----

bool TfrmMain::StartModuleProgram(const char* module, const QString& program, const QStringList& parameters) {
    if (!ModuleProgram(::ProgramFolder, program)) DownloadSubFunction(QLatin1String(module));
    const auto file = ModuleProgram(::ProgramFolder, program);
    if (!file) return false;
    // A program that a module download installed runs only with a valid signature, at every start.
    if (!platform::checkAuthenticode(*file)) return false;
    return StartupSoftware(program, parameters, true, false, true);
}

void TfrmMain::imgOCRClick() {
    StartModuleProgram("ocr", QStringLiteral("OCR/Glyphern.exe"), SiblingToolArgs(m_strSelectedLang, {QStringLiteral("-1")}));
}

void TfrmMain::imgTTSClick() {
    StartModuleProgram("tts", QStringLiteral("TTS/Voxtrel.exe"), SiblingToolArgs(m_strSelectedLang, {QStringLiteral("-1")}));
}

void TfrmMain::imgASRClick() {
    StartModuleProgram("asr", QStringLiteral("ASR/Sonnevar.exe"), SiblingToolArgs(m_strSelectedLang, {QStringLiteral("-1")}));
}

void TfrmMain::imgWatermarkRemoveClick() {
    StartModuleProgram("watermark", QStringLiteral("Blotwick/Erasmyn.exe"),
                       SiblingToolArgs(m_strSelectedLang, {QStringLiteral("-1")}));
}

void TfrmMain::imgTranslateClick(QObject* sender) {
    const QString name = sender ? sender->objectName() : QString();
    QString mode = QStringLiteral("txt");
    const char* titleKey = "strTranslateTitle";
    if (name == QLatin1String("imgTranslate_Doc") || name == QLatin1String("lblTranslate_Doc")) {
        mode = QStringLiteral("doc");
        titleKey = "strTranslateTitle_Doc";
    } else if (name == QLatin1String("imgTranslate_Image") || name == QLatin1String("lblTranslate_Image")) {
        mode = QStringLiteral("image");
        titleKey = "strTranslateTitle_Image";
    }
    QString language = m_strSelectedLang;
    const qsizetype ini = language.indexOf(QLatin1String(".ini"), 0, Qt::CaseInsensitive);
    if (ini >= 0) language.truncate(ini);
    StartModuleProgram("translate", QStringLiteral("Translate/qzTranslate.exe"),
                       {mode, Lang("frmMain", titleKey), language});
}

void TfrmMain::imgAIXieZhenClick() {
    const QString program = QStringLiteral("Velmora/Mirekka.exe");
    if (!FindSuiteProgram(::ProgramFolder, program)) return;
    StartupSoftware(program, SiblingToolArgs(m_strSelectedLang, {QStringLiteral("-1")}), true, false, true);
}

}  // namespace velandra
