/*
 * Holds either a value or an Error, with a specialisation for operations that return nothing;
 * callers test with ok() or bool and then read the value or the error.
 */
#pragma once
// Errors as values. `Error::text` is what a client or the console sees, unchanged.
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace corvane {

struct Error {
    std::string text;
};

inline Error fsError(const std::error_code& ec) { return {ec.message()}; }
// The system's message for the last failed C library or system call.
inline Error errnoError() { return fsError(std::error_code(errno, std::generic_category())); }

template <class T>
class [[nodiscard]] Result {
  public:
    // Both constructors are implicit, so a function can return a T or an Error directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    explicit operator bool() const { return v_.index() == 0; }
    bool ok() const { return v_.index() == 0; }
    // The value accessors use std::get, which throws std::bad_variant_access when the result holds
    // an Error.
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error e) : e_(std::move(e)) {}
    // An empty optional means success; error() is meant to be called only after a failed test.
    explicit operator bool() const { return !e_; }
    bool ok() const { return !e_; }
    const Error& error() const { return *e_; }

  private:
    std::optional<Error> e_;
};

}  // namespace corvane
