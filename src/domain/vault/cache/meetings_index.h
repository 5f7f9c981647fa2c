// The meetings index, "<cache>/meetings-index.json": one summary per meeting folder of the
// vault, newest first, so that the vault tools, the people graph, chat, session search and
// the console programs can list and filter meetings without opening every meeting file. The
// meeting files stay the source of truth; the index is rebuilt whole and never edited.
//
// File form (pretty JSON, keys in this order, optional keys (?) left out, never null):
//   { "schema_version": 1, "rebuilt_at": "<RFC 3339, +00:00>", "vault_root": "<as given>",
//     "meetings": [ { "id", "path", "title", "started_at", "ended_at", "status", "folder"?,
//       "calendar_event_id"?, "calendar_provider"?, "attendee_emails", "attendee_count",
//       "tags", "action_item_count", "audio_path"?, "mic_audio_path"?, "system_audio_path"?,
//       "duration_seconds"?, "video_path"?, "recording_mode"?, "attendee_names"? (elements may
//       be null), "modified_at"? } ] }
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::vault::cache {

inline constexpr std::string_view kMeetingsIndexFile = "meetings-index.json";
// Beside it, written after it: what the file was when this program had just written it (its
// identity, size, times and the sum of its last bytes, one line of text). A reader that finds
// the file still so takes its form as written and reads only the rows it wants; any change to
// the file since (or a file another program wrote) is checked whole as before.
inline constexpr std::string_view kMeetingsIndexStampFile = "meetings-index.stamp";

struct MeetingSummary {
  std::string id;              // frontmatter `session_id`; empty when none
  std::filesystem::path path;  // the meeting directory
  std::string title;
  std::string started_at;  // frontmatter `date`, verbatim
  std::string ended_at;    // the same text as started_at
  std::string status;      // empty when absent
  std::optional<std::string> folder;
  std::optional<std::string> calendar_event_id;
  std::optional<std::string> calendar_provider;
  std::vector<std::string> attendee_emails;
  uint64_t attendee_count = 0;
  std::vector<std::string> tags;
  uint64_t action_item_count = 0;  // every item of "action-items.yml", whatever its status
  std::optional<std::string> audio_path;
  std::optional<std::string> mic_audio_path;
  std::optional<std::string> system_audio_path;
  std::optional<int64_t> duration_seconds;
  std::optional<std::string> video_path;
  std::optional<std::string> recording_mode;  // "audio_only", "video_only", "audio_video"
  std::vector<std::optional<std::string>> attendee_names;  // written only when not empty
  std::string modified_at;                                 // written only when not empty

  bool operator==(const MeetingSummary&) const = default;
};

struct MeetingsIndex {
  uint32_t schema_version = 1;
  std::string rebuilt_at;
  std::filesystem::path vault_root;
  std::vector<MeetingSummary> meetings;

  bool operator==(const MeetingsIndex&) const = default;
};

// Walks "<vault>/folders" (links not followed) and summarises every directory whose meeting
// file ("index.md", else "meeting.md") holds a meeting frontmatter; folder pages, pages and
// recording notes are skipped silently. A file that cannot be read or parsed is logged
// ("[meetings_index] read|parse <file>: <error>") and skipped. Sorted by `started_at`
// descending (byte order, stable). Reads only.
Result<MeetingsIndex> build_meetings_index(const std::filesystem::path& vault_root);

// The file text; a path that is not UTF-8 fails ("serializing meetings-index: path contains
// invalid UTF-8 characters").
Result<std::string> serialize_meetings_index(const MeetingsIndex& index);
// Replaces "<cache>/meetings-index.json" through atomic_write, then its stamp (a stamp that
// cannot be written only costs the next reader a whole check).
Status write_meetings_index(const std::filesystem::path& cache_root, const MeetingsIndex& index);

// Reads "<cache>/meetings-index.json" back: nothing when the file's metadata cannot be read
// (it does not exist), the system's read error (invalid UTF-8 included) or the JSON reader's
// error as they stand. Keys are read by name, in any order; unknown keys are ignored. The four
// top-level keys and the always-written summary keys are required; a missing optional key
// (null allowed for them) reads as absent, a missing `modified_at` as empty text and a missing
// `attendee_names` as an empty list. The schema version is not compared.
Result<std::optional<MeetingsIndex>> read_meetings_index(const std::filesystem::path& cache_root);
Result<MeetingsIndex> parse_meetings_index(std::string_view text);

// The meetings of "<cache>/meetings-index.json" that `wanted` accepts, in file order, at most
// `max_rows` of them: what filtering read_meetings_index's list gives, with its errors, but
// without holding every summary at once. A file its stamp still describes is read only up to
// the last row returned (its text up to there checked as strictly); any other is checked whole.
// `wanted` may be called more than once for a meeting and must only look at it.
Result<std::optional<std::vector<MeetingSummary>>> read_meetings_index_rows(
    const std::filesystem::path& cache_root,
    const std::function<bool(const MeetingSummary&)>& wanted, size_t max_rows);

// For the start-up migration that stores session media as bare file names: the final
// component of `stored` when `stored` is more than that name and the file exists in
// `meeting_folder`; otherwise nothing.
std::optional<std::string> relative_asset_name(std::string_view stored,
                                               const std::filesystem::path& meeting_folder);

}  // namespace vellumio::vault::cache
