// The front-end's session commands: the kinds the back end knows, the session list, one
// session, its rename (meeting file, row and meeting folder follow the new title), the
// meeting document body with its action items shown as a checklist, and the preview and
// eviction of a session's media files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/clock.h"
#include "util/error.h"
#include "vault/media/eviction.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::session {

inline constexpr uint64_t kDefaultSessionListLimit = 100;

// ---- Session list and title ------------------------------------------------------------------

// Live rows (of `kind` when given), newest `started_at` first, at most `limit` (100 when
// absent). Error: "Failed to fetch sessions: <database error>"; no partial list.
Result<std::vector<db::MeetingSession>> list_sessions(const db::MeetingDatabase& db,
                                                      std::optional<db::SessionKind> kind,
                                                      std::optional<uint64_t> limit);

// Renames a finished session: the trimmed title goes into its meeting file's frontmatter (under
// the session's FileLock; a missing file is skipped, a failed rewrite logged), then its row,
// then its meeting folder (a failed move logged). Returns the row read back (none when it
// vanished). Errors: "Title cannot be empty", "Failed to load session: <e>", "Session '<id>'
// not found", "Cannot rename this meeting while it is still being recorded or processed
// (current status: <status>)" (nothing changed), "Failed to update session title cache: <e>".
Result<std::optional<db::MeetingSession>> rename_session(const db::MeetingDatabase& db,
                                                         std::string_view session_id,
                                                         std::string_view title);

// ---- Meeting document body -----------------------------------------------------------------

// One checkbox line of an Action Items section.
struct ParsedActionItem {
  std::string text;
  bool checked = false;
  std::optional<std::string> assignee;

  bool operator==(const ParsedActionItem&) const = default;
};

// The checkbox lines of every Action Items section ("## " heading whose trimmed rest is
// "action items", ASCII case ignored), fenced blocks left out, in body order.
std::vector<ParsedActionItem> parse_action_item_lines(std::string_view body);
// The lines of every Action Items section (headings left out, fenced lines kept) joined with
// "\n"; none when the body has no such heading.
std::optional<std::string> extract_action_items_section(std::string_view body);
// The body without its Action Items sections (fenced blocks inside them included), LF line
// ends, trimmed.
std::string clean_meeting_body(std::string_view body);

// The editable body, with the checklist (or the sidecar's prose) as an "## Action Items"
// section; "" when the file does not exist. Errors: "Failed to resolve meeting.md path: <e>",
// "Failed to read meeting.md: <e>", "meeting.md has no parent".
Result<std::string> get_meeting_md_body(const db::MeetingDatabase& db, std::string_view session_id);

// Writes `body` (cleaned of its Action Items sections) between the file's frontmatter block and
// transcript section, and rebuilds "action-items.yml" from its checkboxes, all under the
// session's FileLock. An item whose text matches an earlier item keeps that item's due date,
// source segment, further keys, completion facts (while checked) and cancellation (while
// unchecked). Errors: "Failed to resolve meeting.md path: <e>", "Failed to read meeting.md: <e>",
// "Failed to create meeting dir: <e>", "Failed to write meeting.md tmp: <e>", "Failed to rename
// meeting.md tmp: <e>"; a failed sidecar write is only logged.
//
// Compare-and-swap: with `base_body` (the body, as get_meeting_md_body gave it, that the edit
// started from) the save is refused with kStaleMeetingBody when the file's body is no longer
// that one: the back end wrote a section since (a summary, the action items), and the caller
// merges its own sections over the newer body and saves again. Gives the body as it now reads,
// the base of the caller's next save.
inline constexpr std::string_view kStaleMeetingBody =
    "The meeting page changed since this edit began; reload it and save again";
Result<std::string> save_meeting_md_body(const db::MeetingDatabase& db, std::string_view session_id,
                                         std::string_view body,
                                         const std::optional<std::string>& base_body = std::nullopt,
                                         const Clock& clock = SystemClock::instance());

// The scratchpad's text as the body of the "## Notes" section: trimmed, and each line that would
// open a level-2 heading one level deeper. A "## " line would end the section, so the next save
// would replace only the text above it and keep the rest a second time, on every save.
std::string notes_section_text(std::string_view notes);

// Replaces the meeting file's "## Notes" section with notes_section_text(notes) and returns the
// session read back. Errors: "Failed to load session: <e>", "Session '<id>' not found", "Failed
// to update .md Notes section: <e>" (the file is missing or cannot be written; logged as well),
// "Failed to reload session: <e>".
Result<std::optional<db::MeetingSession>> update_session_notes(
    const db::MeetingDatabase& db, std::string_view session_id,
    const std::optional<std::string>& notes);

// ---- Session media eviction ----------------------------------------------------------------

// What a read-only look at the session's media would evict: candidates with a confirmed upload
// under `files`, the others under `sync_blocked`. Changes nothing. Errors: those of the folder
// lookup unchanged ("session '<id>' not found", "session '<id>' has no folder_id"), "Failed to
// resolve app data dir: <e>", "Failed to load session: <e>", "Session '<id>' not found", and
// the candidate listing's (the linked-folder refusal among them).
Result<vault::EvictReport> get_eviction_preview(const db::MeetingDatabase& db,
                                                std::string_view session_id,
                                                vault::MediaScope scope);

// The session id of the recording in progress, nothing when none is, or the error of a session
// manager that could not be asked.
using ActiveRecordingLookup = std::function<Result<std::optional<std::string>>()>;

// Deletes the session's media of `scope` that have a confirmed upload, or all of them with
// `override_sync`, and with scope "all" marks the session once something was deleted. Asks
// `active_recording` first and deletes nothing when it fails ("Cannot verify recording state,
// refusing eviction: <e>") or names this session ("Cannot evict media while this session is
// actively recording"). Logs the candidates at info level before deleting. Other errors: "Failed
// to load session: <e>", "Session '<id>' not found", the folder lookup's, "Failed to resolve app
// data dir: <e>", and those of the eviction itself (a failed deletion or mark leaves earlier
// deletions in place).
Result<vault::EvictReport> evict_session_media(const db::MeetingDatabase& db,
                                               const ActiveRecordingLookup& active_recording,
                                               std::string_view session_id, bool override_sync,
                                               vault::MediaScope scope,
                                               const Clock& clock = SystemClock::instance());

// get_supported_session_kinds, list_sessions, get_session, update_session_title,
// get_meeting_md_body, save_meeting_md_body, update_session_notes, get_eviction_preview,
// evict_session_media.
void register_session_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::session
