/*
 * Turns the outcome of a transcription pass into stored state and notices: metadata and status in
 * the database, transcript and note files in the session folder, events for listeners, and queued
 * follow-up work. The functions keep no state of their own; the service passed in supplies the
 * database, settings, event sink and app. A successful batch pass clears the live lines before
 * inserting its own, stores metadata and then status, sends the event, refreshes the document and
 * starts the automatic processing last. A failed pass is closed by mark_transcription_failed
 * alone, which covers the stage, metadata, status, meeting file and event.
 */
#include "stt/session/session_completion.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app_handle/app.h"
#include "db/session_folders.h"
#include "db/session_updates.h"
#include "managers/processing_progress.h"
#include "stt/diarization/diarization_dispatch.h"
#include "stt/session/session_service.h"
#include "stt/speakers/stem_attribution.h"
#include "util/atomic.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "vault/markdown/transcript.h"
#include "vault/notes/recording_note.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

namespace {

// session_service.cpp holds the same text in a constant of its own. Both name one stage in the
// processing registry, so they must change together.
constexpr std::string_view kTranscribingStage = "transcribing";

// The session's folder; none for a session without one. Errors: the data folder's or the
// database's.
Result<std::optional<fs::path>> session_folder(const SessionTranscriptionService& service,
                                               std::string_view session_id) {
  auto root = VL_TRY(service.user_data_dir());
  return db::session_folder_dir(service.database, root, session_id);
}

// Three cases give the same empty list: the folder lookup failed, the session has no folder, or
// the file could not be read. Callers that need to tell them apart must use session_folder
// directly, as clear_live_vault_transcript does.
std::vector<vault::markdown::transcript::TranscriptSegment> live_lines(
    const SessionTranscriptionService& service, std::string_view session_id) {
  auto folder = session_folder(service, session_id);
  if (!folder || !*folder) return {};
  auto lines = vault::markdown::transcript::read_transcript_segments(
      **folder, vault::markdown::kTranscriptFileName);
  if (!lines) return {};
  return std::move(*lines);
}

}  // namespace

// Reads the transcript file again on each call. A caller that needs the answer from before a pass
// must take it once and keep it, as run_session does with live_at_start.
bool live_segments_exist(const SessionTranscriptionService& service, std::string_view session_id) {
  return !live_lines(service, session_id).empty();
}

int64_t live_transcript_coverage_ms(const SessionTranscriptionService& service,
                                    std::string_view session_id) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const auto& l : live_lines(service, session_id)) {
    // The times are unsigned: a line ending before it starts would make the subtraction below wrap
    // round to a huge coverage.
    if (l.start_ms < l.end_ms) spans.emplace_back(l.start_ms, l.end_ms);
  }
  if (spans.empty()) return 0;
  // The single pass below compares a span with the current run only, so it needs the spans in
  // order of their start.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  uint64_t total = 0;
  auto [run_start, run_end] = spans.front();
  for (const auto& [start, end] : spans) {
    if (start > run_end) {
      total += run_end - run_start;
      run_start = start;
      run_end = end;
    } else {
      // A span lying inside the run must not shorten it: after 0–5000, the span 1000–2000 leaves
      // the end at 5000.
      run_end = std::max(run_end, end);
    }
  }
  // A run is added when a later span opens the next one; the last run has no such span and is
  // added here.
  total += run_end - run_start;
  return int64_t(total);
}

Status clear_live_vault_transcript(const SessionTranscriptionService& service,
                                   std::string_view session_id) {
  // The result has two levels: the outer one fails when the lookup failed, which is an error here,
  // and the inner one is empty for a session without a folder, which is not.
  auto folder = session_folder(service, session_id);
  if (!folder) {
    log::warn(
        "clear_live_vault_transcript: could not resolve meeting dir for '{}' — live segments (if "
        "any) will not be cleared before batch insert",
        session_id);
    return fail(std::move(folder).error());
  }
  if (!*folder) return {};  // no folder, no live transcript
  if (auto written = atomic_write(**folder / vault::markdown::kTranscriptFileName, ""); !written) {
    log::warn("Failed to clear live transcript.jsonl for '{}': {}", session_id,
              written.error().message());
    return written;
  }
  // A cleanup the user applied was made of the lines just cleared; left in place it would go
  // on standing for the meeting's transcript in front of the new pass's lines.
  std::error_code ec;
  // remove returns false without an error code when the file does not exist, so a session that was
  // never cleaned up logs nothing. An error here does not change the returned status, because the
  // live lines are already gone.
  if (fs::remove(**folder / vault::markdown::kCleanedTranscriptFileName, ec)) {
    log::info("Removed the cleaned transcript of '{}': its transcript is being replaced",
              session_id);
  } else if (ec) {
    log::warn("Failed to remove the cleaned transcript of '{}': {}", session_id, ec.message());
  }
  return {};
}

std::string merge_session_metadata(const std::optional<std::string>& existing,
                                   const nlohmann::json& patch) {
  return db::merge_metadata_json(existing, patch);
}

void emit_session_status(const SessionTranscriptionService& service,
                         const db::MeetingSession& session, std::string_view status,
                         const std::optional<std::string>& error) {
  if (!service.events) return;
  db::SessionLifecyclePayload p;
  p.session_id = session.id;
  p.kind = session.kind;
  p.capture_mode = session.capture_mode;
  p.runtime_state = db::SessionRuntimeState::kInactive;
  // The status is an argument because `session` is the caller's copy, which is not read again
  // after the database update.
  p.status = std::string(status);
  p.started_at = session.started_at;
  p.ended_at = session.ended_at;
  p.error = error;
  if (auto sent = db::emit_session_lifecycle(*service.events, p); !sent) {
    log::debug("session-lifecycle for '{}' not delivered: {}", session.id, sent.error().message());
  }
}

nlohmann::json transcription_failed_patch(std::string_view error) {
  nlohmann::json patch;
  // The merge replaces top-level keys whole, so whatever an earlier pass stored under
  // "transcription" gives way to these two fields.
  patch["transcription"] = {{"error", std::string(error)}, {"provider", "unresolved"}};
  return patch;
}

void mark_transcription_failed(const SessionTranscriptionService& service,
                               const db::MeetingSession& session, std::string_view error) {
  const std::string text(error);
  // The registry may be absent; then only the stage update is left out and the failure is still
  // stored.
  if (auto registry = service.app->try_get<managers::ProcessingRegistry>()) {
    registry->update_processing_state(session.id, kTranscribingStage, managers::StageState::kFailed,
                                      text);
  }
  // The patch goes into the metadata as stored now, inside one transaction, so keys other
  // writers added since the session was read are kept.
  const auto patch = transcription_failed_patch(text);
  Status written = db::modify_session_metadata(
      service.database, session.id,
      [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        return merge_session_metadata(stored, patch);
      });
  // The status changes only once the error text is stored, so this function leaves no "failed"
  // status without its reason in the metadata.
  if (written) {
    written = db::update_session_status(service.database, session.id, "failed", std::nullopt,
                                        std::nullopt);
  }
  if (!written) {
    log::error("Failed to mark session '{}' transcription as failed: {}", session.id,
               written.error().message());
  } else if (session.kind != db::SessionKind::kRecording) {
    // The meeting file follows: readers of the vault (the list, the console programs) see the
    // meeting failed with its length, not still recording.
    auto guard = vault::markdown::FileLock::acquire(std::filesystem::path(session.id));
    // Runs on the calling thread, after the database write it renders from, and under the lock,
    // which is held to the end of this branch.
    if (auto shown = vault::markdown::rerender_meeting_file(service.database, session.id); !shown)
      log::warn("Failed to show session '{}' as failed in its meeting file: {}", session.id,
                shown.error().message());
  }
  emit_session_status(service, session, "failed", text);
}

void emit_segment_events(const SessionTranscriptionService& service,
                         const vault::markdown::TranscriptSegment& segment) {
  if (!service.events) return;
  const vault::markdown::TranscriptSegmentEvent event{segment.session_id, segment};
  for (auto name : {vault::markdown::kSessionTranscriptEvent,
                    vault::markdown::kMeetingTranscriptSegmentEvent}) {
    (void)vault::markdown::emit_transcript_segment(*service.events, name, event);
  }
}

void refresh_recording_index_md(const SessionTranscriptionService& service,
                                const db::MeetingSession& session,
                                const vault::markdown::SpeakerMatches& speakers) {
  if (session.kind != db::SessionKind::kRecording) {
    // The job copies the database handle, the id and the speaker map, since it may run after the
    // caller's references have gone.
    service.app->pool().post([db = service.database, id = session.id, speakers] {
      if (auto written = vault::markdown::write_meeting_file(db, id, speakers); !written) {
        log::error("Failed to write meeting.md for session '{}': {}", id,
                   written.error().message());
      }
    });
    return;
  }
  auto folder = session_folder(service, session.id);
  if (!folder || !*folder) return;
  auto refreshed = vault::modify_recording_index(
      **folder / vault::kRecordingNoteFile, [&](vault::RecordingDocument& doc) {
        // A session without a known duration leaves the value already in the note.
        if (session.duration_seconds) doc.frontmatter.duration_secs = session.duration_seconds;
        return Status{};
      });
  if (!refreshed) {
    log::warn("Failed to refresh recording index.md for session '{}': {}", session.id,
              refreshed.error().message());
  }
}

bool should_auto_process_session(const SessionTranscriptionService& service,
                                 const db::MeetingSession& session) {
  // The import record ("import" in the metadata) is where an audio import writes its choice.
  if (managers::is_transcribe_only(session.metadata) ||
      managers::import_skips_processing(session.metadata)) {
    log::info("Skipping auto-process for imported session '{}' (transcribe-only / no-summary)",
              session.id);
    return false;
  }
  if (!service.current_settings().auto_process_after_meeting) {
    // Missing metadata and metadata that does not parse both end as "not asked", so with the
    // setting off nothing is started for them.
    auto meta = session.metadata ? json::parse(*session.metadata) : fail("no metadata");
    // value() throws on anything but an object, hence the check before it. Fetching the field as
    // JSON instead of a string makes a missing key or a value of another type compare unequal
    // rather than throw.
    const bool asked = meta && meta->is_object() &&
                       meta->value("processing_mode", nlohmann::json()) == "transcribe_summarize";
    // A "none" template was refused above.
    if (!asked) return false;
  }
  const bool recording = session.kind == db::SessionKind::kRecording;
  // The callbacks, app and id are copied into the job. The function returns without waiting, so
  // true means queued, not done.
  service.app->pool().post(
      [entries = service.auto_processing, app = service.app, id = session.id, recording] {
        if (recording) {
          if (entries.auto_process_recording) entries.auto_process_recording(id);
          return;
        }
        if (entries.run_auto_processing) entries.run_auto_processing(id);
        // Must come after run_auto_processing has returned, when a stage still open is one the run
        // left behind. Recordings have returned above and do not get this step.
        if (auto registry = app->try_get<managers::ProcessingRegistry>()) {
          registry->fail_unfinished(id, false);
        }
      });
  return true;
}

// The changed segments serve only to compute the labels. apply_speaker_labels reads the file
// itself and pairs labels with lines by position, so the list must keep one entry per line,
// including lines whose label stays.
void label_live_user_lines(const SessionTranscriptionService& service,
                           std::string_view session_id) {
  const std::string label = user_speaker_label(service.current_settings().user_name);
  auto folder = session_folder(service, session_id);
  if (!folder || !*folder) return;
  auto segments = vault::markdown::load_transcript_segments(service.database, session_id);
  if (!segments) {
    log::warn("Could not read the live transcript of '{}' to label the microphone: {}", session_id,
              segments.error().message());
    return;
  }
  for (auto& s : *segments) {
    // A known channel decides alone: a line on channel 1 keeps its label even if that is the stem
    // user label, and one on channel 0 is renamed whatever it says. The label is consulted only
    // when the channel is unset.
    const bool mic = s.channel ? *s.channel == 0 : s.speaker == kStemUserLabel;
    if (mic) s.speaker = label;
  }
  auto changed = apply_speaker_labels(**folder, collect_segment_speakers(std::move(*segments)));
  if (!changed) {
    log::warn("Could not label the microphone lines of '{}' as '{}': {}", session_id, label,
              changed.error().message());
  } else if (*changed > 0) {
    log::info("Labelled {} microphone line(s) of the live transcript of '{}' as '{}'", *changed,
              session_id, label);
  }
}

}  // namespace vellumio::stt
