/*
 * Converts between UTF-16, the system image's ANSI code page and UTF-8 over the platform's
 * code-page functions. ansiCodePage reads the code page from the image once per image root and
 * keeps it under a mutex. The overloads without a code page call it on every use, so they follow a
 * change of image root. A failed conversion gives an empty text, except in wideToAnsi, which falls
 * back to '?' per character.
 */
#include "TextConvert.h"

#include <mutex>
#include <optional>

#include "CoreLog.h"
#include "paths/SystemImage.h"
#include "system/WindowsInfo.h"
#include "text/CodePage.h"

namespace kestrum {

namespace {
// Reading the hives on every conversion would be slow; the answer is kept per image folder. Namespace-scope,
// so it outlives the task service, whose tasks may still convert texts while it stops them.
std::mutex g_codePageMutex;
// The image root the cached code page belongs to; a different root reads the hives again and
// replaces the entry.
std::optional<std::pair<std::string, uint32_t>> g_codePage;
} // namespace

uint32_t ansiCodePage() {
    std::mutex& mutex = g_codePageMutex;
    auto& cached = g_codePage;
    auto image = platform::SystemImage::fromEnvironment();
    // Without an image the answer is UTF-8 and nothing is cached, so an image that appears later
    // is still read.
    if (!image) return platform::kCodePageUtf8;
    std::string root = image->root().string();
    std::lock_guard lock(mutex);
    if (cached && cached->first == root) return cached->second;
    uint32_t codePage = platform::kCodePageUtf8;
    auto info = platform::readWindowsInfo(*image);
    if (info) {
        codePage = info->ansiCodePage;
    } else {
        logWarn("cannot read the ANSI code page of {}: {}; using UTF-8", root, info.error());
    }
    cached.emplace(root, codePage);
    return codePage;
}

std::string wideToAnsi(std::u16string_view wide) {
    return wideToAnsi(wide, ansiCodePage());
}

std::string wideToAnsi(std::u16string_view wide, uint32_t codePage) {
    auto nul = wide.find(u'\0');
    if (nul != std::u16string_view::npos) wide = wide.substr(0, nul);
    if (wide.empty()) return {};
    auto whole = platform::wideToAnsi(wide, codePage);
    if (whole) return *whole;
    // Convert character by character so one unconvertible character costs only itself.
    std::string out;
    // A surrogate pair stays together: U+1F600 as D83D DE00 takes n = 2 and is converted, or
    // replaced by a single '?', as one unit.
    for (size_t i = 0; i < wide.size();) {
        size_t n = 1;
        if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF)
            n = 2;
        auto one = platform::wideToAnsi(wide.substr(i, n), codePage);
        out += one ? *one : std::string("?");
        i += n;
    }
    return out;
}

std::u16string ansiToWide(const char* ansi, size_t length) {
    if (!ansi) return {};
    return codePageToWide(std::string_view(ansi, length), ansiCodePage());
}

std::u16string codePageToWide(std::string_view ansi, uint32_t codePage) {
    auto wide = platform::ansiToWide(ansi, codePage);
    if (!wide) return {};
    const std::u16string& text = *wide;
    // Only one leading byte-order mark is removed; FEFF FEFF 'a' keeps the second.
    if (!text.empty() && text[0] == char16_t{0xFEFF}) return text.substr(1);
    return text;
}

std::string ansiToUtf8(std::string_view ansi) {
    return ansiToUtf8(ansi, ansiCodePage());
}

std::string ansiToUtf8(std::string_view ansi, uint32_t codePage) {
    auto wide = platform::ansiToWide(ansi, codePage);
    if (!wide) return {};
    return platform::utf16ToUtf8(*wide);
}

} // namespace kestrum
