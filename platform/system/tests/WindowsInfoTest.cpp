/*
 * Tests readWindowsInfo against images that ImageBuilder writes into a temporary directory. The
 * cases cover each Windows version and architecture, the code page and its default, the choice of
 * control set, and damaged or missing registry data. Each case builds its own image, so no state
 * is shared between cases.
 */
#include <gtest/gtest.h>

#include "system/WindowsInfo.h"
#include "testsupport/HiveWriter.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;

namespace {

// Writes the image before opening it; value() makes the test fail at once if the built image
// cannot be opened as a SystemImage.
Result<WindowsInfo> infoOf(ImageBuilder& builder) {
    builder.build();
    return readWindowsInfo(SystemImage::open(builder.root()).value());
}

TEST(WindowsInfo, ReadsVersionAndArchitectureOfEachWindows) {
    struct Case {
        const char* name;
        WindowsFacts facts;
        uint32_t major, minor, build;
        ProcessorArchitecture architecture;
    };
    // Covers the two version paths: 7 to 8.1 go through the CurrentVersion text, while 10 and 11
    // use the DWORD major and minor. An architecture text missing from the table must still
    // succeed, giving Unknown.
    const Case cases[] = {
        {"7 x86", WindowsFacts::windows7("x86"), 6, 1, 7601, ProcessorArchitecture::Intel},
        {"7 x64", WindowsFacts::windows7("AMD64"), 6, 1, 7601, ProcessorArchitecture::Amd64},
        {"8 x86", WindowsFacts::windows8("x86"), 6, 2, 9200, ProcessorArchitecture::Intel},
        {"8 x64", WindowsFacts::windows8("AMD64"), 6, 2, 9200, ProcessorArchitecture::Amd64},
        {"8.1 x86", WindowsFacts::windows81("x86"), 6, 3, 9600, ProcessorArchitecture::Intel},
        {"8.1 x64", WindowsFacts::windows81("AMD64"), 6, 3, 9600, ProcessorArchitecture::Amd64},
        {"10 x86", WindowsFacts::windows10("x86"), 10, 0, 19045, ProcessorArchitecture::Intel},
        {"10 x64", WindowsFacts::windows10("AMD64"), 10, 0, 19045, ProcessorArchitecture::Amd64},
        {"11 x64", WindowsFacts::windows11("AMD64"), 10, 0, 22631, ProcessorArchitecture::Amd64},
        {"11 arm64", WindowsFacts::windows11("ARM64"), 10, 0, 22631, ProcessorArchitecture::Arm64},
        {"11 unknown cpu", WindowsFacts::windows11("MIPS"), 10, 0, 22631, ProcessorArchitecture::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("tovrel-wininfo");
        ImageBuilder builder(dir.path());
        builder.windows(c.facts);
        auto info = infoOf(builder);
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->version.major, c.major);
        EXPECT_EQ(info->version.minor, c.minor);
        EXPECT_EQ(info->version.build, c.build);
        EXPECT_EQ(info->architecture, c.architecture);
        // The expectation counts only Amd64 and Arm64 as 64-bit; no case here uses Ia64.
        EXPECT_EQ(info->is64Bit(), c.architecture == ProcessorArchitecture::Amd64 ||
                                       c.architecture == ProcessorArchitecture::Arm64);
        // The facts for every version are expected to carry code page 1252, so the default of
        // 65001 must not appear here.
        EXPECT_EQ(info->ansiCodePage, 1252u);
    }
}

TEST(WindowsInfo, ReadsTheAnsiCodePage) {
    struct Case {
        std::optional<uint32_t> acp;
        uint32_t expected;
    };
    // The last case writes no ACP at all, which must leave readWindowsInfo's default of 65001
    // rather than fail.
    for (const auto& c : {Case{936, 936}, Case{1251, 1251}, Case{65001, 65001}, Case{std::nullopt, 65001}}) {
        SCOPED_TRACE(c.expected);
        TempDir dir("tovrel-wininfo");
        WindowsFacts facts = WindowsFacts::windows10();
        facts.ansiCodePage = c.acp;
        ImageBuilder builder(dir.path());
        builder.windows(facts);
        EXPECT_EQ(infoOf(builder).value().ansiCodePage, c.expected);
    }
}

TEST(WindowsInfo, FollowsTheCurrentControlSet) {
    TempDir dir("tovrel-wininfo");
    WindowsFacts facts = WindowsFacts::windows10("AMD64");
    facts.controlSet = 2;
    facts.ansiCodePage = 936;
    ImageBuilder builder(dir.path());
    // A stale ControlSet001 that Select\Current does not name must not be read.
    builder.windows(facts).registry(
        "[HKLM\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment]\n" +
        regString("PROCESSOR_ARCHITECTURE", "x86") + "\n[HKLM\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\n" +
        regString("ACP", "1252") + "\n");
    auto info = infoOf(builder);
    ASSERT_TRUE(info.ok()) << info.error();
    // Amd64 and 936 can only come from ControlSet002, since ControlSet001 holds x86 and 1252.
    EXPECT_EQ(info->architecture, ProcessorArchitecture::Amd64);
    EXPECT_EQ(info->ansiCodePage, 936u);
}

TEST(WindowsInfo, MissingOrDamagedFactsAreErrors) {
    struct Case {
        const char* what;
        std::string software;
        std::string system;
    };
    const WindowsFacts w10 = WindowsFacts::windows10();
    // Each case breaks one step of readWindowsInfo. These are an empty SOFTWARE hive, a build
    // "abc" that parseNumber rejects, and a CurrentVersion "six" reached because no major DWORD
    // exists. The rest are a SYSTEM hive without Select, Select naming ControlSet001 with no
    // Environment key beneath it, and a control set number of 0.
    const Case cases[] = {
        {"no version", "", w10.systemReg()},
        {"build not a number",
         "[HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n" + regString("CurrentBuildNumber", "abc") + "\n" +
             regString("CurrentVersion", "6.1") + "\n",
         w10.systemReg()},
        {"version not a number",
         "[HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n" + regString("CurrentBuildNumber", "7601") + "\n" +
             regString("CurrentVersion", "six") + "\n",
         w10.systemReg()},
        {"no Select", w10.softwareReg(), "[HKLM\\SYSTEM\\ControlSet001\\Control]\n"},
        {"no environment", w10.softwareReg(), "[HKLM\\SYSTEM\\Select]\n" + regDword("Current", 1) + "\n"},
        {"control set 0", w10.softwareReg(), "[HKLM\\SYSTEM\\Select]\n" + regDword("Current", 0) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("tovrel-wininfo");
        ImageBuilder builder(dir.path());
        builder.registry(c.software).registry(c.system);
        auto info = infoOf(builder);
        EXPECT_FALSE(info.ok());
        // Every failure must also carry a message, not just a failed state.
        EXPECT_FALSE(info.error().empty());
    }
}

// With no hive files, the first read, the SOFTWARE build number in readVersion, fails; its error
// must name that hive.
TEST(WindowsInfo, AnImageWithoutHivesIsAnError) {
    TempDir dir("tovrel-wininfo");
    fs::create_directories(dir / "Windows/System32");
    auto info = readWindowsInfo(SystemImage::open(dir.path()).value());
    ASSERT_FALSE(info.ok());
    EXPECT_NE(info.error().find("SOFTWARE"), std::string::npos) << info.error();
}

TEST(WindowsInfo, NoProgramRunsUnderWow64) { EXPECT_FALSE(isWow64Process()); }

} // namespace
