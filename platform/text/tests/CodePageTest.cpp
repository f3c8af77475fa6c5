/*
 * Tests for the code-page conversion functions. Text is converted between bytes in a numbered code
 * page, UTF-16 and UTF-8, and must come back unchanged. Text a code page cannot hold, malformed
 * input and unknown code pages must be reported as errors. Broken Unicode sequences must become
 * U+FFFD, and long inputs must convert in full.
 */
#include <gtest/gtest.h>

#include "text/CodePage.h"

using namespace platform;

namespace {

// Builds the 128 bytes 0x80 to 0xFF in order, so byte b sits at index b - 0x80.
std::string allHighBytes() {
    std::string s;
    // The counter is an int, not a char type: an unsigned char counter could never exceed 0xFF, so
    // the loop would never end.
    for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
    return s;
}

// One code page with the same text given both as bytes and as UTF-16; each form must convert
// exactly into the other.
struct RoundTrip {
    uint32_t codePage;
    std::string ansi;
    std::u16string wide;
};

TEST(CodePage, ConvertsBothWaysWithoutLoss) {
    const RoundTrip cases[] = {
        {1252, "caf\xE9 \x80 \x81\x8D\x8F\x90\x9D \x9F", u"café € \u0081\u008D\u008F\u0090\u009D Ÿ"},
        {936, "\xD6\xD0\xCE\xC4 abc", u"中文 abc"},
        {65001, "\xE4\xB8\xAD \xC3\xA9 \xF0\x9F\x98\x80", u"中 é \U0001F600"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"Привет"},
        {932, "\x93\xFA\x96\x7B", u"日本"},
        {1252, "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        auto wide = ansiToWide(c.ansi, c.codePage);
        ASSERT_TRUE(wide.ok()) << wide.error();
        EXPECT_EQ(*wide, c.wide);
        auto ansi = wideToAnsi(c.wide, c.codePage);
        ASSERT_TRUE(ansi.ok()) << ansi.error();
        EXPECT_EQ(*ansi, c.ansi);
        // The UTF-8 path is checked by converting back to the code page, so no fixed UTF-8 string
        // is needed per case.
        auto utf8 = ansiToUtf8(c.ansi, c.codePage);
        ASSERT_TRUE(utf8.ok()) << utf8.error();
        EXPECT_EQ(utf8ToAnsi(*utf8, c.codePage).value(), c.ansi);
    }
}

TEST(CodePage, EveryHighByteOfCodePage1252SurvivesARoundTrip) {
    const std::string bytes = allHighBytes();
    auto wide = ansiToWide(bytes, 1252);
    ASSERT_TRUE(wide.ok()) << wide.error();
    // Code page 1252 is single-byte, so every byte gives exactly one UTF-16 unit. This includes
    // the bytes the first test maps to C1 controls.
    ASSERT_EQ(wide->size(), bytes.size());
    EXPECT_EQ((*wide)[0], u'\u20AC');
    // Index 1 is byte 0x81, which must pass through as U+0081 rather than fail.
    EXPECT_EQ((*wide)[0x81 - 0x80], u'\u0081');
    EXPECT_EQ((*wide)[0xFF - 0x80], u'\u00FF');
    EXPECT_EQ(wideToAnsi(*wide, 1252).value(), bytes);
}

TEST(CodePage, ReportsTextTheCodePageCannotHold) {
    EXPECT_FALSE(wideToAnsi(u"中", 1252).ok());
    EXPECT_FALSE(utf8ToAnsi("\xE4\xB8\xAD", 1252).ok());
    EXPECT_FALSE(ansiToWide("\xC3\x28", kCodePageUtf8).ok());          // broken UTF-8
    EXPECT_FALSE(utf8ToAnsi("ok \xFF", 936).ok());                     // invalid UTF-8 input
    EXPECT_FALSE(ansiToWide("ab\xD6", 936).ok());                      // lead byte without its trail byte
    EXPECT_FALSE(ansiToWide("abc", 12345).ok());
    EXPECT_FALSE(iconvName(12345).ok());
    EXPECT_EQ(iconvName(936).value(), "CP936");
    EXPECT_EQ(iconvName(65001).value(), "UTF-8");
}

TEST(CodePage, Utf16AndUtf8ReplaceBrokenSequences) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case toUtf16[] = {
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xE4\xB8", u"\uFFFD"},                 // cut short
        {"\xC0\xAF", u"\uFFFD"},                 // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD"},             // encoded surrogate
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    // Each broken sequence gives exactly one U+FFFD. A three-byte sequence cut after two bytes
    // gives one replacement, not two.
    for (const auto& c : toUtf16) EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    // A lone high surrogate followed by 'x' becomes the UTF-8 form of U+FFFD, then 'x'.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf16ToUtf8(u"\U0001F600 é"), "\xF0\x9F\x98\x80 \xC3\xA9");
    EXPECT_EQ(utf32ToUtf8(U"\U0001F600 \u4E2D"), "\xF0\x9F\x98\x80 \xE4\xB8\xAD");
    // UTF-32 values that are surrogates (0xDC00) or above U+10FFFF (0x110000) are replaced the
    // same way.
    EXPECT_EQ(utf32ToUtf8(std::u32string{char32_t(0xDC00), U'x', char32_t(0x110000)}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(CodePage, LongTextsConvertWhole) {
    std::string big;
    // 40000 bytes that must become 20000 units, so no two-byte pair may be split when converting
    // long input.
    for (int i = 0; i < 20000; ++i) big += "\xD6\xD0";
    auto wide = ansiToWide(big, 936);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->size(), 20000u);
    EXPECT_EQ(wideToAnsi(*wide, 936).value(), big);
}

} // namespace
