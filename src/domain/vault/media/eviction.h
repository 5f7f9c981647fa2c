// Media eviction: deleting the heavy media files (audio, video and its parts, speaker stems) of
// one session folder while keeping everything else in it (meeting file, transcripts, notes).
// By default a file goes only when the sync queue confirms that its upload is complete; callers
// may override that. After a full eviction (scope `all`, at least one file deleted) the session
// is marked with the time of eviction: the `sessions` row and its re-rendered meeting file, or
// a recording's "index.md".
//
// Nothing here locks the session folder: callers keep eviction away from the session being
// recorded. Every function runs on the caller's thread with blocking file and database calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/notes/recording_note.h"

namespace vellumio::vault {

// Which candidate files a request covers.
enum class MediaScope {
  kAll,         // every candidate
  kVideoOnly,   // extension "mp4" or "mov", any letter case; never a stem
  kSuperseded,  // not among the session's current audio files; nothing when it has none
};
VELLUMIO_WIRE_WORDS(MediaScope, "all", "videoOnly", "superseded")
VELLUMIO_WIRE_NOTES(
    MediaScope, {"all", " Audio and video together."},
    {"videoOnly", " Video containers only; every audio artifact is left on disk."},
    {"superseded",
     " Only media the session record no longer points at.\n"
     " The capture pipeline only adds files: each stage writes a new full-length file beside its "
     "input and never deletes the input, so a session whose capture went through a recovery "
     "keeps the earlier raw captures although the spliced file that replaced them is what every "
     "reader uses.\n"
     " Superseded is decided by what the session record still references, never by file name or "
     "pipeline order: a crash between the splice and the database update that repoints "
     "`audio_path` leaves the old file as the only one anything can read, and a name-based rule "
     "would delete it."})

// "all", "videoOnly", "superseded".
constexpr std::string_view to_word(MediaScope scope) { return wire::word_of(scope); }
// "All", "VideoOnly", "Superseded" (log lines).
std::string_view display_name(MediaScope scope);
// A string ("all", ...) or a one-key object whose key is that string and whose value is null.
// Anything else fails with "unknown variant `<name>`, expected one of `all`, `videoOnly`,
// `superseded`" (or a type error). Callers read an absent or null scope as kAll themselves.
Result<MediaScope> media_scope_from_json(const nlohmann::json& value);

// What a preview found or an eviction did. Entries are paths relative to the session folder
// ("stems/<name>" for a stem), in candidate order.
struct EvictReport {
  std::vector<std::string> files;         // evicted, or evictable without override (preview)
  uint64_t total_bytes = 0;               // sizes of `files`, read before deletion (unreadable: 0)
  std::vector<std::string> sync_blocked;  // left in place: waiting for an upload
  // For each entry of `sync_blocked`, in the same order, why it waits (UploadGate::hold_reason).
  wire::OrderedMap<std::string> sync_blocked_reasons;

  bool operator==(const EvictReport&) const = default;
};
// {"files":[...],"total_bytes":N,"sync_blocked":[...],"sync_blocked_reasons":{"<entry>":
// "<reason>",...}} with the keys in that order.
VELLUMIO_WIRE_RECORD(EvictReport, files, total_bytes, sync_blocked, sync_blocked_reasons)
VELLUMIO_WIRE_NOTES(
    EvictReport,
    {"files",
     " The deleted media, or for a preview the media that would be deleted, as names relative\n"
     " to the session folder (\"abc123.wav\", \"stems/mic.wav\")."},
    {"sync_blocked",
     " Media that was found but skipped because it has no confirmed cloud upload, as names\n"
     " relative to the session folder."},
    {"sync_blocked_reasons", " For each entry of `sync_blocked`, why it waits for an upload."})
std::string evict_report_json(const EvictReport& report);

// Full paths, compared component by component.
using MediaPathSet = std::set<std::filesystem::path>;

// Candidate media files of one session folder as full paths: first the folder's own (in
// listing order), then those of its "stems" subfolder.
//  - folder entries: not directories (links followed), extension wav/mp4/mov/m4a in any
//    case, and named "video.mp4" or "audio.wav", or "<session id>-..." / "<session id>....",
//    or "...remux.mp4"; the scope must select them.
//  - stems: only when "stems" is a real directory (not a link); files that are not links,
//    named "*.wav" in lower case, that the scope selects.
// A missing folder or stems folder gives no candidates from it. Errors: "reading session dir
// <dir>: <cause>", "reading stems dir <dir>: <cause>".
Result<std::vector<std::filesystem::path>> list_media_candidates(
    const std::filesystem::path& session_dir, std::string_view session_id, MediaScope scope,
    const MediaPathSet& referenced);

// The local paths of sync-queue ops in "<cache>/sync-queue.jsonl" whose type is "upload",
// whose status is done and that carry a remote ETag. A queue that cannot be read is logged
// ("[vault::eviction] failed to read sync queue state: <error>") and gives the empty set.
MediaPathSet confirmed_upload_paths(const std::filesystem::path& cache_root);

// Which media files the upload gate lets go. While sync is on, only a file whose upload the
// queue confirms: the local copy may be the only one until then. While sync is off (never
// enabled, or switched off), there is no cloud copy to wait for, so every file goes except one
// whose upload is still queued or failed in the queue: that one waits until sync has run.
struct UploadGate {
  bool sync_enabled = true;
  MediaPathSet confirmed;  // uploads done with a remote ETag
  MediaPathSet pending;    // uploads queued or in progress, and not confirmed
  MediaPathSet failed;     // uploads that ended in an error, and not confirmed
  bool queue_unreadable = false;

  UploadGate() = default;
  // The gate of sync switched on, with these confirmed uploads.
  UploadGate(MediaPathSet confirmed_uploads) : confirmed(std::move(confirmed_uploads)) {}

  bool lets_go(const std::filesystem::path& file) const;
  // Why a file the gate holds back waits, as the preview shows it: "waits for its upload to
  // finish", "waits for its failed upload to be retried", "waits for an upload: the sync queue
  // could not be read", or "waits for an upload: sync has not uploaded it yet".
  std::string hold_reason(const std::filesystem::path& file) const;
};

// The gate from "<cache>/sync-queue.jsonl" and whether sync is switched on. An unreadable queue
// is logged as confirmed_upload_paths logs it and holds back every file.
UploadGate read_upload_gate(const std::filesystem::path& cache_root, bool sync_enabled);

// A stored media path of a session as a full path: one that contains "/" or "\" is joined onto
// the user data root (an absolute one stays as it is), a bare file name onto the session's
// folder. Errors: the root's or the session folder's resolution error.
Result<std::filesystem::path> resolve_session_media_path(const db::MeetingDatabase& db,
                                                         std::string_view session_id,
                                                         std::string_view stored_path);

// The session's current audio files (`audio_path`, `mic_audio_path`, `system_audio_path`,
// each when present) resolved as above; one that cannot be resolved is left out. The video
// path is not among them.
MediaPathSet referenced_media_paths(const db::MeetingDatabase& db,
                                    const db::MeetingSession& session);

// What the eviction needs to mark a session after a full eviction.
struct EvictionContext {
  db::SessionKind kind = db::SessionKind::kMeeting;
  std::string session_id;
  std::filesystem::path session_dir;
  // The meetings database; used (and required) only to mark a session that is not a recording.
  const db::MeetingDatabase* db = nullptr;
  // The time of eviction is read from here; null means the system clock.
  const Clock* clock = nullptr;
};

// The preview: candidates the gate lets go go to `files` (their sizes summed), the others to
// `sync_blocked` with their reasons. Deletes nothing. Refuses a session folder that is a link
// ("refusing to enumerate eviction candidates: session dir <dir> is a symlink").
Result<EvictReport> eviction_candidates(const std::filesystem::path& session_dir,
                                        std::string_view session_id, const UploadGate& gate,
                                        MediaScope scope, const MediaPathSet& referenced);

// Deletes the candidates the gate lets go, or all of them with `override_sync`;
// a file already gone is skipped silently. Any other deletion failure stops with "deleting
// <path>: <cause>" (earlier deletions stand, nothing is marked). With scope kAll and at least
// one file deleted, marks the session: a recording's "index.md" gets `media_evicted_at` ("recording
// index.md not found in <dir>" when it is missing); any other session gets `media_evicted_at`
// and `updated_at` in its row and its meeting file rendered again. A marking failure is the
// result; the deletions stand. Refuses a session folder that is a link ("refusing to evict
// session media: session dir <dir> is a symlink") before deleting anything.
Result<EvictReport> evict_session_media_files(const std::filesystem::path& session_dir,
                                              std::string_view session_id, const UploadGate& gate,
                                              bool override_sync, MediaScope scope,
                                              const MediaPathSet& referenced,
                                              const EvictionContext& context);

}  // namespace vellumio::vault
