// The frontmatter record of a meeting file ("index.md", older folders "meeting.md"): title,
// kind and times, people and content, media and transcript descriptors, and the page chrome
// meeting folders share with the other pages of the vault tree.
//
// Reading is by key: the 35 keys below are matched exactly; any other key is skipped (and so
// does not survive a rewrite), a repeated key fails ("duplicate field `k`"), a null means
// absent, and the first missing required key of title, type, date, duration, modified_at fails
// ("missing field `k`"). Errors name the key path and the line and column.
//
// Writing follows the declared order and leaves out absent values, empty lists, false flags
// and an empty `session_id`; title, type, date, duration and modified_at are always written.
// Nothing is validated beyond its form: times and durations stay text, folders and sessions
// are not looked up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/markdown/meeting_media.h"
#include "vault/markdown/meeting_people.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault::markdown {

// What a meeting folder holds; written and read as its lower-case word (or the local tag
// "!memo" on an empty value).
enum class ContentType { Meeting, Memo, Dictation };
inline constexpr std::array<std::string_view, 3> kContentTypeNames = {"meeting", "memo",
                                                                      "dictation"};
std::string_view to_string(ContentType v);
std::optional<ContentType> parse_content_type(std::string_view word);
Result<ContentType> read_content_type(const yaml::Node& node);

struct Frontmatter {
  std::string title;  // the meeting file writer uses "Untitled Meeting" when there is none
  ContentType type = ContentType::Meeting;
  std::string date;      // the session's start time stamp, as stored
  std::string duration;  // hours, minutes and seconds as text
  std::optional<std::string> source;
  std::optional<std::string> status;
  std::optional<std::string> recorded_by;
  std::vector<AttendeeRich> attendees;  // plain-text entries read as records with `email` only
  std::vector<std::string> people;      // wikilinks "[[slug]]" to person pages
  std::optional<EntityLinks> entities;
  std::vector<Decision> decisions;
  std::vector<Intent> intents;
  std::vector<SpeakerAttribution> speaker_map;
  std::optional<std::string> visibility;
  std::optional<std::string> sync_id;
  std::optional<std::string> folder;  // folder id relative to the vault's "folders" directory
  std::optional<CalendarLink> calendar;
  std::optional<AudioAssets> audio;
  std::optional<VideoAssets> video;
  std::optional<TranscriptMeta> transcript;
  std::optional<std::string> belongs_to;
  std::vector<std::string> related_meetings;
  std::vector<std::string> tags;
  bool transcript_cleaned = false;  // "transcript.cleaned.jsonl" has been applied
  std::optional<std::string> summary_variant;
  bool has_audio = false;
  bool has_video = false;
  std::string modified_at;               // RFC 3339
  std::string session_id;                // empty: not tied to a session row
  std::optional<vault::IconValue> icon;  // a bare text reads as an emoji icon
  std::optional<int64_t> position;       // manual order among siblings
  std::optional<std::string> description;
  std::optional<vault::CoverValue> cover;
  std::optional<double> cover_position;  // 0..1
  std::optional<std::string> media_evicted_at;

  // The record of one YAML block (delimiter lines already removed). At most one document; no
  // document, or an empty one, reads as an empty mapping (and so fails for `title`).
  static Result<Frontmatter> from_yaml(std::string_view yaml_text);
  // The record of a loaded block; usable as the reader of vault::parse_frontmatter.
  static Result<Frontmatter> from_node(const yaml::Node& node);

  // The block as a mapping in declared order, for vault::write_frontmatter_file.
  yaml::Node to_node() const;
  // The YAML text of the block, without delimiter lines, ending with a line break.
  Result<std::string> serialize() const;

  bool operator==(const Frontmatter&) const = default;
};

}  // namespace vellumio::vault::markdown
