/*
 * Reads and writes JSON as 8-bit text. Parser is a recursive descent over a string_view that
 * advances one byte position and throws JsonParseError with that offset on the first fault.
 * JsonValue's accessors check the held kind and throw JsonTypeError or JsonKeyError, and they
 * clamp numbers instead of overflowing. dumpTo writes compact text whose escapes are all of the
 * forms parseString reads back. Strings stay bytes throughout: bytes of 0x80 and above pass both
 * ways unchanged, and no code page is applied.
 */
#include "Json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kestrum {

namespace {

// Values at or beyond a limit give that limit, and others are cut toward zero. For example, 3e9 as
// int32_t gives 2147483647 and -2.7 gives -2.
template <class Int>
Int clampToInt(double v) {
    // A fraction outside the target range would be undefined behaviour to cast.
    if (v >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    if (v <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    return static_cast<Int>(std::trunc(v));
}

// Widening then comparing keeps both bounds exact, e.g. -5000000000 as int32_t gives -2147483648.
template <class Int>
Int clampToInt(int64_t v) {
    if (v > static_cast<int64_t>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    if (v < static_cast<int64_t>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    return static_cast<Int>(v);
}

// An unsigned value has no lower bound to check; 2^63 as int64_t gives its maximum.
template <class Int>
Int clampToInt(uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Single use: the position starts at 0 and only moves forward, so each text needs a new Parser.
class Parser {
public:
    explicit Parser(std::string_view text) : m_s(text) {}

    // The whole text must be one value with only blanks around it, so "1 2" fails at the second
    // value.
    JsonValue parseDocument() {
        skipBlanks();
        JsonValue v = parseValue(0);
        skipBlanks();
        if (m_pos != m_s.size()) fail("unexpected text after the value");
        return v;
    }

private:
    // The top value is depth 0 and each container adds one for its members, so a member at depth
    // 257 is refused before its recursion starts.
    static constexpr int kMaxDepth = 256;   // keeps a hostile nesting from exhausting the stack

    // The offset is m_pos at the time of failure, which is usually just past the byte that broke
    // the grammar.
    [[noreturn]] void fail(const std::string& what) const {
        throw JsonParseError("syntax error at byte " + std::to_string(m_pos) + ": " + what);
    }

    void skipBlanks() {
        while (m_pos < m_s.size() &&
               (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }

    // substr is clipped at the end of text, so a cut-off word such as "tru" simply fails to match.
    // A longer run such as "truex" is accepted here and then fails at the next separator check.
    bool consumeWord(std::string_view word) {
        if (m_s.substr(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }

    JsonValue parseValue(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        if (m_pos >= m_s.size()) fail("unexpected end of text");
        char c = m_s[m_pos];
        if (c == '{') return parseObject(depth);
        if (c == '[') return parseArray(depth);
        if (c == '"') return JsonValue(parseString());
        // Only the first byte chooses the branch; parseNumber checks the rest of the number
        // grammar itself.
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
        if (consumeWord("true")) return JsonValue(true);
        if (consumeWord("false")) return JsonValue(false);
        if (consumeWord("null")) return JsonValue(nullptr);
        fail("unexpected character");
    }

    JsonValue parseObject(int depth) {
        ++m_pos;
        JsonValue::Object obj;
        skipBlanks();
        if (m_pos < m_s.size() && m_s[m_pos] == '}') {
            ++m_pos;
            return JsonValue(std::move(obj));
        }
        for (;;) {
            skipBlanks();
            // After a comma the next key must follow, so a trailing comma as in {"a":1,} fails
            // here with "object key expected".
            if (m_pos >= m_s.size() || m_s[m_pos] != '"') fail("object key expected");
            std::string key = parseString();
            skipBlanks();
            if (m_pos >= m_s.size() || m_s[m_pos] != ':') fail("':' expected");
            ++m_pos;
            skipBlanks();
            JsonValue value = parseValue(depth + 1);
            // A repeated key replaces the earlier value, so {"a":1,"a":2} keeps 2.
            obj.insert_or_assign(std::move(key), std::move(value));
            skipBlanks();
            if (m_pos < m_s.size() && m_s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_s.size() && m_s[m_pos] == '}') {
                ++m_pos;
                return JsonValue(std::move(obj));
            }
            fail("',' or '}' expected");
        }
    }

    JsonValue parseArray(int depth) {
        ++m_pos;
        JsonValue::Array arr;
        skipBlanks();
        if (m_pos < m_s.size() && m_s[m_pos] == ']') {
            ++m_pos;
            return JsonValue(std::move(arr));
        }
        for (;;) {
            skipBlanks();
            // A trailing comma as in [1,] reaches parseValue with ']' and fails as "unexpected
            // character".
            arr.push_back(parseValue(depth + 1));
            skipBlanks();
            if (m_pos < m_s.size() && m_s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_s.size() && m_s[m_pos] == ']') {
                ++m_pos;
                return JsonValue(std::move(arr));
            }
            fail("',' or ']' expected");
        }
    }

    int hexDigit(char c) const {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        fail("bad hexadecimal digit in \\u escape");
    }

    std::string parseString() {
        ++m_pos;   // opening quote
        std::string out;
        for (;;) {
            if (m_pos >= m_s.size()) fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(m_s[m_pos++]);
            if (c == '"') return out;
            if (c < 0x20) fail("control byte inside a string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));   // bytes of 0x80 and above pass unchanged
                continue;
            }
            if (m_pos >= m_s.size()) fail("unterminated escape");
            char e = m_s[m_pos++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'f': out.push_back('\f'); break;
            case 'r': out.push_back('\r'); break;
            case 'u': {
                if (m_pos + 4 > m_s.size()) fail("short \\u escape");
                int code = 0;
                for (int i = 0; i < 4; ++i) code = code * 16 + hexDigit(m_s[m_pos + i]);
                m_pos += 4;
                // The writer escapes only single bytes below 0x20; a code above 0x7F would need a code
                // page to become bytes, and guessing one could corrupt the text.
                if (code > 0x7F) fail("\\u escape above 0x7F has no byte form");
                out.push_back(static_cast<char>(code));
                break;
            }
            default: fail("unknown escape");
            }
        }
    }

    // Enforces the JSON grammar before converting: an optional minus, digits with no leading zero,
    // an optional fraction and an optional exponent.
    JsonValue parseNumber() {
        size_t start = m_pos;
        bool negative = false;
        if (m_s[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        auto digits = [&] {
            size_t from = m_pos;
            while (m_pos < m_s.size() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9') ++m_pos;
            return m_pos - from;
        };
        size_t intDigits = digits();
        if (intDigits == 0) fail("digit expected");
        // The first digit sits one byte later when there is a minus, so both "01" and "-01" fail
        // while "0.5" passes.
        if (intDigits > 1 && m_s[start + (negative ? 1 : 0)] == '0') fail("leading zero");
        bool isFloat = false;
        if (m_pos < m_s.size() && m_s[m_pos] == '.') {
            ++m_pos;
            if (digits() == 0) fail("digit expected after '.'");
            isFloat = true;
        }
        if (m_pos < m_s.size() && (m_s[m_pos] == 'e' || m_s[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_s.size() && (m_s[m_pos] == '+' || m_s[m_pos] == '-')) ++m_pos;
            if (digits() == 0) fail("digit expected in exponent");
            isFloat = true;
        }
        std::string token(m_s.substr(start, m_pos - start));
        // Integers keep the Integer kind when they fit int64_t. Otherwise a non-negative one
        // becomes Unsigned: 9223372036854775808 is Unsigned, and 18446744073709551616 sets ERANGE
        // and falls through to floating point. "-0" becomes Integer 0.
        if (!isFloat) {
            // strtoll and strtoull only set errno on failure, so it is reset first.
            errno = 0;
            char* end = nullptr;
            if (negative) {
                long long v = std::strtoll(token.c_str(), &end, 10);
                if (errno == 0) return JsonValue(static_cast<int64_t>(v));
            } else {
                unsigned long long v = std::strtoull(token.c_str(), &end, 10);
                if (errno == 0) {
                    if (v <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
                        return JsonValue(static_cast<int64_t>(v));
                    return JsonValue(static_cast<uint64_t>(v));
                }
            }
            // Too large for 64 bits: kept as a floating-point number.
        }
        // The token is already known to be valid, so no end pointer is checked.
        return JsonValue(std::strtod(token.c_str(), nullptr));
    }

    std::string_view m_s;
    size_t m_pos = 0;
};

} // namespace

// All three number kinds report as "number", so a type error never tells integer and float apart.
const char* JsonValue::typeName() const {
    switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Integer:
    case Kind::Unsigned:
    case Kind::Float: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    }
    return "null";
}

void JsonValue::typeError(const char* wanted) const {
    throw JsonTypeError(std::string("type must be ") + wanted + ", but is " + typeName());
}

// A non-object throws JsonTypeError from toObject, and a missing key throws JsonKeyError; nothing
// is inserted.
const JsonValue& JsonValue::at(const std::string& key) const {
    const Object& obj = toObject();
    auto it = obj.find(key);
    if (it == obj.end()) throw JsonKeyError("key '" + key + "' not found");
    return it->second;
}

// A null value turns into an empty object first, so writing into a fresh value builds an object.
JsonValue& JsonValue::operator[](const std::string& key) {
    if (isNull()) m_v = Object{};
    if (!isObject()) typeError("object");
    return std::get<Object>(m_v)[key];
}

// Booleans give 1 or 0 here, unlike toInt64, which refuses them; other numbers are clamped to
// int32_t.
int32_t JsonValue::toInt32() const {
    switch (kind()) {
    case Kind::Boolean: return std::get<bool>(m_v) ? 1 : 0;
    case Kind::Integer: return clampToInt<int32_t>(std::get<int64_t>(m_v));
    case Kind::Unsigned: return clampToInt<int32_t>(std::get<uint64_t>(m_v));
    case Kind::Float: return clampToInt<int32_t>(std::get<double>(m_v));
    default: typeError("number");
    }
}

// Floats are cut toward zero and clamped, and Unsigned values above int64_t's maximum give that
// maximum.
int64_t JsonValue::toInt64() const {
    switch (kind()) {
    case Kind::Integer: return std::get<int64_t>(m_v);
    case Kind::Unsigned: return clampToInt<int64_t>(std::get<uint64_t>(m_v));
    case Kind::Float: return clampToInt<int64_t>(std::get<double>(m_v));
    default: typeError("number");
    }
}

bool JsonValue::toBool() const {
    if (kind() != Kind::Boolean) typeError("boolean");
    return std::get<bool>(m_v);
}

const std::string& JsonValue::toString() const {
    if (kind() != Kind::String) typeError("string");
    return std::get<std::string>(m_v);
}

const JsonValue::Object& JsonValue::toObject() const {
    if (kind() != Kind::Object) typeError("object");
    return std::get<Object>(m_v);
}

// Only the quote, the backslash and bytes below 0x20 are escaped. DEL and bytes of 0x80 and above
// are written raw and come back unchanged through parseString.
void appendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void JsonValue::dumpTo(std::string& out) const {
    switch (kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Boolean: out += std::get<bool>(m_v) ? "true" : "false"; break;
    case Kind::Integer: out += std::to_string(std::get<int64_t>(m_v)); break;
    case Kind::Unsigned: out += std::to_string(std::get<uint64_t>(m_v)); break;
    case Kind::Float: {
        char buf[32];
        // Seventeen significant digits bring a double back to the same value, e.g. 0.1 is written
        // as 0.10000000000000001. A whole number such as 2.0 is written as 2 and parses back as an
        // Integer.
        std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(m_v));
        out += buf;
        break;
    }
    case Kind::String: appendJsonString(out, std::get<std::string>(m_v)); break;
    case Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& v : std::get<Array>(m_v)) {
            if (!first) out.push_back(',');
            first = false;
            v.dumpTo(out);
        }
        out.push_back(']');
        break;
    }
    case Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, v] : std::get<Object>(m_v)) {
            if (!first) out.push_back(',');
            first = false;
            appendJsonString(out, k);
            out.push_back(':');
            v.dumpTo(out);
        }
        out.push_back('}');
        break;
    }
    }
}

std::string JsonValue::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

// Either returns the complete value or throws JsonParseError; no partial result is produced.
JsonValue JsonValue::parse(std::string_view text) {
    return Parser(text).parseDocument();
}

} // namespace kestrum
