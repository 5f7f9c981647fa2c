// YouTube videos as capture notes: recognising a video's address, reading the title, channel,
// length and caption tracks from the player data its watch page embeds, and turning the chosen
// caption track into timestamped paragraphs that link back into the video.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::capture {

inline constexpr std::string_view kPlayerResponseMarker = "ytInitialPlayerResponse = ";
inline constexpr uint64_t kCaptionParagraphSpanMs = 45'000;
inline constexpr std::string_view kUntitledVideo = "YouTube video";
inline constexpr std::string_view kNoCaptionsText =
    "> No captions available for this video. Download the audio with your preferred tool and "
    "import the file (+ Capture \u2192 Choose a file) to transcribe it locally.";

struct CaptionSegment {
  std::string text;
  uint64_t start_ms = 0;
  bool operator==(const CaptionSegment&) const = default;
};

// The video id of a YouTube address, or nothing. Leading "www" labels, then leading "m"
// labels, are taken off the host; on the short-link host the id is the path's first segment
// (possibly empty); on the main host and its "music." host "/watch" gives the first "v" query
// parameter (form-decoded, possibly empty), "/shorts/<id>" and "/embed/<id>" the segment after
// them. Hosts and paths are compared byte for byte.
std::optional<std::string> youtube_video_id(std::string_view url);

// "https://www.youtube.com/watch?v=<id>" (the id form-encoded, which leaves real ids as they
// are).
std::string youtube_watch_url(std::string_view video_id);

// The JSON text of the player data in a watch page: from the "{" after the marker to its
// matching "}" (braces counted outside JSON strings). Errors: "player response not found",
// "player response: expected '{'", "player response: unbalanced braces".
Result<std::string_view> find_player_response(std::string_view page);

// What the player data tells about the video.
struct VideoDetails {
  std::string title;  // kUntitledVideo when the data has no string title
  std::optional<std::string> author;
  std::optional<uint64_t> duration_secs;
  // The chosen caption track's address with "fmt=json3" added; nothing without a usable track.
  std::optional<std::string> caption_url;
};
VideoDetails read_video_details(const nlohmann::json& player);

// The caption events of a "json3" caption document, in document order: events with a
// non-negative integer tStartMs and a segs array, their utf8 pieces joined, "\n" as spaces,
// trimmed, empty ones skipped.
std::vector<CaptionSegment> parse_json3_captions(const nlohmann::json& document);

// "**[<time>](<watch>&t=<s>s)** — <text>" paragraphs separated by blank lines; a segment joins
// the paragraph when it starts at most 45 s after the paragraph's first one. `segments` must
// not be empty.
std::string assemble_caption_paragraphs(std::string_view watch_url,
                                        const std::vector<CaptionSegment>& segments);

// The YouTube part of a page capture: what the note gets.
struct VideoCapture {
  std::string display_name;
  std::optional<std::string> author;
  std::optional<uint64_t> duration_secs;
  std::string transcript;
  bool degraded = false;
};

// Fetches the watch page at `url` (as the user gave it) and, when it has a usable track, its
// captions. Errors: the fetches', the player data's, the JSON reader's message.
Result<VideoCapture> capture_youtube_video(std::string_view url);

}  // namespace vellumio::capture
