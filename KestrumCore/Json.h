#pragma once
// The engine's JSON: strings are 8-bit texts in the ANSI code page, so the writer copies their bytes as they
// are (escaping only '"', '\\' and bytes below 0x20) and the reader takes them back without any UTF-8 check.
// Objects keep their keys in byte order, which gives every record one fixed text.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrum {

// Syntax errors of a JSON text.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A key the record needs is not in the object.
class JsonKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A value of the wrong kind: "type must be number, but is string".
class JsonTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonValue {
public:
    using Object = std::map<std::string, JsonValue>;
    using Array = std::vector<JsonValue>;
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : m_v(b) {}
    JsonValue(int v) : m_v(static_cast<int64_t>(v)) {}
    JsonValue(int64_t v) : m_v(v) {}
    JsonValue(uint64_t v) : m_v(v) {}
    JsonValue(double v) : m_v(v) {}
    JsonValue(const char* s) : m_v(std::string(s)) {}
    JsonValue(std::string s) : m_v(std::move(s)) {}
    JsonValue(Array a) : m_v(std::move(a)) {}
    JsonValue(Object o) : m_v(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isObject() const { return kind() == Kind::Object; }
    // The kind's name as type errors spell it: null, boolean, number, string, array, object.
    const char* typeName() const;

    // Member `key` of an object; JsonKeyError when missing, JsonTypeError when this is not an object.
    const JsonValue& at(const std::string& key) const;
    // Builds an object member by member (this becomes an object when it was null).
    JsonValue& operator[](const std::string& key);

    // Lenient readers of the record fields:
    // 32-bit integer: any number (fractions cut toward zero, clamped to the range) and true/false as 1/0.
    int32_t toInt32() const;
    // 64-bit integer: any number (fractions cut toward zero, clamped), never a boolean.
    int64_t toInt64() const;
    bool toBool() const;
    const std::string& toString() const;
    const Object& toObject() const;

    // Compact text: no blanks, keys in byte order.
    std::string dump() const;
    void dumpTo(std::string& out) const;
    // The whole text must be one value (blanks around it allowed); JsonParseError otherwise.
    static JsonValue parse(std::string_view text);

private:
    [[noreturn]] void typeError(const char* wanted) const;
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> m_v;
};

// Appends `s` as a JSON string literal with the engine's byte-preserving escapes.
void appendJsonString(std::string& out, std::string_view s);

} // namespace kestrum
