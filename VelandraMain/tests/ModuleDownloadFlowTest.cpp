// The module download as the main window runs it, offscreen, against the real local HTTPS server: the
// manifest, the prompt, the progress window, the stand-in unpacker started with its command line and list
// file, the archives deleted; cancel; the version and network refusals; the signature gate before every
// start of a module program.
#include <gtest/gtest.h>

#include "ModuleInstallation.h"

using namespace moduletest;
namespace fs = std::filesystem;

// The two-archive request: both archives arrive, the unpacker gets "/multifile" with a list file in UTF-8
// with a byte-order mark and CR LF lines, the second ending in "|" + the user folder; both modules are
// installed for real, the archives deleted, and the list file stays in the work folder.
TEST(ModuleDownloadFlow, WatermarkWithSecondArchiveUnpacksBoth) {
    Installation inst;
    ModalAnswers answers;
    EXPECT_FALSE(inst.main->DownloadSubFunction(QStringLiteral("WaterMark")));
    EXPECT_EQ(answers.prompts, 1);
    EXPECT_EQ(answers.promptText, "Watermark Remover module");
    EXPECT_EQ(answers.progressMessage, "Downloading the watermark remover...");

    const auto calls = inst.unpackerCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4u);
    EXPECT_EQ(calls[0][0], "/multifile");
    EXPECT_EQ(calls[0][2], ::CurrentLanguageFile.toStdString());
    EXPECT_EQ(calls[0][3], (::SkinImagesFolder + "DownloadFrm/").toStdString());
    const fs::path list = calls[0][1];
    EXPECT_EQ(list.string(), ::TempWorkFolder.toStdString() + list.filename().string());
    EXPECT_EQ(list.filename().string().size(), 21u);   // YYYYMMDDHHMMSSZZZ.txt
    const std::string expected = "\xEF\xBB\xBF" + (inst.work() / "blotwick.zip").string() + "|" +
                                 ::ProgramFolder.toStdString() + "\r\n" + (inst.user() / "wasm.zip").string() + "|" +
                                 ::UserConfigFolder.toStdString() + "\r\n";
    EXPECT_EQ(fileText(list), expected);

    EXPECT_TRUE(fs::is_regular_file(inst.program / "Blotwick/Erasmyn.exe"));
    EXPECT_TRUE(fs::is_regular_file(inst.user() / "wasm/Inpaint.exe"));
    EXPECT_FALSE(fs::exists(inst.work() / "blotwick.zip"));
    EXPECT_FALSE(fs::exists(inst.user() / "wasm.zip"));
    EXPECT_FALSE(fs::exists(inst.work() / "blotwick.zip_tmp"));
}

// One archive: with the second module present already, and for an ordinary module.
TEST(ModuleDownloadFlow, SingleArchiveCommandLine) {
    Installation inst;
    ModalAnswers answers;
    fs::create_directories(inst.user() / "wasm");
    std::ofstream(inst.user() / "wasm/Inpaint.exe") << "present";
    inst.main->DownloadSubFunction(QStringLiteral("watermark"));
    inst.main->DownloadSubFunction(QStringLiteral("ocr"));
    const auto calls = inst.unpackerCalls();
    ASSERT_EQ(calls.size(), 2u);
    const std::string lang = ::CurrentLanguageFile.toStdString();
    const std::string pictures = (::SkinImagesFolder + "DownloadFrm/").toStdString();
    EXPECT_EQ(calls[0], (std::vector<std::string>{(inst.work() / "blotwick.zip").string(), ::ProgramFolder.toStdString(),
                                                  lang, pictures}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{(inst.work() / "ocr-1.zip").string(), ::ProgramFolder.toStdString(),
                                                  lang, pictures}));
    EXPECT_TRUE(fs::is_regular_file(inst.program / "OCR/Glyphern.exe"));
    EXPECT_FALSE(fs::exists(inst.work() / "ocr-1.zip"));
    EXPECT_EQ(fileText(inst.user() / "wasm/Inpaint.exe"), "present");
    // A module that is present is not downloaded again.
    inst.main->DownloadSubFunction(QStringLiteral("ocr"));
    EXPECT_EQ(inst.unpackerCalls().size(), 2u);
    EXPECT_EQ(answers.prompts, 2);
}

// Requests that end before or instead of a download, each with what the user sees and what is left.
TEST(ModuleDownloadFlow, RefusalsPerCase) {
    struct Case {
        const char* name;
        const char* module;
        const char* manifest;    // null: the usual one
        bool online;
        bool answerDownload;
        int prompts;
        bool homePage;           // the home page opened afterwards
    } cases[] = {
        {"no network", "ocr", nullptr, false, true, 0, false},
        {"program older than the manifest", "ocr", "{\"version\":\"99.0\",\"ocr\":\"ocr-1.zip\"}", true, true, 0, false},
        {"user declines", "ocr", nullptr, true, false, 1, false},
        {"manifest name that would leave its folder", "tts", nullptr, true, true, 1, true},
        {"archive missing on the server", "asr", "{\"version\":\"1.0\",\"asr\":\"asr.zip\"}", true, true, 1, true},
        {"unknown module", "faceswap", nullptr, true, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst({}, c.manifest);
        InternetStateQuery = [&] { return c.online; };
        ModalAnswers answers;
        answers.download = c.answerDownload;
        EXPECT_FALSE(inst.main->DownloadSubFunction(QLatin1String(c.module)));
        EXPECT_EQ(answers.prompts, c.prompts);
        EXPECT_TRUE(inst.unpackerCalls().empty());
        EXPECT_EQ(inst.browser.opened.size(), c.homePage ? 1 : 0);
        EXPECT_FALSE(fs::exists(inst.root / "escape.zip"));
        EXPECT_FALSE(fs::exists(inst.work().parent_path() / "escape.zip"));
    }
}

// A file left in a download folder by an earlier run, under the name of an archive that does not arrive
// now, is never handed to the unpacker: without the first archive nothing is unpacked and the home page
// opens; without the second, the first is unpacked alone.
TEST(ModuleDownloadFlow, AFileLeftByAnEarlierRunIsNeverHandedOn) {
    {
        SCOPED_TRACE("the module's archive is missing on the server");
        Installation inst({}, "{\"version\":\"1.0\",\"asr\":\"asr.zip\"}");
        fs::copy_file(inst.served / "qz/corvane/ocr-1.zip", inst.work() / "asr.zip");
        ModalAnswers answers;
        inst.main->DownloadSubFunction(QStringLiteral("asr"));
        EXPECT_EQ(answers.prompts, 1);
        EXPECT_TRUE(inst.unpackerCalls().empty());
        EXPECT_FALSE(fs::exists(inst.program / "OCR/Glyphern.exe"));
        EXPECT_EQ(inst.browser.opened.size(), 1);
    }
    {
        SCOPED_TRACE("the second archive is missing on the server");
        Installation inst;
        fs::remove(inst.served / "qz/corvane/wasm.zip");
        fs::copy_file(inst.served / "qz/corvane/ocr-1.zip", inst.user() / "wasm.zip");
        ModalAnswers answers;
        inst.main->DownloadSubFunction(QStringLiteral("watermark"));
        const auto calls = inst.unpackerCalls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_FALSE(calls[0].empty());
        EXPECT_EQ(calls[0][0], (inst.work() / "blotwick.zip").string());
        EXPECT_TRUE(fs::is_regular_file(inst.program / "Blotwick/Erasmyn.exe"));
        EXPECT_FALSE(fs::exists(inst.user() / "OCR/Glyphern.exe"));
        EXPECT_FALSE(fs::exists(inst.program / "OCR/Glyphern.exe"));
    }
}

// Cancel in the progress window: the download stops, no partial file stays, nothing is unpacked and the
// home page opens.
TEST(ModuleDownloadFlow, CancelLeavesNothingAndOpensTheHomePage) {
    HttpsServerOptions slow;
    slow.slowRate = 128 * 1024;
    // The archive is large enough to still be arriving when the cancel comes.
    Installation inst(slow, "{\"version\":\"1.0\",\"ocr\":\"big.zip\"}");
    HttpsServer::writePatternFile(inst.served / "qz/corvane/big.zip", 8 << 20);
    const std::string slowBase = inst.server->url(HttpsServer::slowPath(""));
    ScopedEnv toSlow("TOVREL_DOWNLOAD_SERVER", slowBase.substr(0, slowBase.size() - 1));
    ModalAnswers answers;
    answers.cancel = true;
    inst.main->DownloadSubFunction(QStringLiteral("ocr"));
    EXPECT_FALSE(answers.cancel) << "the cancel button was never pressed";
    EXPECT_TRUE(inst.unpackerCalls().empty());
    EXPECT_FALSE(fs::exists(inst.work() / "big.zip_tmp"));
    EXPECT_FALSE(fs::exists(inst.work() / "big.zip"));
    EXPECT_EQ(inst.browser.opened.size(), 1);
}

// Every start of a module program checks its signature: a signed one starts (through the Windows
// runner), an unsigned or tampered one is not started, each time it is clicked.
TEST(ModuleDownloadFlow, SignatureGateBeforeEveryStart) {
    Installation inst;
    struct Case {
        const char* name;
        fs::path program;
        bool starts;
    } cases[] = {
        {"signed", inst.signedFiles.trustedPe, true},
        {"unsigned", inst.signedFiles.unsignedPe, false},
        {"tampered", inst.signedFiles.tamperedPe, false},
        {"signed by an untrusted CA", inst.signedFiles.untrustedPe, false},
    };
    struct Tool {
        const char* program;
        std::function<void(TfrmMain&)> click;
    } tools[] = {
        {"OCR/Glyphern.exe", [](TfrmMain& m) { m.imgOCRClick(); }},
        {"Translate/qzTranslate.exe", [](TfrmMain& m) { m.imgTranslateClick(nullptr); }},
        {"youtube-dl/qz-youtube-dl.exe", [](TfrmMain& m) { m.TileClick(m.Tile("Downloader") - m.TileParts.data(), nullptr); }},
    };
    int expectedStarts = 0;
    for (const auto& t : tools) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(t.program) + ": " + c.name);
            fs::create_directories((inst.program / t.program).parent_path());
            fs::copy_file(c.program, inst.program / t.program, fs::copy_options::overwrite_existing);
            t.click(*inst.main);
            if (c.starts) ++expectedStarts;
            EXPECT_EQ(lines(inst.root / "runner.log").size(), static_cast<size_t>(expectedStarts));
        }
    }
    const auto started = lines(inst.root / "runner.log");
    ASSERT_FALSE(started.empty());
    EXPECT_NE(started[0].find("21905 English.ini -1"), std::string::npos) << started[0];
    EXPECT_NE(started[1].find("txt Text Translation English"), std::string::npos) << started[1];
    EXPECT_TRUE(inst.unpackerCalls().empty());
}
