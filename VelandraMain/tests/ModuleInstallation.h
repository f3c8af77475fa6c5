#pragma once
// A launcher installation for the module download cases: the launcher tests' installation plus the
// stand-in unpacker, the download server (local nginx over HTTPS) with the manifest and three module
// archives (real 7z archives holding signed programs), a Windows runner that records its starts, and the
// browser recorder. ModalAnswers answers the prompt and the progress window as they come.
#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DownloadFileFrm.h"
#include "DownloadMessageFrm.h"
#include "Global.h"
#include "LauncherWorld.h"
#include "MainFrm.h"
#include "ModuleDownloadFlow.h"
#include "PackwellStandin.h"
#include "RdImageButton.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/SevenZipArchive.h"
#include "testsupport/SignedFiles.h"
#include "testsupport/TempDir.h"

namespace moduletest {

namespace fs = std::filesystem;
using namespace velandra;
using namespace testsupport;
using velandratest::q;

inline std::string fileText(const fs::path& file) { return velandratest::readText(file); }

inline std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Writes a recording stand-in: every start appends its arguments, one call per line, to `log`.
inline void writeRecorder(const fs::path& script, const fs::path& log) {
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
}

// A module archive (7z) holding `files` (relative path -> the file to put there).
inline void moduleArchive(const fs::path& archive, const std::vector<std::pair<std::string, fs::path>>& files,
                          const TempDir& scratch) {
    const fs::path content = scratch / ("content-" + archive.filename().string());
    fs::remove_all(content);
    for (const auto& [relative, source] : files) {
        fs::create_directories((content / relative).parent_path());
        fs::copy_file(source, content / relative);
    }
    write7zArchive(archive, content);
}

// An installation of the launcher in a folder of its own: the build's languages and pictures, the stand-in
// unpacker, the download server with the manifest and three module archives, a user folder, and a browser
// and a Windows runner that record what they are given.
struct Installation {
    velandratest::LauncherWorld world{false};
    const TempDir& root = world.dir;
    fs::path program = world.program;
    fs::path served = root / "served";
    fs::path bin = root / "bin";
    SignedFileSet signedFiles;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<ScopedEnv> env[4];
    std::unique_ptr<TfrmMain> main;
    velandratest::BrowserRecorder browser;

    explicit Installation(HttpsServerOptions options = {}, const char* manifest = nullptr) {
        fs::copy_file(fs::path(VELANDRA_SUITE_DIR) / "Packwell", program / "Packwell");
        fs::create_directories(served / "qz/corvane");
        fs::create_directories(bin);
        signedFiles = makeSignedFiles(root / "signed");
        moduleArchive(served / "qz/corvane/ocr-1.zip", {{"OCR/Glyphern.exe", signedFiles.trustedPe}}, root);
        moduleArchive(served / "qz/corvane/blotwick.zip", {{"Blotwick/Erasmyn.exe", signedFiles.trustedPe}}, root);
        moduleArchive(served / "qz/corvane/wasm.zip", {{"wasm/Inpaint.exe", signedFiles.trustedPe}}, root);
        std::ofstream(served / "qz/corvane/corvane-module.json")
            << (manifest ? manifest
                         : "{\"version\":\"1.0.0\",\"ocr\":\"ocr-1.zip\",\"blotwick\":\"blotwick.zip\","
                           "\"wasm\":\"wasm.zip\",\"tts\":\"../../escape.zip\"}");
        server = std::make_unique<HttpsServer>(served, options);
        writeRecorder(bin / "runner", root / "runner.log");
        env[0] = std::make_unique<ScopedEnv>("TOVREL_DOWNLOAD_SERVER", server->baseUrl());
        env[1] = std::make_unique<ScopedEnv>("TOVREL_CA_FILE", server->caFile().string());
        env[2] = std::make_unique<ScopedEnv>("TOVREL_TRUST_ROOTS", TestCa::shared().rootCert().string());
        env[3] = std::make_unique<ScopedEnv>("TOVREL_WINDOWS_RUNNER", (bin / "runner").string());
        InternetStateQuery = [] { return true; };
        ForgetModuleManifest();
        main = std::make_unique<TfrmMain>(std::nullopt);
        main->m_strSelectedLang = QStringLiteral("English.ini");
        main->show();
    }
    ~Installation() { main.reset(); }

    fs::path user() const { return fs::path(::UserConfigFolder.toStdString()); }
    fs::path work() const { return fs::path(::TempWorkFolder.toStdString()); }
    std::vector<std::vector<std::string>> unpackerCalls() const { return packwell::recordedCalls(program); }
};

// Answers the modal windows as they come: the prompt with `download`, the progress window with a cancel
// once it shows progress (when asked to). Records what it saw.
struct ModalAnswers {
    bool download = true;
    bool cancel = false;
    int prompts = 0;
    int progressWindows = 0;
    QString promptText;
    QString progressMessage;
    QTimer timer;

    ModalAnswers() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
        timer.start();
    }
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = dynamic_cast<TDownloadMessageForm*>(modal)) {
            if (!prompt->isVisible()) return;
            ++prompts;
            promptText = prompt->lblDownloadContent->text();
            download ? prompt->btnDownloadFileClick() : prompt->cancelClick();
        } else if (auto* progress = dynamic_cast<TfrmDownloadFile*>(modal)) {
            if (progressMessage.isEmpty()) ++progressWindows;
            progressMessage = progress->lblMessage->text();
            if (cancel && progress->imgTop->width() > 0) {
                progress->btnCancelClick();
                cancel = false;
            }
        } else if (modal) {
            modal->close();   // a message box: its text is the test's
        }
    }
};


} // namespace moduletest
