// The language files and pictures the build places beside the programs, read the way the programs read
// them.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "Global.h"
#include "ui/IniFile.h"

using platform::ui::IniFile;

namespace {

// Root of the installed suite, taken from the build folder the build system compiles in; every
// test here reads the files the build placed there, so they fail until the suite is built.
const QString kSuite = QStringLiteral(TOVREL_BINARY_DIR "/suite");

// Collects in order every printf-style conversion (flags, width and precision digits, an optional
// l, then one of s d i u x X f) and every literal #9 or #10, so two texts can be compared by the
// slots they fill; for example "%d of %5.1f#10" gives ["%d", "%5.1f", "#10"].
QStringList placeholders(const QString& text) {
    QStringList out;
    // Static so the pattern is compiled once for all calls.
    static const QRegularExpression re(QStringLiteral("%[-0-9.]*l?[sdiuxXf]|#9|#10"));
    for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured();
    return out;
}

} // namespace

TEST(InstalledData, LanguageFilesCarryTheSameKeysAndPlaceholders) {
    for (const QString& folder : {kSuite + "/Lang/", kSuite + "/Kestrum/Lang/"}) {
        SCOPED_TRACE(folder.toStdString());
        const IniFile index = IniFile::load(folder + "index.ini");
        ASSERT_TRUE(index.loaded()) << "build the suite first";
        // Split on ';', so a trailing separator would add an empty name and fail the check below.
        const QStringList languages = index.readString("Language", "Language", "").split(';');
        ASSERT_EQ(languages, (QStringList{"English", "Chinese(Simplified)"}));
        // English is the reference every language, English included, is compared with; its own
        // load is checked when the loop reaches it.
        const IniFile english = IniFile::load(folder + "English.ini");
        for (const QString& lang : languages) {
            SCOPED_TRACE(lang.toStdString());
            const IniFile file = IniFile::load(folder + lang + ".ini");
            ASSERT_TRUE(file.loaded());
            EXPECT_NE(ReadLangString(folder + lang + ".ini", "Language", "Name", ""), "???");
            // Sections and keys are compared as whole lists, so a missing, extra or differently
            // ordered entry fails, not only a missing one.
            EXPECT_EQ(file.sections(), english.sections());
            for (const QString& section : english.sections()) {
                EXPECT_EQ(file.keys(section), english.keys(section)) << section.toStdString();
                for (const QString& key : english.keys(section)) {
                    const QString value = file.readString(section, key, "");
                    EXPECT_FALSE(value.isEmpty() || value == "???") << key.toStdString();
                    EXPECT_FALSE(value.contains('@')) << key.toStdString(); // build values filled in
                    // The same conversions and markers in the same order as the English text, so a
                    // translation cannot drop or reorder an argument.
                    EXPECT_EQ(placeholders(value), placeholders(english.readString(section, key, "")))
                        << section.toStdString() << "/" << key.toStdString();
                }
            }
        }
    }
    // The two folders belong to two programs, each with its own product name.
    EXPECT_EQ(ReadLangString(kSuite + "/Kestrum/Lang/English.ini", "Product", "Product short Name", ""), "Tovrel Quillon");
    EXPECT_EQ(ReadLangString(kSuite + "/Lang/English.ini", "Product", "Product short Name", ""), "Tovrel Corvane");
    // Leading blanks that the state text needs survive through the quotes.
    EXPECT_EQ(ReadLangString(kSuite + "/Lang/English.ini", "frmDravick", "strTrim", ""), " TRIM is off.");
}

TEST(InstalledData, EveryPictureHasItsTwinAtDoubleSize) {
    for (const QString& folder : {kSuite + "/Images", kSuite + "/Kestrum/Images"}) {
        SCOPED_TRACE(folder.toStdString());
        int pictures = 0, twins = 0;
        for (QDirIterator it(folder, {"*.png", "*.PNG"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            const QImage img = LoadPicture(path);
            ASSERT_FALSE(img.isNull()) << path.toStdString();
            EXPECT_TRUE(img.hasAlphaChannel()) << path.toStdString();
            ++pictures;
            const QFileInfo fi(path);
            const QString base = fi.completeBaseName();
            if (!base.endsWith("@2x", Qt::CaseInsensitive)) continue;
            // Drops the three characters of "@2x" to get the design picture's name.
            const QString stem = base.left(base.size() - 3);
            QString design;
            // Both extension spellings are tried; if both files exist the .PNG one is used.
            for (const char* ext : {".png", ".PNG"})
                if (QFileInfo::exists(fi.path() + "/" + stem + ext)) design = fi.path() + "/" + stem + ext;
            ASSERT_FALSE(design.isEmpty()) << "twin without a design picture: " << path.toStdString();
            // The twin must be exactly twice the design in each direction, for example 40 × 20 for
            // a 20 × 10 design.
            EXPECT_EQ(img.size(), LoadPicture(design).size() * 2) << path.toStdString();
            ++twins;
        }
        EXPECT_GT(pictures, 0) << "build the suite first";
        EXPECT_GT(twins, 0);
    }
}

TEST(InstalledData, NamedPicturesExistInBothSpellings) {
    // Names the windows load, with the twin spelling each one uses.
    const char* const names[] = {
        "btnOK_Normal.png",          "btnOK_Normal@2X.png",        "btnCloseApp1_Disable@2x.png",
        "btnCloseApp_Normal.PNG",    "btnCloseApp_Normal@2x.png",  "btnNewReg_Down.PNG",
        "btnNewReg_Down@2X.png",     "imgTabScanAll_On@2X.png",    "imgTabQuillon_Normal@2X.png",
        "imgFun_ChangeFace@2X.png",  "imgFun_Cutout@2x.png",       "homeDownloader@2X.png",
        "DownloadFrm/downloadIcon.png", "DownloadFrm/btnDownCommon_Disable.png", "FileList/imgQuestion.png",
        "scan/1.png",                "scan/25.png",                "repair/75.png",
        "shadow.png",                "RES_SCROLLBAR.png",          "chk_NoCheck_On.png",
        "StatusSucess.png",          "imgPop@2X.png",              "Logo64.png"};
    for (const char* name : names)
        EXPECT_TRUE(QFileInfo::exists(kSuite + "/Images/" + name)) << name;
    // Twelve 16 × 16 cells: the scroll bar painting picks a cell at state × 64 + direction × 16,
    // with three states and four directions.
    EXPECT_EQ(LoadPicture(kSuite + "/Images/RES_SCROLLBAR.png").size(), QSize(192, 16));
    // The shadow tests slice 20-pixel corners, and find a 30-pixel-wide picture unusable.
    EXPECT_GE(LoadPicture(kSuite + "/Images/shadow.png").width(), 40);
}
