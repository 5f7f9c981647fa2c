#include "mcp_core/transcript_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "util/contained.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using vault::markdown::WordTiming;

// The reader's buffer: the file is read sequentially in pieces of this size.
constexpr size_t kReadBufferBytes = 8192;
// Characters of an unparsable line shown in its warning.
constexpr size_t kPreviewChars = 120;

// The line with its control characters (U+0000..U+001F, U+007F..U+009F) removed, cut to
// kPreviewChars characters with "…" when longer. `line` is valid UTF-8.
std::string preview(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t k = 0; k < line.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(line[k]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && k + 1 < line.size()) {
      unsigned char next = static_cast<unsigned char>(line[k + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++k;
        continue;
      }
    }
    out.push_back(line[k]);
  }
  if (text::char_count(out) <= kPreviewChars) return out;
  std::string cut(text::truncate_chars(out, kPreviewChars));
  cut += "…";
  return cut;
}

// Reads lines of a file descriptor through one buffer. A line ends at "\n"; a "\r" right
// before it goes with it; a last line without "\n" still counts.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Next line, or nothing at the end of the file; a read error as an Error.
  Result<std::optional<std::string>> next() {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        if (eof_) {
          if (line.empty()) return std::optional<std::string>();
          return std::optional<std::string>(std::move(line));
        }
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(last_errno_error());
        }
        if (n == 0) eof_ = true;
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        continue;
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      if (nl == nullptr) {
        line.append(start, len_ - pos_);
        pos_ = len_;
        continue;
      }
      size_t take = static_cast<const char*>(nl) - start;
      line.append(start, take);
      pos_ += take + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
  }

 private:
  int fd_;
  char buf_[kReadBufferBytes];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace

Result<std::vector<TranscriptLine>> read_transcript_segments(const fs::path& folder,
                                                             std::string_view file_name,
                                                             const Containment* within) {
  const fs::path path = folder / file_name;
  if (!vault::cache::metadata_readable(path)) return std::vector<TranscriptLine>();

  // A named pipe in its place would block the reader (and the server) for good; a file over the
  // one-read cap is refused rather than held whole in memory.
  auto opened = within ? within->open_file(path) : open_regular_file(path);
  if (!opened && opened.error().code() == std::errc::is_a_directory) {
    // A folder in its place opens but cannot be read: a read error at the first line.
    log::warn(
        "[vault] transcript {}: I/O error at line 0 ({}) — returning 0 segment(s) read so far",
        path.string(), opened.error().message());
    return std::vector<TranscriptLine>();
  }
  if (!opened) return fail(std::move(opened.error()).context("opening {}", path.string()));
  const int fd = opened->fd;
  if (auto size = check_read_size(path, opened->size); !size) {
    ::close(fd);
    return fail(std::move(size.error()).context("opening {}", path.string()));
  }

  std::vector<TranscriptLine> segments;
  LineReader reader(fd);
  uint64_t line_no = 0;
  size_t malformed = 0;
  for (;; ++line_no) {
    auto line = reader.next();
    std::optional<std::string> bad_read;
    if (!line) {
      bad_read = line.error().message();
    } else if (*line && !text::is_valid_utf8(**line)) {
      bad_read = "stream did not contain valid UTF-8";
    }
    if (bad_read) {
      log::warn(
          "[vault] transcript {}: I/O error at line {} ({}) — returning {} segment(s) read so far",
          path.string(), line_no, *bad_read, segments.size());
      break;
    }
    if (!*line) break;
    const std::string& text_line = **line;
    if (text::trim(text_line).empty()) continue;
    auto segment = vault::markdown::transcript::parse_line(text_line);
    if (!segment) {
      ++malformed;
      log::warn("[vault] transcript {}: skipping unparsable line {} ({}): {}", path.string(),
                line_no, segment.error().message(), preview(text_line));
      continue;
    }
    segments.push_back(std::move(*segment));
  }
  ::close(fd);
  if (malformed > 0) {
    log::warn("[vault] transcript {}: {} malformed line(s) skipped, {} segment(s) recovered",
              path.string(), malformed, segments.size());
  }
  return segments;
}

nlohmann::json transcript_segment_json(const TranscriptLine& s) {
  nlohmann::json o = nlohmann::json::object();
  o["i"] = s.i;
  o["start_ms"] = s.start_ms;
  o["end_ms"] = s.end_ms;
  o["text"] = s.text;
  if (s.speaker) o["speaker"] = *s.speaker;
  if (s.confidence) {
    o["confidence"] =
        std::isfinite(*s.confidence) ? nlohmann::json(*s.confidence) : nlohmann::json();
  }
  if (s.lang) o["lang"] = *s.lang;
  if (s.is_partial) o["is_partial"] = true;
  if (s.original_text) o["original_text"] = *s.original_text;
  if (s.channel) o["channel"] = *s.channel;
  if (s.words) {
    nlohmann::json words = nlohmann::json::array();
    for (const WordTiming& w : *s.words) {
      words.push_back({{"text", w.text}, {"start_ms", w.start_ms}, {"end_ms", w.end_ms}});
    }
    o["words"] = std::move(words);
  }
  for (const auto& kept : s.extra) {
    if (o.contains(kept.key)) continue;  // a known member's name: the record's value wins
    auto value = json::parse(kept.json);
    if (value) o[kept.key] = std::move(*value);
  }
  return o;
}

}  // namespace vellumio::mcp_core
