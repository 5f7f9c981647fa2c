#include "vault/markdown/screen_context.h"

#include <fmt/core.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string_view>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::vault::markdown {
namespace {

using Json = nlohmann::json;

std::optional<std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<float> read_float(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.get<double>());
}

// A non-negative JSON integer; fractions and exponents ("1500.0", "1e3") are floats and refused.
std::optional<uint64_t> read_millis(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<uint64_t>();
  return std::nullopt;
}

// The members of a record written either as an object (by key) or as an array (by position).
// Nothing when a key is missing or the array's length differs.
template <size_t N>
std::optional<std::array<const Json*, N>> record_fields(const Json& v,
                                                        const std::array<const char*, N>& keys) {
  std::array<const Json*, N> out{};
  if (v.is_object()) {
    for (size_t i = 0; i < N; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) return std::nullopt;
      out[i] = &*it;
    }
    return out;
  }
  if (v.is_array() && v.size() == N) {
    for (size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  return std::nullopt;
}

std::optional<OcrLine> parse_ocr_line(const Json& v) {
  auto f = record_fields<3>(v, {"text", "bbox", "conf"});
  if (!f) return std::nullopt;
  OcrLine line;
  auto text = read_string(*(*f)[0]);
  const Json& bbox = *(*f)[1];
  auto conf = read_float(*(*f)[2]);
  if (!text || !conf || !bbox.is_array() || bbox.size() != 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    auto n = read_float(bbox[i]);
    if (!n) return std::nullopt;
    line.bbox[i] = *n;
  }
  line.text = std::move(*text);
  line.conf = *conf;
  return line;
}

// Distinct lower-cased words of all the frame's lines, split at Unicode white space.
std::set<std::string> word_set(const ScreenContextFrame& frame) {
  std::set<std::string> words;
  for (const OcrLine& line : frame.lines) {
    const std::string& s = line.text;
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    int32_t word_start = -1;
    while (i < length) {
      int32_t at = i;
      UChar32 c;
      U8_NEXT(s.data(), i, length, c);
      bool space = c >= 0 && text::is_white_space(static_cast<char32_t>(c));
      if (space && word_start >= 0) {
        words.insert(text::to_lower_full(std::string_view(s).substr(word_start, at - word_start)));
        word_start = -1;
      } else if (!space && word_start < 0) {
        word_start = at;
      }
    }
    if (word_start >= 0) words.insert(text::to_lower_full(std::string_view(s).substr(word_start)));
  }
  return words;
}

// Whether the visible text changed: word overlap (intersection over union) below the threshold.
bool text_changed(const std::set<std::string>& previous, const std::set<std::string>& current) {
  size_t common = 0;
  for (const std::string& w : current) common += previous.count(w);
  size_t all = previous.size() + current.size() - common;
  if (all == 0) return false;
  return static_cast<float>(common) / static_cast<float>(all) < kChapterChangeJaccard;
}

// The most prominent line of at least two characters: the last one whose size rank is not
// below the best so far (a NaN rank takes over).
std::optional<std::string> chapter_title(const ScreenContextFrame& frame) {
  const OcrLine* best = nullptr;
  std::string_view best_text;
  for (const OcrLine& line : frame.lines) {
    std::string_view trimmed = text::trim(line.text);
    if (text::char_count(trimmed) < 2) continue;
    if (best == nullptr || !(line.bbox[3] < best->bbox[3])) {
      best = &line;
      best_text = trimmed;
    }
  }
  if (best == nullptr) return std::nullopt;
  return std::string(text::truncate_chars(best_text, kOutlineTitleChars));
}

// The whole part as an unsigned count: NaN and negative values give 0, too large ones the
// largest count.
uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

uint64_t to_window_millis(double seconds) { return saturating_u64(seconds * 1000.0); }

struct Chapter {
  std::string title;
  double start_seconds = 0;
};

struct ChosenLine {
  std::string text;
  float rank = 0;
};

std::vector<Chapter> find_chapters(const std::vector<ScreenContextFrame>& frames) {
  std::vector<Chapter> chapters;
  std::optional<std::set<std::string>> previous;
  for (const ScreenContextFrame& frame : frames) {
    if (frame.lines.empty()) continue;
    std::set<std::string> words = word_set(frame);
    bool changed = !previous || text_changed(*previous, words);
    previous = std::move(words);
    if (!changed) continue;
    double seconds = static_cast<double>(frame.t_ms) / 1000.0;
    if (!chapters.empty() && seconds - chapters.back().start_seconds < kChapterMinGapSeconds) {
      continue;
    }
    std::string title = chapter_title(frame).value_or(fmt::format("Slide {}", chapters.size() + 1));
    chapters.push_back({std::move(title), seconds});
  }
  return chapters;
}

// The distinct confident lines of the frames in [start_ms, end_ms), most prominent first.
std::vector<ChosenLine> chosen_lines(const std::vector<ScreenContextFrame>& frames,
                                     uint64_t start_ms, uint64_t end_ms) {
  std::vector<ChosenLine> chosen;
  std::set<std::string> seen;
  for (const ScreenContextFrame& frame : frames) {
    if (frame.t_ms < start_ms || frame.t_ms >= end_ms) continue;
    for (const OcrLine& line : frame.lines) {
      if (!(line.conf >= kOutlineMinConfidence)) continue;
      std::string_view trimmed = text::trim(line.text);
      if (trimmed.empty()) continue;
      if (!seen.insert(text::to_lower_full(trimmed)).second) continue;
      chosen.push_back({std::string(trimmed), line.bbox[3]});
    }
  }
  // A NaN rank sorts after every number, so that the order stays a strict weak ordering.
  std::stable_sort(chosen.begin(), chosen.end(), [](const ChosenLine& a, const ChosenLine& b) {
    if (std::isnan(a.rank) || std::isnan(b.rank)) return !std::isnan(a.rank) && std::isnan(b.rank);
    return a.rank > b.rank;
  });
  return chosen;
}

}  // namespace

std::optional<ScreenContextFrame> parse_screen_context_line(std::string_view line) {
  auto parsed = vellumio::json::parse(line);
  if (!parsed) return std::nullopt;
  auto f = record_fields<4>(*parsed, {"t_ms", "source", "frame_hash", "lines"});
  if (!f) return std::nullopt;
  ScreenContextFrame frame;
  auto t_ms = read_millis(*(*f)[0]);
  auto source = read_string(*(*f)[1]);
  auto hash = read_string(*(*f)[2]);
  const Json& lines = *(*f)[3];
  if (!t_ms || !source || !hash || !lines.is_array()) return std::nullopt;
  for (const Json& l : lines) {
    auto ocr = parse_ocr_line(l);
    if (!ocr) return std::nullopt;
    frame.lines.push_back(std::move(*ocr));
  }
  frame.t_ms = *t_ms;
  frame.source = std::move(*source);
  frame.frame_hash = std::move(*hash);
  return frame;
}

Result<std::vector<ScreenContextFrame>> read_screen_context_frames(
    const std::filesystem::path& path) {
  std::string content;
  {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      return fail(os_error(std::make_error_code(std::errc::is_a_directory))
                      .context("read sidecar {}", path.string()));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(last_errno_error().context("read sidecar {}", path.string()));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fail(last_errno_error().context("read sidecar {}", path.string()));
    content = std::move(buf).str();
  }
  if (!text::is_valid_utf8(content)) {
    return fail(
        Error("stream did not contain valid UTF-8").context("read sidecar {}", path.string()));
  }
  std::vector<ScreenContextFrame> frames;
  std::string_view rest = content;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::trim(line).empty()) continue;
    if (auto frame = parse_screen_context_line(line)) frames.push_back(std::move(*frame));
  }
  return frames;
}

std::string format_outline_timestamp(double seconds) {
  uint64_t total = saturating_u64(seconds);
  if (total > 3599) {
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
  }
  return fmt::format("{:02}:{:02}", total / 60, total % 60);
}

std::optional<std::string> build_screen_context_outline(
    const std::vector<ScreenContextFrame>& frames) {
  std::vector<Chapter> chapters = find_chapters(frames);
  std::string out;
  for (size_t i = 0; i < chapters.size(); ++i) {
    uint64_t start = to_window_millis(chapters[i].start_seconds);
    uint64_t end = i + 1 < chapters.size() ? to_window_millis(chapters[i + 1].start_seconds)
                                           : std::numeric_limits<uint64_t>::max();
    std::vector<ChosenLine> lines = chosen_lines(frames, start, end);
    if (lines.empty()) continue;
    std::string block = fmt::format(
        "### [{}] {}\n", format_outline_timestamp(chapters[i].start_seconds), chapters[i].title);
    for (size_t k = 0; k < lines.size() && k < kOutlineLinesPerChapter; ++k) {
      block += fmt::format("- {}\n", lines[k].text);
    }
    if (out.size() + block.size() > kOutlineMaxBytes) break;
    out += block;
  }
  out.resize(text::trim_end(out).size());
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace vellumio::vault::markdown
