#include "vault/markdown/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/atomic.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::vault::markdown {
namespace fs = std::filesystem;
using json::OrderedJson;

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WordTiming);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TranscriptSegment);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TranscriptSegmentEvent);

// A non-finite confidence is written null by json::dump.
std::string to_json_text(const TranscriptSegment& segment) { return wire::dump(segment); }

std::string to_json_text(const TranscriptSegmentEvent& event) { return wire::dump(event); }

Status emit_transcript_segment(EventSink& sink, std::string_view event_name,
                               const TranscriptSegmentEvent& event) {
  return emit_event(sink, event_name, to_json_text(event));
}

bool is_generic_speaker_label(std::string_view label) {
  if (label.size() <= 8) return false;
  if (!label.starts_with("SPEAKER_") && !label.starts_with("speaker_")) return false;
  return std::all_of(label.begin() + 8, label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace transcript {
namespace {

constexpr std::string_view kKnownKeys[] = {
    "i",    "start_ms",   "end_ms",        "speaker", "text",   "confidence",
    "lang", "is_partial", "original_text", "words",   "channel"};

bool is_known_key(std::string_view key) {
  for (std::string_view k : kKnownKeys) {
    if (k == key) return true;
  }
  return false;
}

Result<uint64_t> read_u64(const OrderedJson& v, std::string_view key) {
  if (!v.is_number_unsigned()) {
    return fail("invalid value for `{}`: expected an unsigned integer, got {}", key, json::dump(v));
  }
  return v.get<uint64_t>();
}

Result<std::string> read_string(const OrderedJson& v, std::string_view key) {
  if (!v.is_string()) return fail("invalid type for `{}`: expected a string", key);
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_opt_string(const OrderedJson& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional(VL_TRY(read_string(v, key)));
}

Result<std::vector<WordTiming>> read_words(const OrderedJson& v) {
  if (!v.is_array()) return fail("invalid type for `words`: expected an array");
  std::vector<WordTiming> out;
  for (const OrderedJson& w : v) {
    WordTiming t;
    if (w.is_array()) {  // the positional form [text, start_ms, end_ms]
      if (w.size() != 3) return fail("invalid length {} of a `words` entry, expected 3", w.size());
      t.text = VL_TRY(read_string(w[0], "words.text"));
      t.start_ms = VL_TRY(read_u64(w[1], "words.start_ms"));
      t.end_ms = VL_TRY(read_u64(w[2], "words.end_ms"));
      out.push_back(std::move(t));
      continue;
    }
    if (!w.is_object()) return fail("invalid type for `words` entry: expected an object");
    bool has_text = false, has_start = false, has_end = false;
    for (const auto& [key, value] : w.items()) {
      if (key == "text") {
        t.text = VL_TRY(read_string(value, "words.text"));
        has_text = true;
      } else if (key == "start_ms") {
        t.start_ms = VL_TRY(read_u64(value, "words.start_ms"));
        has_start = true;
      } else if (key == "end_ms") {
        t.end_ms = VL_TRY(read_u64(value, "words.end_ms"));
        has_end = true;
      }
    }
    if (!has_text) return fail("missing field `text` in `words`");
    if (!has_start) return fail("missing field `start_ms` in `words`");
    if (!has_end) return fail("missing field `end_ms` in `words`");
    out.push_back(std::move(t));
  }
  return out;
}

Result<TranscriptSegment> read_segment(const OrderedJson& o) {
  if (!o.is_object()) return fail("expected a JSON object");
  TranscriptSegment s;
  bool has_i = false, has_start = false, has_end = false, has_text = false;
  for (const auto& [key, v] : o.items()) {
    if (key == "i") {
      s.i = VL_TRY(read_u64(v, key));
      has_i = true;
    } else if (key == "start_ms") {
      s.start_ms = VL_TRY(read_u64(v, key));
      has_start = true;
    } else if (key == "end_ms") {
      s.end_ms = VL_TRY(read_u64(v, key));
      has_end = true;
    } else if (key == "text") {
      s.text = VL_TRY(read_string(v, key));
      has_text = true;
    } else if (key == "speaker") {
      s.speaker = VL_TRY(read_opt_string(v, key));
    } else if (key == "lang") {
      s.lang = VL_TRY(read_opt_string(v, key));
    } else if (key == "original_text") {
      s.original_text = VL_TRY(read_opt_string(v, key));
    } else if (key == "confidence") {
      if (!v.is_null() && !v.is_number()) return fail("invalid type for `confidence`");
      if (v.is_number()) s.confidence = v.get<double>();
    } else if (key == "is_partial") {
      if (!v.is_boolean()) return fail("invalid type for `is_partial`: expected a boolean");
      s.is_partial = v.get<bool>();
    } else if (key == "words") {
      if (!v.is_null()) s.words = VL_TRY(read_words(v));
    } else if (key == "channel") {
      if (!v.is_null()) {
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))) {
          return fail("invalid value for `channel`: expected an integer");
        }
        s.channel = v.get<int64_t>();
      }
    } else {
      s.extra.push_back({key, json::dump(v)});
    }
  }
  if (!has_i) return fail("missing field `i`");
  if (!has_start) return fail("missing field `start_ms`");
  if (!has_end) return fail("missing field `end_ms`");
  if (!has_text) return fail("missing field `text`");
  return s;
}

}  // namespace

std::string to_json_line(const TranscriptSegment& s) {
  OrderedJson o = OrderedJson::object();
  o["i"] = s.i;
  o["start_ms"] = s.start_ms;
  o["end_ms"] = s.end_ms;
  if (s.speaker) o["speaker"] = *s.speaker;
  o["text"] = s.text;
  if (s.confidence) o["confidence"] = *s.confidence;  // not finite: written null
  if (s.lang) o["lang"] = *s.lang;
  if (s.is_partial) o["is_partial"] = true;
  if (s.original_text) o["original_text"] = *s.original_text;
  if (s.words) o["words"] = *s.words;
  if (s.channel) o["channel"] = *s.channel;
  std::string out = json::dump(o);
  // Kept keys are appended as raw JSON text so that their values come back exactly as read.
  out.pop_back();  // the closing brace
  for (const ExtraKey& e : s.extra) {
    if (is_known_key(e.key)) continue;
    out += ',';
    out += json::dump(OrderedJson(e.key));
    out += ':';
    out += e.json;
  }
  out += '}';
  return out;
}

Result<TranscriptSegment> parse_line(std::string_view line) {
  if (!text::is_valid_utf8(line)) return fail("line is not valid UTF-8");
  return read_segment(VL_TRY(json::parse_ordered(line)));
}

Result<std::vector<TranscriptSegment>> read_transcript_segments(const fs::path& folder,
                                                                std::string_view file_name) {
  fs::path path = folder / file_name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<TranscriptSegment>();
    return fail(last_errno_error().context("opening {}", path.string()));
  }
  std::vector<TranscriptSegment> out;
  size_t line_no = 0, skipped = 0;
  // Lines are numbered from 0 in the warnings, blank ones counted.
  auto take_line = [&](std::string_view line) {
    size_t this_line = line_no++;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::trim(line).empty()) return;
    auto seg = parse_line(line);
    if (seg) {
      out.push_back(std::move(*seg));
      return;
    }
    ++skipped;
    log::warn("[vault] transcript {}: skipping unparsable line {} ({}): {}", path.string(),
              this_line, seg.error().message(), text::repair_utf8(text::truncate_chars(line, 120)));
  };

  std::string pending;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = last_errno_error();
      ::close(fd);
      log::warn(
          "[vault] transcript {}: I/O error at line {} ({}) — returning {} segment(s) read "
          "so far",
          path.string(), line_no, e.message(), out.size());
      return out;
    }
    if (n == 0) break;
    pending.append(buf, size_t(n));
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      take_line(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  ::close(fd);
  if (!pending.empty()) take_line(pending);
  if (skipped > 0) {
    log::warn("[vault] transcript {}: {} malformed line(s) skipped, {} segment(s) recovered",
              path.string(), skipped, out.size());
  }
  return out;
}

TranscriptSegment line_from_segment(const vault::markdown::TranscriptSegment& s, uint64_t i) {
  TranscriptSegment line;
  line.i = i;
  // Producers never give negative times; a stray one is clamped rather than wrapped.
  line.start_ms = uint64_t(std::max<int64_t>(s.start_time_ms, 0));
  line.end_ms = uint64_t(std::max<int64_t>(s.end_time_ms, 0));
  line.speaker = s.speaker;
  line.text = s.text;
  line.confidence = s.confidence;
  line.channel = s.channel;
  line.words = s.words;
  line.is_partial = !s.is_final;
  line.extra.push_back({"id", json::dump(OrderedJson(s.id))});
  return line;
}

vault::markdown::TranscriptSegment segment_from_line(const TranscriptSegment& line,
                                                     std::string_view session_id) {
  vault::markdown::TranscriptSegment s;
  // Ids are positional: a kept "id" key of the line (written by line_from_segment) does not
  // survive a rewrite of the file that renumbers it, so it is never trusted here.
  s.id = fmt::format("{}-{}", session_id, line.i);
  s.session_id = std::string(session_id);
  s.speaker = line.speaker;
  s.text = line.text;
  s.start_time_ms = int64_t(std::min<uint64_t>(line.start_ms, INT64_MAX));
  s.end_time_ms = int64_t(std::min<uint64_t>(line.end_ms, INT64_MAX));
  s.confidence = line.confidence;
  s.channel = line.channel;
  s.is_final = !line.is_partial;
  s.words = line.words;
  return s;
}

}  // namespace transcript

namespace {

// What one session's appender knows about its file between appends. The next `i` is only
// trusted while the file is exactly as the last append left it.
struct AppendState {
  std::mutex mutex;
  // Guarded by mutex:
  bool known = false;
  fs::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  uint64_t next_i = 0;

  bool matches(const fs::path& p, const struct stat& st) const {
    return known && p == path && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
  void remember(const fs::path& p, const struct stat& st, uint64_t next) {
    known = true;
    path = p;
    dev = st.st_dev;
    ino = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
    next_i = next;
  }
};

// One state per session id, created on first append and kept for the process's life.
std::shared_ptr<AppendState> append_state(std::string_view session_id) {
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<AppendState>, std::less<>> table;
  std::lock_guard lock(table_mutex);
  auto it = table.find(session_id);
  if (it == table.end()) {
    it = table.emplace(std::string(session_id), std::make_shared<AppendState>()).first;
  }
  return it->second;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_errno_error());
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

// True when the file's last byte is not a line feed (a line cut short by an earlier failure).
bool ends_unterminated(int fd, off_t size) {
  if (size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

Status append_lines(AppendState& state, const fs::path& folder,
                    std::span<const TranscriptSegment> segments) {
  fs::path path = folder / kTranscriptFileName;
  if (auto registry = SelfWriteRegistry::installed()) registry->record(path);

  // Read access too: the last byte is checked before writing.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_errno_error().context("opening {} for append", path.string()));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_errno_error());
  uint64_t i = 0;
  std::string bytes;
  if (state.matches(path, st)) {
    i = state.next_i;
  } else {
    auto existing = transcript::read_transcript_segments(folder, kTranscriptFileName);
    i = existing ? existing->size() : 0;
    // Start on a fresh line rather than continue a line an earlier failure left open.
    if (ends_unterminated(fd, st.st_size)) bytes += '\n';
  }
  state.known = false;  // until this append is complete

  for (const auto& segment : segments) {
    bytes += transcript::to_json_line(transcript::line_from_segment(segment, i++));
    bytes += '\n';
  }
  VL_TRY(write_all(fd, bytes));
  if (::fsync(fd) != 0) return fail(last_errno_error());

  struct stat after {};
  // Trust the count next time only when nobody else wrote in between.
  if (::fstat(fd, &after) == 0 && after.st_ino == st.st_ino &&
      after.st_size == st.st_size + off_t(bytes.size())) {
    state.remember(path, after, i);
  }
  return {};
}

}  // namespace

namespace transcript {

Status write_transcript_file(const fs::path& folder, std::string_view file_name,
                             const std::vector<TranscriptSegment>& segments) {
  std::string bytes;
  for (const auto& segment : segments) {
    bytes += to_json_line(segment);
    bytes += '\n';
  }
  return atomic_write(folder / file_name, bytes);
}

}  // namespace transcript

void insert_transcript_segment_with_sidecar(const db::MeetingDatabase& db,
                                            const fs::path& user_data_root,
                                            const TranscriptSegment& segment) {
  auto folder = db::session_folder_dir(db, user_data_root, segment.session_id);
  if (!folder || !*folder) return;  // no session, no folder, or a lookup error: nothing to do

  std::shared_ptr<AppendState> state = append_state(segment.session_id);
  std::lock_guard lock(state->mutex);
  if (auto r = append_lines(*state, **folder, std::span(&segment, 1)); !r) {
    log::warn("[transcript-jsonl] append failed for session {}: {}", segment.session_id,
              r.error().message());
  }
}

void insert_transcript_segments_with_sidecar(const db::MeetingDatabase& db,
                                             const fs::path& user_data_root,
                                             std::span<const TranscriptSegment> segments) {
  while (!segments.empty()) {
    const std::string& id = segments.front().session_id;
    size_t run = 1;
    while (run < segments.size() && segments[run].session_id == id) ++run;
    const auto same = segments.first(run);
    segments = segments.subspan(run);
    auto folder = db::session_folder_dir(db, user_data_root, id);
    if (!folder || !*folder) continue;
    std::shared_ptr<AppendState> state = append_state(id);
    std::lock_guard lock(state->mutex);
    if (auto r = append_lines(*state, **folder, same); !r)
      log::warn("[transcript-jsonl] append failed for session {}: {}", id, r.error().message());
  }
}

Result<std::vector<TranscriptSegment>> load_transcript_segments(const db::MeetingDatabase& db,
                                                                std::string_view session_id) {
  fs::path db_file = VL_TRY(db.db_path());
  fs::path root = db_file.parent_path();
  if (root.empty()) return fail("meetings.db path has no parent directory");
  auto folder = VL_TRY(db::session_folder_dir(db, root, session_id));
  if (!folder) return std::vector<TranscriptSegment>();
  auto lines = VL_TRY(transcript::read_transcript_segments(*folder, kTranscriptFileName));
  std::vector<TranscriptSegment> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(transcript::segment_from_line(line, session_id));
  return out;
}

}  // namespace vellumio::vault::markdown
