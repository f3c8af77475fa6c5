// Command line, language choice and its file, and the switch that clears the per-user files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Global.h"
#include "ui/IniFile.h"
#include "LanguageChoice.h"
#include "TestApp.h"
#include "UIStructAndFunction.h"
#include "testsupport/TempDir.h"

using namespace kestrum;
using kestrumtest::q;
using kestrumtest::writeText;

// Checks ParseRepairToolArgs and TabForKestrumType together, one row per command line. The joined
// arguments label each expectation, so a failing row can be found; the no-argument row has an
// empty label.
TEST(StartupArgs, CommandLineTable) {
    struct Case {
        QStringList args;
        bool clear;
        bool started;
        int32_t productId;
        QString lang;
        int32_t kestrumType;
        int32_t tab;   // the tab the third argument opens, -1 none
    };
    // An empty line is not "started" and keeps product 21895. "abc" and "99999999999" (beyond
    // int32) keep 21895 but still count as started. A third argument "x" gives type -1, and types
    // 3 and 5 open no tab. "/clearconfig" clears only as the sole argument in lower case; in
    // second place it is taken as the language name.
    const Case cases[] = {
        {{}, false, false, 21895, "", -1, -1},
        {{"21905", "French.ini", "6"}, false, true, 21905, "French.ini", 6, kTabHand},
        {{"21905", "French.ini", "5"}, false, true, 21905, "French.ini", 5, -1},
        {{"21905", "English.ini", "1"}, false, true, 21905, "English.ini", 1, kTabApp},
        {{"21905", "English.ini", "2"}, false, true, 21905, "English.ini", 2, kTabSystem},
        {{"21905", "English.ini", "4"}, false, true, 21905, "English.ini", 4, kTabGame},
        {{"21905", "English.ini", "3"}, false, true, 21905, "English.ini", 3, -1},
        {{"21905", "English.ini", "x"}, false, true, 21905, "English.ini", -1, -1},
        {{"abc"}, false, true, 21895, "", -1, -1},
        {{"99999999999"}, false, true, 21895, "", -1, -1},
        {{"/clearconfig"}, true, false, 21895, "", -1, -1},
        {{"/ClearConfig"}, false, true, 21895, "", -1, -1},
        {{"21905", "/clearconfig"}, false, true, 21905, "/clearconfig", -1, -1},
    };
    for (const Case& c : cases) {
        const RepairToolArgs a = ParseRepairToolArgs(c.args);
        const QString label = c.args.join(' ');
        EXPECT_EQ(a.bClearConfig, c.clear) << label.toStdString();
        EXPECT_EQ(a.bStartedWithArguments, c.started) << label.toStdString();
        EXPECT_EQ(a.nProductId, c.productId) << label.toStdString();
        EXPECT_EQ(a.strSelectedLang, c.lang) << label.toStdString();
        EXPECT_EQ(a.nKestrumType, c.kestrumType) << label.toStdString();
        // The tab is derived from the parsed type, not from c.kestrumType, so a wrong parse also
        // fails here.
        EXPECT_EQ(TabForKestrumType(a.nKestrumType), c.tab) << label.toStdString();
    }
}

namespace {

// A program folder with a language index and language files, and a user folder for the choice file.
struct LangWorld {
    // program and user are computed from dir, so dir must stay declared first: members initialise
    // in declaration order.
    testsupport::TempDir dir{"kestrum-lang"};
    std::filesystem::path program = dir.path() / "prog";
    std::filesystem::path user = dir.path() / "user";

    // The default index lists "Missing" first, which has no file, so the first existing entry is
    // French. An empty index string writes no index file at all.
    LangWorld(const std::string& index = "Missing;French;English;German") {
        if (!index.empty()) writeText(program / "Lang/index.ini", "[Language]\r\nLanguage=" + index + "\r\n");
        // These three files exist whatever the index says. Each caption is "<name>-caption", which
        // the menu test reads back.
        for (const char* name : {"English", "French", "German"})
            writeText(program / "Lang" / (std::string(name) + ".ini"),
                      std::string("[Language]\nName=") + name + "-caption\n");
        // A file outside the Lang folder that a crafted name might try to reach.
        writeText(program / "secret.ini", "[Language]\nName=secret\n");
    }
    // The tests expect this to be user/Lang.ini, the file storeChoice writes, with the value
    // verbatim, spaces and folder parts included.
    QString choiceFile() const { return LanguageChoiceFilePath(q(user)); }
    void storeChoice(const std::string& value) { writeText(user / "Lang.ini", "[Language]\nSelected=" + value + "\n"); }
};

}  // namespace

TEST(StartupArgs, LanguageChoicePrecedenceTable) {
    struct Case {
        const char* what;
        std::string index;        // "" = no index file
        std::string stored;       // "" = no choice file
        QString argument;
        QString expected;
        bool menu;
    };
    // The expected order is: an argument whose file exists, then the stored choice, then the first
    // listed language with a file. A named file that is missing, or a name with a folder part,
    // falls back to English. It does not fall back to the stored choice or the list. With a blank
    // list even an existing French.ini argument gives English. The submenu is expected only when
    // more than one listed language has a file: "German;" counts one.
    const Case cases[] = {
        {"first listed language whose file exists", "Missing;French;English;German", "", "", "French.ini", true},
        {"argument beats stored choice", "Missing;French;English;German", "German.ini", "English.ini", "English.ini", true},
        {"stored choice, trimmed", "Missing;French;English;German", "   German.ini   ", "", "German.ini", true},
        {"argument naming a missing file: English, stored choice unused", "French;German", "German.ini", "Nope.ini",
         "English.ini", true},
        {"stored choice naming a missing file", "French;German", "Nope.ini", "", "English.ini", true},
        {"a name with a folder part is not a language file", "French;German", "", "../secret.ini", "English.ini", true},
        {"stored name with a folder part", "French;German", "../../prog/secret.ini", "", "English.ini", true},
        {"empty list", " ", "German.ini", "French.ini", "English.ini", false},
        {"one language only: no submenu", "German", "", "", "German.ini", false},
        {"trailing separator names no file", "German;", "", "", "German.ini", false},
    };
    for (const Case& c : cases) {
        LangWorld world(c.index);
        // An empty stored value means no choice file is written at all, rather than an empty one.
        if (!c.stored.empty()) world.storeChoice(c.stored);
        const LanguageChoice choice = ChooseLanguage(q(world.program), c.argument, world.choiceFile());
        EXPECT_EQ(choice.selectedLang, c.expected) << c.what;
        // For every row the file is expected directly in the program's Lang folder, under the
        // selected name.
        EXPECT_EQ(choice.currentLanguageFile, q(world.program / "Lang") + "/" + c.expected) << c.what;
        EXPECT_EQ(choice.showSubmenu, c.menu) << c.what;
    }
}

TEST(StartupArgs, MenuListsExistingLanguagesInIndexOrderAndChecksTheChoice) {
    LangWorld world;
    const LanguageChoice choice = ChooseLanguage(q(world.program), "German.ini", world.choiceFile());
    // ASSERT, not EXPECT, so entries[2] below is never read out of range. Three entries because
    // "Missing" has no file and is left out.
    ASSERT_EQ(choice.entries.size(), 3);
    EXPECT_EQ(choice.entries[0].hint, "French.ini");
    EXPECT_EQ(choice.entries[0].caption, "French-caption");
    EXPECT_EQ(choice.entries[2].hint, "German.ini");
    EXPECT_FALSE(choice.entries[0].checked);
    EXPECT_TRUE(choice.entries[2].checked);
}

// Without an index, even a stored German choice whose file exists is ignored.
TEST(StartupArgs, WithoutIndexNoChoiceIsOfferedAndEnglishIsUsed) {
    LangWorld world("");
    world.storeChoice("German.ini");
    const LanguageChoice choice = ChooseLanguage(q(world.program), "", world.choiceFile());
    EXPECT_FALSE(choice.indexExists);
    EXPECT_FALSE(choice.showSubmenu);
    EXPECT_EQ(choice.selectedLang, "English.ini");
}

TEST(StartupArgs, WrittenChoiceIsReadBackAndKeepsOtherContent) {
    LangWorld world;
    // The existing file has a comment, another section, and the language section and key in other
    // cases. The write must still take effect and leave [Other] readable.
    writeText(world.user / "Lang.ini", "; kept\r\n[Other]\r\nKey=1\r\n[LANGUAGE]\r\nselected=French.ini\r\n");
    ASSERT_TRUE(WriteLanguageChoice(world.choiceFile(), "German.ini"));
    EXPECT_EQ(platform::ui::readIniString(world.choiceFile(), "Language", "Selected", "none"), "German.ini");
    EXPECT_EQ(platform::ui::readIniString(world.choiceFile(), "Other", "Key", "none"), "1");
    // With no argument, ChooseLanguage picks up the choice just written.
    EXPECT_EQ(ChooseLanguage(q(world.program), "", world.choiceFile()).selectedLang, "German.ini");

    // A first write creates the folder and the file.
    const QString fresh = q(world.dir.path() / "new/deeper/Lang.ini");
    // Neither "new" nor "deeper" exists yet.
    ASSERT_TRUE(WriteLanguageChoice(fresh, "French.ini"));
    EXPECT_EQ(platform::ui::readIniString(fresh, "Language", "Selected", "none"), "French.ini");
}

TEST(StartupArgs, IniReadingFollowsWindowsRules) {
    testsupport::TempDir dir("kestrum-ini");
    // UTF-16LE with a byte-order mark, first match wins, quotes stripped, names ignore case.
    const std::u16string text = u"[frmMain]\r\nbtnScan = \"Scan again\" \r\nBTNSCAN=second\r\nempty=\r\n[frmMain]\r\nlate=x\r\n";
    // Each 16-bit unit is written low byte first after the byte-order mark. All characters here
    // are ASCII, so every high byte is zero.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    writeText(dir.path() / "u16.ini", bytes);
    const QString file = q(dir.path() / "u16.ini");
    // Section and key match in another case. Spaces around the quotes go and the quotes are
    // stripped. The later BTNSCAN=second and the second [frmMain] section are not used for this
    // key.
    EXPECT_EQ(ReadLangString(file, "FRMMAIN", "btnscan", "???"), "Scan again");
    // An empty value counts as absent and yields the default.
    EXPECT_EQ(ReadLangString(file, "frmMain", "empty", "dflt"), "dflt");
    EXPECT_EQ(ReadLangString(file, "frmMain", "missing", ""), "???");
    // A file that does not exist yields the default rather than failing.
    EXPECT_EQ(ReadLangString(q(dir.path() / "absent.ini"), "a", "b", "Tovrel"), "Tovrel");
}

TEST(StartupArgs, ClearConfigDeletesOnlyTheTwoFiles) {
    testsupport::TempDir dir("kestrum-clear");
    writeText(dir.path() / "Corvane.cfg", "x");
    writeText(dir.path() / "SpokeList.txt", "x");
    writeText(dir.path() / "Lang.ini", "[Language]\nSelected=French.ini\n");
    ClearConfig(q(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Corvane.cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "SpokeList.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Lang.ini"));
    // A second call with both files already gone must neither fail nor touch Lang.ini.
    ClearConfig(q(dir.path()));   // neither present: nothing happens
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Lang.ini"));
}

TEST(StartupArgs, LanguageTextsAreFilledSafely) {
    struct Case {
        QString pattern;
        long long value;
        QString expected;
    };
    // Only the first %d takes the value and %% becomes one %. A %s, a second %d and a trailing
    // lone % all stay as literal text.
    const Case cases[] = {
        {"Found %d problems", 3, "Found 3 problems"},
        {"%d%% done", 50, "50% done"},
        {"no placeholder", 7, "no placeholder"},
        {"%s and %d", 2, "%s and 2"},   // a mismatched placeholder stays text, never reads an argument
        {"%d then %d", 4, "4 then %d"},
        {"trailing %", 1, "trailing %"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLangInt(c.pattern, c.value), c.expected) << c.pattern.toStdString();
}
