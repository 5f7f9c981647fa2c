#include "telemetry/panic_hook.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "util/file.h"
#include "util/log.h"
#include "util/panic.h"
#include "util/text.h"

namespace vellumio::telemetry {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::telemetry::panic_hook"};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_installed{false};
// Set once at installation, read by the handlers; never freed (the process ends with them).
int g_log_fd = -1;
char g_prefix[512];
size_t g_prefix_len = 0;
std::atomic<bool> g_reported{false};
std::terminate_handler g_previous_terminate = nullptr;
// The name every thread inherits from the process unless it is given its own (read at
// installation, before anything renames the main thread).
char g_inherited_name[16] = {0};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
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
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void log_panic(const std::exception_ptr& payload, const std::source_location& where) {
  if (!log::enabled()) return;
  log::error(kTarget, "{}", panic_log_line(current_thread_name(), panic_message(payload), where));
}

// The reporter behind vellumio::report_panic: a thread body that threw, or a `panic`.
void on_panic(const std::exception_ptr& payload, std::source_location where) noexcept {
  try {
    log_panic(payload, where);
  } catch (...) {
    // Formatting or logging ran out of memory: the thread ends all the same.
  }
}

void on_terminate() {
  if (!g_reported.exchange(true)) {
    try {
      std::exception_ptr e = std::current_exception();
      if (!e) {
        // An exception that left a noexcept function arrives here without being in hand; when
        // it was this thread's panic, its line is already out.
        if (log::enabled() && !panic_reported_on_this_thread())
          log::error(
              kTarget, "{}",
              panic_log_line(current_thread_name(), "terminate called without an active exception",
                             std::source_location::current()));
      } else {
        // A panic names its own place and may have been logged where it was raised.
        (void)report_panic(e, std::source_location::current());
      }
    } catch (...) {
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();  // a previous handler must not return; the abort adds no second line
}

void read_inherited_name() {
  auto comm = read_file_if_exists("/proc/self/comm");
  if (!comm || !*comm) return;
  std::string name(text::trim(**comm));
  name = name.substr(0, sizeof g_inherited_name - 1);
  memcpy(g_inherited_name, name.c_str(), name.size() + 1);
}

}  // namespace

std::string panic_message(const std::exception_ptr& payload) {
  if (!payload) return "non-string panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-string panic payload";
  }
}

std::string panic_log_line(std::string_view thread_name, std::string_view message,
                           const std::source_location& where) {
  std::string one_line;
  for (std::string_view piece : text::split_white_space(message)) {
    if (!one_line.empty()) one_line += ' ';
    one_line += piece;
  }
  return fmt::format("[panic] thread '{}' panicked: {} at {}:{}:{}", thread_name, one_line,
                     where.file_name(), where.line(), where.column());
}

std::string current_thread_name() {
  if (is_main_thread()) return "main";
  char name[16] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0' ||
      strcmp(name, g_inherited_name) == 0)
    return "<unnamed>";
  return name;
}

std::string panic_line(const DeviceContext& c, std::string_view what) {
  return fmt::format("[panic] {} {} on {} {} ({}): {}", c.app_name, c.app_version, c.os_name,
                     c.os_version, c.arch, what);
}

bool install_panic_hook(const DeviceContext& context,
                        const std::optional<std::filesystem::path>& log_file) {
  if (g_installed.exchange(true)) return false;
  read_inherited_name();
  std::string prefix = panic_line(context, "");
  g_prefix_len = std::min(prefix.size(), sizeof g_prefix);
  memcpy(g_prefix, prefix.data(), g_prefix_len);
  if (log_file)
    g_log_fd = ::open(log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  set_panic_reporter(on_panic);
  g_previous_terminate = std::set_terminate(on_terminate);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  // The handler may run on a broken stack only with an alternate stack; without one a stack
  // overflow dies of SIGSEGV unreported, as it would without the hook.
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace vellumio::telemetry
