// Invariant failures and what escapes a thread body.
//
// `panic` is for states the code believes impossible: it reports the failure where it happens
// (the thread and the caller's source location go to the process's panic reporter, when one is
// installed) and then throws a `Panic`, which ends the thread body that raised it. Thread
// starters hand whatever escapes a body to `report_panic`; the telemetry area installs the
// reporter that writes the "[panic] ..." line, so that every floor can raise and report without
// reaching up to it.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace vellumio {

class Panic final : public std::exception {
 public:
  Panic(std::string message, std::source_location where) noexcept
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const noexcept { return where_; }
  // Whether a reporter has already seen this panic (so that a catcher does not report it again).
  bool reported() const noexcept { return reported_; }
  void mark_reported() noexcept { reported_ = true; }

 private:
  std::string message_;
  std::source_location where_;
  bool reported_ = false;
};

// Reports the failure (see report_panic) and throws a Panic carrying `message` and `where`.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The process's reporter: called in the failing thread with what was thrown and the source
// location to name for it. Must not throw.
using PanicReporter = void (*)(const std::exception_ptr& payload, std::source_location where);
// Installs `reporter` (null: none); returns the one it replaces.
PanicReporter set_panic_reporter(PanicReporter reporter);

// Hands `payload` to the installed reporter with `caught_at` as its location (a Panic names
// its own location instead, and a Panic already reported is not reported again). False when no
// reporter is installed, so that the caller can say what happened itself.
bool report_panic(const std::exception_ptr& payload,
                  std::source_location caught_at = std::source_location::current());

// True on a thread whose last `panic` was reported and has not been handed to report_panic
// since: std::terminate may be reached with no exception in hand (an exception leaving a
// noexcept function), and then this tells that the panic line is already out.
bool panic_reported_on_this_thread();

}  // namespace vellumio
