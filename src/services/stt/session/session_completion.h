// The operations every batch transcription of a session ends with, whichever route made the
// transcript: recording the outcome in the session's metadata and status, keeping or replacing
// the live transcript, telling the front-end, refreshing the session's document and starting
// the automatic processing. Post-processing also uses some of them when the live transcript
// already covers a recording.
//
// They run on the caller's worker thread; the meeting-file rewrite and the automatic
// processing are queued on the application's worker pool and never waited for.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/session.h"
#include "stt/session/session_blocks.h"
#include "util/error.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

// Whether the session folder's "transcript.jsonl" holds at least one readable segment; false
// when anything cannot be resolved or read.
bool live_segments_exist(const SessionTranscriptionService& service, std::string_view session_id);

// Milliseconds covered by the union of the live lines' [start, end) intervals (lines with
// start ≥ end left out); 0 when nothing can be read.
int64_t live_transcript_coverage_ms(const SessionTranscriptionService& service,
                                    std::string_view session_id);

// The live transcript kept as the meeting's transcript names the microphone by the rule the
// per-stem pass uses (the user's name when set, else "You"): every microphone line (channel 0,
// or unassigned and labelled "You" by stem energy) takes that label. Failures are logged; the
// transcript then keeps its labels.
void label_live_user_lines(const SessionTranscriptionService& service, std::string_view session_id);

// Empties the live "transcript.jsonl" before the batch lines are written, and removes the
// cleaned transcript made of those lines (a failed removal is only warned about). A session
// without a folder has nothing to clear. A folder that cannot be resolved or a failed write is
// warned about and returned: the caller must then write no batch lines, so that the transcript
// never holds both versions.
Status clear_live_vault_transcript(const SessionTranscriptionService& service,
                                   std::string_view session_id);

// The stored metadata with every top-level key of `patch` replaced (see merge_metadata_json):
// unparsable text starts from {}, a non-object value is kept under "value". Compact, keys in
// byte order.
std::string merge_session_metadata(const std::optional<std::string>& existing,
                                   const nlohmann::json& patch);

// "session-lifecycle" with runtime state "inactive".
void emit_session_status(const SessionTranscriptionService& service,
                         const db::MeetingSession& session, std::string_view status,
                         const std::optional<std::string>& error);

// The failure patch {"transcription":{"error":…,"provider":"unresolved"}}.
nlohmann::json transcription_failed_patch(std::string_view error);
// The "transcribing" stage failed, the failure patch merged into the stored metadata, status
// "failed" (provider unchanged), and "session-lifecycle" with status "failed" and the error.
// A failed database write is logged ("Failed to mark session '<id>' transcription as failed:
// …") and the event still goes out.
void mark_transcription_failed(const SessionTranscriptionService& service,
                               const db::MeetingSession& session, std::string_view error);

// The segment as "session-transcript", then as "meeting-transcript-segment"; failures dropped.
void emit_segment_events(const SessionTranscriptionService& service,
                         const vault::markdown::TranscriptSegment& segment);

// A recording's "index.md" gets the session's duration (failures warned); every other kind's
// meeting file is rewritten on the worker pool with the speaker map (failures logged).
void refresh_recording_index_md(const SessionTranscriptionService& service,
                                const db::MeetingSession& session,
                                const vault::markdown::SpeakerMatches& speakers);

// Starts the automatic processing on the worker pool unless the metadata asks for none; with
// the setting `auto_process_after_meeting` off, only a "transcribe_summarize" session starts it.
// True when it was started.
bool should_auto_process_session(const SessionTranscriptionService& service,
                                 const db::MeetingSession& session);

}  // namespace vellumio::stt
