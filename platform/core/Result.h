#pragma once
// A value or an error message. Ordinary failures (a missing key, a corrupt hive, a program that cannot be
// started) come back this way so callers cannot forget them; exceptions are kept for programming faults.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::move(value)) {}
    Result(Error error) : m_v(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_v); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { check(); return std::get<T>(m_v); }
    T& value() & { check(); return std::get<T>(m_v); }
    T&& value() && { check(); return std::get<T>(std::move(m_v)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    template <class U>
    T valueOr(U&& fallback) const& { return ok() ? std::get<T>(m_v) : static_cast<T>(std::forward<U>(fallback)); }

    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<Error>(m_v).message;
    }

private:
    void check() const {
        if (!ok()) throw std::logic_error("Result has no value: " + std::get<Error>(m_v).message);
    }
    std::variant<T, Error> m_v;
};

// For operations that give nothing back but may fail.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : m_error(std::move(error.message)) {}
    static Status success() { return {}; }
    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        static const std::string none;
        return m_error ? *m_error : none;
    }

private:
    std::optional<std::string> m_error;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

} // namespace platform
