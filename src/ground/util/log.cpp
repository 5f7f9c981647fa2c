/*
 * Routes log records to capture sinks, the console and a capped file, all held in one process-wide
 * Sinks object. write() tests an atomic floor without locking, then holds the sinks' mutex while
 * it fills the captures, applies the console and file filters and writes the line. configure()
 * swaps the console settings and the file under that same mutex. Where both locks are needed, the
 * sinks' mutex is taken before a capture's own.
 */
#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vellumio::log {

// Starts at 4, debug on level_rank's scale, so trace records stay out of the file until it is
// raised.
std::atomic<uint8_t> FILE_LOG_LEVEL{4};

namespace {

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter: std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// "vellumio::sync" counts as own, "vellumio_other" does not: after the name must come "::". The
// size test ensures two characters are there to compare.
bool is_own_target(std::string_view target) {
  for (std::string_view own :
       {std::string_view("vellumio_app_lib"), std::string_view("vellumio")}) {
    if (target == own) return true;
    if (target.size() > own.size() + 1 && target.starts_with(own) &&
        target.substr(own.size(), 2) == "::")
      return true;
  }
  return false;
}

// The log file: appended to, deleted and begun anew when a line would take it past the cap.
class FileSink {
 public:
  FileSink(std::filesystem::path path, uint64_t cap) : path_(std::move(path)), cap_(cap) {}
  ~FileSink() { close(); }
  // Takes the size from the file on disk, so what earlier runs appended counts towards the cap. On
  // failure errno is left for configure() to report.
  bool open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
  }
  // REQUIRES: the sinks' mutex held.
  void write(const std::string& line) {
    if (fd_ < 0) return;
    // With a cap of 100 and 90 bytes written, a 10-byte line still fits and an 11-byte line starts
    // a new file. A line longer than the cap is written whole into the fresh file.
    if (size_ + line.size() > cap_) {
      close();
      ::unlink(path_.c_str());
      // After a failed reopen `fd_` stays -1 and later lines are dropped by the check at the top.
      if (!open()) return;
    }
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      // write() may take only part of the line, so the loop goes on from where it stopped. A
      // signal's interruption is retried; another error gives up the rest of the line, and `size_`
      // counts just the bytes that were taken.
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
      size_ += static_cast<uint64_t>(n);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::filesystem::path path_;
  uint64_t cap_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Sinks {
  std::mutex m;
  // Before configure(): everything to stderr, nothing under tests.
  bool configured = false;
  // Only the variable's presence counts, not its value, and it is read once, when the Sinks object
  // is built.
  bool quiet_default = std::getenv("VELLUMIO_TEST") != nullptr;
  ConsoleFilter console = ConsoleFilter::info_for_all();
  ConsoleStream stream = ConsoleStream::stderr_stream;
  std::unique_ptr<FileSink> file;
  std::vector<std::shared_ptr<CaptureSink::Impl>> captures;
  // Atomic because write() reads it before taking `m`; 5 lets all levels through.
  std::atomic<uint8_t> floor_rank{5};
};

// Built on first use, which C++ makes thread-safe, so logging works even from static initialisers.
Sinks& sinks() {
  static Sinks* s = new Sinks();  // never destroyed: threads may log during exit
  return *s;
}

}  // namespace

// Shared by the CaptureSink and the list in Sinks. Its own mutex lets lines() copy without holding
// up logging elsewhere.
struct CaptureSink::Impl {
  mutable std::mutex m;
  std::vector<Line> lines;
};

// Rank 0 marks `off`, and callers test for it separately: a plain "rank <= limit" would let a
// record logged at `off` through.
uint8_t level_rank(Level level) {
  switch (level) {
    case Level::error:
      return 1;
    case Level::warn:
      return 2;
    case Level::info:
      return 3;
    case Level::debug:
      return 4;
    case Level::trace:
      return 5;
    case Level::off:
      return 0;
  }
  return 0;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
    case Level::off:
      return "OFF";
  }
  return "OFF";
}

// `out` is left untouched when the word is unknown.
bool parse_level(std::string_view word, Level& out) {
  static constexpr std::pair<std::string_view, Level> kWords[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off}};
  for (auto& [w, l] : kWords) {
    if (iequals(w, word)) {
      out = l;
      return true;
    }
  }
  return false;
}

// At file level 3 an info record of a foreign target passes the rank test but is refused by the
// second, while its warning is kept.
bool app_log_file_filter(Level level, std::string_view target) {
  uint8_t rank = level_rank(level);
  if (rank == 0 || rank > FILE_LOG_LEVEL.load(std::memory_order_relaxed)) return false;
  return level == Level::error || level == Level::warn || is_own_target(target);
}

ConsoleFilter::ConsoleFilter(std::vector<Directive> directives)
    : directives_(std::move(directives)) {
  // The stable sort keeps directives of equal length in their given order, so of "a=info,a=debug"
  // the first one decides.
  std::stable_sort(
      directives_.begin(), directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
}

bool ConsoleFilter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first match settles it, even when it refuses: given "info,net=error", an info record
    // from "net::http" is dropped. The prefix is plain text, so "net" also matches "network".
    if (target.starts_with(d.target)) {
      uint8_t rank = level_rank(level);
      return rank != 0 && rank <= level_rank(d.level);
    }
  }
  return false;
}

std::optional<FilterSpec> parse_filter_spec(std::string_view spec, FilterError& error) {
  FilterSpec out;
  // Cut off first, so commas and '=' behind the first slash belong to the pattern and are not
  // parsed as directives.
  if (auto slash = spec.find('/'); slash != std::string_view::npos) {
    out.pattern = std::string(spec.substr(slash + 1));
    spec = spec.substr(0, slash);
  }
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    // A lone word is tried as a level first: "debug" applies to all targets, while "net" becomes a
    // target at trace.
    if (eq == std::string_view::npos) {
      Level level;
      if (parse_level(part, level))
        out.directives.push_back({"", level});
      else
        out.directives.push_back({std::string(part), Level::trace});
      continue;
    }
    std::string_view target = trim(part.substr(0, eq));
    std::string_view level_text = trim(part.substr(eq + 1));
    // The split was at the first '=', so "a=b=c" leaves "b=c" here and gets its own message
    // instead of "unknown level".
    if (level_text.find('=') != std::string_view::npos) {
      error.message = fmt::format("invalid directive '{}': more than one '='", part);
      return std::nullopt;
    }
    if (target.empty()) {
      error.message = fmt::format("invalid directive '{}': no target before '='", part);
      return std::nullopt;
    }
    Level level;
    // "net=" ends up here too, since an empty level is no known word.
    if (!parse_level(level_text, level)) {
      error.message = fmt::format("invalid directive '{}': unknown level '{}'", part, level_text);
      return std::nullopt;
    }
    out.directives.push_back({std::string(target), level});
  }
  return out;
}

ConsoleFilterChoice console_filter_from(std::optional<std::string_view> value,
                                        std::string_view variable) {
  ConsoleFilterChoice choice;
  // `choice` already holds info for all, so the early returns need not set a filter.
  if (!value || trim(*value).empty()) return choice;
  FilterError error;
  auto spec = parse_filter_spec(trim(*value), error);
  if (!spec) {
    choice.warning = fmt::format(
        "Ignoring invalid {} value '{}': {}. Falling back to info-level console logging", variable,
        *value, error.message);
    return choice;
  }
  // A value with just a pattern, such as "/x", also has no directives and gets error-only.
  if (spec->directives.empty()) {
    choice.filter = ConsoleFilter::error_only();
    return choice;
  }
  choice.filter = ConsoleFilter(std::move(spec->directives));
  return choice;
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds come from the same reading of the clock, so they cannot disagree:
  // 12.345 s splits into 12 and 345.
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z [{}][{}] {}\n", stamp, millis, target, level_name(level), message);
}

void write(Level level, std::string_view message) { write(level, kDefaultTarget, message); }

void write(Level level, std::string_view target, std::string_view message) {
  Sinks& s = sinks();
  uint8_t rank = level_rank(level);
  if (rank == 0 || rank > s.floor_rank.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(s.m);
  // Captures come before the console and file filters, so only the floor can keep a record from
  // them.
  for (auto& c : s.captures) {
    std::lock_guard cl(c->m);
    c->lines.push_back({level, std::string(message), std::string(target)});
  }
  std::string line;
  bool to_console = s.configured
                        ? s.stream != ConsoleStream::none && s.console.enabled(level, target)
                        : !s.quiet_default;
  bool to_file = s.file && app_log_file_filter(level, target);
  // Formatting waits until some output wants the line, then serves both.
  if (!to_console && !to_file) return;
  line = format_line(level, target, message);
  if (to_console) {
    FILE* out = s.configured && s.stream == ConsoleStream::stdout_stream ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  if (to_file) s.file->write(line);
}

void set_level(Level level) { sinks().floor_rank.store(level_rank(level)); }

bool enabled() { return sinks().floor_rank.load(std::memory_order_relaxed) != 0; }

// Opens the file before taking the lock, so slow disk work does not block other threads' logging.
std::optional<std::filesystem::path> configure(const Config& config) {
  Sinks& s = sinks();
  std::unique_ptr<FileSink> file;
  std::string file_error;
  if (config.file_dir) {
    std::error_code ec;
    // The error code is not looked at: if the folder is missing, the open below fails and is
    // reported.
    std::filesystem::create_directories(*config.file_dir, ec);
    file = std::make_unique<FileSink>(*config.file_dir / kLogFileName, config.max_file_bytes);
    if (!file->open()) {
      file_error = fmt::format("[log] cannot open log file {}: {}", file->path().string(),
                               std::strerror(errno));
      file.reset();
    }
  }
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(s.m);
    s.configured = true;
    s.console = config.console;
    s.stream = s.quiet_default ? ConsoleStream::none : config.stream;
    // Replaces the earlier sink, whose destructor closes its descriptor; with no folder given, or
    // a failed open, file logging stops.
    s.file = std::move(file);
    if (s.file) path = s.file->path();
  }
  // Must come after the lock is released: write() takes the same non-recursive mutex and would
  // deadlock.
  if (!file_error.empty()) write(Level::warn, file_error);
  return path;
}

std::optional<std::filesystem::path> configured_file_path() {
  Sinks& s = sinks();
  std::lock_guard lock(s.m);
  if (!s.file) return std::nullopt;
  return s.file->path();
}

CaptureSink::CaptureSink() : impl_(std::make_shared<Impl>()) {
  std::lock_guard lock(sinks().m);
  sinks().captures.push_back(impl_);
}

// Takes the sinks' mutex so that no write() is walking the list while the entry goes.
CaptureSink::~CaptureSink() {
  std::lock_guard lock(sinks().m);
  auto& c = sinks().captures;
  c.erase(std::remove(c.begin(), c.end(), impl_), c.end());
}

// Returns a copy, so callers can walk it while other threads go on logging.
std::vector<CaptureSink::Line> CaptureSink::lines() const {
  std::lock_guard lock(impl_->m);
  return impl_->lines;
}

bool CaptureSink::contains(Level level, std::string_view needle) const {
  for (auto& l : lines())
    if (l.level == level && l.text.find(needle) != std::string::npos) return true;
  return false;
}

bool CaptureSink::contains(std::string_view needle) const { return count(needle) > 0; }

// Counts lines, not occurrences: a line holding `needle` twice adds one.
size_t CaptureSink::count(std::string_view needle) const {
  size_t n = 0;
  for (auto& l : lines())
    if (l.text.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace vellumio::log
