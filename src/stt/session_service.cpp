/*
 * Runs the batch transcription of one recorded session from its stored audio paths to its
 * completed status. transcribe_session claims the session, waits at the gate and calls
 * run_session, which picks a route and sends the session either through the stem pass or through
 * transcribe_single_file. The single-file path routes the request, optionally diarizes, replaces
 * the live transcript, then writes metadata and status before announcing completion. Errors travel
 * up as Status values and end as a log line in transcribe_session, which itself returns nothing.
 */
#include "stt/session_service.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/app.h"
#include "db/session_folders.h"
#include "db/session_updates.h"
#include "managers/processing_progress.h"
#include "stt/diarization_dispatch.h"
#include "stt/router.h"
#include "stt/session_completion.h"
#include "stt/stem_pass.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace fs = std::filesystem;
using markdown::TranscriptSegment;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::session_service"};
constexpr std::string_view kTranscribingStage = "transcribing";
constexpr std::string_view kDiarizingStage = "diarizing";
// A system stem whose loudest second stays below this recorded no remote side.
constexpr float kSilentSystemRms = 0.005f;
// Above this microphone length a much shorter system stem is worth a warning.
constexpr double kShortSystemStemCheckSecs = 30.0;

// Tests that the path exists, following symbolic links. The error_code overload of status keeps a
// failed lookup from throwing, so it simply counts as not there.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

Result<fs::path> resolve_media(const SessionTranscriptionService& service,
                               const db::MeetingSession& session, const std::string& stored) {
  return db::session_meeting_dir(service.database, session.id, stored);
}

std::string optional_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

std::string seconds_text(std::optional<double> s) {
  return s ? fmt::format("{:.1f}", *s) : std::string("?");
}

// The stem lengths, logged, with the warning for a system stem that stopped early.
void probe_stem_lengths(const SessionTranscriptionService& service,
                        const db::MeetingSession& session) {
  // A path that is not stored, one that does not resolve and a file whose length is unknown all
  // give no value: the log then shows "?" and the comparison below is skipped.
  auto length_of = [&](const std::optional<std::string>& stored) -> std::optional<double> {
    if (!stored) return std::nullopt;
    auto path = resolve_media(service, session, *stored);
    return path ? wav_duration_secs(*path) : std::nullopt;
  };
  const auto mic = length_of(session.mic_audio_path);
  const auto sys = length_of(session.system_audio_path ? session.system_audio_path
                                                       : session.audio_path);
  log::info(kTarget, "[batch-prep] session='{}' mic_stem={}s sys_stem={}s session_duration={}s",
            session.id, seconds_text(mic), seconds_text(sys), seconds_text(session.duration_seconds));
  // With a 600 s microphone stem the warning starts below 300 s of system audio. A 20 s microphone
  // stem never triggers it, however short the other one is. The check only logs and does not
  // influence the route.
  if (mic && sys && *mic > kShortSystemStemCheckSecs && *sys < *mic / 2.0) {
    log::warn(kTarget,
              "[batch-prep] sys stem ({:.1f}s) is <50% of mic stem ({:.1f}s) — SCStream audio "
              "likely died mid-recording. Batch transcription will be limited to the system "
              "stem's length.",
              *sys, *mic);
  }
}

// The single-file route: the merged recording, or the system stem without one.
Result<SessionRoute> single_file_route(const SessionTranscriptionService& service,
                                       const db::MeetingSession& session) {
  // At least one of the two paths must be set, or this dereferences an empty optional.
  // choose_session_route rejects a session with neither before it calls here.
  const std::string& stored = session.audio_path ? *session.audio_path : *session.system_audio_path;
  SessionRoute route;
  route.kind = SessionRoute::Kind::kSingleFile;
  route.file = VL_TRY(resolve_media(service, session, stored));
  return route;
}

// The single-file transcription, diarization and completion (the stem pass does its own).
Status transcribe_single_file(const SessionTranscriptionService& service,
                              const db::MeetingSession& session, const SessionRoute& route,
                              bool live_at_start) {
  const TranscriptionRequest request = build_session_request(service, session, route.file);
  auto transcript = service.router->route(request);
  if (!transcript) {
    mark_transcription_failed(service, session, transcript.error().message());
    return fail(std::move(transcript).error());
  }

  // No transcript filter here: the hallucination filter belongs to the stem pass.
  std::vector<TranscriptSegment> segments;
  segments.reserve(transcript->segments.size());
  for (const auto& s : transcript->segments) {
    segments.push_back(
        build_transcript_segment(session.id, s, session_duration_ms(session), *service.clock));
  }

  const settings::AppSettings settings = service.current_settings();
  DiarizationOutcome outcome;
  // Diarization needs the setting on, at least one segment and a session that is not a voice memo.
  // Otherwise outcome keeps its default value and the segments go on without any speaker work.
  if (settings.diarization_enabled && !segments.empty() &&
      session.kind != db::SessionKind::kVoiceMemo) {
    // The transcribing stage is closed before the diarizing stage opens. It is set to completed
    // again at the end of the function, which also covers sessions that skip this block.
    set_stage(service, session.id, kTranscribingStage, managers::StageState::kCompleted);
    set_stage(service, session.id, kDiarizingStage, std::nullopt);
    outcome = dispatch_diarization(service, session, segments, std::nullopt, route.file);
    set_stage(service, session.id, kDiarizingStage, managers::StageState::kCompleted);
    // Merging runs only when at least one segment received a speaker, so a diarization that
    // labelled nothing leaves the segments as the provider cut them.
    if (std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.speaker; })) {
      segments = merge_adjacent_segments(std::move(segments));
    }
    // This must follow dispatch_diarization, since it judges the labels that call put on the
    // segments.
    if (route.in_person) name_in_person_speaker(settings, session, segments);
  }

  nlohmann::json transcription;
  // An empty batch result must not wipe a transcript captured live. Nothing is cleared or inserted
  // in this case; the metadata records that the live lines were kept, and the session still
  // completes.
  if (live_at_start && segments.empty()) {
    log::warn(kTarget,
              "Batch transcription returned 0 segments for '{}' but live segments exist; keeping "
              "live transcript",
              session.id);
    transcription = {
        {"provider", transcript->provider}, {"batch_empty", true}, {"kept_live_segments", true}};
    outcome = DiarizationOutcome{};
  } else {
    if (!segments.empty()) {
      // A live transcript that cannot be emptied stays whole: the batch lines written after it
      // would leave both versions in the file.
      if (live_segments_exist(service, session.id)) {
        if (auto cleared = clear_live_vault_transcript(service, session.id); !cleared) {
          mark_transcription_failed(service, session, cleared.error().message());
          return cleared;
        }
      }
      // Corrections run before the loop below, so the stored lines and the emitted events carry
      // the same text.
      apply_vocabulary_corrections(service, segments);
      auto root = service.user_data_dir();
      for (const auto& line : segments) {
        if (root) markdown::insert_transcript_segment_with_sidecar(service.database, *root, line);
        emit_segment_events(service, line);
      }
    }
    if (transcript->provider_metadata && !transcript->provider_metadata->is_null()) {
      transcription = *transcript->provider_metadata;
    } else {
      transcription = {{"provider", transcript->provider}};
    }
  }

  const auto diarization = diarization_patch(outcome);
  // Both patches are merged inside one modify call, the second onto the result of the first, so
  // the transcription and diarization details are stored together.
  VL_TRY(db::modify_session_metadata(
      service.database, session.id,
      [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        std::string merged = merge_session_metadata(stored, {{"transcription", transcription}});
        if (diarization) merged = merge_session_metadata(merged, *diarization);
        return merged;
      }));
  VL_TRY(db::update_session_status(service.database, session.id, "completed",
                                   transcript->provider, std::nullopt));
  // The event follows the database update, so a listener that reads the session back finds it
  // completed. An error from either write above returns early and no completion is announced.
  emit_session_status(service, session, "completed", std::nullopt);
  refresh_recording_index_md(service, session, outcome.speakers);
  set_stage(service, session.id, kTranscribingStage, managers::StageState::kCompleted);
  should_auto_process_session(service, session);
  return {};
}

Status run_session(const SessionTranscriptionService& service, const db::MeetingSession& session) {
  log::info(kTarget, "Starting batch transcription for session '{}': stt_provider='{}', audio_path={}",
            session.id, session.stt_provider, optional_text(session.audio_path));
  if (session.kind == db::SessionKind::kDictation) {
    return fail("Batch session transcription is not available for dictation sessions");
  }
  probe_stem_lengths(service, session);
  // Sampled before any transcription work, because an empty batch result is later judged by
  // whether live lines existed at the start.
  const bool live_at_start = live_segments_exist(service, session.id);
  const SessionRoute route = VL_TRY(choose_session_route(service, session));
  if (route.kind == SessionRoute::Kind::kStems) {
    if (auto done = transcribe_session_stems(service, session, route.mic, route.system,
                                             live_at_start);
        !done) {
      // The stem pass only returns its error, so the session is marked failed here.
      // transcribe_single_file marks its own transcription failures, which is why its result is
      // returned untouched.
      mark_transcription_failed(service, session, done.error().message());
      return done;
    }
    return {};
  }
  return transcribe_single_file(service, session, route, live_at_start);
}

}  // namespace

void name_in_person_speaker(const settings::AppSettings& settings,
                            const db::MeetingSession& session,
                            std::vector<TranscriptSegment>& segments) {
  std::optional<std::string> only;
  bool one_label = true;
  for (const auto& s : segments) {
    if (!s.speaker) continue;
    if (!only) {
      only = *s.speaker;
    } else if (*only != *s.speaker) {
      one_label = false;
      break;
    }
  }
  // Nothing changes when there are no labels, when two labels differ, or when the single label is
  // not generic, so a speaker who already has a real name keeps it. Lines without a label do not
  // count against the rename, yet they receive the name too.
  if (!only || !one_label || !is_generic_speaker_label(*only)) return;
  const std::string name = user_speaker_label(settings.user_name);
  log::info(kTarget, "In-person session '{}' diarized to one speaker; labelling it '{}'",
            session.id, name);
  for (auto& s : segments) s.speaker = name;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
  // The plain comparison comes first because canonical fails for a file that does not exist; two
  // identical paths are thus equal even when nothing is on disk.
  if (a == b) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

Result<SessionRoute> choose_session_route(const SessionTranscriptionService& service,
                                          const db::MeetingSession& session) {
  if (!session.audio_path && !session.system_audio_path) {
    return fail("Session is missing an audio path");
  }
  if (!session.mic_audio_path) return single_file_route(service, session);

  const bool system_stem = session.system_audio_path.has_value();
  auto mic = resolve_media(service, session, *session.mic_audio_path);
  // Without a system stem, audio_path is certain to be set: the first check has already turned
  // away sessions that have neither. It then plays the part of the system side.
  auto system = resolve_media(service, session,
                              system_stem ? *session.system_audio_path : *session.audio_path);
  if (!mic || !system) return single_file_route(service, session);
  if (same_file_path(*mic, *system)) {
    log::warn(kTarget,
              "System stem for session '{}' resolves to the mic file ({}) — no system audio was "
              "captured. Falling back to single-file transcription rather than dedup'ing the mic "
              "against itself.",
              session.id, mic->string());
    return single_file_route(service, session);
  }
  // The loudness probe runs only on a file that exists. If the probe itself fails, the stems stay
  // in play, since an unknown level is no proof of silence.
  if (metadata_readable(*system)) {
    if (auto rms = max_windowed_rms(*system); !rms) {
      log::debug(kTarget, "RMS probe failed for system stem {} ({}); keeping stem path",
                 system->string(), rms.error().message());
    } else if (*rms < kSilentSystemRms) {
      // A loudest window of 0.003 is below the 0.005 limit and selects the microphone alone;
      // exactly 0.005 still counts as remote audio. The in_person mark set below later allows a
      // lone generic speaker to be renamed to the user.
      log::info(kTarget,
                "System stem for session '{}' is near-silent (max windowed RMS {:.5f} < {:.5f}) — "
                "treating as an in-person meeting and diarizing the mic instead of attributing "
                "all of it to the local user",
                session.id, *rms, kSilentSystemRms);
      SessionRoute route;
      route.kind = SessionRoute::Kind::kSingleFile;
      route.file = *mic;
      route.in_person = true;
      return route;
    }
  }
  // The stem pass needs both files on disk. If either is gone, the session falls back to one file,
  // with audio_path preferred over the system stem.
  if (!metadata_readable(*mic) || !metadata_readable(*system)) {
    return single_file_route(service, session);
  }
  log::info(kTarget, "Both stems available for session '{}'; using stem-based transcription (sys={})",
            session.id, system_stem ? "stem" : "audio_path fallback");
  SessionRoute route;
  route.kind = SessionRoute::Kind::kStems;
  route.mic = std::move(*mic);
  route.system = std::move(*system);
  return route;
}

void SessionTranscriptionService::transcribe_session(const db::MeetingSession& session) const {
  // Two runs of one session would both clear and append its transcript.
  if (!in_flight->claim(session.id)) {
    log::warn(kTarget,
              "Batch transcription for session '{}' is already running; not starting a second run",
              session.id);
    return;
  }
  // Frees the claim on every way out, including an exception; a claim left behind would block
  // later runs of this session. It holds a reference to the id, so the session must outlive the
  // call.
  struct Release {
    SessionsInFlight& set;
    const std::string& id;
    ~Release() { set.release(id); }
  } release{*in_flight, session.id};

  // Declared after release and therefore destroyed before it: the permit goes back first, then the
  // session becomes claimable again.
  const auto permit = gate->enter();
  if (auto done = run_session(*this, session); !done) {
    log::error(kTarget, "Session batch transcription failed: {}", done.error().message());
  }
}

}  // namespace vellumio::stt
