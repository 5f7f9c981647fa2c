// Errors are values: every fallible operation returns Result<T>, and each layer adds the
// context of what it was doing, so the text that reaches the user reads
// "Failed to <do something>: <step>: <cause>".
#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vellumio {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  const std::string& message() const { return message_; }
  // The operating-system error behind this one, when there is one (kept through context()).
  std::error_code code() const { return code_; }

  // Prefixes "<context>: " to the message.
  Error context(std::string_view ctx) && {
    message_ = fmt::format("{}: {}", ctx, message_);
    return std::move(*this);
  }
  template <class... Args>
  Error context(fmt::format_string<Args...> f, Args&&... args) && {
    return std::move(*this).context(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
  }

  bool operator==(const Error& o) const { return message_ == o.message_; }

 private:
  std::string message_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// `return fail("bad thing {}", x);` from a function returning Result<T>.
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// An operating-system error as an Error whose message is the system's own text.
Error os_error(std::error_code ec);
Error errno_error(int err);
Error last_errno_error();

// Adds context to the error of a result, leaving a value untouched.
template <class T, class... Args>
Result<T> with_context(Result<T> r, fmt::format_string<Args...> f, Args&&... args) {
  if (!r) return std::unexpected(std::move(r.error()).context(f, std::forward<Args>(args)...));
  return r;
}

}  // namespace vellumio

// Unwraps a Result inside a function that returns a Result, passing an error up unchanged.
#define VL_TRY(expr)                                                             \
  ({                                                                             \
    auto&& vl_try_result_ = (expr);                                              \
    if (!vl_try_result_) return std::unexpected(std::move(vl_try_result_).error()); \
    std::move(vl_try_result_).value();                                           \
  })

// Same, adding "<context>: " to the error on the way up.
#define VL_TRY_CTX(expr, ...)                                                    \
  ({                                                                             \
    auto&& vl_try_result_ = (expr);                                              \
    if (!vl_try_result_)                                                         \
      return std::unexpected(std::move(vl_try_result_).error().context(__VA_ARGS__)); \
    std::move(vl_try_result_).value();                                           \
  })
