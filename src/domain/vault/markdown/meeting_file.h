// The meeting file ("index.md", older folders "meeting.md"): the canonical, user-editable
// record of one meeting. Layout as the writers produce it:
//
//   ---\n<frontmatter YAML>---\n
//   \n
//   <body: "## " sections; a new file has "## Summary" and "## Notes">\n
//   \n
//   ## Transcript\n
//   \n
//   <transcript lines>\n     (the file ends with the last line and one empty line)
//
// The frontmatter and the transcript section are rebuilt from the session row and its
// "transcript.jsonl" on every write; everything between them belongs to the user and to
// post-processing and is kept. A block fenced with "---\r\n" (a file saved with CRLF line
// ends) is recognised as well, so that a rewrite never puts a second block in front of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/error.h"
#include "vault/markdown/frontmatter.h"
#include "vault/markdown/transcript.h"

namespace vellumio::vault::markdown {

inline constexpr std::string_view kUntitledMeeting = "Untitled Meeting";

// ---- Reading ---------------------------------------------------------------------------------

// A meeting file parsed: its frontmatter and the trimmed texts of four sections (a later
// section of one name replaces an earlier one; a blank section counts as absent).
struct MeetingFile {
  Frontmatter frontmatter;
  std::string transcript;  // empty when absent or blank
  std::optional<std::string> summary;
  std::optional<std::string> notes;
  std::optional<std::string> chapters;
};

// Errors: "Failed to read meeting file: <path>: <cause>" (also for text that is not UTF-8),
// then those of parse_meeting_file.
Result<MeetingFile> read_meeting_file(const std::filesystem::path& path);
// Errors: "Meeting file missing YAML frontmatter delimiter", "Meeting file missing closing
// frontmatter delimiter", "Failed to parse frontmatter YAML: <cause>".
Result<MeetingFile> parse_meeting_file(std::string_view text);

// The three-way split every body writer uses. Leading byte-order marks are skipped.
struct MeetingFileParts {
  std::string frontmatter;  // the block from its opening line through its closing line
  std::string body;         // up to the transcript heading, trailing white space removed
  std::string transcript;   // from the "## Transcript" line to the end; empty without one
};
MeetingFileParts strip_frontmatter(std::string_view text);

// ---- Rendering -------------------------------------------------------------------------------

// A speaker identity established by session transcription.
struct SpeakerMatch {
  std::optional<std::string> slug;
  SpeakerConfidence confidence = SpeakerConfidence::Low;
  AttributionSource source = AttributionSource::Deterministic;
};
using SpeakerMatches = std::map<std::string, SpeakerMatch, std::less<>>;  // by speaker label

struct MeetingDocument {
  Frontmatter frontmatter;
  std::string transcript;              // render_transcript_section of the segments
  std::optional<std::string> summary;  // always absent
  std::optional<std::string> notes;    // the session's notes
};

// The frontmatter rebuilt from the session row and its segments; only manual (and, where the
// matches say nothing, enrollment) speaker attributions of `existing_speaker_map` carry over.
// `modified_at` is now. Never fails.
MeetingDocument build_meeting_frontmatter(
    const db::MeetingSession& session, const std::vector<TranscriptSegment>& segments,
    const SpeakerMatches& matches, const std::vector<SpeakerAttribution>& existing_speaker_map);
// Same, plus `folder` from the session and attendee person links from the people index in
// "<user data root>/cache" (skipped when the root cannot be resolved). Never fails.
Frontmatter build_folder_meeting_frontmatter(
    const db::UserRootResolver& user_root, const db::MeetingSession& session,
    const std::vector<TranscriptSegment>& segments, const SpeakerMatches& matches,
    const std::vector<SpeakerAttribution>& existing_speaker_map);

// The transcript lines: a "**speaker** (mm:ss)" header (or "(mm:ss)  " after a named speaker
// for speakerless segments) whenever the speaker changes, blocks separated by an empty line,
// each segment's text on its own line.
std::string render_transcript_section(const std::vector<TranscriptSegment>& segments);
// "## Summary\n\n## Notes\n\n" plus the session's notes. Errors: "DB error: <e>",
// "session '<id>' not found", "DB error loading segments: <e>".
Result<std::string> default_meeting_body(const db::MeetingDatabase& db,
                                         std::string_view session_id);
// A whole file from its parts. Error: "Failed to serialize frontmatter: <cause>".
Result<std::string> render_meeting_file(const Frontmatter& frontmatter, std::string_view transcript,
                                        const std::optional<std::string>& summary,
                                        const std::optional<std::string>& notes);

// Flat meeting files: "YYYY-MM-DD-<slug of the title, at most 60 bytes>.md" or
// "YYYY-MM-DD-untitled.md".
std::string meeting_file_stem(std::string_view title, std::string_view date);
// `path` when free, else "<stem>-N.<ext>" for the first free N in 2..99, else the stem with
// the current Unix time in milliseconds (unchecked).
std::filesystem::path unique_meeting_path(const std::filesystem::path& path);
// Writes a rendered file under a unique name in `dir` (created when missing) and returns its
// path. Error: "Failed to create meetings dir: <dir>: <cause>", then those of rendering and
// writing.
Result<std::filesystem::path> create_meeting_file(const Frontmatter& frontmatter,
                                                  std::string_view transcript,
                                                  const std::optional<std::string>& summary,
                                                  const std::optional<std::string>& notes,
                                                  const std::filesystem::path& dir);
// `path` relative to the parent of `dir` (to `dir` when it has none); the whole path when it
// does not lie there.
std::string relative_vault_path(const std::filesystem::path& path,
                                const std::filesystem::path& dir);

// ---- Writing ---------------------------------------------------------------------------------

// Rebuilds the session's meeting file: frontmatter and transcript section anew, the body in
// between kept (the default body when the file is new or its body is blank). Holds the
// session's FileLock while it runs; refuses recording sessions before taking it
// ("write_meeting_file called for recording session '<id>'; recordings use vault::recording").
Status write_meeting_file(const db::MeetingDatabase& db, std::string_view session_id,
                          const SpeakerMatches& matches);
// Regenerates only the frontmatter (body and transcript section kept as they are) and writes
// nothing when the result equals the file byte for byte. Takes no lock: for start-up
// migrations and media eviction.
Status rerender_meeting_file(const db::MeetingDatabase& db, std::string_view session_id);
// The speaker map of the meeting file at `path`; empty when it is missing or does not read.
std::vector<SpeakerAttribution> read_existing_frontmatter(const std::filesystem::path& path);
// One change to a meeting file's frontmatter (set `summary_variant`, `related_meetings`, ...).
using FrontmatterChange = std::function<void(Frontmatter&)>;
// Rewrites the file at `path` with `change` applied and `modified_at` stamped now: the block
// parsed (found as strip_frontmatter finds it), the body kept, the transcript section kept and
// a "## Transcript" heading always written (added when the file had none). A file whose YAML
// does not parse is left as it is. Takes no lock: callers that know the session hold its
// FileLock around it. Errors: "Failed to read meeting file: <path>: <cause>", "Failed to parse
// frontmatter YAML: <cause>", "Failed to serialize frontmatter: <cause>", then the writer's.
// `rewrite_transcript`, when given, replaces the transcript text (the section without its
// heading and leading line feeds) with what it returns for it and the changed frontmatter.
using TranscriptChange =
    std::function<std::string(std::string_view transcript, const Frontmatter& changed)>;
Status update_meeting_frontmatter(const std::filesystem::path& path,
                                  const FrontmatterChange& change,
                                  const TranscriptChange& rewrite_transcript = {});
// update_meeting_frontmatter setting `summary_variant` to `variant`. Takes no lock.
Status set_meeting_summary_variant(const std::filesystem::path& path, std::string_view variant);
// Stores where a flat meeting file was written in the session row (no row: nothing changes).
Status set_file_path(const db::MeetingDatabase& db, std::string_view session_id,
                     std::string_view file_path);

// ---- Atomic write and session lock -------------------------------------------------------------

// Replaces `target` by writing the temporary sibling ".<name>.<uuid>.tmp" (unique to this
// write, flushed) and renaming it over the target. The parent folder is not created and the
// write is not recorded as a self-write: the vault watcher reacts to meeting-file writes.
// Errors: "Cannot determine parent for <path>", "Failed to write temp file: <tmp>",
// "Failed to rename <tmp> -> <path>" (the OS error attached); a failed write leaves no
// temporary file behind.
Status write_file_atomic_md(const std::filesystem::path& target, std::string_view bytes);
// Same, telling a caller that reports the two steps apart which one failed.
enum class AtomicMdStep { kWriteTemp, kRename };
Status write_file_atomic_md(const std::filesystem::path& target, std::string_view bytes,
                            AtomicMdStep& failed_step);

// The process-wide locks that serialise the writers of one session's meeting file, keyed by
// session id. Entries are created on first use and never removed. Not re-entrant: a holder
// must not acquire the same key again.
class FileLock {
 public:
  // Holds the key's mutex until destroyed. Move-only.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;

   private:
    friend class FileLock;
    explicit Guard(std::shared_ptr<std::mutex> m) : mutex_(std::move(m)), lock_(*mutex_) {}
    std::shared_ptr<std::mutex> mutex_;  // keeps the mutex alive while locked
    std::unique_lock<std::mutex> lock_;
  };
  // Waits, without a time limit, for the key's mutex.
  static Guard acquire(const std::filesystem::path& key);
};

// The lock every writer of the meeting file `file` takes: keyed by the session id its
// frontmatter names, like the writers that start from a session; a file that names none (or
// cannot be read) is keyed by its own path, which still serialises the writers that start
// from the file. Waits without a time limit; not re-entrant.
FileLock::Guard lock_meeting_file(const std::filesystem::path& file);

}  // namespace vellumio::vault::markdown
