#pragma once
// Conversions between the wide texts of Windows (UTF-16), the engine's 8-bit texts in the serviced
// system's ANSI code page, and UTF-8. None of them throws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum {

// The ANSI code page of the system image (its Nls\CodePage\ACP). Without a readable image the engine works
// in UTF-8 (65001), the encoding of the host's own file names.
uint32_t ansiCodePage();

// The conversions with the image's ANSI code page, and the same with a given code page.
// Up to the first NUL; characters the code page lacks become '?', as Windows' default character.
std::string wideToAnsi(std::u16string_view wide);
std::string wideToAnsi(std::u16string_view wide, uint32_t codePage);
// `length` bytes of `ansi`; one leading byte-order mark is dropped; empty when the bytes do not convert.
std::u16string ansiToWide(const char* ansi, size_t length);
std::u16string codePageToWide(std::string_view ansi, uint32_t codePage);
// Empty when the bytes do not convert.
std::string ansiToUtf8(std::string_view ansi);
std::string ansiToUtf8(std::string_view ansi, uint32_t codePage);

} // namespace kestrum
