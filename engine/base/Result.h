#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace engine {

// What kind of failure an error is, where a caller acts on the difference; most callers only log
// the message.
enum class ErrorKind {
    Other,
    NotFound,     // a file, entry, key or object that is not there
    Io,           // reading, writing, renaming, no space left
    Invalid,      // input that does not parse or breaks a rule (a bad name, a corrupt archive)
    Refused,      // input that parses but is not allowed (a path outside its folder, a link)
    Network,      // no answer, a cut or stalled transfer
    Protocol,     // an answer that is not the expected one (a status >= 400, a wrong range)
    Cancelled,    // stopped by its caller
};

// An error with a message written for the log ("cannot open x: No such file or directory").
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Other;
};

inline Error Fail(std::string message, ErrorKind kind = ErrorKind::Other) { return Error{std::move(message), kind}; }

// The outcome of an operation that can fail: its value, or an error. Made from a value
// (`return bytes;`) or from `Fail(...)`/an `Error` (`return Fail("no such file", ErrorKind::NotFound);`).
// Reading the value of an error, or the error of a value, is a programmer error.
template <class T = void>
class [[nodiscard]] Result {
public:
    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Error>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }
    // The error's message; empty for a value, so a log line may always ask for it.
    const std::string& message() const { return ok() ? EmptyMessage() : std::get<1>(state_).message; }
    ErrorKind kind() const { return error().kind; }

private:
    static const std::string& EmptyMessage() {
        static const std::string empty;
        return empty;
    }
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    static Result Ok() { return {}; }
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const {
        assert(!ok_);
        return error_;
    }
    // The error's message; empty for success.
    const std::string& message() const { return error_.message; }
    ErrorKind kind() const { return error().kind; }

private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

} // namespace engine

// Propagation of a failure to the caller, for functions that return a Result or Status:
//
//   HUBKIT_TRY(WriteAll(fd, bytes));                 // a failed Status or Result returns its error
//   HUBKIT_TRY_ASSIGN(auto list, ReadList(path));    // else its value is moved into `list`
//   HUBKIT_TRY_ASSIGN(config.size, ReadSize(file));  // into an existing variable
//
// The CO_ forms do the same with co_return, in a step operation returning a Task<Result<T>> or
// Task<Status>. The expression is evaluated once. TRY_ASSIGN declares a hidden local, so it is a
// statement of its own (not the body of an unbraced if).
#define HUBKIT_TRY_JOIN_(a, b) a##b
#define HUBKIT_TRY_NAME_(line) HUBKIT_TRY_JOIN_(hubkitTried_, line)

#define HUBKIT_TRY(expr)                                                                                  \
    do {                                                                                                  \
        if (auto&& hubkitTried_ = (expr); !hubkitTried_) return ::engine::Error(hubkitTried_.error());    \
    } while (false)

#define HUBKIT_CO_TRY(expr)                                                                               \
    do {                                                                                                  \
        if (auto&& hubkitTried_ = (expr); !hubkitTried_) co_return ::engine::Error(hubkitTried_.error()); \
    } while (false)

#define HUBKIT_TRY_ASSIGN(target, expr) HUBKIT_TRY_ASSIGN_(return, HUBKIT_TRY_NAME_(__LINE__), target, expr)
#define HUBKIT_CO_TRY_ASSIGN(target, expr) HUBKIT_TRY_ASSIGN_(co_return, HUBKIT_TRY_NAME_(__LINE__), target, expr)
#define HUBKIT_TRY_ASSIGN_(leave, tried, target, expr)                                                    \
    auto tried = (expr);                                                                                  \
    if (!tried) leave ::engine::Error(tried.error());                                                     \
    target = std::move(tried).value()
