/*
 * Holds either a success or an error text, built only through the two factories. Callers test ok()
 * first and then read the side that is there; the void form stores just an optional error, where
 * empty means success.
 */
#pragma once
// Outcome of a state operation: a value (or nothing) or an error text for the caller to show or log.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vez {

template <typename T = void>
class Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::string error) { return Result(Error{std::move(error)}); }

    bool ok() const { return std::holds_alternative<T>(data_); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(data_); }
    T& value() { return std::get<T>(data_); }
    const std::string& error() const { return std::get<Error>(data_).text; }

private:
    // A type of its own keeps the two alternatives distinct even when T is std::string.
    struct Error {
        std::string text;
    };
    explicit Result(T value) : data_(std::move(value)) {}
    explicit Result(Error error) : data_(std::move(error)) {}
    std::variant<T, Error> data_;
};

template <>
class Result<void> {
public:
    static Result success() { return Result(std::nullopt); }
    static Result failure(std::string error) { return Result(std::move(error)); }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only valid when ok() is false: dereferencing the empty optional is undefined, whereas the
    // general form's std::get throws.
    const std::string& error() const { return *error_; }

private:
    explicit Result(std::optional<std::string> error) : error_(std::move(error)) {}
    std::optional<std::string> error_;
};

}  // namespace vez
