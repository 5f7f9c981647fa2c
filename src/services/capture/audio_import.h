// Importing an audio file that already exists on disk as a meeting of the vault, as if it had
// been recorded: the file is copied into a new meeting folder and registered as a session of
// capture mode imported_audio, then parked (store only), handed to batch transcription and
// automatic processing, or given the transcript the user brought along. The command answers
// once the session exists; transcription, transcript import and summarising go on in the
// background and report through "session-lifecycle".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "db/session_updates.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"

namespace vellumio {
class FileOps;
}
namespace vellumio::json {
class RepeatedKeys;
}
namespace vellumio::app {
class App;
}
namespace vellumio::stt {
struct SessionTranscriptionService;
}

namespace vellumio::capture {

// What the front-end sends, fields in their declared order.
struct ImportAudioOptions {
  std::string file_path;
  std::optional<std::string> content_type;
  std::optional<std::string> title;
  std::optional<std::string> destination_folder_id;
  std::optional<std::string> summary_template_id;
  std::optional<std::string> processing_mode;
  std::optional<std::string> stt_provider;
  std::optional<std::string> transcript_path;
  std::optional<std::vector<std::string>> participant_slugs;

  bool operator==(const ImportAudioOptions&) const = default;
};
VELLUMIO_WIRE_RECORD(ImportAudioOptions, file_path, content_type, title, destination_folder_id,
                     summary_template_id, processing_mode, stt_provider, transcript_path,
                     participant_slugs)
VELLUMIO_WIRE_NOTES(
    ImportAudioOptions, {"file_path", " Absolute path to the audio file on disk."},
    {"content_type",
     " The user-chosen content type, \"meeting\" or \"voice_memo\"; when it is omitted the import "
     "classifies by duration: 120 s or less gives \"voice_memo\", anything longer \"meeting\"."},
    {"title", " Optional title for the imported session."},
    {"destination_folder_id",
     " Destination (parent) folder to import into. The created meeting folder nests under it. "
     "`None` or empty → vault root."},
    {"summary_template_id",
     " Summary template id to run after transcription.\n"
     " Left out, the user's default template runs; the value \"none\" turns summarization off."},
    {"processing_mode",
     " The processing mode: \"transcribe_summarize\" (the default), \"transcribe_only\" "
     "(speech-to-text but no summary) or \"store_only\" (keep the audio and transcribe it later "
     "through `retranscribe_session`)."},
    {"stt_provider",
     " Per-import STT provider override (for example \"deepgram\" or \"local\"); none uses the "
     "meeting speech-to-text provider of the settings."},
    {"transcript_path",
     " Bring-your-own transcript file (`.txt`/`.vtt`/`.srt`/`.json`). When set, STT is skipped and "
     "this transcript is written directly into the vault."},
    {"participant_slugs",
     " Vault person slugs to pre-attach as attendees on the imported meeting."})

// An object keyed by the field names (unknown keys ignored, null counting as absent) or an
// array of the nine values in declared order. Errors: "missing field `file_path`", "duplicate
// field `<name>`" (only when `repeats` noted the object's keys given twice), "invalid length
// <n>, expected struct ImportAudioOptions with 9 elements", and the type errors ("invalid type:
// integer `5`, expected a string").
Result<ImportAudioOptions> import_audio_options_from_json(const json::Json& value,
                                                          const json::RepeatedKeys* repeats);
// The same from JSON text, keys given twice noted rather than refused by the reader.
Result<ImportAudioOptions> read_import_audio_options(std::string_view text);

// The formats an import takes, by the file name's lower-cased extension.
inline constexpr std::string_view kSupportedAudioFormats = "wav, m4a, mp3, mp4, ogg";

// The file name's extension: the text after its last ".", unless that dot begins the name,
// lower-cased; the empty text when there is none or it is not UTF-8.
std::string audio_extension(const std::filesystem::path& path);
bool is_supported_audio_format(std::string_view ext);

// The file name without the extension audio_extension finds (the whole name when it has none).
std::string file_stem_of(const std::filesystem::path& path);

// Duration of a WAV file from its header: (samples / channels, integer division) / rate; none
// for 0 channels or 0 Hz. An unreadable header logs a warning and gives none.
std::optional<double> probe_wav_duration(const std::filesystem::path& path);

// "voice_memo" and "meeting" (exact) choose; anything else classifies by duration: a measured
// duration of at most 120 s is a voice memo.
db::SessionKind import_kind(const std::optional<std::string>& content_type,
                            std::optional<double> duration_secs);

// The milliseconds of the next import id: `now_millis`, or one more than the last value issued
// in this process when that is not larger. Two imports in one millisecond get distinct ids.
int64_t issue_import_millis(int64_t now_millis);

// The audio file's times as the file system keeps them; a time the file system does not keep
// is none.
struct AudioFileTimes {
  std::optional<std::chrono::system_clock::time_point> modified;
  std::optional<std::chrono::system_clock::time_point> created;
};
// Through statx; none when the file's metadata cannot be read.
std::optional<AudioFileTimes> read_audio_file_times(const std::filesystem::path& path);

// The recording start: the sidecar's first string under "recorded_at", "started_at",
// "start_time", "date" (in that order; a string that does not serve ends the search), trimmed
// and read as RFC 3339 ("T", "t" or a space between date and time; any offset); then the
// modification time, then the birth time; then the import time. A candidate serves when it is
// not after the import time and lies in 1990 or later (UTC).
std::chrono::system_clock::time_point choose_recording_start(
    const json::Json* sidecar, const std::optional<AudioFileTimes>& file_times,
    std::chrono::system_clock::time_point import_time);

// The sidecar of an audio file: its name with the extension replaced by "json".
std::filesystem::path sidecar_path(const std::filesystem::path& audio);
// The parsed sidecar; none when it is not there, and none with a warning when it cannot be
// read or does not parse.
std::optional<json::Json> read_sidecar(const std::filesystem::path& audio);

// The slugs of the user's own person pages in `vault`: a page one of whose e-mails (trimmed)
// equals `account_email` ignoring case, or whose name (trimmed, lower-cased) equals the
// trimmed, lower-cased `user_name` when that is not blank. Empty when the pages cannot be read.
std::set<std::string> self_person_slugs(const std::filesystem::path& vault,
                                        const std::optional<std::string>& account_email,
                                        std::string_view user_name);

// The number of distinct participants that are not in `self`.
size_t count_expected_participants(const std::vector<std::string>& participants,
                                   const std::set<std::string>& self);

// What the import needs besides the managed state; the defaults are the real ones.
struct AudioImportDeps {
  const Clock* clock = &SystemClock::instance();
  const FileOps* file_ops = nullptr;  // null: the real file system
  // Starts the import of a transcript brought along (a background task); false when it could
  // not be started. Empty: none can be imported and the session is left as inserted.
  std::function<bool(db::MeetingSession session, std::filesystem::path folder,
                     std::string transcript_path, bool summarise)>
      start_transcript_import;
};

// Runs the whole import (see the file comment) and gives the inserted row, with `status`
// "processing" whatever the mode. Errors, each ending the import: "File not found: <path>",
// "Unsupported audio format '.<ext>'. Supported: wav, m4a, mp3, mp4, ogg" (nothing created),
// "Failed to create vault folder for import: <cause>", "Failed to resolve imported meeting
// folder path: <cause>", "Failed to create imported meeting directory: <cause>" (the empty
// folder stays), "Failed to copy audio file: <cause>", "Failed to insert session: <cause>" (the
// folder removed with the copy).
Result<db::MeetingSession> run_audio_import(app::App& app, const db::MeetingDatabase& db,
                                            const stt::SessionTranscriptionService& service,
                                            const ImportAudioOptions& options,
                                            const AudioImportDeps& deps = {});

// Broadcasts "session-lifecycle" for an imported session with the given state and status (the
// row's own status is not used; error null). A failed emit is ignored.
void emit_import_session_lifecycle(app::App& app, const db::MeetingSession& session,
                                   db::SessionRuntimeState runtime_state, std::string_view status);

}  // namespace vellumio::capture
