// Importing a transcript the user brings along with an imported recording: the file is read,
// turned into transcript segments (JSON, SubRip and WebVTT cues, or plain text, chosen by its
// extension), written as the meeting's "transcript.jsonl", and the session completed and,
// when asked, automatically processed. The import command has answered before this runs, so
// every outcome is reported through the session's status, "session-lifecycle" events and the
// log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_import.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "db/session_updates.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::app {
class App;
}

namespace vellumio::commands::import {

using ImportedSegment = vault::markdown::transcript::TranscriptSegment;

// The "stt_provider" of a session whose transcript was imported.
inline constexpr std::string_view kImportedTranscriptProvider = "imported_transcript";
// The metadata key of a failed import's reason, which the meeting's page shows.
inline constexpr std::string_view kTranscriptImportErrorKey = "transcript_import_error";

// The "session-lifecycle" announcement of an imported session belongs to the audio import.
using capture::emit_import_session_lifecycle;

// Queues the import on the application's worker pool and returns at once (false when the pool
// no longer takes work). Only the session's id, kind, capture mode and times are read.
bool import_transcript_task(app::App& app, db::MeetingDatabase db, db::MeetingSession session,
                            std::filesystem::path folder, std::string transcript_path,
                            bool summarise);

// The import itself, on the calling worker: read and parse `transcript_path`, write the
// segments to `folder`/"transcript.jsonl", set the row "completed" (provider
// "imported_transcript"), write the meeting file, run the automatic processing when
// `summarise` (waited for here, never queued on the pool), and announce "inactive" /
// "completed". An unreadable file, JSON that does not parse, no segment at all or a failed
// transcript write end it with the row "failed" and "inactive" / "failed" instead.
void run_transcript_import(app::App& app, const db::MeetingDatabase& db,
                           const db::MeetingSession& session, const std::filesystem::path& folder,
                           const std::string& transcript_path, bool summarise);

// The segments of a transcript file's text, by the extension of `path` (the text after the
// last "." of the file name unless that dot begins the name, ASCII letters lower-cased):
// "json" is JSON, "srt" and "vtt" cues, anything else (no extension included) plain text.
// Segments are numbered 0, 1, 2 ... Fails only for JSON ("Invalid transcript JSON: <cause>",
// "JSON transcript has no segment array").
Result<std::vector<ImportedSegment>> parse_transcript(const std::filesystem::path& path,
                                                      std::string_view text);

// How the bare "start" and "end" numbers of a JSON transcript are read; decided once per file.
enum class BareTimeUnit { kSeconds, kMillis };
std::string_view to_word(BareTimeUnit unit);  // "Seconds", "Millis"

// The segments of a JSON transcript: the top-level array, or the "segments" array of a
// top-level object, after a leading byte-order mark. Bare times are Millis when some element
// has non-empty "words"; Seconds when some bare time has a fraction; otherwise Millis when the
// median positive step between consecutive time points (start then end of each element) is at
// least 250, or, with no step, when a time passes 86 400 (a day in seconds); else Seconds.
// Elements that give no segment are skipped. Not numbered.
Result<std::vector<ImportedSegment>> parse_json_transcript(std::string_view text);

// One element of a JSON transcript: an object with a "text" that is not blank (kept trimmed),
// "speaker" when a string (as it is), and each of start and end from "start_ms"/"end_ms" when
// a non-negative integer written without fraction or exponent, else from "start"/"end" in
// `unit` rounded half away from zero (negative 0, saturating), else 0.
std::optional<ImportedSegment> segment_from_json(const nlohmann::json& element, BareTimeUnit unit);

// The cues of a SubRip or WebVTT text: blocks between blank-looking lines (empty, or only white
// space; LF or CR LF), each with a "-->" line; both stamps when both parse, else 0 and 0; the
// lines after it joined with a space as the text. The cue's tags (a voice, styling, inner time
// stamps) are no part of what was said: they are dropped and the escapes "&lt;", "&gt;",
// "&amp;" and "&nbsp;" read, and the first voice tag's name ("<v Ann>") is the speaker. Blocks
// without a timing line or text give nothing.
std::vector<ImportedSegment> parse_cue_transcript(std::string_view text);

// Milliseconds of a cue time stamp: its first white-space-separated token, "," read as ".",
// two or three clock fields of ASCII digits (an optional leading "+", no range check) and a
// fraction scaled to three digits (longer ones truncated; one that does not read counts 0).
// None when the clock does not read or the value overflows.
std::optional<uint64_t> parse_cue_timestamp(std::string_view text);

// The lines of `text` (split at LF, a CR before it dropped), trimmed, blank ones left out.
std::vector<std::string> transcript_text_lines(std::string_view text);

}  // namespace vellumio::commands::import
