#include "telemetry/panic_hook.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>

#include "util/log.h"

namespace vellumio::telemetry {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_installed{false};
// Set once at installation, read by the handlers; never freed (the process ends with them).
int g_log_fd = -1;
char g_prefix[512];
size_t g_prefix_len = 0;
std::atomic<bool> g_reported{false};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Async-signal-safe: one line "<prefix>fatal signal <NAME>\n" to stderr and the log file.
void report_signal(int sig) {
  char line[640];
  size_t n = 0;
  auto put = [&](const char* s, size_t len) {
    if (len > sizeof line - 1 - n) len = sizeof line - 1 - n;
    memcpy(line + n, s, len);
    n += len;
  };
  put(g_prefix, g_prefix_len);
  static const char kWhat[] = "fatal signal ";
  put(kWhat, sizeof kWhat - 1);
  const char* name = signal_name(sig);
  put(name, strlen(name));
  line[n++] = '\n';
  write_all(STDERR_FILENO, line, n);
  if (g_log_fd >= 0) write_all(g_log_fd, line, n);
}

void on_fatal_signal(int sig) {
  if (!g_reported.exchange(true)) report_signal(sig);
  // Die of the same signal, with its default action.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_terminate() {
  std::string reason = "no active exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reason = ex.what();
    } catch (...) {
      reason = "unknown exception";
    }
  }
  if (!g_reported.exchange(true)) {
    std::string line(g_prefix, g_prefix_len);
    line += "terminate: " + reason + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
    if (g_log_fd >= 0) write_all(g_log_fd, line.data(), line.size());
  }
  std::abort();  // the SIGABRT handler writes nothing more: the line is out
}

}  // namespace

std::string panic_line(const DeviceContext& c, std::string_view what) {
  return fmt::format("[panic] {} {} on {} {} ({}): {}", c.app_name, c.app_version, c.os, c.os_version, c.arch, what);
}

bool install_panic_hook(const DeviceContext& context,
                        const std::optional<std::filesystem::path>& log_file) {
  if (g_installed.exchange(true)) return false;
  std::string prefix = panic_line(context, "");
  g_prefix_len = std::min(prefix.size(), sizeof g_prefix);
  memcpy(g_prefix, prefix.data(), g_prefix_len);
  if (log_file)
    g_log_fd = ::open(log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::set_terminate(on_terminate);
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  // The handler may run on a broken stack only with an alternate stack; without one a stack
  // overflow dies of SIGSEGV unreported, as it would without the hook.
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace vellumio::telemetry
