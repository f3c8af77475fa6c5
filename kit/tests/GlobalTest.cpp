/*
 * Table-driven checks of the kit's global helpers: language-file lookup, printf-style formatting
 * of language texts, aspect-preserving fitting, rectangle overlap, DPI rounding, file extensions,
 * the temporary work folder, resizing pictures into it, the user configuration folder and locale
 * strings. Each table row is one input and its expected result, and SCOPED_TRACE names the failing
 * row. Globals that tests change, such as ProgramFolder, DpiFactor and TempWorkFolder, are saved
 * and set back, and environment variables go through ScopedEnv.
 */
#include <QFile>
#include <QImageReader>
#include <gtest/gtest.h>

#include "Global.h"
#include "KitTestSupport.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Converts a filesystem path to a QString through its native narrow string.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // Whether the variable existed is recorded separately from its old value, so the destructor
    // can tell an unset variable from one set to an empty string.
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that did not exist before is removed again rather than left set to an empty
    // value.
    ~ScopedEnv() { m_had ? (void)qputenv(m_name, m_old) : (void)qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Writes the text as UTF-16 little-endian with a byte-order mark, the encoding the language-file
// lookup below is expected to read.
void writeUtf16(const fs::path& file, const QString& text) {
    fs::create_directories(file.parent_path());
    QFile f(q(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray b("\xFF\xFE", 2);
    // Each QChar is one UTF-16 code unit, written low byte first; characters outside the basic
    // plane arrive as two surrogate units and are written as such.
    for (QChar c : text) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    f.write(b);
}

} // namespace

TEST(Global, ReadLangStringFallsBackAsTheWindowsExpect) {
    testsupport::TempDir dir("kit-lang");
    writeUtf16(dir / "Lang" / "English.ini",
               "[Product]\r\nCompany Name=\r\n[frmMain]\r\nbtnScan=Scan again\r\nstrErrorCount=%d problems\r\n");
    // ProgramFolder is replaced so that the relative name "Lang/English.ini" resolves inside the
    // temporary folder.
    const QString saved = ProgramFolder;
    ProgramFolder = q(dir.path()) + "/";
    const QString full = q(dir / "Lang" / "English.ini");
    struct Case {
        QString file, section, key, dflt, expected;
    } cases[] = {
        {full, "frmMain", "btnScan", "???", "Scan again"},
        {full, "FRMMAIN", "BTNSCAN", "???", "Scan again"},
        {"Lang/English.ini", "frmMain", "btnScan", "???", "Scan again"}, // found under ProgramFolder
        {full, "frmMain", "missing", "", "???"},                          // empty default becomes "???"
        {full, "Product", "Company Name", "Tovrel", "Tovrel"},            // empty value keeps the default
        {full, "Nowhere", "btnScan", "???", "???"},
        {q(dir / "none.ini"), "frmMain", "btnScan", "dflt", "dflt"},
        {"", "frmMain", "btnScan", "", "???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.file + " " + c.section + "/" + c.key).toStdString());
        EXPECT_EQ(ReadLangString(c.file, c.section, c.key, c.dflt), c.expected);
    }
    ProgramFolder = saved;
}

TEST(Global, FormatLangTextNeverReadsPastItsArguments) {
    struct Case {
        QString pattern;
        QVariantList args;
        QString expected;
    } cases[] = {
        {"%d problems found", {12}, "12 problems found"},
        {"扫描到 %d 个问题", {3}, "扫描到 3 个问题"},
        {"%s of %s", {"a.dll"}, "a.dll of %s"},          // too few arguments: the rest stays
        {"100% done", {}, "100% done"},                  // a stray percent sign
        {"%n%p%s%x", {}, "%n%p%s%x"},                   // what printf would crash on stays text
        {"50%% of %d", {8}, "50% of 8"},
        {"[%5d][%-4s][%03u]", {42, "ab", 7}, "[   42][ab  ][007]"},
        {"%.2f MB", {1.234}, "1.23 MB"},
        {"%ld / %lu", {-5, 6u}, "-5 / 6"},
        {"%X", {255}, "FF"},
        {"end %", {1}, "end %"},
    };
    // Placeholders are filled only while arguments remain; unknown conversions, a lone percent
    // sign and a trailing % stay as text, %% becomes one %, and width, left alignment, zero
    // padding, precision, length modifiers and hex behave as in printf.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        EXPECT_EQ(FormatLangText(c.pattern, c.args), c.expected);
    }
}

TEST(Global, FitSizeKeepsTheAspectRatio) {
    struct Case {
        bool enlarge;
        int boxW, boxH, w, h, expW, expH;
    } cases[] = {
        {true, 200, 100, 400, 100, 200, 50},
        {true, 200, 100, 50, 25, 200, 100},   // enlarged
        {true, 200, 100, 0, 25, 0, 25},       // nothing to fit
        {true, 200, 100, 100, 400, 25, 100},
        {false, 200, 100, 50, 25, 50, 25},    // never enlarged
        {false, 200, 100, 400, 400, 100, 100},
        {false, 200, 100, 800, 100, 200, 25},
        {false, 200, 100, 30, 0, 30, 0},
        // Products beyond 32 bits must not wrap around.
        {true, 60000, 60000, 50000, 40000, 60000, 48000},
    };
    // FitSize gives the largest size with the same ratio inside the box, enlarging small pictures;
    // FitSizeNoEnlarge only shrinks. For example, 400 × 100 into 200 × 100 is limited by width,
    // factor 0.5, giving 200 × 50; a zero side leaves both values unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enlarge << " " << c.w << "x" << c.h);
        int w = c.w, h = c.h;
        (c.enlarge ? FitSize : FitSizeNoEnlarge)(c.boxW, c.boxH, w, h);
        EXPECT_EQ(w, c.expW);
        EXPECT_EQ(h, c.expH);
    }
}

TEST(Global, RectsOverlapNeedsACommonArea) {
    const QRect a(10, 10, 20, 20); // right and bottom edges at 30
    struct Case {
        QRect b;
        bool overlap;
    } cases[] = {
        {QRect(30, 10, 10, 20), false}, // shares the right edge
        {QRect(10, 30, 20, 5), false},  // shares the bottom edge
        {QRect(29, 29, 5, 5), true},    // one pixel in common
        {QRect(15, 15, 2, 2), true},    // inside
        {QRect(0, 0, 100, 100), true},  // around
        {QRect(40, 40, 5, 5), false},
        {QRect(0, 0, 10, 10), false},   // corner to corner
    };
    // Checked both ways round because overlap must not depend on argument order;
    // QRect(10,10,20,20) covers pixels 10 to 29, so a rectangle starting at 30 shares no pixel
    // with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b.x() << "," << c.b.y());
        EXPECT_EQ(RectsOverlap(a, c.b), c.overlap);
        EXPECT_EQ(RectsOverlap(c.b, a), c.overlap);
    }
}

TEST(Global, ScaleByDpiRoundsHalvesToEven) {
    struct Case {
        double factor;
        int v, expected;
    } cases[] = {{1.5, 15, 22}, {1.5, 17, 26}, {1.25, 10, 12}, {1.25, 2, 2}, {1.5, -3, -4}, {2.0, 7, 14},
                 {1.0, 15, 15}, {0.75, 40, 40}, {1.75, 6, 10}};
    const double saved = DpiFactor;
    // With factor 1.5, 15 gives 22.5 and rounds to 22, 17 gives 25.5 and rounds to 26, and -3
    // gives -4.5 and rounds to -4; a factor below 1 leaves the value alone, so 0.75 × 40 stays 40.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << " x " << c.v);
        DpiFactor = c.factor;
        EXPECT_EQ(ScaleByDpi(c.v), c.expected);
    }
    DpiFactor = saved;
}

TEST(Global, GetFileExtension) {
    const std::tuple<QString, bool, QString> cases[] = {
        {"C:/x/btnOK_Normal.PNG", false, "png"}, {"pic.jpg", true, "JPG"}, {"/a.b/noext", false, ""},
        {"archive.tar.gz", false, "gz"},        {"dir/.hidden", false, "hidden"}};
    // The extension is the text after the last dot of the file name, lower-cased unless upper case
    // is asked for; a dot in a folder name does not count, and ".hidden" yields "hidden".
    for (const auto& [path, upper, expected] : cases) EXPECT_EQ(GetFileExtension(path, upper), expected) << path.toStdString();
}

TEST(Global, TempWorkFolderIsFreshAndOnlyItIsRemoved) {
    testsupport::TempDir tmp("kit-tmp");
    ScopedEnv env("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
    tmp.writeFile("other/keep.txt", "x");

    // Two calls must give two different folders, each created empty under TMPDIR with the prefix
    // and ending checked below.
    const QString a = MakeTempWorkFolder();
    const QString b = MakeTempWorkFolder();
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(q(tmp.path()) + "/qz_"));
    EXPECT_TRUE(a.endsWith(".tmp/"));
    EXPECT_TRUE(fs::is_empty(a.toStdString()));
    tmp.writeFile(fs::path(a.toStdString()).lexically_relative(tmp.path()) / "sub" / "f.png", "png");

    // DeleteFolderTree refuses an empty path, the root, TMPDIR itself, a sibling folder and a path
    // that climbs out of the work folder through "..".
    for (const QString& refused : {QString(), QString("/"), q(tmp.path()), q(tmp / "other"), a + "../other"}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_FALSE(DeleteFolderTree(refused));
    }
    EXPECT_TRUE(fs::exists(tmp / "other" / "keep.txt"));
    // The work folder goes together with its nested file, while the second work folder stays.
    EXPECT_TRUE(DeleteFolderTree(a));
    EXPECT_FALSE(fs::exists(a.toStdString()));
    EXPECT_TRUE(fs::exists(b.toStdString()));
}

TEST(Global, ResizeImageToTempKeepsNameAndEncoder) {
    testsupport::TempDir tmp("kit-resize");
    ScopedEnv env("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
    const QString savedTemp = TempWorkFolder;
    TempWorkFolder = MakeTempWorkFolder();
    ASSERT_FALSE(TempWorkFolder.isEmpty());

    const QString jpg = kittest::writeSolid(tmp / "pics" / "photo.jpg", 80, 40, Qt::red, "JPEG");
    const QString png = kittest::writeSolid(tmp / "pics" / "btnOK_Normal@2X.png", 240, 72, Qt::blue);

    // An 80 × 40 JPEG fitted into 40 × 40 keeps its ratio at 40 × 20 and keeps its name and JPEG
    // encoding under the work folder.
    const QString outJpg = ResizeImageToTemp(jpg, 40, 40);
    EXPECT_EQ(outJpg, TempWorkFolder + "photo.jpg");
    QImageReader r(outJpg);
    EXPECT_EQ(r.format(), "jpeg");
    EXPECT_EQ(r.size(), QSize(40, 20));

    // 240 × 72 into 180 × 54 is exactly a scale of 0.75, so both sides fill the box.
    const QString outPng = ResizeImageToTemp(png, 180, 54);
    EXPECT_EQ(outPng, TempWorkFolder + "btnOK_Normal@2X.png");
    const QImage loaded = LoadPicture(outPng);
    EXPECT_EQ(loaded.size(), QSize(180, 54));
    EXPECT_EQ(loaded.devicePixelRatio(), 1.0); // "@2X" in the name changes nothing

    const QString missing = q(tmp / "pics" / "none.png");
    // A missing source comes back as the same path, and LoadScaledPicture then leaves the given
    // image untouched.
    EXPECT_EQ(ResizeImageToTemp(missing, 10, 10), missing);
    QImage keep(3, 3, QImage::Format_ARGB32);
    keep.fill(Qt::green);
    LoadScaledPicture(keep, 10, 10, missing);
    EXPECT_EQ(keep.size(), QSize(3, 3));

    // Without a work folder of this run nothing is written anywhere.
    TempWorkFolder.clear();
    EXPECT_EQ(ResizeImageToTemp(png, 10, 10), png);
    TempWorkFolder = savedTemp;
}

TEST(Global, UserConfigDirIsMadeUnderRoamingData) {
    testsupport::TempDir home("kit-home");
    ScopedEnv env("XDG_DATA_HOME", QByteArray::fromStdString(home.path().string()));
    UserConfigSubPath = "Tovrel/Quillon";
    // GetUserConfigDir joins the data folder from XDG_DATA_HOME with UserConfigSubPath, creates
    // it, ends it with a slash and stores the result in UserConfigFolder.
    const QString dir = GetUserConfigDir();
    EXPECT_EQ(dir, q(home.path()) + "/Tovrel/Quillon/");
    EXPECT_TRUE(fs::is_directory(dir.toStdString()));
    EXPECT_EQ(UserConfigFolder, dir);
}

TEST(Global, LocaleStrings) {
    // The language name is the part of the system locale name before the underscore; an identifier
    // the function does not know gives an empty string.
    EXPECT_EQ(GetLocaleString(LOCALE_SISO639LANGNAME), QLocale::system().name().section('_', 0, 0));
    EXPECT_TRUE(GetLocaleString(0x7FFF).isEmpty());
}
