// Errors are values: every fallible operation returns Result<T>. An Error is a chain: the
// outermost message (what this layer was doing) first, then each cause it wraps, nearest first.
// What reaches a user, a client or a log line's "{}" is the outermost message alone; a message
// that must show its cause says so in its own text (prefixed()), and the causes are printed only
// where a report asks for them (causes(), full_message()).
#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

  // The outermost message only.
  const std::string& message() const { return message_; }
  // What the outermost message wraps, nearest cause first; empty for an error of one layer.
  const std::vector<std::string>& causes() const { return causes_; }
  // The whole chain joined as "outer: cause: ... : innermost".
  std::string full_message() const;
  // The operating-system error behind this one, when there is one (kept through context()).
  std::error_code code() const { return code_; }

  // Makes `ctx` the outermost message; the message it replaces becomes the nearest cause.
  Error context(std::string_view ctx) &&;
  template <class... Args>
  Error context(fmt::format_string<Args...> f, Args&&... args) && {
    return std::move(*this).context(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
  }

  // Writes the cause into the message itself: the outermost message becomes
  // "<text>: <old outermost message>", and the causes stay as they were. For texts of the form
  // "Search failed: <the database's message>", which show their cause wherever they are shown.
  Error prefixed(std::string_view text) &&;
  template <class... Args>
  Error prefixed(fmt::format_string<Args...> f, Args&&... args) && {
    return std::move(*this).prefixed(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
  }

  bool operator==(const Error& o) const { return message_ == o.message_ && causes_ == o.causes_; }

 private:
  std::string message_;
  std::vector<std::string> causes_;  // nearest first
  std::error_code code_;
};

// A value, or the error that kept it from being made. Both are [[nodiscard]] types: a dropped
// result does not compile (the build makes the warning an error), so a failure is never lost
// by accident; write `(void)call();` where dropping one is meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // Two results compare as their expected forms do; without this, comparing two results would
  // also match the standard's comparison of an expected with a plain value.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};
using Status = Result<void>;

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

// Writes "<prefix>: " before the error's outermost message (Error::prefixed), leaving a value
// untouched.
template <class T, class... Args>
Result<T> with_prefix(Result<T> r, fmt::format_string<Args...> f, Args&&... args) {
  if (!r) return std::unexpected(std::move(r.error()).prefixed(f, std::forward<Args>(args)...));
  return r;
}

}  // namespace vellumio

// fmt shows an Error as its outermost message, like every other place an error reaches.
template <>
struct fmt::formatter<vellumio::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vellumio::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

// Unwraps a Result inside a function that returns a Result, passing an error up unchanged.
#define VL_TRY(expr)                                                                \
  ({                                                                                \
    auto&& vl_try_result_ = (expr);                                                 \
    if (!vl_try_result_) return std::unexpected(std::move(vl_try_result_).error()); \
    std::move(vl_try_result_).value();                                              \
  })

// Same, wrapping the error in "<context>" (the error becomes its cause) on the way up.
#define VL_TRY_CTX(expr, ...)                                                         \
  ({                                                                                  \
    auto&& vl_try_result_ = (expr);                                                   \
    if (!vl_try_result_)                                                              \
      return std::unexpected(std::move(vl_try_result_).error().context(__VA_ARGS__)); \
    std::move(vl_try_result_).value();                                                \
  })
