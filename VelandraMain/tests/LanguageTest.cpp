// The launcher's language: the stored choice and its refusals, the menu, a change of language, the
// window title, the header links from the language file, and the switch that clears the stored choice.
#include <cstdlib>

#include "LauncherWorld.h"
#include "SelectedLanguage.h"

using namespace velandratest;

namespace {

// Gathers the "hint" property of each checked entry of the language submenu, in menu order. The
// list is empty when no entry is checked, which the cases below expect whenever the selected file
// is not one the menu lists.
QStringList checkedEntries(velandra::TfrmMain& main) {
    QStringList out;
    for (QAction* a : main.popShowMore_LangMenu->actions())
        if (a->isChecked()) out << a->property("hint").toString();
    return out;
}

}  // namespace

// Each case starts a fresh world and stores a choice only when `stored` holds a value. It then
// checks three things: the selected name, the global language file path, and which menu entry is
// checked.
TEST(Language, StoredChoiceTable) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        const char* selected;
        QStringList checked;
    };
    // Stored names that climb out of the folder, use a back-slashed part or are absolute all fall
    // back to English.ini with nothing checked. "Extra.ini" is accepted because the file exists,
    // yet stays unchecked since the menu does not list it.
    const Case cases[] = {
        {"no stored choice: the first listed language", std::nullopt, "English.ini", {"English.ini"}},
        {"stored and listed", "Chinese(Simplified).ini", "Chinese(Simplified).ini", {"Chinese(Simplified).ini"}},
        {"stored, blanks trimmed", "  Chinese(Simplified).ini  ", "Chinese(Simplified).ini", {"Chinese(Simplified).ini"}},
        {"stored file missing", "German.ini", "English.ini", {}},
        {"stored, unlisted but present", "Extra.ini", "Extra.ini", {}},
        {"a folder climb", "../x", "English.ini", {}},
        {"a climb to a file that exists", "../Lang/Chinese(Simplified).ini", "English.ini", {}},
        {"a back-slashed folder part", "..\\outside.ini", "English.ini", {}},
        {"an absolute path", "/etc/hostname", "English.ini", {}},
    };
    for (const Case& c : cases) {
        LauncherWorld world(false);
        // Extra.ini is a copy of English.ini: present in the Lang folder but not offered in the
        // menu.
        fs::copy_file(world.program / "Lang/English.ini", world.program / "Lang/Extra.ini");
        // The two decoy files give lblTabAll the caption "outside", so any refused path that was
        // loaded anyway would show up in the assertion on tab 0 below.
        writeText(world.program / "x", "[frmMain]\nlblTabAll=outside\n");
        writeText(world.dir.path() / "outside.ini", "[frmMain]\nlblTabAll=outside\n");
        if (c.stored) world.storeChoice(*c.stored);
        auto main = world.window();
        EXPECT_EQ(main->m_strSelectedLang, QLatin1String(c.selected)) << c.what;
        // CurrentLanguageFile must always be the Lang folder joined with the selected name, so a
        // refused choice cannot leave it pointing elsewhere.
        EXPECT_EQ(CurrentLanguageFile, q(world.program / "Lang" / c.selected)) << c.what;
        EXPECT_EQ(checkedEntries(*main), c.checked) << c.what;
        EXPECT_NE(main->Tabs[0].caption->text(), QStringLiteral("outside")) << c.what;
    }
}

// index.ini lists names without their extension, separated by semicolons. The menu gets one entry
// per name whose file exists, so English;German;Klingon yields 2 entries.
TEST(Language, IndexVariants) {
    {
        LauncherWorld world(false);   // English, German (listed, present), a name without a file
        fs::copy_file(world.program / "Lang/English.ini", world.program / "Lang/German.ini");
        writeText(world.program / "Lang/index.ini", "[Language]\r\nLanguage=English;German;Klingon\r\n");
        auto main = world.window();
        EXPECT_EQ(main->popShowMore_LangMenu->actions().size(), 2);
        EXPECT_EQ(checkedEntries(*main), QStringList{"English.ini"});
        // With two or more usable entries the language submenu is shown.
        EXPECT_TRUE(main->popShowMore_Lang->isVisible());
    }
    {
        LauncherWorld world(false);   // index entries that climb out of the folder offer nothing
        writeText(world.dir.path() / "suite/outside.ini", "[Language]\nName=outside\n");
        // An outside.ini does exist outside the Lang folder, yet "../outside" and "..\outside" are
        // still dropped, leaving English as the only entry.
        writeText(world.program / "Lang/index.ini", "[Language]\r\nLanguage=../outside;English;..\\outside\r\n");
        auto main = world.window();
        EXPECT_EQ(main->popShowMore_LangMenu->actions().size(), 1);
        EXPECT_EQ(main->m_strSelectedLang, QStringLiteral("English.ini"));
    }
    {
        LauncherWorld world(false);   // one usable entry: the submenu is hidden
        // Klingon has no file, so only one entry is usable.
        writeText(world.program / "Lang/index.ini", "[Language]\r\nLanguage=English;Klingon\r\n");
        auto main = world.window();
        EXPECT_FALSE(main->popShowMore_Lang->isVisible());
    }
    {
        LauncherWorld world(false);   // no index: no language choice at all, English
        // Without index.ini even a stored Chinese choice is ignored, and both the submenu and the
        // header's language label are hidden.
        fs::remove(world.program / "Lang/index.ini");
        world.storeChoice("Chinese(Simplified).ini");
        auto main = world.window();
        EXPECT_EQ(main->m_strSelectedLang, QStringLiteral("English.ini"));
        EXPECT_FALSE(main->popShowMore_Lang->isVisible());
        EXPECT_FALSE(main->lblMenuLang->isVisibleTo(main.get()));
    }
}

// Triggering the menu action does four things: reloads every caption, moves the check, writes the
// choice to Lang.ini in the per-user folder, and makes a second window read it back.
TEST(Language, ChoosingALanguageReloadsCaptionsStoresItAndSurvivesARestart) {
    LauncherWorld world(false);
    {
        auto main = world.window();
        EXPECT_EQ(main->Tabs[0].caption->text(), QStringLiteral("All Tools"));
        EXPECT_TRUE(main->lblCompany->isVisible());
        QAction* chinese = nullptr;
        for (QAction* a : main->popShowMore_LangMenu->actions())
            if (a->property("hint") == QStringLiteral("Chinese(Simplified).ini")) chinese = a;
        ASSERT_NE(chinese, nullptr);
        chinese->trigger();
        EXPECT_EQ(checkedEntries(*main), QStringList{"Chinese(Simplified).ini"});
        EXPECT_NE(main->Tabs[0].caption->text(), QStringLiteral("All Tools"));
        EXPECT_NE(main->Tile("Defrag")->title->text(), QStringLiteral("Disk Defragmenter"));
        // Chinese: no company label, the title centred on the logo.
        EXPECT_FALSE(main->lblCompany->isVisible());
        // The title is centred vertically on the logo with integer division. For example, logo y
        // 10, logo height 40 and title height 20 give a title y of 10 + (40 - 20) / 2 = 20.
        EXPECT_EQ(main->lblTitle->y(), main->imgLogo->y() + (main->imgLogo->height() - main->lblTitle->height()) / 2);
    }
    // The first window is destroyed at the end of the block above, so this reads the stored file
    // as a restart would find it.
    EXPECT_NE(readText(world.userFolder() / "Lang.ini").find("Selected=Chinese(Simplified).ini"), std::string::npos);
    auto again = world.window();
    EXPECT_EQ(again->m_strSelectedLang, QStringLiteral("Chinese(Simplified).ini"));
}

TEST(Language, TitleAndCaptionsFromTheLanguageFile) {
    LauncherWorld world(false);
    // Company in capitals inside the product name; no defragmenter title, no version, a long title.
    writeText(world.program / "Lang/Test.ini",
              "[Language]\nName=Test\n[Product]\nCompany Name=ACME\nProduct short Name=Acme Widget\n"
              "[frmMain]\nlblFun_MemoryClean=A memory cleaner with a title far too long for one line\n");
    world.storeChoice("Test.ini");
    auto main = world.window();
    EXPECT_EQ(main->lblTitle->text(), QStringLiteral(" Widget ???"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral(" Widget ???"));
    EXPECT_EQ(main->Tile("Defrag")->title->text(), QStringLiteral("???"));
    EXPECT_EQ(main->Tile("Dravick")->title->text(), QStringLiteral("Disk Check")) << "built-in default";
    EXPECT_EQ(main->Tile("DownloadTiktok")->title->text(), QStringLiteral("Tiktok Download"));
    EXPECT_EQ(main->Tabs[velandra::kTabRestavel].caption->text(), QStringLiteral("Download"));
    // The long title wraps onto two lines that start a line higher and end where the hidden badge starts.
    const QLabel* memory = main->Tile("MemoryClean")->title;
    const QLabel* hand = main->Tile("HandRepair")->title;
    EXPECT_TRUE(memory->wordWrap());
    EXPECT_EQ(memory->y(), hand->y() - hand->height());
    EXPECT_EQ(memory->height(), 2 * hand->height());
    EXPECT_EQ(memory->x() + memory->width(), main->imgVantrelAI->x());
    EXPECT_EQ(main->Tile("Dravick")->title->y(), hand->y()) << "a short title stays on the common line";
}

// Every captioned control of the main window and the language key of section frmMain that fills it, with
// the caption it shows when the file lacks the key (null: a built-in caption of its own). A language file
// with a distinct text for every key shows which key each control took.
TEST(Language, EveryControlShowsItsOwnKey) {
    // One captioned control, the frmMain key it reads, and what it shows when that key is absent.
    struct Case {
        std::string control;   // object name of a label or a menu entry
        std::string key;
        const char* missing;
    };
    const char* const kOwn = nullptr;
    // Thirty-eight hand-listed pairs. lblHomepage and popHelp_Lang are each read by two controls,
    // so the generated file repeats those keys with identical text.
    std::vector<Case> cases = {
        {"lblTabRestavel", "lblTabRestavel", "Download"}, {"lblTabAll", "lblTabAll", "???"},
        {"lblTabSystemRepair", "lblTabSystemRepair", "???"}, {"lblTabQuillon", "lblTabQuillon", "???"},
        {"lblTabCompress", "lblTabCompress", "???"}, {"lblTabSystemClear", "lblTabSystemClear", "???"},
        {"lblDes", "lblDes", "???"}, {"lblTool_Video", "lblTool_Video", "Video Tools"},
        {"lblTool_Audio", "lblTool_Audio", "Audio Tools"}, {"lblTool_PDF", "lblTool_PDF", "PDF Tools"},
        {"popShowMore_CheckUpdate", "popShowMore_CheckUpdate", "???"},
        {"lblChatbox", "strFunction_Chatbox", "???"}, {"lblAIToolTip", "strFunction_AITooltip", "???"},
        {"lblOCR", "strFunction_OCR", "???"}, {"lblTTS", "strFunction_TTS", "???"}, {"lblASR", "strFunction_ASR", "???"},
        {"lblWatermarkRemove", "strFunction_Watermark", "???"}, {"lblTranslate", "strFunction_Translate", "???"},
        {"lblAIXieZhen", "strFunction_AIXieZhen", "???"}, {"lblAIChangeClothe", "strFunction_AIChangeClothe", "???"},
        {"lblAIChangeDance", "strFunction_AIDance", "???"}, {"lblAIChangeFace", "strFunction_AIChangeFace", "???"},
        {"lblVoiceClone", "strFunction_VoiceClone", "Voice Clone"},
        {"lblTranslate_Doc", "strFunction_TranslateDoc", "???"}, {"lblTranslate_Image", "strFunction_TranslateImage", "???"},
        {"lblFun_RepairOffice", "LBLFun_RepairOffice", "???"}, {"lblFun_RepairOfficeDes", "LBLFun_RepairOfficeDes", "???"},
        {"lblFun_Downloader", "lblYoutubeDowmload", "???"}, {"lblFun_DownloaderDes", "lblYoutubeDowmloadDes", "???"},
        {"lblHomePage", "lblHomepage", "???"}, {"lblMenuLang", "popHelp_Lang", "???"},
        {"popShowMore_ReportBug", "lblFeedback", "???"}, {"popShowMore_Homepage", "lblHomepage", "???"},
        {"popShowMore_Lang", "popHelp_Lang", "???"}, {"popShowMore_About", "popHelp_About", "???"},
        {"popShowMore_Support", "popHelp_Help", "???"},
        {"lblFun_DownloadTiktok", "lblFun_DownloadTiktok", "Tiktok Download"},
        {"lblFun_DownloadTiktokDes", "lblFun_DownloadTiktokDes", "Tiktok video download tool"},
    };
    // The tiles whose title and description keys are named like their labels, with "???" when missing.
    for (const char* tile : {"AutoRepairSystem", "RepairApp", "RepairSys", "RepairGame", "HandRepair", "Brevatta",
                             "CompressToExe", "Decompress", "CompressImage", "RepairVideo", "RepairImage", "RepairAudio",
                             "ASR", "Defrag", "Cutout", "ChangeSky", "SuperResolution", "Restavel", "RepairFace",
                             "PaintColor", "SkinWhite", "Defog", "Enhancement", "ChangeStyle", "RepairOld",
                             "VideoAntiShake", "Translate"})
        for (const char* suffix : {"", "Des"}) {
            // For these tiles the control name and the key are the same string.
            const std::string name = std::string("lblFun_") + tile + suffix;
            cases.push_back({name, name, "???"});
        }
    // And those with a built-in caption of their own.
    for (const char* tile : {"Vantrel", "ChangeVideoBK", "AIRemoveVideoWatermark", "AIVideoFaceSwap", "MemoryClean",
                             "CreateRestorePoint", "Dravick", "RepairSystemImage", "RepairFileSystem"})
        for (const char* suffix : {"", "Des"}) {
            const std::string name = std::string("lblFun_") + tile + suffix;
            cases.push_back({name, name, kOwn});
        }
    // 38 + 2 × 27 + 2 × 9 = 110. The assertion catches a tile list that was edited without its
    // count.
    ASSERT_EQ(cases.size(), 38u + 2 * 27 + 2 * 9);

    // A label is looked up before a menu action with the same name. An empty result means no such
    // control exists, which fails the test at once.
    auto shown = [](velandra::TfrmMain& main, const std::string& control) -> std::optional<QString> {
        if (auto* label = main.findChild<QLabel*>(QString::fromStdString(control))) return label->text();
        if (auto* entry = main.findChild<QAction*>(QString::fromStdString(control))) return entry->text();
        return std::nullopt;
    };
    // Every key with a text of its own.
    std::string file = "[Language]\nName=Keys\n[frmMain]\n";
    // Each value names its own key, e.g. "lblDes=text of lblDes", so the shown text tells which
    // key a control took.
    for (const Case& c : cases) file += c.key + "=text of " + c.key + "\n";
    // There are two passes: Keys.ini fills every key, and Empty.ini has an empty frmMain section,
    // which exercises every fallback.
    for (const auto& [lang, withKeys] : {std::pair{"Keys.ini", true}, std::pair{"Empty.ini", false}}) {
        LauncherWorld world(false);
        writeText(world.program / "Lang/Keys.ini", file);
        writeText(world.program / "Lang/Empty.ini", "[Language]\nName=Empty\n[frmMain]\n");
        world.storeChoice(lang);
        auto main = world.window();
        ASSERT_EQ(main->m_strSelectedLang, QLatin1String(lang));
        for (const Case& c : cases) {
            const std::optional<QString> text = shown(*main, c.control);
            ASSERT_TRUE(text) << c.control << " is no control of the window";
            if (withKeys) {
                EXPECT_EQ(*text, QString::fromStdString("text of " + c.key)) << c.control;
            } else if (c.missing) {
                EXPECT_EQ(*text, QLatin1String(c.missing)) << c.control << " without its key";
            } else {
                EXPECT_FALSE(text->isEmpty() || *text == QLatin1String("???")) << c.control << " without its key";
            }
        }
    }
}

// Only http and https addresses from the language file may open. Other schemes and plain paths
// open nothing.
TEST(Language, LinksOpenOnlyWebAddresses) {
    struct Case {
        const char* homePage;   // value of ProductHomePage, null: the key is missing
        const char* opened;     // "" when nothing may open
    };
    const Case cases[] = {
        {"https://home.example/", "https://home.example/"},
        {"http://home.example/x", "http://home.example/x"},
        {nullptr, "https://site.test"},
        {"file:///etc/passwd", ""},
        {"/etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"smb://server/share", ""},
    };
    // The environment variable holds for the whole loop. It supplies the address used when
    // ProductHomePage is missing and the base of the tool links below.
    testsupport::ScopedEnv site("TOVREL_WEB_SITE", "https://site.test");
    for (const Case& c : cases) {
        LauncherWorld world(false);
        std::string lang = "[Language]\nName=Test\n[Product]\n";
        // ProductHomePage and ContactURL get the same value, so the home page click and the
        // support click each open one address. That is why an allowed case expects the same
        // address twice.
        if (c.homePage) lang += std::string("ProductHomePage=") + c.homePage + "\nContactURL=" + c.homePage + "\n";
        writeText(world.program / "Lang/Test.ini", lang);
        world.storeChoice("Test.ini");
        BrowserRecorder browser;
        auto main = world.window();
        main->lblHomePageClick();
        main->popShowMore_SupportClick();
        // An empty `opened` means neither click may reach the browser recorder.
        const QStringList expected = c.opened[0] ? QStringList{c.opened, c.opened} : QStringList{};
        EXPECT_EQ(browser.opened, expected) << (c.homePage ? c.homePage : "(missing)");
    }
    LauncherWorld world(false);
    BrowserRecorder browser;
    auto main = world.window();
    // Each tool link is the site address plus a fixed path, recorded in click order.
    click(main->lblTool_PDF);
    click(main->lblTool_Audio);
    click(main->lblTool_Video);
    EXPECT_EQ(browser.opened, (QStringList{"https://site.test/pdf-tools/", "https://site.test/audio-tools/",
                                           "https://site.test/video-tools/"}));
}

// Runs the built program as a separate process with the /clearconfig switch.
TEST(Executable, ClearConfigSwitchRemovesOnlyTheStoredChoice) {
    testsupport::TempDir dir("velandra-clearconfig");
    const fs::path user = dir.path() / "Tovrel/Corvane";
    writeText(user / "Lang.ini", "[Language]\r\nSelected=English.ini\r\n");
    writeText(user / "other.txt", "kept");
    // The display variables are unset and QT_QPA_PLATFORM=none is set, so the run needs no screen.
    // XDG_DATA_HOME points at the temp folder, so the per-user folder becomes Tovrel/Corvane
    // inside it.
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none XDG_DATA_HOME='" + dir.path().string() + "' ";
    // std::system returns 0 only when the shell ran and the program exited with status 0.
    EXPECT_EQ(std::system((env + "'" VELANDRA_EXECUTABLE "' /clearconfig").c_str()), 0);
    EXPECT_FALSE(fs::exists(user / "Lang.ini"));
    // Only Lang.ini is deleted; any other file in the per-user folder stays.
    EXPECT_TRUE(fs::exists(user / "other.txt"));
    // Again with nothing to delete, and with a fresh per-user folder: it is made, nothing else happens.
    EXPECT_EQ(std::system((env + "'" VELANDRA_EXECUTABLE "' /clearconfig").c_str()), 0);
    // With the whole Tovrel tree removed, the switch must still succeed and must recreate the
    // per-user folder.
    fs::remove_all(dir.path() / "Tovrel");
    EXPECT_EQ(std::system((env + "'" VELANDRA_EXECUTABLE "' /clearconfig").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(user));
    // In capitals it is no switch: the window opens (the screen tests start it so on an X server).
}
