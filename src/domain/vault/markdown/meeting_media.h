// The records of a meeting's frontmatter that describe its recordings, its calendar event and
// its transcript. File names are stored as the subsystem that made them wrote them; this module
// neither resolves nor checks them.
//
// Reading and writing follow the same record rules as the people records (meeting_people.h):
// by key, unknown keys skipped, repeated key fails, null means absent, the first missing
// required key in declaration order reported; written in declaration order without absent
// fields, false flags or empty lists. Integers must be plain YAML integers (decimal, 0x, 0o,
// 0b); `link_confidence` a plain YAML number (.inf, -.inf, .nan included).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/yaml.h"

namespace vellumio::vault::markdown {

struct AudioAssets {
  std::string primary;
  std::optional<int64_t> primary_duration_seconds;
  std::optional<std::string> mic;     // separately kept microphone recording
  std::optional<std::string> system;  // separately kept system-audio recording

  bool operator==(const AudioAssets&) const = default;
};

// One captured piece of the video, in milliseconds.
struct VideoSegment {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string file;

  bool operator==(const VideoSegment&) const = default;
};

struct VideoAssets {
  std::string primary;
  std::optional<int64_t> duration_seconds;
  std::vector<VideoSegment> segments;  // in capture order

  bool operator==(const VideoAssets&) const = default;
};

struct CalendarLink {
  std::string provider;
  std::string event_id;
  std::optional<double> link_confidence;
  std::optional<std::string> conferencing_url;

  bool operator==(const CalendarLink&) const = default;
};

// The meeting file builder writes format "jsonl" and the passes "stem", then "ml_diarization"
// unless diarization was skipped (then `diarization_skipped` says why).
struct TranscriptMeta {
  std::string format;
  uint64_t segment_count = 0;
  std::optional<std::string> language;
  bool speaker_attribution_done = false;
  std::vector<std::string> attribution_levels_applied;
  std::optional<std::string> diarization_skipped;

  bool operator==(const TranscriptMeta&) const = default;
};

Result<AudioAssets> read_audio_assets(const yaml::Node& node);
Result<VideoSegment> read_video_segment(const yaml::Node& node);
Result<VideoAssets> read_video_assets(const yaml::Node& node);
Result<CalendarLink> read_calendar_link(const yaml::Node& node);
Result<TranscriptMeta> read_transcript_meta(const yaml::Node& node);

yaml::Node to_yaml(const AudioAssets& v);
yaml::Node to_yaml(const VideoSegment& v);
yaml::Node to_yaml(const VideoAssets& v);
yaml::Node to_yaml(const CalendarLink& v);
yaml::Node to_yaml(const TranscriptMeta& v);

}  // namespace vellumio::vault::markdown
