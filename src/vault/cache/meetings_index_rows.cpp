// The quick reader of "meetings-index.json" behind read_meetings_index_rows. The file of a
// large vault runs to megabytes, and the tools that list or look up meetings want a few rows
// of it: this reader checks the whole text with simdjson (its kernels picked for the processor
// at run time, the whole document validated), keeps only the rows asked for and builds no
// tree of nlohmann values.
//
// It never decides an error. Whatever it is not sure of (any error, an unknown or repeated
// key, a byte-order mark, a number of another form) hands the file to the full reader, which
// gives the answer, and the error text, it always gave. (simdjson refuses what the full reader
// refuses in strings: control characters, text that is not UTF-8, lone surrogate escapes.)
#include <fcntl.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/cache/meetings_index.h"

namespace vellumio::vault::cache {
namespace {

namespace fs = std::filesystem;
using simdjson::dom::element;
using simdjson::dom::element_type;

// A step of the quick reader that it is not sure of: the full reader takes over.
struct Unsure {};

template <class T>
T take(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) throw Unsure{};
  return value;
}

// A key an object may hold once: marks it seen, and a repeat is left to the full reader.
void mark(uint64_t& seen, int bit) {
  const uint64_t mask = uint64_t(1) << bit;
  if (seen & mask) throw Unsure{};
  seen |= mask;
}

// A count: the full reader takes a non-negative integer, whatever its sign is written as.
uint64_t read_count(element value) {
  if (value.type() != element_type::INT64 && value.type() != element_type::UINT64) throw Unsure{};
  return take(value.get_uint64());
}

// Absent or null leaves `out` empty (cleared before the row).
void read_optional_text(element value, std::optional<std::string>& out) {
  if (value.is_null()) return;
  out.emplace(take(value.get_string()));
}

void read_text_list(element value, std::vector<std::string>& out) {
  out.clear();
  for (element v : take(value.get_array())) out.emplace_back(take(v.get_string()));
}

// The summary keys, each with the bit that marks it seen.
enum SummaryKey : int {
  kId,
  kPath,
  kTitle,
  kStartedAt,
  kEndedAt,
  kStatus,
  kFolder,
  kCalendarEventId,
  kCalendarProvider,
  kAttendeeEmails,
  kAttendeeCount,
  kTags,
  kActionItemCount,
  kAudioPath,
  kMicAudioPath,
  kSystemAudioPath,
  kDurationSeconds,
  kVideoPath,
  kRecordingMode,
  kAttendeeNames,
  kModifiedAt,
};
constexpr uint64_t kRequiredSummaryKeys =
    (1u << kId) | (1u << kPath) | (1u << kTitle) | (1u << kStartedAt) | (1u << kEndedAt) |
    (1u << kStatus) | (1u << kAttendeeEmails) | (1u << kAttendeeCount) | (1u << kTags) |
    (1u << kActionItemCount);

// Reads one summary into `s`, reusing its storage.
void read_summary(element value, MeetingSummary& s) {
  uint64_t seen = 0;
  s.folder.reset();
  s.calendar_event_id.reset();
  s.calendar_provider.reset();
  s.audio_path.reset();
  s.mic_audio_path.reset();
  s.system_audio_path.reset();
  s.duration_seconds.reset();
  s.video_path.reset();
  s.recording_mode.reset();
  s.attendee_names.clear();
  s.modified_at.clear();
  for (simdjson::dom::key_value_pair field : take(value.get_object())) {
    const std::string_view key = field.key;
    const element v = field.value;
    if (key == "id") {
      mark(seen, kId);
      s.id.assign(take(v.get_string()));
    } else if (key == "path") {
      mark(seen, kPath);
      s.path = fs::path(take(v.get_string()));
    } else if (key == "title") {
      mark(seen, kTitle);
      s.title.assign(take(v.get_string()));
    } else if (key == "started_at") {
      mark(seen, kStartedAt);
      s.started_at.assign(take(v.get_string()));
    } else if (key == "ended_at") {
      mark(seen, kEndedAt);
      s.ended_at.assign(take(v.get_string()));
    } else if (key == "status") {
      mark(seen, kStatus);
      s.status.assign(take(v.get_string()));
    } else if (key == "folder") {
      mark(seen, kFolder);
      read_optional_text(v, s.folder);
    } else if (key == "calendar_event_id") {
      mark(seen, kCalendarEventId);
      read_optional_text(v, s.calendar_event_id);
    } else if (key == "calendar_provider") {
      mark(seen, kCalendarProvider);
      read_optional_text(v, s.calendar_provider);
    } else if (key == "attendee_emails") {
      mark(seen, kAttendeeEmails);
      read_text_list(v, s.attendee_emails);
    } else if (key == "attendee_count") {
      mark(seen, kAttendeeCount);
      s.attendee_count = read_count(v);
    } else if (key == "tags") {
      mark(seen, kTags);
      read_text_list(v, s.tags);
    } else if (key == "action_item_count") {
      mark(seen, kActionItemCount);
      s.action_item_count = read_count(v);
    } else if (key == "audio_path") {
      mark(seen, kAudioPath);
      read_optional_text(v, s.audio_path);
    } else if (key == "mic_audio_path") {
      mark(seen, kMicAudioPath);
      read_optional_text(v, s.mic_audio_path);
    } else if (key == "system_audio_path") {
      mark(seen, kSystemAudioPath);
      read_optional_text(v, s.system_audio_path);
    } else if (key == "duration_seconds") {
      mark(seen, kDurationSeconds);
      // Integers that fit 64 signed bits, as the full reader takes them.
      if (!v.is_null()) {
        if (v.type() != element_type::INT64) throw Unsure{};
        s.duration_seconds = take(v.get_int64());
      }
    } else if (key == "video_path") {
      mark(seen, kVideoPath);
      read_optional_text(v, s.video_path);
    } else if (key == "recording_mode") {
      mark(seen, kRecordingMode);
      read_optional_text(v, s.recording_mode);
    } else if (key == "attendee_names") {
      mark(seen, kAttendeeNames);
      if (!v.is_null()) {
        for (element n : take(v.get_array())) {
          if (n.is_null()) {
            s.attendee_names.emplace_back();
          } else {
            s.attendee_names.emplace_back(std::string(take(n.get_string())));
          }
        }
      }
    } else if (key == "modified_at") {
      mark(seen, kModifiedAt);
      s.modified_at.assign(take(v.get_string()));
    } else {
      throw Unsure{};  // an unknown key: the full reader ignores it, but its repeats count
    }
  }
  if ((seen & kRequiredSummaryKeys) != kRequiredSummaryKeys) throw Unsure{};
}

// The file mapped whole, its pages filled in one call (a large read into fresh memory costs a
// page fault for every 4 KiB), followed by the zero padding simdjson reads past the end: the
// rest of the last page, and one more mapped page where that rest is too short.
class MappedText {
 public:
  static std::optional<MappedText> open(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<MappedText> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const size_t page = size_t(::sysconf(_SC_PAGESIZE));
      const size_t size = size_t(st.st_size);
      const size_t file_span = (size + page - 1) / page * page;
      const size_t span = (size + simdjson::SIMDJSON_PADDING + page - 1) / page * page;
      void* area = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (area != MAP_FAILED) {
        if (::mmap(area, file_span, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) ==
            area) {
          out.emplace(static_cast<const char*>(area), size, span);
        } else {
          ::munmap(area, span);
        }
      }
    }
    ::close(fd);
    return out;
  }

  MappedText(const char* data, size_t size, size_t span) : data_(data), size_(size), span_(span) {}
  MappedText(MappedText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_), span_(other.span_) {}
  MappedText& operator=(MappedText&&) = delete;
  ~MappedText() {
    if (data_) ::munmap(const_cast<char*>(data_), span_);
  }

  std::string_view text() const { return {data_, size_}; }

 private:
  const char* data_;
  size_t size_;
  size_t span_;
};

}  // namespace

// Declared in meetings_index.cpp, the one caller: the rows, or nothing when the full reader
// must decide.
std::optional<std::vector<MeetingSummary>> quick_meetings_index_rows(
    const fs::path& file, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows);

std::optional<std::vector<MeetingSummary>> quick_meetings_index_rows(
    const fs::path& file, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows) {
  std::optional<MappedText> mapped = MappedText::open(file);
  if (!mapped) return std::nullopt;
  const std::string_view view = mapped->text();
  if (view.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::vector<MeetingSummary> rows;
  try {
    simdjson::dom::parser parser;
    // The whole document is checked here: structure, UTF-8, strings, numbers, literals and
    // nothing after the end.
    const element doc = take(parser.parse(view.data(), view.size(), false));
    uint64_t seen = 0;
    MeetingSummary summary;
    for (simdjson::dom::key_value_pair field : take(doc.get_object())) {
      const element v = field.value;
      if (field.key == "schema_version") {
        mark(seen, 0);
        // Written 1; a 0 may have been written "-0", which the full reader refuses.
        const uint64_t version = read_count(v);
        if (version == 0 || version > UINT32_MAX) throw Unsure{};
      } else if (field.key == "rebuilt_at") {
        mark(seen, 1);
        (void)take(v.get_string());
      } else if (field.key == "vault_root") {
        mark(seen, 2);
        (void)take(v.get_string());
      } else if (field.key == "meetings") {
        mark(seen, 3);
        // Every row is read and checked; only the wanted ones are kept.
        for (element row : take(v.get_array())) {
          read_summary(row, summary);
          if (rows.size() < max_rows && wanted(summary)) rows.push_back(summary);
        }
      } else {
        throw Unsure{};
      }
    }
    if (seen != 0b1111) throw Unsure{};
  } catch (const Unsure&) {
    return std::nullopt;
  }
  return rows;
}

}  // namespace vellumio::vault::cache
