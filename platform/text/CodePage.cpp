/*
 * Converts text between Windows code pages, UTF-16 and UTF-8. Code page numbers map to iconv
 * names. Byte conversions run through a non-copyable iconv wrapper whose callback lets code page
 * 1252 keep its undefined bytes. UTF-8, UTF-16 and UTF-32 are converted by hand, replacing bad
 * input with U+FFFD. ansiToUtf8 goes through UTF-16 by iconv and then by hand, while utf8ToAnsi
 * decodes UTF-8 strictly through iconv first. A mutex-guarded map holds descriptors open between
 * keepCodePageLoaded and releaseCodePages.
 */
#include "text/CodePage.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct CodePageName {
    uint32_t codePage;
    const char* iconv;
};

// Windows code pages and the names glibc's iconv knows them by.
constexpr std::array kCodePages{
    CodePageName{437, "CP437"},       CodePageName{737, "CP737"},       CodePageName{775, "CP775"},
    CodePageName{850, "CP850"},       CodePageName{852, "CP852"},       CodePageName{855, "CP855"},
    CodePageName{857, "CP857"},       CodePageName{860, "CP860"},       CodePageName{861, "CP861"},
    CodePageName{862, "CP862"},       CodePageName{863, "CP863"},       CodePageName{865, "CP865"},
    CodePageName{866, "CP866"},       CodePageName{869, "CP869"},       CodePageName{874, "CP874"},
    CodePageName{932, "CP932"},       CodePageName{936, "CP936"},       CodePageName{949, "CP949"},
    CodePageName{950, "CP950"},       CodePageName{1250, "CP1250"},     CodePageName{1251, "CP1251"},
    CodePageName{1252, "CP1252"},     CodePageName{1253, "CP1253"},     CodePageName{1254, "CP1254"},
    CodePageName{1255, "CP1255"},     CodePageName{1256, "CP1256"},     CodePageName{1257, "CP1257"},
    CodePageName{1258, "CP1258"},     CodePageName{20127, "ASCII"},     CodePageName{20866, "KOI8-R"},
    CodePageName{21866, "KOI8-U"},    CodePageName{28591, "ISO-8859-1"}, CodePageName{28592, "ISO-8859-2"},
    CodePageName{28595, "ISO-8859-5"}, CodePageName{28597, "ISO-8859-7"}, CodePageName{28599, "ISO-8859-9"},
    CodePageName{28605, "ISO-8859-15"}, CodePageName{54936, "GB18030"}, CodePageName{65001, "UTF-8"},
};

// The wide side uses the host's byte order, so iconv's output bytes can be copied straight into
// char16_t units (fromBytes) and char16_t text handed to it as bytes (asBytes).
const char* const kWideName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Bytes that code page 1252 leaves undefined; Windows maps each to the C1 control of the same number, so
// every byte 0x80-0xFF survives a round trip. glibc refuses them, so they are handled here.
bool isCp1252Gap(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

// Owns one iconv descriptor; copying is deleted so the descriptor is closed exactly once.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`. On an unconvertible sequence, `onInvalid` may consume some input and append
    // output itself (returning the number of input bytes it took); returning 0 makes the conversion fail.
    Result<std::string> convert(std::string_view in,
                                const std::function<size_t(std::string_view rest, std::string& out)>& onInvalid) {
        std::string out;
        // Starts at twice the input plus 16 bytes and grows on demand, so the first guess only
        // needs to be usually enough.
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        size_t used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            // iconv advances src and dst past what it converted even when it stops early, so used
            // is recomputed from dstLeft after every call, and the next pass resumes at the
            // failure point.
            size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                // The output buffer was full: enlarge it and retry from where iconv stopped, with
                // the bytes converted so far kept below used.
                out.resize(out.size() * 2 + 16);
                continue;
            }
            // offset is the failing input position; for "ab\x81" in a code page that rejects 0x81
            // it is 2. The handler is consulted only for EILSEQ, so an incomplete sequence at the
            // end (EINVAL) is always an error.
            const size_t offset = in.size() - srcLeft;
            std::string extra;
            const size_t taken = (errno == EILSEQ && onInvalid) ? onInvalid(std::string_view(src, srcLeft), extra) : 0;
            if (taken == 0)
                return makeError(errno == EINVAL ? "incomplete character at the end of the text (byte " +
                                                       std::to_string(offset) + ")"
                                                 : "character the code page cannot convert at byte " +
                                                       std::to_string(offset));
            // Drops the unused tail, appends what the handler produced, then reserves room for the
            // remaining input before skipping the bytes the handler took.
            out.resize(used);
            out += extra;
            used = out.size();
            out.resize(used + srcLeft * 2 + 16);
            src += taken;
            srcLeft -= taken;
        }
        out.resize(used);
        return out;
    }

private:
    // Equals (iconv_t)-1 when iconv_open could not open the pair of encodings.
    iconv_t m_cd;
};

std::string_view asBytes(std::u16string_view s) {
    return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

// Any odd trailing byte is dropped, since only whole char16_t units are copied.
std::u16string fromBytes(const std::string& bytes) {
    std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
    return s;
}

Result<std::string> convertBytes(std::string_view in, const char* to, const char* from, uint32_t codePage,
                                 const std::function<size_t(std::string_view, std::string&)>& onInvalid) {
    // Opens a fresh descriptor for each call, so conversions share no iconv state.
    Iconv cd(to, from);
    if (!cd.valid()) return makeError("code page " + std::to_string(codePage) + " is not available");
    return cd.convert(in, onInvalid);
}

// Encodes one code point in 1 to 4 bytes; U+20AC, for example, becomes E2 82 AC. Callers pass only
// values up to U+10FFFF.
void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code points past U+FFFF become a surrogate pair; U+1F600 leaves 0xF600 after the subtraction,
// giving D83D then DE00.
void appendUtf16(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

} // namespace

namespace {
// Conversions kept open only to hold iconv's modules of their code pages in memory, until
// releaseCodePages. Plain pointer and mutex: both stay usable after the static objects are gone.
std::mutex g_keptMutex;
// Maps a code page to its descriptors for conversion to wide and from wide; either may be
// (iconv_t)-1 if opening failed.
std::map<uint32_t, std::pair<iconv_t, iconv_t>>* g_kept = nullptr;
} // namespace

void keepCodePageLoaded(uint32_t codePage) {
    auto name = iconvName(codePage);
    // Unknown code pages are ignored silently, and a code page already kept is not opened twice.
    if (!name) return;
    std::lock_guard lock(g_keptMutex);
    if (!g_kept) g_kept = new std::map<uint32_t, std::pair<iconv_t, iconv_t>>;
    if (g_kept->count(codePage)) return;
    (*g_kept)[codePage] = {iconv_open(kWideName, name->c_str()), iconv_open(name->c_str(), kWideName)};
}

void releaseCodePages() {
    std::lock_guard lock(g_keptMutex);
    if (!g_kept) return;
    // Failed opens are stored as (iconv_t)-1 and skipped here, so only real descriptors are
    // closed.
    for (auto& [codePage, pair] : *g_kept)
        for (iconv_t cd : {pair.first, pair.second})
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    delete g_kept;
    g_kept = nullptr;
}

// Linear search of kCodePages; the first matching entry wins.
Result<std::string> iconvName(uint32_t codePage) {
    for (const auto& cp : kCodePages)
        if (cp.codePage == codePage) return std::string(cp.iconv);
    return makeError("unknown code page " + std::to_string(codePage));
}

Result<std::u16string> ansiToWide(std::string_view ansi, uint32_t codePage) {
    auto name = iconvName(codePage);
    if (!name) return Error{name.error()};
    // Only for code page 1252 and its five undefined bytes: the byte becomes the UTF-16 unit of
    // the same value, in host order to match kWideName, so 0x81 becomes U+0081. Any other
    // unconvertible byte fails the conversion.
    auto onInvalid = [codePage](std::string_view rest, std::string& out) -> size_t {
        const auto b = static_cast<unsigned char>(rest.front());
        if (codePage != 1252 || !isCp1252Gap(b)) return 0;
        const char16_t c = b;
        out.append(reinterpret_cast<const char*>(&c), sizeof c);
        return 1;
    };
    auto bytes = convertBytes(ansi, kWideName, name->c_str(), codePage, onInvalid);
    if (!bytes) return Error{bytes.error()};
    return fromBytes(*bytes);
}

Result<std::string> wideToAnsi(std::u16string_view wide, uint32_t codePage) {
    auto name = iconvName(codePage);
    if (!name) return Error{name.error()};
    // The inverse of the ansiToWide handler: a unit from U+0081 to U+009D that is one of the gap
    // values is written back as its single byte. It consumes 2 input bytes, one char16_t.
    auto onInvalid = [codePage](std::string_view rest, std::string& out) -> size_t {
        if (codePage != 1252 || rest.size() < sizeof(char16_t)) return 0;
        char16_t c;
        std::memcpy(&c, rest.data(), sizeof c);
        if (c > 0xFF || !isCp1252Gap(static_cast<unsigned char>(c))) return 0;
        out += static_cast<char>(c);
        return sizeof c;
    };
    return convertBytes(asBytes(wide), name->c_str(), kWideName, codePage, onInvalid);
}

Result<std::string> ansiToUtf8(std::string_view ansi, uint32_t codePage) {
    auto wide = ansiToWide(ansi, codePage);
    if (!wide) return Error{wide.error()};
    return utf16ToUtf8(*wide);
}

Result<std::string> utf8ToAnsi(std::string_view utf8, uint32_t codePage) {
    // Decoding strictly first, so invalid UTF-8 is an error here rather than a silent U+FFFD.
    auto wide = ansiToWide(utf8, kCodePageUtf8);
    if (!wide) return Error{wide.error()};
    return wideToAnsi(*wide, codePage);
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // A UTF-16 result never has more units than the input has bytes, so this reservation is always
    // enough.
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    auto at = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < n) {
        const unsigned char b = at(i);
        int len = 0;
        char32_t c = 0;
        char32_t min = 0;
        // Classifies the lead byte. A stray continuation byte (80-BF) or a byte from F8 to FF
        // falls to the last branch and yields one U+FFFD for itself.
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        int k = 1;
        // Collects continuation bytes until len is reached, a non-continuation byte appears or the
        // input ends.
        for (; k < len && i + k < n && (at(i + k) & 0xC0) == 0x80; ++k) c = (c << 6) | (at(i + k) & 0x3F);
        // A short sequence, an overlong form, a value past U+10FFFF or an encoded surrogate yields
        // one U+FFFD and skips only the bytes examined. For example, "\xE2\x82" at the end skips 2
        // bytes and "\xC0\x80" fails the minimum check, while "\xE2A" skips just the lead so 'A'
        // is read next.
        if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            i += k;
            continue;
        }
        appendUtf16(c, out);
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Each unit needs at most 3 bytes, and a surrogate pair needs 4 for 2 units, so three times
    // the length always suffices.
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(c, out);
    }
    return out;
}

std::string utf32ToUtf8(std::u32string_view utf32) {
    std::string out;
    out.reserve(utf32.size());
    for (char32_t c : utf32) {
        // Replacing these keeps appendUtf8 within its four-byte range.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        appendUtf8(c, out);
    }
    return out;
}

} // namespace platform
