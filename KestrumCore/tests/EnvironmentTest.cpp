// The engine's view of the serviced PC (read from real system images), its text conversions, time
// conversion, folders and logger.
// GCC 12 takes std::regex's own std::function members for maybe-uninitialized when it builds with
// AddressSanitizer, a false positive of that compiler in the library header.
#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <latch>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Config.h"
#include "CoreLog.h"
#include "EngineFolders.h"
#include "EngineTestSupport.h"
#include "TextConvert.h"
#include "core/Settings.h"
#include "text/CodePage.h"
#include "TimeProvider.h"
#include "testsupport/ImageBuilder.h"

using namespace kestrum;
using enginetest::ScopedEnv;
using enginetest::TempFolder;

namespace {

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace

TEST(EngineEnvironment, WindowsVersionNumberAndKind) {
    struct Case {
        platform::WindowsVersion version;
        int number;
        int kind;
        const char* printed;
    };
    const Case cases[] = {
        {{10, 0, 19045}, 10, 2, "Windows 10\n"},   {{10, 0, 21999}, 10, 2, "Windows 10\n"},
        {{10, 0, 22000}, 11, 2, "Windows 10\n"},   {{10, 0, 22631}, 11, 2, "Windows 10\n"},
        {{6, 3, 9600}, 8, 1, "Windows 8.1\n"},     {{6, 2, 9200}, 8, 1, "Windows 8\n"},
        {{6, 1, 7601}, 7, 0, "Windows 7\n"},       {{6, 0, 6002}, 7, 4, "Unknown Windows Version\n"},
        {{5, 1, 2600}, 7, 4, "Unknown Windows Version\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                     std::to_string(c.version.build));
        EXPECT_EQ(windowsVersionNumber(c.version), c.number);
        testing::internal::CaptureStdout();
        EXPECT_EQ(windowsVersionKind(c.version), c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

// Each case builds a system image for one Windows release and architecture and checks the platform
// name, the bit width and the architecture text that makeConfig reads from it.
TEST(EngineEnvironment, ConfigComesFromTheSystemImage) {
    TempFolder temp;
    // The file server setting is fixed for every case, so serverBase is always this value with
    // "/DllFiles" appended.
    ScopedEnv server(platform::settings::kFileServer, "https://files.example.test:9443");
    struct Case {
        testsupport::WindowsFacts facts;
        const char* platformName;
        int bits;
    };
    const Case cases[] = {
        {testsupport::WindowsFacts::windows10("AMD64"), "Win10_x64", 64},
        {testsupport::WindowsFacts::windows11("AMD64"), "Win11_x64", 64},
        {testsupport::WindowsFacts::windows11("x86"), "Win11_x86", 32},
        {testsupport::WindowsFacts::windows81("AMD64"), "Win8_x64", 64},
        {testsupport::WindowsFacts::windows8("x86"), "Win8_x86", 32},
        {testsupport::WindowsFacts::windows7("AMD64"), "Win7_x64", 64},
        // Only AMD64 and IA64 count as 64-bit; an ARM64 PC gets the 32-bit files.
        {[] { auto f = testsupport::WindowsFacts::windows11(); f.architecture = "ARM64"; return f; }(), "Win11_x86", 32},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platformName);
        // Each case gets its own image folder, so no case reads hives that an earlier case built.
        auto root = temp.path() / ("image" + std::to_string(n++));
        testsupport::ImageBuilder(root).windows(c.facts).build();
        // The system drive is pointed at this case's image before makeConfig, so the config reads
        // this image and not the one before it.
        ScopedEnv drive(platform::settings::kSystemDrive, root.string());
        auto config = makeConfig();
        EXPECT_EQ(configPlatformName(*config), c.platformName);
        EXPECT_EQ(config->bits, c.bits);
        // The architecture text follows the bit width, so 64 bits gives "x64" and 32 bits gives
        // "x86", as in the ARM64 case.
        EXPECT_EQ(config->arch, c.bits == 64 ? "x64" : "x86");
        EXPECT_EQ(config->serverBase, "https://files.example.test:9443/DllFiles");
    }
}

// A PC whose Windows cannot be told is not given another Windows' tables and server folders (it used to be
// taken for Windows 7 x86 without a word).
TEST(EngineEnvironment, ConfigOfAnImageWhoseWindowsCannotBeReadIsUnidentified) {
    TempFolder temp;
    using enginetest::HiveDamage;
    struct Case {
        const char* what;
        // Each spoil changes an image that was already built; the default architecture of AMD64 is
        // replaced only in the last case.
        std::function<void(const std::filesystem::path& root)> spoil;
        std::string architecture = "AMD64";
    };
    // Builds the path of a registry hive inside the image, so each case can damage exactly one
    // hive file.
    const auto hive = [](const std::filesystem::path& root, const char* name) {
        return root / "Windows" / "System32" / "config" / name;
    };
    const Case cases[] = {
        {"no image", [](const auto& root) { std::filesystem::remove_all(root); }},
        {"SYSTEM cut after its header", [&](const auto& root) { damageHive(hive(root, "SYSTEM"), HiveDamage::HeaderOnly); }},
        {"SYSTEM with its keys zeroed", [&](const auto& root) { damageHive(hive(root, "SYSTEM"), HiveDamage::ZeroedBins); }},
        {"SYSTEM missing", [&](const auto& root) { damageHive(hive(root, "SYSTEM"), HiveDamage::Missing); }},
        {"SOFTWARE cut after its header", [&](const auto& root) { damageHive(hive(root, "SOFTWARE"), HiveDamage::HeaderOnly); }},
        {"an architecture no Windows has", [](const auto&) {}, "MIPS64"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = temp.path() / ("image" + std::to_string(n++));
        auto facts = testsupport::WindowsFacts::windows10();
        facts.architecture = c.architecture;
        testsupport::ImageBuilder(root).windows(facts).build();
        // The damage comes after build(), so each case starts from a complete Windows 10 image and
        // changes just one thing.
        c.spoil(root);
        ScopedEnv drive(platform::settings::kSystemDrive, root.string());
        auto config = makeConfig();
        EXPECT_FALSE(config->identified);
        EXPECT_EQ(config->versionName, "");
        EXPECT_EQ(config->arch, "");
    }
    // An undamaged image built in the same way is identified, which shows that the failures above
    // come from the damage and not from how the image was set up.
    testsupport::ImageBuilder(temp.path() / "sound").windows(testsupport::WindowsFacts::windows10()).build();
    ScopedEnv drive(platform::settings::kSystemDrive, (temp.path() / "sound").string());
    EXPECT_TRUE(makeConfig()->identified);
    EXPECT_EQ(Wow64Probe().m_nIsWow64, 0);
}

TEST(EngineEnvironment, TextConversionsWithExplicitCodePages) {
    struct Case {
        uint32_t codePage;
        std::u16string wide;
        std::string ansi;
    };
    // Each row is checked both ways and through UTF-8. The 1252 row turns the single byte 0xE9
    // into U+00E9, and the 65001 row turns three UTF-8 bytes into one UTF-16 unit. The empty row
    // expects empty output from all three functions.
    const Case cases[] = {
        {936, u"\u4e2d\u6587.dll", "\xD6\xD0\xCE\xC4.dll"},
        {1252, u"caf\u00e9", "caf\xE9"},
        {65001, u"\u4e2d", "\xE4\xB8\xAD"},
        {1252, u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(wideToAnsi(c.wide, c.codePage), c.ansi);
        EXPECT_EQ(codePageToWide(c.ansi, c.codePage), c.wide);
        EXPECT_EQ(ansiToUtf8(c.ansi, c.codePage), platform::utf16ToUtf8(c.wide));
    }
}

TEST(EngineEnvironment, TextConversionEdgeCases) {
    // Up to the first NUL, as a C wide string.
    EXPECT_EQ(wideToAnsi(std::u16string(u"ab\0cd", 5), 1252), "ab");
    // A character the code page lacks costs only itself.
    EXPECT_EQ(wideToAnsi(u"a\u4e2db", 1252), "a?b");
    // U+1F600 takes two UTF-16 units as a surrogate pair, yet it still becomes a single '?', so
    // the pair counts as one character.
    EXPECT_EQ(wideToAnsi(u"x\U0001F600y", 936), "x?y");
    // One byte-order mark is dropped.
    EXPECT_EQ(codePageToWide("\xEF\xBB\xBF" "abc", 65001), u"abc");
    // Bytes that do not form characters: empty, never an exception.
    EXPECT_EQ(codePageToWide("\x81", 936), u"");
    // In code page 65001 these bytes can never start a character, so the whole result is empty
    // rather than partly converted.
    EXPECT_EQ(ansiToUtf8("\xFF\xFE\xFD", 65001), "");
}

TEST(EngineEnvironment, DefaultCodePageIsTheImagesAnsiCodePage) {
    TempFolder temp;
    {
        // The folder "none" is never created, so no image exists and ansiCodePage falls back to
        // 65001.
        ScopedEnv drive(platform::settings::kSystemDrive, (temp.path() / "none").string());
        EXPECT_EQ(ansiCodePage(), 65001u) << "no image: UTF-8";
    }
    auto facts = testsupport::WindowsFacts::windows10();
    facts.ansiCodePage = 936;
    testsupport::ImageBuilder(temp.path() / "cn").windows(facts).build();
    ScopedEnv drive(platform::settings::kSystemDrive, (temp.path() / "cn").string());
    EXPECT_EQ(ansiCodePage(), 936u);
    // With no code page given, wideToAnsi, ansiToWide and ansiToUtf8 use the image's code page
    // 936. The same four bytes are expected here as in the explicit 936 case.
    EXPECT_EQ(wideToAnsi(u"\u4e2d\u6587"), "\xD6\xD0\xCE\xC4");
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    EXPECT_EQ(ansiToWide(gbk.data(), gbk.size()), u"\u4e2d\u6587");
    EXPECT_EQ(ansiToUtf8(gbk), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(EngineEnvironment, FormatTimeProviderReadsUtcAndWritesLocalTime) {
    ScopedEnv tz("TZ", "CST-8");   // UTC+8 without daylight saving
    // tzset makes the C library read TZ again; without it, local-time conversion could keep using
    // the zone it had before ScopedEnv changed TZ.
    tzset();
    struct Case {
        const char* text;
        int64_t timestamp;
        const char* local;
    };
    // Text is read as UTC whether or not it ends in Z. For example, 2024-01-15 23:30 UTC is
    // 1704067200 + 14 days + 84600 s = 1705361400, which is written as 07:30 on the 16th at UTC+8.
    // Fractions are dropped. Empty text, a space in place of T, and month 13 all give timestamp 0
    // and empty text.
    const Case cases[] = {
        {"2024-01-15T23:30:00.0000000Z", 1705361400, "2024-01-16 07:30:00"},
        {"2024-05-01T12:34:56", 1714566896, "2024-05-01 20:34:56"},
        {"2040-02-29T00:00:00.5Z", 2214086400, "2040-02-29 08:00:00"},
        {"", 0, ""},
        {"yesterday", 0, ""},
        {"2024-05-01 12:34:56", 0, ""},
        {"2024-13-01T00:00:00Z", 0, ""},
    };
    FormatTimeProvider provider;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto record = provider.convert(c.text);
        EXPECT_EQ(record.timestamp, c.timestamp);
        EXPECT_EQ(record.text, c.local);
    }
}

TEST(EngineEnvironment, EngineFoldersLieUnderTheRoamingFolder) {
    TempFolder temp;
    // Points the data root at the temporary folder, so every engine folder is checked under it.
    ScopedEnv data("XDG_DATA_HOME", temp.path().string());
    EXPECT_EQ(engineDataFolder(), temp.path() / "KestrumAssistant");
    // netDownloadFolder prints the roaming folder path to stdout, so the output is captured around
    // that call only.
    testing::internal::CaptureStdout();
    auto download = netDownloadFolder();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AppData Roaming folder path: " + temp.path().string() + "\n");
    // The empty last element gives the download folder a trailing separator.
    EXPECT_EQ(download, temp.path() / "KestrumAssistant" / "download" / "");
    EXPECT_EQ(coreLogFolder(), temp.path() / "KestrumAssistant" / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(hostProgramFolder()));
}

TEST(EngineLogger, FileNameAndLineFormat) {
    TempFolder temp;
    ScopedEnv data("XDG_DATA_HOME", temp.path().string());
    // The zero-initialized tm counts years from 1900 and months from 0. So 125, 3 and 30 are 30
    // April 2025, which mktime reads as local time. Noon keeps the date well away from a day
    // boundary.
    std::tm day{};
    day.tm_year = 2025 - 1900;
    day.tm_mon = 3;
    day.tm_mday = 30;
    day.tm_hour = 12;
    EXPECT_EQ(coreLogFileName(std::mktime(&day)), "2025_04_30[Core].log");

    // The name is taken both before and after setUpLogger. If midnight passes in between, the file
    // that was written may carry the earlier date, and the lookup below falls back to it.
    std::string before = coreLogFileName(std::time(nullptr));
    setUpLogger();
    std::string after = coreLogFileName(std::time(nullptr));
    ASSERT_TRUE(coreLogger());
    EXPECT_EQ(coreLogger()->name(), "CoreLog");
    KESTRUM_INFO_SRC("repair file: {}, success: {}", "x.dll", true);
    logError("download file failed: {}", 404);

    auto file = temp.path() / "KestrumAssistant" / "logs" / after;
    if (before != after && !std::filesystem::exists(file)) file = file.parent_path() / before;
    auto lines = readLines(file);
    // The data folder is new, so the file holds exactly the two lines this test wrote.
    ASSERT_EQ(lines.size(), 2u) << file;
    // Both lines begin with a bracketed local date and time. Only the info line carries the source
    // file, the line number after '#', and the function name TestBody.
    const std::string stamp = R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(stamp + R"(\[info\] \[EnvironmentTest\.cpp:#\d+\] TestBody: repair file: x\.dll, success: true$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"(\[error\] download file failed: 404$)"))) << lines[1];
}

TEST(EngineLogger, UnwritableLogFolderLeavesTheConsole) {
    TempFolder temp;
    // A plain file where the data folder should be: the log folder can never be made (even for root).
    std::ofstream(temp.path() / "blocked") << "x";
    // A plain file stands where the data folder should be, so the logs folder under it cannot be
    // created.
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "blocked").string());
    testing::internal::CaptureStdout();
    ASSERT_NO_THROW(setUpLogger());
    logInfo("still logging");
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(coreLogger());
    // A single sink is left, and the console output below shows it writes to stdout, both the
    // fallback notice and the later message.
    EXPECT_EQ(coreLogger()->sinks().size(), 1u);
    EXPECT_NE(console.find("logging to the console only"), std::string::npos) << console;
    EXPECT_NE(console.find("still logging"), std::string::npos) << console;
}

TEST(EngineLogger, SetUpAgainWhileThreadsLog) {
    TempFolder temp;
    ScopedEnv data("XDG_DATA_HOME", temp.path().string());
    setUpLogger();
    std::atomic<bool> done{false};
    // The latch makes the main thread wait until all four writers are running, so the setUpLogger
    // calls below overlap with active logging.
    std::latch started(4);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            started.count_down();
            for (int i = 0; !done.load(); ++i) KESTRUM_INFO_SRC("writer {} line {}", t, i);
        });
    }
    started.wait();
    // Twenty setups while the writers keep logging; each writer stops only after done is set.
    for (int i = 0; i < 20; ++i) setUpLogger();
    done = true;
    for (auto& w : writers) w.join();
    auto lines = readLines(coreLogFolder() / coreLogFileName(std::time(nullptr)));
    EXPECT_FALSE(lines.empty());
    // Every line must start with the '[' of its time stamp, so a line broken by concurrent writes
    // or by a setup in progress would show here.
    for (const auto& line : lines) EXPECT_EQ(line.front(), '[') << "a torn line: " << line;
}
