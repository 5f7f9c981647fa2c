#include "util/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

namespace vellumio::log {
namespace {

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

Level from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::error;
    default: return Level::off;
  }
}

// One logger for the process. Sinks are added and removed under its own lock so that tests
// can attach capture sinks while other threads log.
std::mutex g_logger_mutex;

std::shared_ptr<spdlog::logger> logger() {
  static std::shared_ptr<spdlog::logger> instance = [] {
    auto l = std::make_shared<spdlog::logger>("vellumio");
    // Under tests stderr stays quiet; the capture sink sees everything.
    if (!std::getenv("VELLUMIO_TEST")) {
      l->sinks().push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    }
    l->set_level(spdlog::level::trace);
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %l %v", spdlog::pattern_time_type::utc);
    return l;
  }();
  return instance;
}

}  // namespace

struct CaptureSink::Impl : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Line> lines;
  mutable std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(read_mutex);
    lines.push_back({from_spd(msg.level), std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

void write(Level level, std::string_view message) {
  std::lock_guard lock(g_logger_mutex);
  logger()->log(to_spd(level), "{}", message);
}

void init_file(const std::filesystem::path& logs_dir, Level level) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  std::lock_guard lock(g_logger_mutex);
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
        (logs_dir / "vellumio.log").string(), false);
    logger()->sinks().push_back(sink);
  } catch (const spdlog::spdlog_ex& e) {
    logger()->warn("[log] cannot open log file in {}: {}", logs_dir.string(), e.what());
  }
  logger()->set_level(to_spd(level));
}

void set_level(Level level) {
  std::lock_guard lock(g_logger_mutex);
  logger()->set_level(to_spd(level));
}

bool parse_level(std::string_view word, Level& out) {
  static constexpr std::pair<std::string_view, Level> kWords[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off}};
  for (auto& [w, l] : kWords) {
    if (w == word) {
      out = l;
      return true;
    }
  }
  return false;
}

CaptureSink::CaptureSink() : impl_(std::make_shared<Impl>()) {
  std::lock_guard lock(g_logger_mutex);
  logger()->sinks().push_back(impl_);
}

CaptureSink::~CaptureSink() {
  std::lock_guard lock(g_logger_mutex);
  auto& sinks = logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), impl_), sinks.end());
}

std::vector<CaptureSink::Line> CaptureSink::lines() const {
  std::lock_guard lock(impl_->read_mutex);
  return impl_->lines;
}

bool CaptureSink::contains(Level level, std::string_view needle) const {
  for (auto& l : lines())
    if (l.level == level && l.text.find(needle) != std::string::npos) return true;
  return false;
}

bool CaptureSink::contains(std::string_view needle) const { return count(needle) > 0; }

size_t CaptureSink::count(std::string_view needle) const {
  size_t n = 0;
  for (auto& l : lines())
    if (l.text.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace vellumio::log
