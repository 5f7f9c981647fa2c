/*
 * Raises failures and passes them to one process-wide reporter; a mark on the Panic prevents a
 * second report, and a per-thread flag remembers the last one.
 */
#include "util/panic.h"

#include <atomic>

namespace vellumio {
namespace {
std::atomic<PanicReporter> g_reporter{nullptr};
thread_local bool t_panic_reported = false;
}  // namespace

bool panic_reported_on_this_thread() { return t_panic_reported; }

PanicReporter set_panic_reporter(PanicReporter reporter) { return g_reporter.exchange(reporter); }

bool report_panic(const std::exception_ptr& payload, std::source_location caught_at) {
  PanicReporter reporter = g_reporter.load();
  if (reporter == nullptr) return false;
  try {
    std::rethrow_exception(payload);
  } catch (Panic& p) {
    t_panic_reported = false;
    if (p.reported()) return true;
    p.mark_reported();
    reporter(payload, p.where());
    return true;
  } catch (...) {
  }
  reporter(payload, caught_at);
  return true;
}

void panic(std::string message, std::source_location where) {
  // report_panic marks the exception object itself, so this same payload is rethrown rather than a
  // new Panic.
  auto payload = std::make_exception_ptr(Panic(std::move(message), where));
  const bool reported = report_panic(payload, where);
  // Must follow report_panic, which clears the flag for a Panic.
  t_panic_reported = reported;
  std::rethrow_exception(payload);
}

}  // namespace vellumio
