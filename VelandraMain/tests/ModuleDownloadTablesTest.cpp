// The module download's rules as tables: version comparison, file names from addresses, the manifest
// (UTF-8, names that would leave their folder refused), the unpacker's list file and command lines, and
// the connection test's reading of the kernel's route tables.
#include <gtest/gtest.h>

#include <optional>

#include "ModuleDownload.h"
#include "ModuleDownloadFlow.h"
#include "process/Process.h"
#include "testsupport/TempDir.h"

using namespace velandra;

// The table expects CompareVersion to give -1, 0 or 1 by comparing dot-separated parts as numbers,
// with a missing, empty or non-numeric part counting as zero. For example, "1.10" beats "1.9"
// because 10 > 9, and "1..2" equals "1.0.2". An empty first argument is always lower, even against
// another empty one, while "1.0" against "" gives 1.
TEST(ModuleDownloadTables, CompareVersion) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10", "1.9", 1},   {"1.2", "1.2.0", 0},  {"2", "10", -1},     {"", "1.0", -1},
        {"", "", -1},         {"1.0", "", 1},       {"1.0.0", "1", 0},   {"3.1.4", "3.1.5", -1},
        {"1.x", "1.0", 0},    {"v2", "1", -1},      {"1..2", "1.0.2", 0}, {"10.0.1", "9.99.99", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// The expected name is the text after the last '/', or after the last '\\' when there is no '/'. A
// query is dropped first, so the '/' inside "?x=1&y=/a/b" is not a cut point. %20 becomes a space,
// while %2f stays as written.
TEST(ModuleDownloadTables, FileNameFromUrlAndPlainNames) {
    struct Case {
        const char* url;
        const char* name;
        bool plain;
    } cases[] = {
        {"https://h/qz/corvane/OCR%20Module.zip?x=1&y=/a/b", "OCR Module.zip", true},
        {"https://h/qz/corvane/ocr.zip", "ocr.zip", true},
        {"https://h/a%20b%20C%20.zip", "a b C .zip", true},
        {"https://h/a%2fb.zip", "a%2fb.zip", true},
        {"https://h/qz/", "", false},
        {"no-separator", "", false},
        {"C:\\temp\\x.zip", "x.zip", true},
        {"https://h/qz/..", "..", false},
        {"https://h/qz/.", ".", false},
        {"https://h/qz/..\\..\\evil.zip", "..\\..\\evil.zip", false},
    };
    // The plain column is checked against the extracted name, not the address: the cases expect
    // "", "." and a name holding '\\' to be refused.
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameFromUrl(c.url), QString::fromUtf8(c.name)) << c.url;
        EXPECT_EQ(IsPlainFileName(FileNameFromUrl(c.url)), c.plain) << c.url;
    }
}

// FindModule matches names without regard to letter case. The module name need not equal its
// manifest key ("Watermark" maps to "blotwick"), and a module with no manifest entry has an empty
// key rather than a null one.
TEST(ModuleDownloadTables, ModuleTableIgnoresLetterCase) {
    struct Case {
        const char* name;
        const char* program;
        bool inUserConfig;
        const char* key;
    } cases[] = {
        {"OCR", "OCR/Glyphern.exe", false, "ocr"},
        {"Watermark", "Blotwick/Erasmyn.exe", false, "blotwick"},
        {"wasm", "wasm/Cutout.exe", true, "wasm"},
        {"YOUTUBE", "youtube-dl/qz-youtube-dl.exe", false, ""},
    };
    for (const auto& c : cases) {
        const ModuleRow* row = FindModule(c.name);
        // ASSERT ends the test here, because the lines below dereference row.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_STREQ(row->program, c.program);
        EXPECT_EQ(row->inUserConfig, c.inUserConfig);
        EXPECT_STREQ(row->manifestKey, c.key);
    }
    EXPECT_EQ(FindModule("faceswap"), nullptr);
    EXPECT_EQ(FindModule(""), nullptr);
}

// Apply returns whether the body parsed as a JSON object. Each string member becomes base +
// "/qz/corvane/" + its value. Surrounding whitespace and a leading byte-order mark are accepted.
// Values with a path separator, ".", "..", or a non-text type are dropped, and a body that is not
// an object leaves every field empty.
TEST(ModuleDownloadTables, ManifestMembers) {
    const QString base = "https://dl.example";
    struct Case {
        const char* name;
        const char* body;
        bool isObject;
        const char* version;
        const char* ocr;        // expected address ("" = stays empty)
        const char* blotwick;
    } cases[] = {
        {"full", "  {\"version\":\"2.1.0\",\"ocr\":\"ocr.zip\",\"blotwick\":\"bw.zip\"}\r\n", true, "2.1.0",
         "https://dl.example/qz/corvane/ocr.zip", "https://dl.example/qz/corvane/bw.zip"},
        {"UTF-8 names", "{\"version\":\"1\",\"ocr\":\"\xE6\xA8\xA1\xE5\x9D\x97.zip\"}", true, "1",
         "https://dl.example/qz/corvane/\xE6\xA8\xA1\xE5\x9D\x97.zip", ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\"}", true, "1", "", ""},
        {"separator refused", "{\"version\":\"1\",\"ocr\":\"../../../etc/x.zip\",\"blotwick\":\"a\\\\b.zip\"}",
         true, "1", "", ""},
        {"dot-dot refused", "{\"ocr\":\"..\",\"blotwick\":\".\"}", true, "", "", ""},
        {"not text", "{\"version\":2,\"ocr\":[\"ocr.zip\"]}", true, "", "", ""},
        {"array", "[\"version\"]", false, "", "", ""},
        {"not JSON", "<html>404</html>", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleManifest m;
        // The "not text" case still returns true: the body is an object even though none of its
        // members are usable.
        EXPECT_EQ(m.Apply(QByteArray(c.body), base), c.isObject);
        EXPECT_EQ(m.version, QString::fromUtf8(c.version));
        EXPECT_EQ(m.Address("ocr"), QString::fromUtf8(c.ocr));
        EXPECT_EQ(m.Address("blotwick"), QString::fromUtf8(c.blotwick));
    }
    // Members absent from a later manifest keep what an earlier one gave.
    ModuleManifest m;
    // A second Apply merges into the same manifest instead of replacing it.
    ASSERT_TRUE(m.Apply("{\"version\":\"1\",\"tts\":\"tts.zip\"}", base));
    ASSERT_TRUE(m.Apply("{\"asr\":\"asr.zip\"}", base));
    EXPECT_EQ(m.version, "1");
    EXPECT_EQ(m.Address("tts"), "https://dl.example/qz/corvane/tts.zip");
    EXPECT_EQ(m.Address("asr"), "https://dl.example/qz/corvane/asr.zip");
    // "version" is kept only as the version and is never turned into an archive address.
    EXPECT_EQ(m.Address("version"), "");
    // The manifest and the YouTube archive are addressed under different folders of the base.
    EXPECT_EQ(ModuleManifestAddress(base), "https://dl.example/qz/corvane/corvane-module.json");
    EXPECT_EQ(YoutubeModuleAddress("https://files.example"), "https://files.example/qz/cindrel/youtube-dl.zip");
}

TEST(ModuleDownloadTables, UnpackerListFileAndCommandLines) {
    // The list file is a UTF-8 byte-order mark, then one "archive|destination" line per pair
    // ending in CR LF. Non-ASCII path bytes are written as they are.
    const QByteArray bytes = UnpackListFileBytes({{"/tmp/qz_1.tmp/ocr.zip", "/opt/suite/"},
                                                  {"/home/u/.local/share/模块/wasm.zip", "/home/u/.local/share/模块/"}});
    const QByteArray expected = "\xEF\xBB\xBF/tmp/qz_1.tmp/ocr.zip|/opt/suite/\r\n"
                                "/home/u/.local/share/\xE6\xA8\xA1\xE5\x9D\x97/wasm.zip|"
                                "/home/u/.local/share/\xE6\xA8\xA1\xE5\x9D\x97/\r\n";
    EXPECT_EQ(bytes, expected);

    // The name is the time as four-digit year, then two digits each for month, day, hour, minute
    // and second, then three digits of milliseconds. That makes 17 digits plus ".txt", the 21
    // characters the flow test checks.
    EXPECT_EQ(UnpackListFileName(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4, 12))), "20260307090504012.txt");

    // Arguments are passed as separate list items in order, so the space in "my ocr.zip" needs no
    // quoting. The multi-file form puts "/multifile" first and the list file in place of the
    // archive and destination.
    EXPECT_EQ(PackwellParameters("/t/my ocr.zip", "/p/", "/p/Lang/English.ini", "/p/Images/DownloadFrm/"),
              (QStringList{"/t/my ocr.zip", "/p/", "/p/Lang/English.ini", "/p/Images/DownloadFrm/"}));
    EXPECT_EQ(PackwellMultiFileParameters("/t/20260307090504012.txt", "/p/Lang/Chinese(Simplified).ini", "/p/I/"),
              (QStringList{"/multifile", "/t/20260307090504012.txt", "/p/Lang/Chinese(Simplified).ini", "/p/I/"}));
}

// The launcher links the download library by name: without libOmbrix.so beside it, it does not start.
TEST(ModuleDownloadTables, LauncherDoesNotStartWithoutTheDownloadLibrary) {
    // Only the executable is copied into the empty folder, so the dynamic loader cannot find the
    // library beside it. The test expects exit status 127 and the library's name in the error
    // output.
    testsupport::TempDir dir("velandra-no-ombrix");
    const std::filesystem::path copy = dir / "VelandraMain";
    std::filesystem::copy_file(VELANDRA_EXECUTABLE, copy);
    platform::ProcessOptions o;
    o.program = copy.string();
    auto run = platform::runProcess(o);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, 127);
    EXPECT_NE(run->stderrText.find("libOmbrix.so"), std::string::npos) << run->stderrText;
}

// A default route of either family counts; the loopback interface's and a reject route do not.
TEST(ModuleDownloadTables, ConnectionTestReadsBothRouteTables) {
    // The IPv4 text copies the kernel route table's layout: a header line, then tab-separated
    // fields with addresses in hexadecimal.
    const std::string v4Header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string v4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string v4Subnet = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const std::string v4DefaultOnLo = "lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string zeros(32, '0');
    // Each IPv6 line follows the ipv6_route layout: destination, prefix length, source, source
    // prefix, next hop, metric, reference count, use, flags and interface. Only the destination,
    // prefix, flags and interface vary between cases.
    auto v6 = [&](const std::string& destination, const char* prefix, const char* flags, const char* iface) {
        return destination + " " + prefix + " " + zeros + " 00 " + "fd000000000000000000000000000001" +
               " 00000400 00000002 00000000 " + flags + "     " + iface + "\n";
    };
    const std::string v6Default = v6(zeros, "00", "00000003", "eth0");
    const std::string v6Subnet = v6("fd000000000000000000000000000000", "40", "00000001", "eth0");
    // The kernel's own ::/0 on lo: an unreachable (reject) route, present on machines without IPv6.
    const std::string v6LoReject = v6(zeros, "00", "00200200", "lo");
    const std::string v6RejectOnEth = v6(zeros, "00", "00200201", "eth0");
    const std::string v6DownOnEth = v6(zeros, "00", "00000000", "eth0");

    struct Case {
        const char* name;
        // A nullopt table is never written, so IsInternetConnected must treat a missing file as
        // having no default route; "no tables" expects offline.
        std::optional<std::string> route, ipv6Route;   // nullopt: the table is missing
        bool online;
    } cases[] = {
        {"IPv4 default only", v4Header + v4Subnet + v4Default, v6Subnet + v6LoReject, true},
        {"IPv6 default only", v4Header, v6Subnet + v6Default + v6LoReject, true},
        {"IPv6 only, no IPv4 table", std::nullopt, v6Default, true},
        {"both", v4Header + v4Default, v6Default, true},
        {"neither", v4Header + v4Subnet, v6Subnet + v6LoReject, false},
        {"IPv4 default on lo", v4Header + v4DefaultOnLo, v6Subnet, false},
        {"IPv6 default on lo only", v4Header, v6LoReject, false},
        {"IPv6 reject route on a real interface", v4Header, v6RejectOnEth, false},
        {"IPv6 default not up", v4Header, v6DownOnEth, false},
        {"no tables", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so a table written for one case cannot be read by the
        // next.
        testsupport::TempDir tables("velandra-routes");
        if (c.route) tables.writeFile("route", *c.route);
        if (c.ipv6Route) tables.writeFile("ipv6_route", *c.ipv6Route);
        // Online needs a default route that is on an interface other than lo, is up, and is not a
        // reject route, in either table.
        EXPECT_EQ(IsInternetConnected(tables.path()), c.online);
    }
}
