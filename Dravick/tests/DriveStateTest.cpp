// The disk tool's rules apart from its window: the option list, the runner's arguments, the solid-state
// rule, the reading of the runner's exit codes and the language argument.
#include <gtest/gtest.h>

#include "DiskToolWorld.h"
#include "DriveState.h"

using namespace dravick;
using namespace dravicktest;

// Each case's expected string is also what the runner must get as one extra argument. Example: all
// four boxes give "/x /i /c /f", since /f and /r exclude each other and /f wins, so /r drops out.
TEST(OptionList, CheckBoxesBecomeOneOptionArgumentInChkdskOrder) {
    struct Case {
        bool fix, badSectors, dismount, quick;
        const char* options;
    };
    const Case cases[] = {
        {false, false, false, false, ""},
        {true, false, false, false, "/f"},
        {false, true, false, false, "/r"},
        {true, true, false, false, "/f"},   // /f and /r exclude each other; /f wins
        {false, false, true, false, "/x"},
        {false, false, false, true, "/i /c"},
        {true, true, true, true, "/x /i /c /f"},
        {false, true, true, true, "/x /i /c /r"},
        {false, false, true, true, "/x /i /c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const QString options = ChkdskOptionList(c.fix, c.badSectors, c.dismount, c.quick);
        EXPECT_EQ(options, QString::fromLatin1(c.options));
        // Drive D then builds "chkdsk", "D" and the option string; with no boxes set, the list
        // stays at exactly those two entries.
        const std::vector<std::string> params = ChkdskParameters(u'D', options);
        std::vector<std::string> expected{"chkdsk", "D"};
        if (*c.options) expected.push_back(c.options);   // one argument, never quoted text
        EXPECT_EQ(params, expected);
    }
}

// The model counts when it holds the word SSD in any case ("sSd") or says solid state. Otherwise
// the media type decides once its blanks are trimmed (" ssd "). "SS D" and "SSDs" show that a
// split word or a longer type does not match.
TEST(SolidState, ModelWordsInAnyCaseThenTheMediaType) {
    struct Case {
        const char* model;
        const char* mediaType;
        bool ssd;
    };
    const Case cases[] = {
        {"Samsung SSD 860", "Fixed hard disk media", true},
        {"KINGSTON sSd now", "", true},
        {"Crucial Solid State Drive", "Fixed hard disk media", true},
        {"  WD Blue SN570 1TB  ", "SSD", true},
        {"WD Blue SN570 1TB", " ssd ", true},
        {"WDC WD10EZEX-08W", "Fixed hard disk media", false},
        {"SanDisk Ultra USB Device", "Removable Media", false},
        {"", "", false},
        {"SS D", "SSDs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.mediaType);
        EXPECT_EQ(IsSolidStateDisk(c.model, c.mediaType), c.ssd);
    }
}

// The drive text is trimmed and read in any case, so " c: " finds the image's drive. A path, a
// doubled letter, a digit, or a drive this machine lacks is refused, as is a missing image.
TEST(SolidState, DriveTextsThatAreNoDriveAreNotSolidState) {
    DiskToolWorld world("ssd");
    const auto image = platform::SystemImage::open(world.image()).value();
    const auto inventory = world.machine().inventory();
    EXPECT_TRUE(IsSolidStateDrive(inventory, &image, " c: "));
    for (const char* text : {"", "C", "C:\\", "CC:", "1:", "D:"})
        EXPECT_FALSE(IsSolidStateDrive(inventory, &image, text)) << text;
    EXPECT_FALSE(IsSolidStateDrive(inventory, nullptr, "C:"));
    // Tables that cannot be read: not solid-state, and the reason for the trace.
    QString error;
    // An inventory built on three paths that do not exist cannot read its tables. The error
    // out-parameter must then carry a reason, even though the answer is only false.
    const platform::DiskInventory broken({world.dir() / "none", world.dir() / "none", world.dir() / "none"});
    EXPECT_FALSE(IsSolidStateDrive(broken, &image, "C:", &error));
    EXPECT_FALSE(error.isEmpty());
}

// Only exit codes 0 and 1 count as answers: 0 is No and 1 is Yes. Any other code, up to one with
// the high bit set (0x80000000), reads as Unknown. So does no code at all.
TEST(RunnerAnswer, OnlyZeroAndOneAreAnswers) {
    struct Case {
        std::optional<uint32_t> code;
        RunnerAnswer answer;
    };
    const Case cases[] = {
        {0u, RunnerAnswer::No},        {1u, RunnerAnswer::Yes},       {2u, RunnerAnswer::Unknown},
        {3u, RunnerAnswer::Unknown},   {4u, RunnerAnswer::Unknown},   {5u, RunnerAnswer::Unknown},
        {255u, RunnerAnswer::Unknown}, {0x80000000u, RunnerAnswer::Unknown},
        {std::nullopt, RunnerAnswer::Unknown},   // not started, or killed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code ? std::to_string(*c.code) : "none");
        EXPECT_EQ(ReadRunnerAnswer(c.code), c.answer);
    }
}

TEST(LanguageArgument, AnExistingFileQuotedOrNotElseNothing) {
    testsupport::TempDir dir("dravick-lang");
    // The folder name has a blank and brackets, so the cases show that a quoted and an unquoted
    // form of the same path both come back bare.
    const fs::path file = dir.writeFile("My Lang/Chinese(Simplified).ini", "[frmDravick]\n");
    const fs::path plain = dir.writeFile("English.ini", "[frmDravick]\n");
    const QString f = q(file), p = q(plain);
    struct Case {
        QStringList args;
        QString expected;
    };
    // Only the first argument counts, and it must name a file that exists. A quoted empty string,
    // a folder, a missing file or no argument at all each give an empty result.
    const Case cases[] = {
        {{f}, f},
        {{'"' + f + '"'}, f},
        {{p}, p},   // no blank, no quotes
        {{f, QStringLiteral("ignored")}, f},
        {{q(dir.path() / "missing.ini")}, {}},
        {{q(dir.path())}, {}},   // a folder is no language file
        {{QStringLiteral("\"\"")}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u'|').toStdString());
        EXPECT_EQ(LanguageFileFromArgs(c.args), c.expected);
    }
}
