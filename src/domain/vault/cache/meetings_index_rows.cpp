// The quick reader of "meetings-index.json" behind read_meetings_index_rows. The file of a
// large vault runs to megabytes, and the tools that list or look up meetings want a few rows
// of it: this reader keeps only the rows asked for and builds no tree of values, so its memory
// is the file's pages it read and the rows it returns. A file its stamp describes (this
// program wrote it, and nothing changed it since) is read only up to the last row wanted, its
// UTF-8 and grammar checked that far; any other file is checked whole in one pass over the
// mapped file (UTF-8 first, then the JSON grammar by the small reader below).
//
// It never decides an error. Whatever it is not sure of (any departure from the grammar, an
// unknown or repeated key, a byte-order mark, a "\u" escape, a number of another form) hands
// the file to the full reader, which gives the answer, and the error text, it always gave.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/core.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/atomic.h"
#include "util/text.h"
#include "vault/cache/meetings_index.h"

namespace vellumio::vault::cache {
namespace {

namespace fs = std::filesystem;

// A step of the quick reader that it is not sure of: the full reader takes over.
struct Unsure {};
// A stamped file has given every row asked for: the rest is not read.
struct Enough {};

// A key an object may hold once: marks it seen, and a repeat is left to the full reader.
void mark(uint64_t& seen, int bit) {
  const uint64_t mask = uint64_t(1) << bit;
  if (seen & mask) throw Unsure{};
  seen |= mask;
}

// The JSON grammar over text whose UTF-8 is already checked. Only the forms the index writer
// produces are taken: strings with the short escapes (a "\u" escape is left to the full
// reader), integers without fraction or exponent, `null`; anything else is Unsure.
class Reader {
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHighBits = 0x8080808080808080ull;
  static constexpr uint64_t kEightSpaces = kOnes * ' ';
  static uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // Non-zero when some byte of `w` is zero. On a little-endian machine the lowest bit set is
  // in the first such byte (a borrow only marks later bytes); elsewhere a borrow may also mark
  // an earlier one, which only makes skip_plain stop early.
  static uint64_t zero_byte(uint64_t w) { return (w - kOnes) & ~w & kHighBits; }
  // The place of the first byte, in memory order, of a word loaded by load8 whose bits
  // `marks` are set there (non-zero).
  static size_t first_byte(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
      return size_t(std::countr_zero(marks)) / 8;
    } else {
      return size_t(std::countl_zero(marks)) / 8;
    }
  }
  // Marks each byte of `w` that is a quote, a backslash or a control character.
  static uint64_t string_specials(uint64_t w) {
    return zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) |
           ((w - kOnes * 0x20) & ~w & kHighBits);
  }
  // Steps over string bytes that need no attention, sixteen or eight at a time, up to the
  // first that does (or the last few bytes of the text).
  void skip_plain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1f);
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
      const unsigned marks = unsigned(_mm_movemask_epi8(special));
      if (marks) {
        p_ += std::countr_zero(marks);
        return;
      }
      p_ += 16;
    }
#endif
    while (end_ - p_ >= 8) {
      const uint64_t special = string_specials(load8(p_));
      if (special) {
        p_ += first_byte(special);
        return;
      }
      p_ += 8;
    }
  }

 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space and tells the next character ('\0' at the end).
  char peek() {
    // The writer indents: runs of spaces are skipped eight at a time. The rest goes byte by
    // byte on purpose: stepping straight to the first other byte by a computed offset (by
    // word or by vector) measured slower, as the place of every token then waits on that
    // computation instead of on a well predicted loop.
    while (end_ - p_ >= 8 && load8(p_) == kEightSpaces) p_ += 8;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_ ? *p_ : '\0';
  }
  void expect(char c) {
    if (peek() != c) throw Unsure{};
    ++p_;
  }
  // Takes `c` when it comes next.
  bool take(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  bool at_end() { return peek() == '\0' && p_ == end_; }
  // Where the reader stands.
  const char* at() const { return p_; }

  // A string's text: a view into the file when it holds no escape, else decoded into
  // `scratch`.
  std::string_view string(std::string& scratch) {
    expect('"');
    const char* start = p_;
    skip_plain();
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') return std::string_view(start, size_t(p_++ - start));
      if (c == '\\') break;
      if (c < 0x20) throw Unsure{};  // a control character must be escaped
      ++p_;
    }
    scratch.assign(start, size_t(p_ - start));
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return scratch;
      if (c < 0x20) throw Unsure{};
      if (c != '\\') {
        scratch.push_back(char(c));
        continue;
      }
      if (p_ == end_) break;
      switch (*p_++) {
        case '"':
          scratch.push_back('"');
          break;
        case '\\':
          scratch.push_back('\\');
          break;
        case '/':
          scratch.push_back('/');
          break;
        case 'b':
          scratch.push_back('\b');
          break;
        case 'f':
          scratch.push_back('\f');
          break;
        case 'n':
          scratch.push_back('\n');
          break;
        case 'r':
          scratch.push_back('\r');
          break;
        case 't':
          scratch.push_back('\t');
          break;
        default:
          throw Unsure{};  // "\u" and invalid escapes
      }
    }
    throw Unsure{};  // unterminated
  }

  // Checks a string as string() does, without decoding it.
  void skip_string() {
    expect('"');
    skip_plain();
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return;
      if (c < 0x20) throw Unsure{};
      if (c != '\\') continue;
      if (p_ == end_) break;
      switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        default:
          throw Unsure{};  // "\u" and invalid escapes
      }
    }
    throw Unsure{};  // unterminated
  }

  // `null` when it comes next.
  bool null() {
    if (peek() != 'n') return false;
    if (end_ - p_ < 4 || std::string_view(p_, 4) != "null") throw Unsure{};
    p_ += 4;
    return true;
  }

  // An integer as the writer prints one: "0" or digits without a leading zero, an optional
  // minus sign when `negative_allowed`, no fraction or exponent, within 64 bits.
  struct Integer {
    uint64_t magnitude = 0;
    bool negative = false;
  };
  Integer integer(bool negative_allowed) {
    Integer n;
    if (peek() == '-') {
      if (!negative_allowed) throw Unsure{};
      n.negative = true;
      ++p_;
    }
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const uint64_t digit = uint64_t(*p_ - '0');
      if (n.magnitude > (UINT64_MAX - digit) / 10) throw Unsure{};
      n.magnitude = n.magnitude * 10 + digit;
      ++p_;
    }
    const size_t digits = size_t(p_ - start);
    if (digits == 0 || (digits > 1 && *start == '0')) throw Unsure{};
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) throw Unsure{};
    if (n.negative && n.magnitude == 0) throw Unsure{};  // "-0"
    return n;
  }

 private:
  const char* p_;
  const char* end_;
};

// A count: a non-negative integer.
uint64_t read_count(Reader& in) { return in.integer(false).magnitude; }

void read_text(Reader& in, std::string& out, std::string& scratch) {
  out.assign(in.string(scratch));
}

// Null leaves `out` empty (cleared before the row).
void read_optional_text(Reader& in, std::optional<std::string>& out, std::string& scratch) {
  if (in.null()) return;
  out.emplace(in.string(scratch));
}

// Calls `element` for each element of an array.
template <class Element>
void read_array(Reader& in, Element element) {
  in.expect('[');
  if (in.take(']')) return;
  do {
    element();
  } while (in.take(','));
  in.expect(']');
}

// Reuses the strings already in `out`.
void read_text_list(Reader& in, std::vector<std::string>& out, std::string& scratch) {
  size_t n = 0;
  read_array(in, [&] {
    const std::string_view text = in.string(scratch);
    if (n < out.size()) {
      out[n].assign(text);
    } else {
      out.emplace_back(text);
    }
    ++n;
  });
  out.resize(n);
}

// Calls `field` with each key of an object; `field` reads the value.
template <class Field>
void read_object(Reader& in, std::string& key_scratch, Field field) {
  in.expect('{');
  if (in.take('}')) return;
  do {
    const std::string_view key = in.string(key_scratch);
    in.expect(':');
    field(key);
  } while (in.take(','));
  in.expect('}');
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
constexpr uint64_t kRequiredSummaryKeys = (1u << kId) | (1u << kPath) | (1u << kTitle) |
                                          (1u << kStartedAt) | (1u << kEndedAt) | (1u << kStatus) |
                                          (1u << kAttendeeEmails) | (1u << kAttendeeCount) |
                                          (1u << kTags) | (1u << kActionItemCount);

// The summary key `key` names, or -1. Keys are told apart by length first, then compared
// whole: a row has about twenty of them, and a chain of comparisons was a good part of the
// reading time.
int summary_key(std::string_view key) {
  auto is = [&](std::string_view name, SummaryKey k) { return key == name ? int(k) : -1; };
  switch (key.size()) {
    case 2:
      return is("id", kId);
    case 4:
      return key[0] == 'p' ? is("path", kPath) : is("tags", kTags);
    case 5:
      return is("title", kTitle);
    case 6:
      return key[0] == 's' ? is("status", kStatus) : is("folder", kFolder);
    case 8:
      return is("ended_at", kEndedAt);
    case 10:
      if (key[0] == 's') return is("started_at", kStartedAt);
      return key[0] == 'a' ? is("audio_path", kAudioPath) : is("video_path", kVideoPath);
    case 11:
      return is("modified_at", kModifiedAt);
    case 14:
      if (key[0] == 'a')
        return key[9] == 'c' ? is("attendee_count", kAttendeeCount)
                             : is("attendee_names", kAttendeeNames);
      return key[0] == 'm' ? is("mic_audio_path", kMicAudioPath)
                           : is("recording_mode", kRecordingMode);
    case 15:
      return is("attendee_emails", kAttendeeEmails);
    case 16:
      return is("duration_seconds", kDurationSeconds);
    case 17:
      if (key[0] == 'a') return is("action_item_count", kActionItemCount);
      if (key[0] == 's') return is("system_audio_path", kSystemAudioPath);
      return key[9] == 'e' ? is("calendar_event_id", kCalendarEventId)
                           : is("calendar_provider", kCalendarProvider);
    default:
      break;
  }
  return -1;
}

// Working storage reused from row to row.
struct Scratch {
  std::string key, value, path;
};

// Reads one summary into `s`, reusing its storage. Unless `keep`, the row is only checked (the
// same keys, each once, the same value forms) and nothing of it is kept: the listing already
// has the rows it returns.
void read_summary(Reader& in, MeetingSummary& s, Scratch& scratch, bool keep) {
  uint64_t seen = 0;
  if (keep) {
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
  }
  std::string& v = scratch.value;
  auto text = [&](std::string& out) {
    if (keep) {
      read_text(in, out, v);
    } else {
      in.skip_string();
    }
  };
  auto optional_text = [&](std::optional<std::string>& out) {
    if (keep) {
      read_optional_text(in, out, v);
    } else if (!in.null()) {
      in.skip_string();
    }
  };
  auto text_list = [&](std::vector<std::string>& out) {
    if (keep) {
      read_text_list(in, out, v);
    } else {
      read_array(in, [&] { in.skip_string(); });
    }
  };
  auto count = [&](uint64_t& out) {
    const uint64_t n = read_count(in);
    if (keep) out = n;
  };
  read_object(in, scratch.key, [&](std::string_view key) {
    const int k = summary_key(key);
    // An unknown key: the full reader ignores it, but its repeats count.
    if (k < 0) throw Unsure{};
    mark(seen, k);
    switch (SummaryKey(k)) {
      case kId:
        text(s.id);
        break;
      case kPath:
        text(scratch.path);
        if (keep && scratch.path != s.path.native()) s.path = scratch.path;
        break;
      case kTitle:
        text(s.title);
        break;
      case kStartedAt:
        text(s.started_at);
        break;
      case kEndedAt:
        text(s.ended_at);
        break;
      case kStatus:
        text(s.status);
        break;
      case kFolder:
        optional_text(s.folder);
        break;
      case kCalendarEventId:
        optional_text(s.calendar_event_id);
        break;
      case kCalendarProvider:
        optional_text(s.calendar_provider);
        break;
      case kAttendeeEmails:
        text_list(s.attendee_emails);
        break;
      case kAttendeeCount:
        count(s.attendee_count);
        break;
      case kTags:
        text_list(s.tags);
        break;
      case kActionItemCount:
        count(s.action_item_count);
        break;
      case kAudioPath:
        optional_text(s.audio_path);
        break;
      case kMicAudioPath:
        optional_text(s.mic_audio_path);
        break;
      case kSystemAudioPath:
        optional_text(s.system_audio_path);
        break;
      case kDurationSeconds:
        // Integers that fit 64 signed bits, as the full reader takes them.
        if (!in.null()) {
          const Reader::Integer n = in.integer(true);
          if (n.magnitude > uint64_t(INT64_MAX)) throw Unsure{};
          if (keep) s.duration_seconds = n.negative ? -int64_t(n.magnitude) : int64_t(n.magnitude);
        }
        break;
      case kVideoPath:
        optional_text(s.video_path);
        break;
      case kRecordingMode:
        optional_text(s.recording_mode);
        break;
      case kAttendeeNames:
        if (!in.null()) {
          read_array(in, [&] {
            if (in.null()) {
              if (keep) s.attendee_names.emplace_back();
            } else if (keep) {
              s.attendee_names.emplace_back(std::string(in.string(v)));
            } else {
              in.skip_string();
            }
          });
        }
        break;
      case kModifiedAt:
        text(s.modified_at);
        break;
    }
  });
  if ((seen & kRequiredSummaryKeys) != kRequiredSummaryKeys) throw Unsure{};
}

// The bytes at the end of the file that its stamp sums: the closing rows and brackets, so that
// a file cut or rewritten in place within the same tick of the clock still reads as changed.
constexpr size_t kStampedTail = 4096;

// FNV-1a, 64 bits: the same sum in every build.
uint64_t tail_sum(std::string_view tail) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : tail) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string stamp_text(const struct stat& st, std::string_view tail) {
  return fmt::format("meetings-index 1 {} {} {} {}.{:09} {}.{:09} {:016x}\n", uint64_t(st.st_dev),
                     uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                     int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec),
                     int64_t(st.st_ctim.tv_nsec), tail_sum(tail));
}

// Whether the stamp beside the file open at `fd` describes it as it is.
bool stamp_matches(const fs::path& file, int fd, const struct stat& st) {
  const fs::path stamp = file.parent_path() / kMeetingsIndexStampFile;
  const int sfd = ::open(stamp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (sfd < 0) return false;
  char line[256];
  const ssize_t got = ::read(sfd, line, sizeof line);
  ::close(sfd);
  if (got <= 0 || size_t(got) == sizeof line) return false;
  const size_t size = size_t(st.st_size);
  const size_t tail_size = std::min(size, kStampedTail);
  std::string tail(tail_size, '\0');
  if (::pread(fd, tail.data(), tail_size, off_t(size - tail_size)) != ssize_t(tail_size))
    return false;
  return std::string_view(line, size_t(got)) == stamp_text(st, tail);
}

// The file mapped whole. One that must be checked whole has its pages filled in one call (a
// large read into fresh memory costs a page fault for every 4 KiB, and so does every page of a
// mapping left to fill on demand); a stamped one is left to fill only where it is read.
class MappedText {
 public:
  static std::optional<MappedText> open(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<MappedText> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const size_t size = size_t(st.st_size);
      const bool trusted = stamp_matches(file, fd, st);
      void* area =
          ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (trusted ? 0 : MAP_POPULATE), fd, 0);
      if (area != MAP_FAILED) out.emplace(static_cast<const char*>(area), size, trusted);
    }
    ::close(fd);
    return out;
  }

  MappedText(const char* data, size_t size, bool stamped)
      : data_(data), size_(size), stamped_(stamped) {}
  MappedText(MappedText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_), stamped_(other.stamped_) {}
  MappedText& operator=(MappedText&&) = delete;
  ~MappedText() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }

  std::string_view text() const { return {data_, size_}; }
  bool stamped() const { return stamped_; }

 private:
  const char* data_;
  size_t size_;
  bool stamped_;
};

enum HeaderKey : int { kSchemaVersion, kRebuiltAt, kVaultRoot, kMeetings };

// Reads the rows of `text`, and into `header` (when given) the index's own fields. Nothing if not
// sure. Text its stamp describes is read only until `max_rows` rows are kept.
std::optional<std::vector<MeetingSummary>> read_rows(
    std::string_view text, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows, bool stamped, MeetingsIndex* header = nullptr) {
  // The full reader refuses text that is not UTF-8 as it reads the file.
  if (!stamped && !text::is_valid_utf8(text)) return std::nullopt;
  std::vector<MeetingSummary> rows;
  const char* stop = nullptr;
  uint64_t seen = 0;
  try {
    Reader in(text);
    Scratch scratch;
    MeetingSummary summary;
    std::string header_key, header_text;
    read_object(in, header_key, [&](std::string_view key) {
      if (key == "schema_version") {
        mark(seen, kSchemaVersion);
        const uint64_t version = read_count(in);
        if (version == 0 || version > UINT32_MAX) throw Unsure{};
        if (header) header->schema_version = static_cast<uint32_t>(version);
      } else if (key == "rebuilt_at") {
        mark(seen, kRebuiltAt);
        const std::string_view at = in.string(header_text);
        if (header) header->rebuilt_at = at;
      } else if (key == "vault_root") {
        mark(seen, kVaultRoot);
        const std::string_view root = in.string(header_text);
        if (header) header->vault_root = root;
      } else if (key == "meetings") {
        mark(seen, kMeetings);
        // Every row is read and checked, up to the last one wanted when the file is stamped;
        // only the wanted ones are kept.
        read_array(in, [&] {
          const bool keep = rows.size() < max_rows;
          if (!keep && stamped) {
            stop = in.at();
            throw Enough{};
          }
          read_summary(in, summary, scratch, keep);
          if (keep && wanted(summary)) rows.push_back(summary);
        });
      } else {
        throw Unsure{};
      }
    });
    if (seen != 0b1111 || !in.at_end()) throw Unsure{};
  } catch (const Unsure&) {
    return std::nullopt;
  } catch (const Enough&) {
    // The header keys the writer puts first, and the UTF-8 of what was read.
    if (seen != 0b1111) return std::nullopt;
    if (!text::is_valid_utf8(text.substr(0, size_t(stop - text.data())))) return std::nullopt;
  }
  if (stamped && !stop && !text::is_valid_utf8(text)) return std::nullopt;
  return rows;
}

}  // namespace

// Declared in meetings_index.cpp, the one caller: the rows (or the whole index), or nothing
// when the full reader must decide.
std::optional<std::vector<MeetingSummary>> quick_meetings_index_rows(
    const fs::path& file, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows);
std::optional<MeetingsIndex> quick_meetings_index(const fs::path& file);

namespace {

// The file's rows as read_rows reads them; nothing for a file it cannot map or one that begins
// with a byte-order mark, which the full reader decides.
std::optional<std::vector<MeetingSummary>> quick_read(
    const fs::path& file, const std::function<bool(const MeetingSummary&)>& wanted, size_t max_rows,
    MeetingsIndex* header) {
  std::optional<MappedText> mapped = MappedText::open(file);
  if (!mapped) return std::nullopt;
  const std::string_view view = mapped->text();
  if (view.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return read_rows(view, wanted, max_rows, mapped->stamped(), header);
}

}  // namespace

std::optional<std::vector<MeetingSummary>> quick_meetings_index_rows(
    const fs::path& file, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows) {
  return quick_read(file, wanted, max_rows, nullptr);
}

std::optional<MeetingsIndex> quick_meetings_index(const fs::path& file) {
  MeetingsIndex index;
  auto rows = quick_read(
      file, [](const MeetingSummary&) { return true; }, SIZE_MAX, &index);
  if (!rows) return std::nullopt;
  index.meetings = std::move(*rows);
  return index;
}

// Declared in meetings_index.cpp, the one caller.
void stamp_meetings_index(const fs::path& cache_root, std::string_view bytes);

void stamp_meetings_index(const fs::path& cache_root, std::string_view bytes) {
  const fs::path stamp = cache_root / kMeetingsIndexStampFile;
  struct stat st {};
  const fs::path file = cache_root / kMeetingsIndexFile;
  // Another writer's file in between has other bytes at its end: its stamp would not match.
  if (::stat(file.c_str(), &st) == 0 && size_t(st.st_size) == bytes.size()) {
    const std::string_view tail = bytes.substr(bytes.size() - std::min(bytes.size(), kStampedTail));
    if (atomic_write(stamp, stamp_text(st, tail))) return;
  }
  std::error_code ec;
  fs::remove(stamp, ec);
}

}  // namespace vellumio::vault::cache
