// The JSON texts of the result records: exact golden texts, byte-preserving strings and the lenient reading
// rules the host and the tasks rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "EventData.h"
#include "FileInfo.h"
#include "Json.h"

using namespace kestrum;

namespace {

// Replaces only the first occurrence. If the piece is missing, it records a non-fatal failure and
// returns the text unchanged, so a mistyped case fails loudly instead of silently testing the
// unedited base.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " not in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Fills every field, with exists true and isDesktop false, so the golden texts show both boolean
// values inside vcInfo.
VCRuntimeInfo sampleRuntime() {
    VCRuntimeInfo vc;
    vc.name = "Microsoft Visual C++ 2015-2022 Redistributable (x64)";
    vc.version = "14.38.33130";
    vc.architecture = "x64";
    vc.vcVersion = "2015";
    vc.vcBitVersion = "x64";
    vc.exists = true;
    vc.isDesktop = false;
    return vc;
}

} // namespace

// The golden texts pin the exact bytes. Keys are in alphabetical order with no spaces. vcInfo is
// null for an empty pointer and a nested object when set. createTime is written as an object with
// "str" and "timestamp". A default EventData has eventId -1.
TEST(RecordsJson, GoldenTextsHaveSortedKeysAndNoBlanks) {
    EventData runtime;
    runtime.id = 7;
    // Braced order is timestamp first, then text. The text is written under the key "str".
    runtime.createTime = {1705361400, "2024-01-16 07:30:00"};
    runtime.name = "Microsoft Visual C++ 2015-2022 Redistributable (x64)";
    runtime.exists = true;
    runtime.vcInfo = std::make_shared<VCRuntimeInfo>(sampleRuntime());

    EventData file;
    file.id = -3;
    file.name = "x.dll";
    // Each backslash here is one byte in the string, and the golden text shows it doubled as a
    // JSON escape.
    file.fullName = "C:\\Windows\\System32\\x.dll";

    FileInfo known;
    known.id = 12;
    known.fileName = "d3dx9_43.dll";
    known.filePath = "SysWOW64";
    known.fullPath = "C:\\Windows\\SysWOW64";
    known.description = "Direct3D 9 Extensions";
    known.version = "9.29.952.3111";
    known.tableName = "DirectX_x64";
    known.fileSize = 1998168;
    known.modifyTime = "2010-05-26 12:00:00";

    struct Case {
        const char* what;
        std::string text;
        const char* golden;
    };
    const Case cases[] = {
        {"default EventData", eventDataToText(EventData{}),
         R"j({"createTime":{"str":"","timestamp":0},"eventId":-1,"exists":false,"fullName":"","id":0,"name":"","vcInfo":null})j"},
        {"runtime finding", eventDataToText(runtime),
         R"j({"createTime":{"str":"2024-01-16 07:30:00","timestamp":1705361400},"eventId":-1,"exists":true,"fullName":"","id":7,)j"
         R"j("name":"Microsoft Visual C++ 2015-2022 Redistributable (x64)","vcInfo":{"architecture":"x64","exists":true,)j"
         R"j("isDesktop":false,"name":"Microsoft Visual C++ 2015-2022 Redistributable (x64)","vcBitVersion":"x64",)j"
         R"j("vcVersion":"2015","version":"14.38.33130"}})j"},
        {"file finding with backslashes", eventDataToText(file),
         R"j({"createTime":{"str":"","timestamp":0},"eventId":-1,"exists":false,"fullName":"C:\\Windows\\System32\\x.dll","id":-3,"name":"x.dll","vcInfo":null})j"},
        {"default FileInfo", fileInfoToText(FileInfo{}),
         R"j({"bitVersion":"","description":"","fileName":"","filePath":"","fileSize":0,"fullPath":"","id":0,"isFalied":false,"isRepaired":false,"modifyTime":"","tableName":"","version":""})j"},
        {"known file", fileInfoToText(known),
         R"j({"bitVersion":"","description":"Direct3D 9 Extensions","fileName":"d3dx9_43.dll","filePath":"SysWOW64","fileSize":1998168,)j"
         R"j("fullPath":"C:\\Windows\\SysWOW64","id":12,"isFalied":false,"isRepaired":false,"modifyTime":"2010-05-26 12:00:00",)j"
         R"j("tableName":"DirectX_x64","version":"9.29.952.3111"})j"},
    };
    // The case name is streamed into the failure message, so a mismatch names which record broke.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.golden) << c.what;
}

TEST(RecordsJson, StringBytesAreCopiedAndOnlyQuoteBackslashAndControlBytesEscaped) {
    struct Case {
        std::string bytes;
        std::string literal;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\x.dll", R"("C:\\Windows\\System32\\x.dll")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"caf\xE9", "\"caf\xE9\""},                       // Western code page accented letter
        {"\xD6\xD0\xCE\xC4.dll", "\"\xD6\xD0\xCE\xC4.dll\""},   // code page 936 two-byte characters
        {"a/b\x7f", "\"a/b\x7f\""},
        {"\xC3\x28 not UTF-8 \xFF\xFE", "\"\xC3\x28 not UTF-8 \xFF\xFE\""},
    };
    for (const auto& c : cases) {
        std::string out;
        // Appends to out, which starts empty, so out ends up holding exactly the quoted literal
        // with both quote marks.
        appendJsonString(out, c.bytes);
        EXPECT_EQ(out, c.literal);

        EventData data;
        data.name = c.bytes;
        data.fullName = c.bytes;
        auto back = eventDataFromText(eventDataToText(data));
        EXPECT_EQ(back->name, c.bytes);
        EXPECT_EQ(back->fullName, c.bytes);
    }
}

// fileName carries all 256 byte values, including an embedded NUL, which std::string keeps.
// description carries only 0x80–0xFF.
TEST(RecordsJson, EveryByteValueSurvivesWritingAndReadingBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    FileInfo info;
    info.fileName = all;
    info.description = all.substr(0x80);
    std::string text = fileInfoToText(info);
    // Finding the upper half as one raw run in the text proves those bytes were not escaped.
    EXPECT_NE(text.find(all.substr(0x80)), std::string::npos) << "bytes 0x80-0xFF must be written as they are";
    auto back = fileInfoFromText(text);
    EXPECT_EQ(back->fileName, all);
    EXPECT_EQ(back->description, all.substr(0x80));
}

// Uses extreme values. The id is INT32_MIN. The timestamp is 2^31+5 = 2147483653, past 32 bits.
// The fileSize is 2^40 = 1099511627776.
TEST(RecordsJson, FullRecordsReadBackUnchanged) {
    EventData data;
    data.id = std::numeric_limits<int32_t>::min();
    data.eventId = 1000;
    data.createTime = {(int64_t{1} << 31) + 5, "2038-01-19 03:14:13"};
    data.name = "Application Error";
    data.exists = false;
    data.vcInfo = std::make_shared<VCRuntimeInfo>(sampleRuntime());
    // Setting isDesktop differently from sampleRuntime shows the value is actually read back, not
    // defaulted.
    data.vcInfo->isDesktop = true;
    auto back = eventDataFromText(eventDataToText(data));
    EXPECT_EQ(back->id, data.id);
    EXPECT_EQ(back->eventId, 1000);
    EXPECT_EQ(back->createTime.timestamp, (int64_t{1} << 31) + 5);
    EXPECT_EQ(back->createTime.text, data.createTime.text);
    ASSERT_TRUE(back->vcInfo);
    EXPECT_TRUE(back->vcInfo->exists);
    EXPECT_TRUE(back->vcInfo->isDesktop);
    EXPECT_EQ(back->vcInfo->version, "14.38.33130");
    // Comparing the rewritten text checks every field at once, including those not asserted one by
    // one above.
    EXPECT_EQ(eventDataToText(*back), eventDataToText(data));

    FileInfo info;
    info.id = 42;
    info.fileSize = int64_t{1} << 40;
    info.tableName = "Common_x86";
    auto file = fileInfoFromText(fileInfoToText(info));
    EXPECT_EQ(file->fileSize, int64_t{1} << 40);
    EXPECT_EQ(fileInfoToText(*file), fileInfoToText(info));
}

// How hand-written or foreign texts read: the allowances of the number fields and the exact errors.
TEST(RecordsJson, ReadingLeniencyTable) {
    // Each case edits one piece of a default FileInfo text with replaced, so only that piece
    // differs from a text known to read.
    const std::string base = fileInfoToText(FileInfo{});
    enum class Outcome { Reads, ParseError, KeyError, TypeError };
    struct Case {
        const char* what;
        std::string text;
        Outcome outcome;
        // check is used only for Reads cases, and message only for KeyError and TypeError cases.
        std::function<void(const FileInfo&)> check = {};
        std::string message = {};
    };
    const Case cases[] = {
        {"fraction in a 64-bit field is cut", replaced(base, "\"fileSize\":0", "\"fileSize\":3.9"), Outcome::Reads,
         [](const FileInfo& f) { EXPECT_EQ(f.fileSize, 3); }},
        {"negative fraction cut toward zero", replaced(base, "\"fileSize\":0", "\"fileSize\":-3.9"), Outcome::Reads,
         [](const FileInfo& f) { EXPECT_EQ(f.fileSize, -3); }},
        {"exponent in a 32-bit field", replaced(base, "\"id\":0", "\"id\":1e3"), Outcome::Reads,
         [](const FileInfo& f) { EXPECT_EQ(f.id, 1000); }},
        {"true in a 32-bit field is 1", replaced(base, "\"id\":0", "\"id\":true"), Outcome::Reads,
         [](const FileInfo& f) { EXPECT_EQ(f.id, 1); }},
        {"false in a 32-bit field is 0", replaced(base, "\"id\":0", "\"id\":false"), Outcome::Reads,
         [](const FileInfo& f) { EXPECT_EQ(f.id, 0); }},
        {"huge fraction is clamped, not undefined", replaced(base, "\"id\":0", "\"id\":1e20"), Outcome::Reads,
         [](const FileInfo& f) { EXPECT_EQ(f.id, std::numeric_limits<int32_t>::max()); }},
        {"unsigned beyond 64 bits signed", replaced(base, "\"fileSize\":0", "\"fileSize\":18446744073709551615"),
         Outcome::Reads, [](const FileInfo& f) { EXPECT_EQ(f.fileSize, std::numeric_limits<int64_t>::max()); }},
        {"unknown keys are ignored, blanks allowed", " " + replaced(base, "{", "{ \"extra\" : [1, {\"a\":null}] ,") + "\n",
         Outcome::Reads, [](const FileInfo& f) { EXPECT_EQ(f.id, 0); }},
        {"escaped slash and low \\u escapes", replaced(base, "\"fileName\":\"\"", R"("fileName":"a\/b\u0041")"),
         Outcome::Reads, [](const FileInfo& f) { EXPECT_EQ(f.fileName, "a/bA"); }},
        {"true in a 64-bit field", replaced(base, "\"fileSize\":0", "\"fileSize\":true"), Outcome::TypeError, {},
         "type must be number, but is boolean"},
        {"text in a number field", replaced(base, "\"id\":0", "\"id\":\"7\""), Outcome::TypeError, {},
         "type must be number, but is string"},
        {"number in a text field", replaced(base, "\"fileName\":\"\"", "\"fileName\":5"), Outcome::TypeError, {},
         "type must be string, but is number"},
        {"null in a text field", replaced(base, "\"fileName\":\"\"", "\"fileName\":null"), Outcome::TypeError, {},
         "type must be string, but is null"},
        {"number in a boolean field", replaced(base, "\"isRepaired\":false", "\"isRepaired\":1"), Outcome::TypeError,
         {}, "type must be boolean, but is number"},
        {"missing key", replaced(base, ",\"version\":\"\"", ""), Outcome::KeyError, {}, "key 'version' not found"},
        {"not an object", "[1,2]", Outcome::TypeError, {}, "type must be object, but is array"},
        {"trailing comma", replaced(base, "}", ",}"), Outcome::ParseError},
        {"cut short", base.substr(0, base.size() / 2), Outcome::ParseError},
        {"text after the value", base + "x", Outcome::ParseError},
        {"raw control byte in a string", replaced(base, "\"fileName\":\"\"", "\"fileName\":\"a\tb\""),
         Outcome::ParseError},
        {"escape without a byte form", replaced(base, "\"fileName\":\"\"", R"("fileName":"\u4e2d")"),
         Outcome::ParseError},
        {"empty text", "", Outcome::ParseError},
        {"hostile nesting", std::string(100000, '[') + std::string(100000, ']'), Outcome::ParseError},
    };
    for (const auto& c : cases) {
        // Tags every failure with the case name, because the loop body is shared by all cases.
        SCOPED_TRACE(c.what);
        switch (c.outcome) {
        case Outcome::Reads: {
            std::shared_ptr<FileInfo> info;
            // This ASSERT returns from the whole test body, so the first Reads case that throws
            // skips every case after it.
            ASSERT_NO_THROW(info = fileInfoFromText(c.text));
            c.check(*info);
            break;
        }
        // Parse errors are checked by type only. Their messages are not compared.
        case Outcome::ParseError: EXPECT_THROW(fileInfoFromText(c.text), JsonParseError); break;
        // Any other exception type is not caught here, so gtest reports it as uncaught instead of
        // matching the expected error.
        case Outcome::KeyError:
            try {
                fileInfoFromText(c.text);
                ADD_FAILURE() << "no error";
            } catch (const JsonKeyError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            break;
        case Outcome::TypeError:
            try {
                fileInfoFromText(c.text);
                ADD_FAILURE() << "no error";
            } catch (const JsonTypeError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            break;
        }
    }
}

// The same leniency applies inside EventData. 1.5e9 reads as 1500000000, and -7.8 as -7. A string
// vcInfo is a type error. An empty vcInfo object, or a createTime without timestamp, is a key
// error. A number in exists is a type error.
TEST(RecordsJson, EventDataReadingRules) {
    const std::string base = eventDataToText(EventData{});
    auto fractional = eventDataFromText(replaced(base, "\"timestamp\":0", "\"timestamp\":1.5e9"));
    EXPECT_EQ(fractional->createTime.timestamp, 1500000000);
    auto negativeId = eventDataFromText(replaced(base, "\"eventId\":-1", "\"eventId\":-7.8"));
    EXPECT_EQ(negativeId->eventId, -7);
    EXPECT_THROW(eventDataFromText(replaced(base, "\"vcInfo\":null", "\"vcInfo\":\"x64\"")), JsonTypeError);
    EXPECT_THROW(eventDataFromText(replaced(base, "\"vcInfo\":null", "\"vcInfo\":{}")), JsonKeyError);
    EXPECT_THROW(eventDataFromText(replaced(base, "{\"str\":\"\",\"timestamp\":0}", "{\"str\":\"\"}")), JsonKeyError);
    EXPECT_THROW(eventDataFromText(replaced(base, "\"exists\":false", "\"exists\":0")), JsonTypeError);
}
