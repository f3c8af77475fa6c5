#pragma once
// Code-page conversions through iconv. "ANSI" texts are 8-bit strings in a Windows code page (1252, 936,
// 65001, ...); wide texts are UTF-16 as on Windows; host texts are UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace platform {

inline constexpr uint32_t kCodePageUtf8 = 65001;

// The iconv name of a Windows code page ("CP1252", "CP936", "UTF-8"); an error for an unknown one.
Result<std::string> iconvName(uint32_t codePage);

// Loads iconv's modules for the code page (both directions) and keeps them loaded for good. Otherwise iconv
// loads and drops them as conversions come and go, and loading needs the dynamic loader's lock: a thread
// that converts while a host unloads a library (which holds that lock while the library waits for the
// thread) would never finish. Call it before starting threads that convert.
void keepCodePageLoaded(uint32_t codePage);
// Closes what keepCodePageLoaded keeps; only once no thread converts any more (a library being unloaded).
void releaseCodePages();

// Whole-string conversions; an error on bytes that the code page cannot convert.
Result<std::u16string> ansiToWide(std::string_view ansi, uint32_t codePage);
Result<std::string> wideToAnsi(std::u16string_view wide, uint32_t codePage);
Result<std::string> ansiToUtf8(std::string_view ansi, uint32_t codePage);
Result<std::string> utf8ToAnsi(std::string_view utf8, uint32_t codePage);

std::u16string utf8ToUtf16(std::string_view utf8);   // invalid sequences become U+FFFD
std::string utf16ToUtf8(std::u16string_view utf16);   // unpaired surrogates become U+FFFD
std::string utf32ToUtf8(std::u32string_view utf32);   // surrogates and values past U+10FFFF become U+FFFD

} // namespace platform
