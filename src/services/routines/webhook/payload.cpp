/*
 * Builds the JSON body of a webhook delivery: an envelope naming the event, delivery and routine,
 * with a data object filled from the meeting folder when there is one. The meeting file is read
 * once and supplies the parts held in its text and front matter, while action items and transcript
 * have their own readers. An error from the meeting file or transcript reader fails the build, but
 * unreadable action items or an unresolved audio path leave an empty list or a null. The
 * serialized size is then checked against a cap, and the transcript is emptied if it is exceeded.
 */
#include "routines/webhook/payload.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "db/session_folders.h"
#include "mcp_core/transcript_reader.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/action_items.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::routines::webhook {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kTranscriptFile = "transcript.jsonl";
// Used just to tell a missing file from an unreadable one when reading the items fails.
constexpr std::string_view kActionItemsFile = "action-items.yml";

// The URL standard's path-segment percent-encode set: C0 controls, space, '"', '#', '<', '>',
// '?', '^', '`', '{', '}', '/', '%', and every byte outside printable ASCII.
bool encode_in_segment(unsigned char c) {
  // Multi-byte UTF-8 characters are encoded byte by byte, so "é" becomes %C3%A9.
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '^':
    case '`':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// Signed decimal digits with an optional sign, nothing else.
std::optional<int64_t> read_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (__builtin_mul_overflow(v, 10, &v)) return std::nullopt;
    // Digits are added with their sign already applied, so the lowest int64 value can be read;
    // building it as a positive number first would overflow.
    if (__builtin_add_overflow(v, negative ? -digit : digit, &v)) return std::nullopt;
  }
  return v;
}

// Accepts two forms, chosen by whether a colon is present: "1:02:03" or "1h 30m". A bare number
// such as "90" has no unit and gives nothing, as does text with one bad piece.
std::optional<int64_t> parse_duration_text(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  if (text.find(':') != std::string_view::npos) {
    size_t start = 0;
    while (true) {
      size_t colon = text.find(':', start);
      std::string_view piece = text.substr(
          start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      auto value = read_i64(text::trim(piece));
      if (!value) return std::nullopt;
      // Each further piece moves the total up by a factor of 60: "1:02:03" goes 1, 62, 3723.
      // Pieces are not held below 60, so "0:90" is 90 seconds.
      if (__builtin_mul_overflow(total, 60, &total)) return std::nullopt;
      if (__builtin_add_overflow(total, *value, &total)) return std::nullopt;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  } else {
    for (std::string_view token : text::split_white_space(text)) {
      int64_t unit = 0;
      switch (token.back()) {
        case 'h':
          unit = 3600;
          break;
        case 'm':
          unit = 60;
          break;
        case 's':
          unit = 1;
          break;
        default:
          return std::nullopt;
      }
      // A lone unit letter leaves an empty number here and refuses the whole text. Units may come
      // in any order and repeat, since their seconds are simply added.
      auto value = read_i64(token.substr(0, token.size() - 1));
      if (!value) return std::nullopt;
      int64_t seconds = 0;
      if (__builtin_mul_overflow(*value, unit, &seconds)) return std::nullopt;
      if (__builtin_add_overflow(total, seconds, &total)) return std::nullopt;
    }
  }
  // Signs are accepted on single pieces and judged on the sum: "1h -30m" is 1800, but "-1:30"
  // comes to -30 and is refused.
  if (total < 0) return std::nullopt;
  return total;
}

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

json url_or_null(const std::optional<fs::path>& path) {
  if (!path) return nullptr;
  auto url = file_url(*path);
  return url ? json(*url) : json(nullptr);
}

// The folder's own name; none for "..", "/" and names that are not UTF-8.
json meeting_id(const fs::path& folder) {
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // "a/b/" names "b"
  std::string text = name.string();
  // Text that is not UTF-8 would make the later dump of the envelope throw, so the id becomes null
  // instead.
  if (text.empty() || text == "." || text == ".." || !text::is_valid_utf8(text)) return nullptr;
  return text;
}

json meeting_object(const fs::path& folder, const vault::markdown::Frontmatter& fm) {
  std::string_view date = text::trim(fm.date);
  std::optional<time::TimePoint> started;
  json started_at = nullptr;
  if (!date.empty()) {
    if (auto tp = time::parse_rfc3339_spaced(date)) {
      started = *tp;
      started_at = time::format_rfc3339_utc(*tp);
    } else {
      // A date that cannot be parsed is passed on as written. `started` stays empty then, so
      // ended_at is null even when the duration is known.
      started_at = std::string(date);
    }
  }
  std::optional<int64_t> duration =
      meeting_duration_seconds(fm.duration, fm.audio ? &*fm.audio : nullptr);
  json ended_at = nullptr;
  if (started && duration) {
    // The sum in seconds, refused where the time point cannot hold it.
    auto start_s = std::chrono::floor<std::chrono::seconds>(*started).time_since_epoch().count();
    // One second is held back for the fraction that rounding the start down to whole seconds
    // drops.
    int64_t limit_s = std::chrono::floor<std::chrono::seconds>(time::TimePoint::max())
                          .time_since_epoch()
                          .count() -
                      1;
    // Compared by subtraction, because adding a huge duration to the start could overflow before
    // the check took effect.
    if (*duration <= limit_s - start_s) {
      ended_at = time::format_rfc3339_utc(*started + std::chrono::seconds(*duration));
    }
  }
  return json{{"id", meeting_id(folder)},
              {"title", fm.title},
              {"started_at", started_at},
              {"duration_seconds", duration ? json(*duration) : json(nullptr)},
              {"ended_at", ended_at}};
}

json action_items(const fs::path& folder) {
  json items = json::array();
  auto file = vault::read_action_items(folder);
  if (!file) {
    std::error_code ec;
    // A meeting without the file is ordinary and gives an empty list quietly; a file that exists
    // but cannot be read gives the same list with a warning.
    if (fs::exists(folder / kActionItemsFile, ec)) {
      log::warn("[routines] webhook: unreadable action items in {}: {}", folder.string(),
                file.error().message());
    }
    return items;
  }
  for (const auto& item : file->items) {
    items.push_back(json{{"text", item.text},
                         {"owner", text_or_null(item.assignee)},
                         {"due", text_or_null(item.due)},
                         {"status", vault::action_status_text(item.status)}});
  }
  return items;
}

json attendees(const vault::markdown::Frontmatter& fm) {
  json out = json::array();
  for (const auto& a : fm.attendees) {
    out.push_back(json{{"email", a.email}, {"name", text_or_null(a.name)}});
  }
  return out;
}

Result<json> transcript(const fs::path& folder) {
  auto segments = with_context(mcp_core::read_transcript_segments(folder, kTranscriptFile),
                               "reading transcript at {}", folder.string());
  if (!segments) return std::unexpected(std::move(segments.error()));
  json kept = json::array();
  bool truncated = false;
  size_t total = 0;
  for (const auto& s : *segments) {
    // Partial and blank segments are passed over before counting, so they use no budget and do not
    // set `truncated`.
    if (s.is_partial || text::trim(s.text).empty()) continue;
    json segment{{"start_ms", s.start_ms},
                 {"end_ms", s.end_ms},
                 {"speaker", text_or_null(s.speaker)},
                 {"text", s.text}};
    std::string bytes;
    try {
      // Dumping gives the size to count, and it throws on text that is not UTF-8, which is turned
      // into an error for the whole transcript.
      bytes = segment.dump();
    } catch (const json::exception& e) {
      return fail(Error(e.what()).context("serializing transcript segment"));
    }
    // Each kept segment counts its bytes and one more for the separator between segments.
    if (total + bytes.size() + 1 > kTranscriptBudgetBytes) {
      // Stops instead of skipping, so a shorter segment further on cannot be kept after a gap.
      // With a budget of 100 and segments of 40 bytes, the total goes 41, 82, and the third would
      // make 123, so two are kept.
      truncated = true;
      break;
    }
    total += bytes.size() + 1;
    kept.push_back(std::move(segment));
  }
  return json{{"segments", std::move(kept)}, {"truncated", truncated}};
}

// The user's data folder a meeting folder lies in: meeting folders are always
// "<data>/vault/folders/<id>"; none for a folder found elsewhere.
std::optional<fs::path> data_root_of(const fs::path& folder) {
  // Walks up from the folder until the pair of names matches: for "/data/vault/folders/abc" the
  // second step matches and "/data" is returned. The loop ends at the root or when a relative path
  // runs out.
  for (fs::path p = folder; p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
    if (p.filename() == "folders" && p.parent_path().filename() == "vault")
      return p.parent_path().parent_path();
  }
  return std::nullopt;
}

json links(const fs::path& folder, const vault::markdown::Frontmatter& fm) {
  std::optional<fs::path> audio;
  if (fm.audio && !fm.audio->primary.empty()) {
    // The audio record holds the forms a sessions row holds: a bare name at the meeting's start,
    // a path under the data folder once processed, an absolute path in older files.
    const std::string_view primary = fm.audio->primary;
    // Starts as an error so that a path neither branch can place ends in the warning below.
    Result<fs::path> file = fail("no data folder for {}", folder.string());
    if (auto root = data_root_of(folder)) {
      // Without a data root, just an absolute path or a bare file name can be placed; a relative
      // path with folders in it has no base to join.
      file = db::stored_media_path(*root, folder, primary);
    } else if (fs::path p(std::string{primary}); p.is_absolute() || p.filename() == p) {
      file = p.is_absolute() ? p : folder / p;
    }
    std::error_code ec;
    // A path that resolves to a missing file gives a null link without a warning; the warning is
    // for paths that could not be resolved.
    if (file && fs::exists(*file, ec) && !ec) {
      audio = *file;
    } else if (!file) {
      log::warn("[webhook] audio link of {} left out: {}", folder.string(), file.error().message());
    }
  }
  json conferencing = nullptr;
  if (fm.calendar && fm.calendar->conferencing_url) conferencing = *fm.calendar->conferencing_url;
  return json{{"folder", url_or_null(folder)},
              {"note", url_or_null(db::find_meeting_file(folder))},
              {"audio", url_or_null(audio)},
              {"conferencing_url", conferencing}};
}

Result<json> meeting_data(const fs::path& folder, const std::vector<PayloadPart>& include) {
  std::optional<fs::path> file = db::find_meeting_file(folder);
  if (!file) {
    return fail(
        no_meeting_markdown_error(folder).context("reading meeting record at {}", folder.string()));
  }
  vault::markdown::MeetingFile meeting = VL_TRY_CTX(
      vault::markdown::read_meeting_file(*file), "reading meeting record at {}", folder.string());
  const vault::markdown::Frontmatter& fm = meeting.frontmatter;
  json data = json::object();
  data["meeting"] = meeting_object(folder, fm);
  // `include` decides which keys exist: a part not asked for is absent, while a summary asked for
  // but not written is null. The order of `include` does not show in the output, as this JSON type
  // sorts its keys.
  for (PayloadPart part : include) {
    switch (part) {
      case PayloadPart::Summary:
        data["summary"] = text_or_null(meeting.summary);
        break;
      case PayloadPart::Notes:
        data["notes"] = text_or_null(meeting.notes);
        break;
      case PayloadPart::ActionItems:
        data["action_items"] = action_items(folder);
        break;
      case PayloadPart::Attendees:
        data["attendees"] = attendees(fm);
        break;
      case PayloadPart::Transcript:
        // An error here fails the whole payload, unlike one in the action items.
        data["transcript"] = VL_TRY(transcript(folder));
        break;
      case PayloadPart::Links:
        data["links"] = links(folder, fm);
        break;
    }
  }
  return data;
}

// dump() throws when a string such as the title or notes is not UTF-8; the exception becomes an
// error result here.
Result<std::string> serialize(const json& envelope) {
  try {
    return envelope.dump();
  } catch (const json::exception& e) {
    return fail(Error(e.what()).context("serializing webhook payload"));
  }
}

}  // namespace

std::string_view webhook_event_name(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::MeetingStarted:
      return "meeting.started";
    case TriggerKind::MeetingEnded:
      return "meeting.ended";
    // Trigger kinds other than the two meeting ones share this name.
    default:
      return "routine.run";
  }
}

Error no_meeting_markdown_error(const fs::path& meeting_folder) {
  return Error::format("no meeting markdown file in {}", meeting_folder.string());
}

std::optional<int64_t> meeting_duration_seconds(std::string_view duration,
                                                const vault::markdown::AudioAssets* audio) {
  // The written duration wins over the audio record. A text of "0s" counts as known, which makes
  // ended_at equal to started_at.
  if (auto parsed = parse_duration_text(duration)) return parsed;
  if (audio && audio->primary_duration_seconds && *audio->primary_duration_seconds >= 0) {
    return *audio->primary_duration_seconds;
  }
  return std::nullopt;
}

std::optional<std::string> file_url(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const fs::path& part : path.relative_path()) {
    std::string segment = part.string();
    url += '/';
    // The unsigned type matters: the byte is used below as an index into kHex, and a negative
    // value would read outside it.
    for (unsigned char c : segment) {
      if (encode_in_segment(c)) {
        url += '%';
        url += kHex[c >> 4];
        url += kHex[c & 0xF];
      } else {
        url += char(c);
      }
    }
  }
  if (url.size() == 7) url += '/';  // the root itself
  return url;
}

Result<WebhookPayload> build_webhook_payload(const PayloadInput& in) {
  json data = json::object();
  // Without a meeting folder, `data` stays an empty object and `include` has no effect.
  if (in.meeting_folder) data = VL_TRY(meeting_data(*in.meeting_folder, in.include));

  auto envelope = std::make_shared<json>(json{
      {"event", webhook_event_name(in.trigger_kind)},
      {"id", in.delivery_id},
      {"timestamp", time::format_rfc3339_utc(in.fired_at)},
      {"routine", json{{"id", in.routine_id}, {"name", in.routine_name}}},
      {"data", std::move(data)},
  });
  std::string bytes = VL_TRY(serialize(*envelope));

  if (bytes.size() > kPayloadCapBytes) {
    // The transcript is the one part that grows without bound; the rest is sent whole and the
    // receiver decides what to do with an oversized document.
    json& d = (*envelope)["data"];
    bool dropped = false;
    if (d.contains("transcript")) {
      // Keeps the shape that transcript() returns, so a receiver reads it the same way and sees
      // `truncated` set.
      d["transcript"] = json{{"segments", json::array()}, {"truncated", true}};
      // The bytes must be made again after the edit, or they would no longer match the envelope
      // returned with them.
      bytes = VL_TRY(serialize(*envelope));
      dropped = true;
    }
    // Covers both an oversized payload that had no transcript and one still too large after
    // emptying it. The payload is returned in either case.
    if (!dropped || bytes.size() > kPayloadCapBytes) {
      log::warn("[routines] webhook payload for {} is {} bytes with no transcript left to drop",
                in.routine_id, bytes.size());
    }
  }
  return WebhookPayload(std::move(envelope), std::move(bytes));
}

}  // namespace vellumio::routines::webhook
