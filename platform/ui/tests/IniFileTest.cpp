/*
 * Feeds one sample text through IniFile::parse as UTF-16LE with mark, UTF-8 with and without mark,
 * and LF-only, checking a shared table of lookups each time. Further tests cover listing in file
 * order, the Latin-1 fallback, defaults for a missing file, and writing, which must replace the
 * first matching key in place and keep the file's UTF-16LE encoding.
 */
#include <QFile>
#include <gtest/gtest.h>

#include "testsupport/TempDir.h"
#include "ui/IniFile.h"

using platform::ui::IniFile;

namespace {

// Writes each UTF-16 unit low byte first, after an optional FF FE mark; 'A' (0x0041) becomes the
// bytes 41 00.
QByteArray utf16le(const QString& s, bool bom = true) {
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// The sample holds a key repeated in other letter case and a section repeated in capitals, so the
// table can check that the first of each wins.
const QString kText = QString::fromUtf8(
    "; comment line\r\n"
    "[Product]\r\n"
    "Company Name =  Tovrel Ltd  \r\n"
    "ProductHomePage=\"https://example.test/a,b\"\r\n"
    "List=one,two, three\r\n"
    "Quoted='single'\r\n"
    "Half=\"open\r\n"
    "Eq=a=b\r\n"
    "Empty=\r\n"
    "[frmMain]\r\n"
    "lblTitle=扫描完成：%d 个问题\r\n"
    "LBLTITLE=second\r\n"
    "[FRMMAIN]\r\n"
    "lblOther=in the second section\r\n");

// One lookup and its expected value; nullptr means the key must be reported missing.
struct Case {
    const char* section;
    const char* key;
    const char* expected; // nullptr: missing
};

const Case kCases[] = {
    {"Product", "Company Name", "Tovrel Ltd"},            // trimmed on both sides
    {"product", "company name", "Tovrel Ltd"},            // names ignore letter case
    {"Product", "ProductHomePage", "https://example.test/a,b"}, // quotes stripped, comma kept
    {"Product", "List", "one,two, three"},                 // a list stays one value
    {"Product", "Quoted", "single"},
    {"Product", "Half", "\"open"},                         // an unmatched quote stays
    {"Product", "Eq", "a=b"},                              // only the first '=' splits
    {"Product", "Empty", ""},
    {"frmMain", "lblTitle", "扫描完成：%d 个问题"},
    {"FrmMain", "lbltitle", "扫描完成：%d 个问题"},         // first key wins
    {"frmMain", "lblOther", nullptr},                      // first section wins
    {"Missing", "lblTitle", nullptr},
    {"Product", "Missing", nullptr},
    {"; comment line", "x", nullptr},
};

// For a missing key it also checks that readString falls back to the given default.
void checkCases(const IniFile& ini, const char* encoding) {
    for (const Case& c : kCases) {
        // Names the encoding, section and key in any failure message, since one table runs four
        // times.
        SCOPED_TRACE(std::string(encoding) + " [" + c.section + "] " + c.key);
        auto v = ini.value(QString::fromUtf8(c.section), QString::fromUtf8(c.key));
        if (!c.expected) {
            EXPECT_FALSE(v.has_value());
            EXPECT_EQ(ini.readString(c.section, c.key, "???"), "???");
        } else {
            // ASSERT returns from checkCases before the empty optional would be dereferenced.
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(*v, QString::fromUtf8(c.expected));
        }
    }
}

} // namespace

TEST(IniFile, ReadsWindowsRulesInEveryEncoding) {
    checkCases(IniFile::parse(utf16le(kText)), "UTF-16LE");
    checkCases(IniFile::parse(QByteArray("\xEF\xBB\xBF") + kText.toUtf8()), "UTF-8 BOM");
    checkCases(IniFile::parse(kText.toUtf8()), "UTF-8");
    checkCases(IniFile::parse(kText.toUtf8().replace("\r\n", "\n")), "LF only");
}

TEST(IniFile, ListsSectionsAndKeysInFileOrder) {
    const IniFile ini = IniFile::parse(kText.toUtf8());
    // Both spellings of the section are listed, although lookups only ever reach the first.
    EXPECT_EQ(ini.sections(), (QStringList{"Product", "frmMain", "FRMMAIN"}));
    EXPECT_EQ(ini.keys("frmmain"), (QStringList{"lblTitle", "LBLTITLE"}));
}

TEST(IniFile, NonUtf8BytesWithoutMarkAreReadAsLatin1) {
    // The lone byte 0xE9 is not valid UTF-8, so the parser falls back to Latin-1, where it is é.
    const IniFile ini = IniFile::parse(QByteArray("[A]\nk=caf\xE9\n"));
    EXPECT_EQ(ini.readString("A", "k", ""), QString::fromUtf8("café"));
}

TEST(IniFile, MissingFileGivesDefaults) {
    testsupport::TempDir dir("ini");
    const QString path = QString::fromStdString((dir / "none.ini").string());
    EXPECT_FALSE(IniFile::load(path).loaded());
    EXPECT_EQ(platform::ui::readIniString(path, "A", "b", "dflt"), "dflt");
}

TEST(IniFile, WriteReplacesFirstKeyAndKeepsEncoding) {
    testsupport::TempDir dir("ini");
    const QString path = QString::fromStdString((dir / "Lang.ini").string());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(utf16le("[Other]\r\nx=1\r\n[language]\r\nselected = German.ini\r\n; keep me\r\n"));
    }
    // Section and key are given in other letter case than in the file; the test then expects the
    // key listed with the spelling passed here.
    ASSERT_TRUE(platform::ui::writeIniString(path, "Language", "Selected", "简体中文.ini"));
    ASSERT_TRUE(platform::ui::writeIniString(path, "Language", "Extra", "e"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The rewritten file still starts with the UTF-16LE mark it was read with.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    const IniFile ini = IniFile::parse(bytes);
    EXPECT_EQ(ini.readString("Language", "Selected", ""), QString::fromUtf8("简体中文.ini"));
    EXPECT_EQ(ini.keys("Language"), (QStringList{"Selected", "Extra"}));
    EXPECT_EQ(ini.readString("Other", "x", ""), "1");
    // The comment line survives the rewrite.
    EXPECT_TRUE(IniFile::decode(bytes).contains("; keep me"));
}

TEST(IniFile, WriteCreatesFileWithSection) {
    testsupport::TempDir dir("ini");
    const QString path = QString::fromStdString((dir / "new.ini").string());
    ASSERT_TRUE(platform::ui::writeIniString(path, "Language", "Selected", "English.ini"));
    EXPECT_EQ(platform::ui::readIniString(path, "LANGUAGE", "selected", ""), "English.ini");
    // A file in a folder that does not exist is not created; the write reports false.
    EXPECT_FALSE(platform::ui::writeIniString(QString::fromStdString((dir / "no/such/dir/x.ini").string()), "a", "b", "c"));
}
