#include "sync/sync_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/atomic.h"
#include "util/json.h"
#include "util/log.h"
#include "util/replace_file.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::sync {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kReadTarget{"vellumio_app_lib::vault::sync_queue"};

// Appends and compaction passes take turns: a line appended between a pass's read and its
// replacement of the file would be lost.
std::mutex& queue_writers() {
  static std::mutex m;
  return m;
}

constexpr std::array<std::pair<std::string_view, SyncEventStatus>, 4> kStatusWords{{
    {"pending", SyncEventStatus::kPending},
    {"in_progress", SyncEventStatus::kInProgress},
    {"done", SyncEventStatus::kDone},
    {"error", SyncEventStatus::kError},
}};

// A malformed line is shown in a warning at most this many characters long.
constexpr size_t kShownLineChars = 120;

Result<std::string> required_text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  if (!it->is_string()) return fail("invalid type for `{}`: expected a string", key);
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail("invalid type for `{}`: expected a string", key);
  return it->get<std::string>();
}

Result<std::optional<uint32_t>> optional_u32(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
    return fail("invalid value for `{}`: expected an unsigned 32-bit integer", key);
  }
  return static_cast<uint32_t>(it->get<uint64_t>());
}

// The line without control characters (C0, DEL and C1), cut to kShownLineChars characters.
// REQUIRES: `line` is valid UTF-8.
std::string shown_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < line.size()) {
      auto next = static_cast<unsigned char>(line[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(line[i]);
  }
  if (text::char_count(out) > kShownLineChars) {
    out = std::string(text::truncate_chars(out, kShownLineChars)) + "…";
  }
  return out;
}

// Later lines patch earlier ones: status always, the optional fields where the line has one.
void fold(SyncEvent& into, SyncEvent&& line) {
  into.status = line.status;
  auto patch = [](auto& field, auto& value) {
    if (value) field = std::move(value);
  };
  patch(into.type, line.type);
  patch(into.path, line.path);
  patch(into.created_at, line.created_at);
  patch(into.updated_at, line.updated_at);
  patch(into.completed_at, line.completed_at);
  patch(into.attempts, line.attempts);
  patch(into.last_error, line.last_error);
  patch(into.remote_etag, line.remote_etag);
}

}  // namespace

std::string_view to_word(SyncEventStatus status) {
  for (const auto& [word, value] : kStatusWords) {
    if (value == status) return word;
  }
  return "pending";
}

Result<SyncEvent> SyncEvent::parse(std::string_view line) {
  json::Json obj = VL_TRY(json::parse(line));
  if (!obj.is_object()) return fail("expected a JSON object");
  SyncEvent ev;
  ev.op_id = VL_TRY(required_text(obj, "op_id"));
  std::string status = VL_TRY(required_text(obj, "status"));
  bool known = false;
  for (const auto& [word, value] : kStatusWords) {
    if (word == status) {
      ev.status = value;
      known = true;
    }
  }
  if (!known) {
    return fail("unknown variant `{}`, expected one of `pending`, `in_progress`, `done`, `error`",
                status);
  }
  ev.type = VL_TRY(optional_text(obj, "type"));
  if (auto p = VL_TRY(optional_text(obj, "path"))) ev.path = fs::path(*p);
  ev.created_at = VL_TRY(optional_text(obj, "created_at"));
  ev.updated_at = VL_TRY(optional_text(obj, "updated_at"));
  ev.completed_at = VL_TRY(optional_text(obj, "completed_at"));
  ev.attempts = VL_TRY(optional_u32(obj, "attempts"));
  ev.last_error = VL_TRY(optional_text(obj, "last_error"));
  ev.remote_etag = VL_TRY(optional_text(obj, "remote_etag"));
  return ev;
}

Result<std::string> SyncEvent::serialize() const {
  std::string out = "{";
  bool first = true;
  auto put = [&](std::string_view key, std::string_view value) -> Status {
    if (!text::is_valid_utf8(value)) return fail("`{}` is not valid UTF-8", key);
    if (!std::exchange(first, false)) out += ',';
    json::append_quoted(out, key);
    out += ':';
    json::append_quoted(out, value);
    return {};
  };
  auto optional = [&](std::string_view key, const std::optional<std::string>& value) -> Status {
    return value ? put(key, *value) : Status{};
  };
  VL_TRY(put("op_id", op_id));
  VL_TRY(optional("type", type));
  if (path) VL_TRY(put("path", path->native()));
  VL_TRY(put("status", to_word(status)));
  VL_TRY(optional("created_at", created_at));
  VL_TRY(optional("updated_at", updated_at));
  VL_TRY(optional("completed_at", completed_at));
  if (attempts) out += fmt::format(",\"attempts\":{}", *attempts);
  VL_TRY(optional("last_error", last_error));
  VL_TRY(optional("remote_etag", remote_etag));
  out += '}';
  return out;
}

Status append_sync_event(const fs::path& queue_path, const SyncEvent& event) {
  std::lock_guard lock(queue_writers());
  std::error_code ec;
  if (queue_path.has_parent_path()) {
    fs::create_directories(queue_path.parent_path(), ec);
    if (ec) return fail(os_error(ec));
  }
  int fd = ::open(queue_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_errno_error().context("opening {}", queue_path.string()));
  auto line = event.serialize();
  if (!line) {
    ::close(fd);
    return fail(std::move(line.error()).context("serializing sync event"));
  }
  *line += '\n';
  Status written = write_all_synced(fd, *line);
  ::close(fd);
  return written;
}

Result<SyncQueueRead> read_sync_queue(const fs::path& queue_path) {
  std::error_code ec;
  (void)fs::status(queue_path, ec);
  if (ec) return SyncQueueRead{};

  std::ifstream in(queue_path, std::ios::binary);
  if (!in) return fail(last_errno_error().context("opening {}", queue_path.string()));

  const std::string shown_path = queue_path.string();
  SyncQueueRead read;
  SyncQueueState& state = read.ops;
  size_t malformed = 0;
  std::string line;
  size_t n = 0;
  for (; std::getline(in, line); ++n) {
    if (!text::is_valid_utf8(line)) {
      log::warn(kReadTarget,
                "[vault] sync-queue {}: I/O error at line {} (stream did not contain valid UTF-8) "
                "— using {} op(s) read so far",
                shown_path, n, state.size());
      read.reached_end = false;
      break;
    }
    if (text::trim(line).empty()) continue;
    auto ev = SyncEvent::parse(line);
    if (!ev) {
      ++malformed;
      log::warn(kReadTarget, "[vault] sync-queue {}: skipping unparsable line {} ({}): {}",
                shown_path, n, ev.error().message(), shown_line(line));
      continue;
    }
    auto it = state.find(ev->op_id);
    if (it == state.end()) {
      std::string key = ev->op_id;
      state.emplace(std::move(key), std::move(*ev));
    } else {
      fold(it->second, std::move(*ev));
    }
  }
  if (in.bad()) {
    log::warn(kReadTarget,
              "[vault] sync-queue {}: I/O error at line {} ({}) — using {} op(s) read so far",
              shown_path, n, last_errno_error().message(), state.size());
    read.reached_end = false;
  }
  if (malformed > 0) {
    log::warn(kReadTarget,
              "[vault] sync-queue {}: {} malformed line(s) skipped, {} op(s) recovered", shown_path,
              malformed, state.size());
  }
  return read;
}

namespace {

// A done op is kept while its completion lies after the cut-off; one without a readable
// completion time is dropped. Ops still under way or failed are kept whatever their age.
bool keeps(const SyncEvent& op, const time::Instant& cutoff) {
  if (op.status != SyncEventStatus::kDone) return true;
  if (!op.completed_at) return false;
  auto completed = time::parse_rfc3339_instant(*op.completed_at);
  return completed && *completed > cutoff;
}

time::Instant instant_of(Clock::Wall wall) {
  auto since = wall.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return {seconds.count(),
          static_cast<int32_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

}  // namespace

Status compact_sync_queue(const fs::path& queue_path, Clock::Wall now) {
  std::lock_guard lock(queue_writers());
  std::error_code ec;
  (void)fs::status(queue_path, ec);
  if (ec) return {};
  SyncQueueRead read = VL_TRY(read_sync_queue(queue_path));
  if (!read.reached_end) {
    log::warn("[vault::sync_queue] compaction skipped: queue not fully read");
    return {};
  }
  const time::Instant cutoff = instant_of(now - kFinishedOpLifetime);
  std::string out;
  for (const auto& [op_id, op] : read.ops) {
    if (!keeps(op, cutoff)) continue;
    out += VL_TRY(op.serialize());
    out += '\n';
  }
  return atomic_write(queue_path, out);
}

void sync_queue_compaction_task(const fs::path& queue_path, const CancellationToken& token,
                                const Clock& clock, const CompactionWait& wait) {
  auto waits_out = [&](std::chrono::seconds delay) {
    if (token.is_cancelled()) return false;
    if (wait) return wait(delay, token);
    return !token.wait_for(delay);
  };
  while (waits_out(kCompactionInterval)) {
    if (Status s = compact_sync_queue(queue_path, clock.wall_now()); !s) {
      log::warn("[vault::sync_queue] compaction failed: {}", s.error().full_message());
    }
  }
}

}  // namespace vellumio::sync
