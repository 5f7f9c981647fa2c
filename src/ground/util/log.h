// Logging. Every record carries a target (the module path it comes from); calls without one log
// under "vellumio_app_lib". Messages start with the bracketed area tag ("[vault] ...").
// The header pulls in only fmt so that every module can include it cheaply.
//
// Until the desktop program configures logging (configure()), records go to standard error
// unfiltered (nothing under tests: VELLUMIO_TEST=1). The program then sets two targets: the
// console, filtered by the directives of VELLUMIO_LOG, and the file "vellumio.log", filtered by
// FILE_LOG_LEVEL and app_log_file_filter, deleted and begun anew when a write would take it past
// its size cap. Capture sinks (tests) see every record.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::log {

enum class Level { trace, debug, info, warn, error, off };

// The target of records logged without one.
inline constexpr std::string_view kDefaultTarget = "vellumio_app_lib";

// A record's target, e.g. Target{"vellumio_app_lib::settings"}.
struct Target {
  constexpr explicit Target(std::string_view n) : name(n) {}
  std::string_view name;
};

void write(Level level, std::string_view message);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void trace(fmt::format_string<A...> f, A&&... a) {
  write(Level::trace, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(fmt::format_string<A...> f, A&&... a) {
  write(Level::info, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(fmt::format_string<A...> f, A&&... a) {
  write(Level::error, fmt::format(f, std::forward<A>(a)...));
}

template <class... A>
void trace(Target t, fmt::format_string<A...> f, A&&... a) {
  write(Level::trace, t.name, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(Target t, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, t.name, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(Target t, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, t.name, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(Target t, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, t.name, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(Target t, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, t.name, fmt::format(f, std::forward<A>(a)...));
}

// A global floor: records below `level` reach no sink, capture sinks included (the console
// programs pass `off`).
void set_level(Level level);
// False while that floor is `off`: no record reaches any sink.
bool enabled();
// Parses a level word ("error", "warn", "info", "debug", "trace", "off"), any letter case;
// false when unknown.
bool parse_level(std::string_view word, Level& out);
// "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "OFF".
std::string_view level_name(Level level);

// ---- Console filter ---------------------------------------------------------------------------

// One directive: records whose target starts with `target` (every record when empty) pass at
// `level` and more severe.
struct Directive {
  std::string target;
  Level level = Level::info;
  bool operator==(const Directive&) const = default;
};

// Directives ordered by target length; the longest prefix that matches a record's target
// decides, and a record that none matches is dropped.
class ConsoleFilter {
 public:
  explicit ConsoleFilter(std::vector<Directive> directives);
  static ConsoleFilter info_for_all() { return ConsoleFilter({{"", Level::info}}); }
  static ConsoleFilter error_only() { return ConsoleFilter({{"", Level::error}}); }
  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // longest target first
};

// The grammar of the filter variable: comma-separated directives, each a level, a target, or
// target=level; blank directives are skipped; an optional "/pattern" may end the value (it is
// accepted and not applied). Errors name the directive at fault.
struct FilterSpec {
  std::vector<Directive> directives;
  std::optional<std::string> pattern;
};
struct FilterError {
  std::string message;
};
std::optional<FilterSpec> parse_filter_spec(std::string_view spec, FilterError& error);

// The console filter from the variable's value (nullopt: unset or not UTF-8): info for all when
// unset or blank; the parsed directives; error-only when the value holds only commas and
// blanks. An invalid value gives info for all and the warning to log once logging is up:
// "Ignoring invalid <variable> value '<value>': <error>. Falling back to info-level console
// logging".
struct ConsoleFilterChoice {
  ConsoleFilter filter = ConsoleFilter::info_for_all();
  std::optional<std::string> warning;
};
ConsoleFilterChoice console_filter_from(std::optional<std::string_view> value,
                                        std::string_view variable = "VELLUMIO_LOG");

// ---- Log file ---------------------------------------------------------------------------------

inline constexpr std::string_view kLogFileName = "vellumio.log";
inline constexpr uint64_t kMaxLogFileBytes = 50'000'000;

// The file's level: 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace. Read for every record
// without a lock; set by start-up from the settings and by the log-level command.
extern std::atomic<uint8_t> FILE_LOG_LEVEL;
// 1 for error ... 5 for trace, 0 for off.
uint8_t level_rank(Level level);

// Whether a record goes to the file: its rank at most FILE_LOG_LEVEL, and its target the
// program's own ("vellumio_app_lib", "vellumio", or either followed by "::...") or the record a
// warning or an error. Allocates nothing.
bool app_log_file_filter(Level level, std::string_view target);

// ---- Set-up -----------------------------------------------------------------------------------

enum class ConsoleStream { none, stdout_stream, stderr_stream };

struct Config {
  ConsoleFilter console = ConsoleFilter::info_for_all();
  ConsoleStream stream = ConsoleStream::stdout_stream;
  // The folder of "vellumio.log" (created when missing); none: no file.
  std::optional<std::filesystem::path> file_dir;
  uint64_t max_file_bytes = kMaxLogFileBytes;
};

// Replaces the console target and opens the file (a file that cannot be opened is reported on
// the console and left out). Returns the file's path when one is open.
std::optional<std::filesystem::path> configure(const Config& config);
// The log file's path while one is open.
std::optional<std::filesystem::path> configured_file_path();

// "2026-01-02T03:04:05.678Z [target][LEVEL] message": the layout of file and console lines.
std::string format_line(Level level, std::string_view target, std::string_view message);

// Collects every line logged while it lives (tests assert on the lines a behaviour pins).
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  struct Line {
    Level level;
    std::string text;
    std::string target;
  };
  std::vector<Line> lines() const;
  // True when some line at `level` contains `needle`.
  bool contains(Level level, std::string_view needle) const;
  bool contains(std::string_view needle) const;
  size_t count(std::string_view needle) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vellumio::log
