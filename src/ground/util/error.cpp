/*
 * Joins and rewraps the message chain of an Error, and turns system codes and errno into Errors
 * that keep their code.
 */
#include "util/error.h"

#include <cerrno>

namespace vellumio {

std::string Error::full_message() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

Error Error::context(std::string_view ctx) && {
  // With message "a" and causes [b], context("c") leaves "c" and [a, b], which keeps the causes
  // nearest first.
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::string(ctx);
  return std::move(*this);
}

Error Error::prefixed(std::string_view text) && {
  message_ = fmt::format("{}: {}", text, message_);
  return std::move(*this);
}

Error os_error(std::error_code ec) { return Error(ec.message(), ec); }

Error errno_error(int err) { return os_error(std::error_code(err, std::generic_category())); }

Error last_errno_error() { return errno_error(errno); }

}  // namespace vellumio
