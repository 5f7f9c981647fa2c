/*
 * Turns a video's address into a capture note: it fetches the watch page, cuts the player JSON out
 * of the HTML, reads the details from it and, if a caption track is chosen, fetches and formats
 * that track. capture_youtube_video runs these steps in order, and the other functions work on
 * text or parsed JSON and leave the fetching to it. A missing or wrongly typed JSON field costs
 * only its own detail, while a failed fetch or unreadable player data ends the capture. Without
 * caption text the result is marked degraded and carries a fixed notice as its transcript.
 */
#include "capture/youtube.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "capture/fetch.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/text.h"
#include "vault/cache/url.h"

namespace vellumio::capture {
namespace {

constexpr std::string_view kShortHost = "youtu.be";
constexpr std::string_view kMainHost = "youtube.com";
constexpr std::string_view kMusicHost = "music.youtube.com";

// Removes each leading repeat of the label together with its dot. The dot in the prefix keeps
// "music.youtube.com" whole when the label is "m". The result is a view into the caller's host.
std::string_view strip_labels(std::string_view host, std::string_view label) {
  std::string prefix = std::string(label) + ".";
  while (host.starts_with(prefix)) host.remove_prefix(prefix.size());
  return host;
}

// The text after `prefix` up to the next "/".
std::string first_segment(std::string_view path, std::string_view prefix) {
  // The path must start with the prefix, which the callers test first: substr throws when the
  // prefix is longer than the path.
  std::string_view rest = path.substr(prefix.size());
  return std::string(rest.substr(0, rest.find('/')));
}

// The first query parameter named `name`, form-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (auto& [key, value] : vault::cache::parse_form_urlencoded(query))
    if (key == name) return std::move(value);
  return std::nullopt;
}

// Null both when j is not an object and when the key is absent, so a caller needs no type check of
// its own. A key that holds JSON null still gives a pointer. The pointer leads into j and lasts
// only as long as j does.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const nlohmann::json& j, std::string_view key) {
  const nlohmann::json* v = member(j, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An unsigned decimal integer with an optional leading "+" that fits 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Tested after the sign is removed, so "+" alone gives nothing.
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars reports a number beyond 64 bits through ec, so "18446744073709551616" gives nothing
  // instead of a wrapped value.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Rounds down to whole seconds and shows hours only from 3,600,000 ms on: 3,599,999 gives "59:59"
// and 3,661,000 gives "01:01:01".
std::string caption_timestamp(uint64_t ms) {
  uint64_t secs = ms / 1000;
  if (ms >= 3'600'000)
    return fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs % 3600 / 60, secs % 60);
  return fmt::format("{:02}:{:02}", secs / 60, secs % 60);
}

}  // namespace

std::optional<std::string> youtube_video_id(std::string_view url) {
  auto parts = http::parse_url(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::string_view host = strip_labels(strip_labels(parts->host, "www"), "m");
  const std::string& path = parts->path;
  if (host == kShortHost) {
    if (!path.starts_with('/')) return std::nullopt;
    return first_segment(path, "/");
  }
  if (host == kMainHost || host == kMusicHost) {
    if (path == "/watch") return query_value(parts->query, "v");
    if (path.starts_with("/shorts/")) return first_segment(path, "/shorts/");
    if (path.starts_with("/embed/")) return first_segment(path, "/embed/");
  }
  return std::nullopt;
}

std::string youtube_watch_url(std::string_view video_id) {
  return "https://www.youtube.com/watch?v=" + http::form_urlencode(video_id);
}

Result<std::string_view> find_player_response(std::string_view page) {
  size_t marker = page.find(kPlayerResponseMarker);
  if (marker == std::string_view::npos) return fail("player response not found");
  size_t start = marker + kPlayerResponseMarker.size();
  if (start >= page.size() || page[start] != '{')
    return fail(Error("player response: expected '{'"));
  // The first character read is the "{" checked above, so depth is 1 before a "}" can lower it and
  // never drops below zero.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = start; i < page.size(); ++i) {
    char c = page[i];
    if (in_string) {
      // Skips the escaped character as well, so that \" does not end the string early and let
      // braces inside the text be counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return page.substr(start, i - start + 1);
    }
  }
  return fail("player response: unbalanced braces");
}

VideoDetails read_video_details(const nlohmann::json& player) {
  VideoDetails details;
  details.title = std::string(kUntitledVideo);
  if (const nlohmann::json* video = member(player, "videoDetails")) {
    if (auto title = string_member(*video, "title")) details.title = std::move(*title);
    details.author = string_member(*video, "author");
    // Only a string of digits is taken; a JSON number here leaves the duration unset.
    if (auto length = string_member(*video, "lengthSeconds"))
      details.duration_secs = parse_unsigned(*length);
  }
  const nlohmann::json* tracks = nullptr;
  if (const nlohmann::json* captions = member(player, "captions"))
    if (const nlohmann::json* renderer = member(*captions, "playerCaptionsTracklistRenderer"))
      tracks = member(*renderer, "captionTracks");
  if (!tracks || !tracks->is_array() || tracks->empty()) return details;
  // The first track whose kind is not "asr" wins, and the very first track is used when there is
  // none. A track without a string "kind" compares unequal to "asr" and is therefore preferred
  // too.
  const nlohmann::json* chosen = &tracks->front();
  for (const auto& track : *tracks) {
    if (string_member(track, "kind") != "asr") {
      chosen = &track;
      break;
    }
  }
  if (auto base = string_member(*chosen, "baseUrl"))
    details.caption_url = *base + (base->find('?') != std::string::npos ? "&" : "?") + "fmt=json3";
  return details;
}

std::vector<CaptionSegment> parse_json3_captions(const nlohmann::json& document) {
  std::vector<CaptionSegment> out;
  const nlohmann::json* events = member(document, "events");
  if (!events || !events->is_array()) return out;
  for (const auto& event : *events) {
    const nlohmann::json* start = member(event, "tStartMs");
    const nlohmann::json* segs = member(event, "segs");
    if (!start || !segs || !segs->is_array()) continue;
    uint64_t start_ms = 0;
    // The JSON parser stores non-negative integers as unsigned; the signed branch serves values
    // built in code. A negative number, a fraction or a string skips the event.
    if (start->is_number_unsigned())
      start_ms = start->get<uint64_t>();
    else if (start->is_number_integer() && start->get<int64_t>() >= 0)
      start_ms = static_cast<uint64_t>(start->get<int64_t>());
    else
      continue;
    std::string joined;
    for (const auto& piece : *segs)
      if (auto utf8 = string_member(piece, "utf8")) joined += *utf8;
    // Done before trimming, so an event made only of line breaks becomes spaces, trims to nothing
    // and is dropped.
    std::ranges::replace(joined, '\n', ' ');
    std::string_view trimmed = text::trim(joined);
    if (!trimmed.empty()) out.push_back({std::string(trimmed), start_ms});
  }
  return out;
}

std::string assemble_caption_paragraphs(std::string_view watch_url,
                                        const std::vector<CaptionSegment>& segments) {
  std::string out;
  if (segments.empty()) return out;
  auto write_out = [&](uint64_t start, std::string_view paragraph) {
    out += fmt::format("**[{}]({}&t={}s)** \u2014 {}\n\n", caption_timestamp(start), watch_url,
                       start / 1000, text::trim(paragraph));
  };
  uint64_t start = segments.front().start_ms;
  std::string paragraph = segments.front().text;
  for (size_t i = 1; i < segments.size(); ++i) {
    const CaptionSegment& s = segments[i];
    // Measured from the paragraph's first segment, not from the previous one: starts of 0, 30,000,
    // 45,000 and 46,000 ms give one paragraph of three segments and a new one at 46,000. A segment
    // that starts before the paragraph counts as 0, which keeps the unsigned subtraction from
    // wrapping and leaves the segment in the paragraph.
    uint64_t after = s.start_ms > start ? s.start_ms - start : 0;
    if (after <= kCaptionParagraphSpanMs) {
      paragraph += ' ';
      paragraph += s.text;
    } else {
      write_out(start, paragraph);
      start = s.start_ms;
      paragraph = s.text;
    }
  }
  // The loop writes a paragraph only when the next one opens, so the last is still pending here.
  write_out(start, paragraph);
  out.resize(text::trim_end(out).size());
  return out;
}

Result<VideoCapture> capture_youtube_video(std::string_view url) {
  FetchedResource page = VL_TRY(fetch_capture_url(url));
  std::string html = text::repair_utf8(page.bytes);
  // player_text is a view into html, so html has to stay alive and unchanged until it is parsed.
  std::string_view player_text = VL_TRY(find_player_response(html));
  json::Json player = VL_TRY(json::parse(player_text));
  VideoDetails details = read_video_details(player);

  std::vector<CaptionSegment> segments;
  if (details.caption_url) {
    FetchedResource captions = VL_TRY(fetch_capture_url(*details.caption_url));
    // A parse failure is dropped here and leaves segments empty, which leads to the notice,
    // whereas a failed fetch just above fails the whole capture.
    if (auto document = json::parse(captions.bytes)) segments = parse_json3_captions(*document);
  }
  VideoCapture video{std::move(details.title),
                     std::move(details.author),
                     details.duration_secs,
                     {},
                     segments.empty()};
  if (segments.empty())
    video.transcript = std::string(kNoCaptionsText);
  else
    video.transcript = assemble_caption_paragraphs(
        youtube_watch_url(youtube_video_id(url).value_or("")), segments);
  return video;
}

}  // namespace vellumio::capture
