// Logging facade over spdlog. Messages start with the bracketed area tag ("[vault] ...").
// The header pulls in only fmt so that every module can include it cheaply.
#pragma once

#include <fmt/core.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::log {

enum class Level { trace, debug, info, warn, error, off };

void write(Level level, std::string_view message);

template <class... A>
void trace(fmt::format_string<A...> f, A&&... a) { write(Level::trace, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void debug(fmt::format_string<A...> f, A&&... a) { write(Level::debug, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void info(fmt::format_string<A...> f, A&&... a) { write(Level::info, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) { write(Level::warn, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void error(fmt::format_string<A...> f, A&&... a) { write(Level::error, fmt::format(f, std::forward<A>(a)...)); }

// Sends log lines to "vellumio.log" in `logs_dir` (created when missing) besides stderr.
void init_file(const std::filesystem::path& logs_dir, Level level);
void set_level(Level level);
// Parses a level word ("error", "warn", "info", "debug", "trace", "off"); false when unknown.
bool parse_level(std::string_view word, Level& out);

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
