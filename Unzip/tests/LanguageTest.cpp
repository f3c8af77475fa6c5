// The built-in language texts and the choice among them: the installed product's selection read from a
// real registry hive of a system image, else the system's language.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "Language.h"
#include "SfxFixture.h"
#include "process/Process.h"
#include "testsupport/HiveWriter.h"

namespace unzip {
namespace {

namespace fs = std::filesystem;

const char* const kKeys[] = {
    "01000000", "02000800", "02000105", "02000C10", "02000C12", "02000C13", "02000710", "02000702", "02000C01",
    "02000C02", "02000C03", "02000C04", "02000C05", "02000C30", "02000603", "02000B10", "02000801", "02000881",
    "03020209", "02000B00", "02000B01", "02000B02", "02000900", "02000901", "02000902", "02000903", "02000705",
    "02000709", "02000707", "0200070B", "02000911", "02000982", "02000983", "02000A80", "02000A81"};

// Ids that look alike need not share a text. For example 0x0407 gives LANG_DEUTSCH but 0x0C07
// gives LANG_ENGLISH, and 0x0419 has no text of its own, so it falls to LANG_ENGLISH.
TEST(Language, LangIdTable) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0804, "LANG_SIMPLIFIED"}, {0x0404, "LANG_TRADITIONAL"}, {0x0C04, "LANG_TRADITIONAL"},
        {0x1004, "LANG_TRADITIONAL"}, {0x0407, "LANG_DEUTSCH"},     {0x0C07, "LANG_ENGLISH"},
        {0x0410, "LANG_ITALIAN"},    {0x0416, "LANG_PORTUGUESE"},  {0x0816, "LANG_PORTUGUESE"},
        {0x040C, "LANG_FRENCH"},     {0x080C, "LANG_FRENCH"},      {0x0C0C, "LANG_ENGLISH"},
        {0x0411, "LANG_JAPANESE"},   {0x040A, "LANG_SPANISH"},     {0x0C0A, "LANG_SPANISH"},
        {0x300A, "LANG_SPANISH"},    {0x340A, "LANG_ENGLISH"},     {0x0405, "LANG_CZECH"},
        {0x0401, "LANG_ARABIC"},     {0x0801, "LANG_ARABIC"},      {0x1001, "LANG_ARABIC"},
        {0x1401, "LANG_ENGLISH"},    {0x0409, "LANG_ENGLISH"},     {0x0809, "LANG_ENGLISH"},
        {0x0419, "LANG_ENGLISH"}};
    // The id is streamed in hex so that a failure names the case the way the table writes it.
    for (const auto& [id, resource] : cases) EXPECT_EQ(ResourceForLangId(id), resource) << std::hex << id;
}

// A selection is matched without regard to case ("CHINESE(SIMPLIFIED)", "french") and with or
// without ".ini". An empty result means the selection picks nothing, even for "Chinese.ini", whose
// variants both have texts.
TEST(Language, ProductSelectionWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"Chinese(Traditional).ini", "LANG_TRADITIONAL"},
        {"CHINESE(SIMPLIFIED)", "LANG_SIMPLIFIED"},
        {"English.ini", "LANG_ENGLISH"},
        {"french", "LANG_FRENCH"},
        {"Italian.ini", "LANG_ITALIAN"},
        {"Japanese.ini", "LANG_JAPANESE"},
        {"Portuguese(Brazil).ini", "LANG_PORTUGUESE"},
        {"Arabic.ini", "LANG_ARABIC"},
        {"Czech.ini", "LANG_CZECH"},
        // No word for these: the system's language decides.
        {"Deutsch.ini", ""},
        {"Spanish.ini", ""},
        {"Chinese.ini", ""},
    };
    for (const auto& [selected, resource] : cases) EXPECT_EQ(ResourceForSelection(selected), resource) << selected;
}

// The encoding suffix and the "@" part are ignored ("de_DE@euro" gives 0x0407). The country still
// counts: "es_MX" gives 0x080A, while "es_CL" gives the same 0x0C0A as "es_ES". "C", an empty
// locale and an unlisted one such as "sv_SE" all give 0x0409.
TEST(Language, HostLocaleToLangId) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"en_GB.UTF-8", 0x0809}, {"es_ES.UTF-8", 0x0C0A},
        {"es_MX", 0x080A},       {"es_CL", 0x0C0A},       {"ar_IQ.UTF-8", 0x0801}, {"de_DE@euro", 0x0407},
        {"pt_BR", 0x0416},       {"C", 0x0409},           {"", 0x0409},           {"sv_SE", 0x0409}};
    for (const auto& [locale, id] : cases) EXPECT_EQ(LangIdForLocale(locale), id) << locale;
}

// Each resource is written to a file and then read back through ReadLangString, as the program
// reads it.
TEST(Language, BuiltInTextsAreCompleteUtf16Files) {
    testsupport::TempDir dir("unzip-lang");
    for (const QString& resource : BuiltInLanguages()) {
        SCOPED_TRACE(resource.toStdString());
        const QString file = QString::fromStdString((dir / (resource.toStdString() + ".txt")).string());
        ASSERT_TRUE(SaveResourceToFile(resource, file));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        ASSERT_GE(bytes.size(), 2);
        // The first two bytes must be the little-endian UTF-16 byte-order mark.
        EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
        // The text is decoded after the mark; dividing by two drops an odd trailing byte.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        EXPECT_TRUE(text.startsWith(";!@Lang@!UTF-8!"));
        for (const char* key : kKeys) {
            const QString value = ReadLangString(file, "Main", key);
            EXPECT_NE(value, "???") << key;
            // A value must come back without its surrounding quotes.
            EXPECT_FALSE(value.startsWith('"')) << key;
        }
        // Entries before the first section are not texts.
        EXPECT_EQ(ReadLangString(file, "Main", "Language"), "???");
        // Entries in the header, before the first section, are not found even when Main is asked
        // for.
        EXPECT_EQ(ReadLangString(file, "Main", "0F000000"), "???");
    }
    // An unknown resource name makes SaveResourceToFile return false.
    EXPECT_FALSE(SaveResourceToFile("LANG_KLINGON", QString::fromStdString((dir / "x.txt").string())));
}

TEST(Language, EnglishTextsAndPlaceholders) {
    testsupport::TempDir dir("unzip-lang");
    const QString file = QString::fromStdString((dir / "en.txt").string());
    ASSERT_TRUE(SaveResourceToFile("LANG_ENGLISH", file));
    const std::pair<const char*, const char*> cases[] = {
        {"01000000", "Vornith Configuration"}, {"02000C10", "&Background"}, {"02000603", "Cannot create folder '{0}'"},
        {"02000B10", "Passwords do not match"}, {"0200070B", "No to A&ll"}, {"02000982", "{0} bytes"}};
    for (const auto& [key, text] : cases) EXPECT_EQ(ReadLangString(file, "Main", key), text) << key;
    // WithoutPlaceholder removes "{0}" but keeps the quotes around it. At the front, the space the
    // placeholder leaves goes too, so "{0} bytes" becomes "bytes".
    EXPECT_EQ(WithoutPlaceholder("Cannot create folder '{0}'"), "Cannot create folder ''");
    EXPECT_EQ(WithoutPlaceholder("{0} bytes"), "bytes");
    EXPECT_EQ(ReadLangString(QString::fromStdString((dir / "missing.txt").string()), "Main", "01000000"), "???");
}

// A system image whose SOFTWARE hive carries the product's uninstall entry.
class ProductLanguage : public ::testing::Test {
protected:
    // Builds the image's config folder with an empty SOFTWARE hive and points TOVREL_SYSTEM_DRIVE
    // at the image. LC_ALL is set to German, so every fallback in these tests is LANG_DEUTSCH.
    void SetUp() override {
        image = dir / "image";
        config = image / "Windows" / "System32" / "config";
        fs::create_directories(config);
        testsupport::writeEmptyHive(config / "SOFTWARE");
        ::setenv("TOVREL_SYSTEM_DRIVE", image.c_str(), 1);
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    // Writes a .reg file that creates each key level down to the uninstall entry
    // "<kProductInstallerId>_is1" with its InstallLocation, and merges it into the hive. Callers
    // double each backslash because .reg strings escape them. INDEX.ini is written under "lang"
    // only when `selected` is not empty.
    void install(const std::string& installLocation, const std::string& selected) {
        std::string reg =
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
            std::string(kProductInstallerId) + "_is1]\n\"InstallLocation\"=\"" + installLocation + "\"\n";
        testing::writeFile(dir / "product.reg", reg);
        // The prefix maps the hive's root to HKEY_LOCAL_MACHINE\SOFTWARE, so the keys in the .reg
        // file land relative to that root.
        ASSERT_EQ(testing::run({"hivexregedit", "--merge", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE",
                                (config / "SOFTWARE").string(), (dir / "product.reg").string()}),
                  0);
        if (!selected.empty())
            testing::writeFile(image / "Program Files" / "Prod" / "lang" / "INDEX.ini",
                               "[Language]\nLanguage=English;Chinese(Traditional)\nSelected=" + selected + "\n");
    }
    // `dir` is made with the fixture; `image` and `config` are set only in SetUp.
    testsupport::TempDir dir{"unzip-product"};
    fs::path image, config;
};

TEST_F(ProductLanguage, SelectionWinsOverTheSystemLanguage) {
    // InstallLocation here ends in a backslash, while the other tests give none; both must lead to
    // the same folder. The index is spelled "lang/INDEX.ini" here but "Lang/index.ini" elsewhere,
    // so the lookup must tolerate both spellings.
    install("C:\\\\Program Files\\\\Prod\\\\", "Chinese(Traditional).ini");
    EXPECT_EQ(ProductLanguageSelection(), "Chinese(Traditional).ini");
    EXPECT_EQ(ChooseLanguageResource(), "LANG_TRADITIONAL");
}

TEST_F(ProductLanguage, WithoutAUsableSelectionTheSystemLanguageDecides) {
    // "Deutsch.ini" gives no word, so LC_ALL decides. Changing LC_ALL between two calls changes
    // the answer, which shows the choice is made afresh each time.
    install("C:\\\\Program Files\\\\Prod", "Deutsch.ini");
    EXPECT_EQ(ChooseLanguageResource(), "LANG_DEUTSCH");
    ::setenv("LC_ALL", "es_ES.UTF-8", 1);
    EXPECT_EQ(ChooseLanguageResource(), "LANG_SPANISH");
}

// With an empty hive there is no entry and the selection is empty. An image folder that does not
// exist falls back the same way.
TEST_F(ProductLanguage, NoEntryOrNoImageFallsBack) {
    EXPECT_EQ(ProductLanguageSelection(), "");
    EXPECT_EQ(ChooseLanguageResource(), "LANG_DEUTSCH");
    ::setenv("TOVREL_SYSTEM_DRIVE", (dir / "no-such-image").c_str(), 1);
    EXPECT_EQ(ChooseLanguageResource(), "LANG_DEUTSCH");
}

// The index ceiling is 1 MiB: an index of exactly 1 << 20 bytes is still read, and one byte more
// makes it count as absent.
TEST_F(ProductLanguage, AnIndexLargerThanItsCeilingIsNoIndex) {
    install("C:\\\\Program Files\\\\Prod", "");
    const fs::path index = image / "Program Files" / "Prod" / "Lang" / "index.ini";
    const std::string lines = "[Language]\nSelected=Chinese(Traditional).ini\n";
    for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        // Padding is a single run of ';' after the last line, so the file reaches `size` without
        // adding any entry.
        testing::writeFile(index, lines + std::string(size - lines.size(), ';'));
        EXPECT_EQ(ChooseLanguageResource().toStdString(), size <= (1u << 20) ? "LANG_TRADITIONAL" : "LANG_DEUTSCH")
            << size << " bytes";
    }
}

// Bytes of one "Name:  1234 kB" line of /proc/self/status.
int64_t statusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
    // -1 means the line was not found.
    return -1;
}

// Run only as the child of the test below: the language chosen for the image of TOVREL_SYSTEM_DRIVE, and how
// much the peak memory grew meanwhile. The address space is bounded, so a reading without end fails soon.
TEST(Language, DISABLED_ChosenForTheImage) {
    const int64_t size = statusBytes("VmSize:");
    // The soft and hard limits both sit 768 MiB above the current size, so an allocation beyond
    // that fails instead of growing.
    const rlimit bound{static_cast<rlim_t>(size + (int64_t{768} << 20)), static_cast<rlim_t>(size + (int64_t{768} << 20))};
    ::setrlimit(RLIMIT_AS, &bound);
    // Growth is the peak resident size (VmHWM) after the choice minus the resident size before it,
    // so a passing spike still counts.
    const int64_t before = statusBytes("VmRSS:");
    const QString chosen = ChooseLanguageResource();
    // The parent reads these two tokens back from the child's output.
    std::printf("chosen=%s growth=%lld\n", chosen.toUtf8().constData(),
                static_cast<long long>(statusBytes("VmHWM:") - before));
}

// Whatever the image's owner puts where the index is named, the stub neither waits for it nor reads it without
// end: it falls back to the system's language.
TEST_F(ProductLanguage, AnIndexThatBlocksOrNeverEndsIsNoIndex) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* chosen;
    };
    const std::string lines = "[Language]\nSelected=Chinese(Traditional).ini\n";
    // A FIFO with no writer would block a reader on open, /dev/zero never ends, and the 4 GiB file
    // holds the index text followed only by zeros. The last case checks that a real index at the
    // same path is still read.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "LANG_DEUTSCH"},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "LANG_DEUTSCH"},
        {"a file of 4 GiB that holds little",
         [&](const fs::path& at) {
             testing::writeFile(at, lines);
             fs::resize_file(at, uint64_t{4} << 30);
         },
         "LANG_DEUTSCH"},
        {"an index", [&](const fs::path& at) { testing::writeFile(at, lines); }, "LANG_TRADITIONAL"},
    };
    install("C:\\\\Program Files\\\\Prod", "");
    const fs::path index = image / "Program Files" / "Prod" / "Lang" / "index.ini";
    fs::create_directories(index.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is removed first because mkfifo and create_symlink fail on a name that already
        // exists.
        fs::remove(index);
        c.make(index);
        platform::ProcessOptions child;
        // Reruns this binary, limited to the disabled test. A lookup that waits or reads forever
        // then ends with the one-minute timeout, and the address-space limit binds only the child.
        child.program = fs::read_symlink("/proc/self/exe");
        child.arguments = {"--gtest_filter=Language.DISABLED_ChosenForTheImage", "--gtest_also_run_disabled_tests"};
        auto run = platform::runProcess(child, std::chrono::minutes(1));
        ASSERT_TRUE(run) << run.error();
        EXPECT_FALSE(run->timedOut) << "the language was not chosen within a minute: the lookup waits on " << c.name;
        const std::string& said = run->stdoutText;
        const auto at = said.find("chosen=");
        // A timeout is already recorded above; the child's output would then be incomplete, so
        // parsing is skipped.
        if (run->timedOut) continue;
        // The message carries the child's exit status and both of its streams.
        ASSERT_NE(at, std::string::npos) << "the child ended (" << run->status.describe() << ") without its answer:\n"
                                         << said << run->stderrText;
        std::istringstream report(said.substr(at));
        std::string chosen, growth;
        // Splits "chosen=X growth=N" into its two tokens.
        report >> chosen >> growth;
        EXPECT_EQ(chosen, std::string("chosen=") + c.chosen);
        // Reading the index may grow the peak memory by less than 64 MiB.
        EXPECT_LT(std::stoll(growth.substr(growth.find('=') + 1)), int64_t{64} << 20) << growth;
    }
}

} // namespace
} // namespace unzip
