// The screen-context sidecar "screen-context.jsonl" of a meeting folder: the text recognised on
// the screen during a recording, one frame a line, and the compact markdown outline that
// prompts carry as supporting context. This program only reads the file; its producer is the
// screen recorder's text recognition.
//
// File layout: UTF-8, one JSON value per line ("\r\n" accepted, blank lines allowed). A line is
// a frame written as an object {"t_ms", "source", "frame_hash", "lines"} (any key order, unknown
// keys ignored, all four required) or as the array [t_ms, source, frame_hash, lines]. Each of
// `lines` is {"text", "bbox", "conf"} or [text, bbox, conf]. `t_ms` is a non-negative JSON
// integer; `bbox` exactly four numbers; `conf` any number. A line that breaks these rules is
// skipped, never fatal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vellumio::vault::markdown {

inline constexpr std::string_view kScreenContextFileName = "screen-context.jsonl";

// Outline limits: total bytes, listed lines per chapter, title characters.
inline constexpr size_t kOutlineMaxBytes = 16000;
inline constexpr size_t kOutlineLinesPerChapter = 12;
inline constexpr size_t kOutlineTitleChars = 120;
// A new chapter needs this much time since the last one and a word overlap below the threshold.
inline constexpr double kChapterMinGapSeconds = 30.0;
inline constexpr float kChapterChangeJaccard = 0.35f;
// Lines below this recognition confidence are left out of the chapter lists.
inline constexpr float kOutlineMinConfidence = 0.5f;

struct OcrLine {
  std::string text;
  // The line's box; the fourth number is its size rank (larger is more prominent).
  std::array<float, 4> bbox{};
  float conf = 0;

  bool operator==(const OcrLine&) const = default;
};

struct ScreenContextFrame {
  uint64_t t_ms = 0;  // from the start of the recording
  std::string source;
  std::string frame_hash;
  std::vector<OcrLine> lines;  // in the recogniser's order

  bool operator==(const ScreenContextFrame&) const = default;
};

// One line of the file as a frame, or nothing when it does not follow the layout above.
std::optional<ScreenContextFrame> parse_screen_context_line(std::string_view line);

// Every readable frame of the file in file order. Fails with "read sidecar <path>: <cause>" only
// when the file as a whole cannot be read as UTF-8 text.
Result<std::vector<ScreenContextFrame>> read_screen_context_frames(
    const std::filesystem::path& path);

// The chapter time stamp: whole seconds, "mm:ss" up to 3599 s, "h:mm:ss" beyond.
std::string format_outline_timestamp(double seconds);

// The markdown outline: per chapter "### [<time>] <title>\n" and up to 12 "- <line>\n" items,
// the most prominent first. Nothing when no chapter has a line to list.
std::optional<std::string> build_screen_context_outline(
    const std::vector<ScreenContextFrame>& frames);

}  // namespace vellumio::vault::markdown
