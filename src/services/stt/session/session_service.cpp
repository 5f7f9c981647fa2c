/*
 * Decides how a session's audio becomes its transcript and carries that out.
 * complete_session_transcription is the hand-off: it makes sure a processing run is open, then
 * closes the session on its live transcript or starts a thread that calls transcribe_session. That
 * call claims the session id, takes a gate permit and lets choose_session_route pick between
 * separate microphone and system stems and a single file. The single-file route is transcribed,
 * labelled, stored and completed here, while transcribe_session_stems does this for the stems. The
 * claim set and the gate are shared between runs, and the helpers at the end work on transcript
 * labels and audio samples.
 */
#include "stt/session/session_service.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_handle/app.h"
#include "audio/wav_stream.h"
#include "db/session_folders.h"
#include "db/session_updates.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/processing_progress.h"
#include "stt/diarization/diarization_dispatch.h"
#include "stt/router.h"
#include "stt/session/session_completion.h"
#include "stt/session/stem_pass.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wav.h"

namespace vellumio::stt {
namespace fs = std::filesystem;
using vault::markdown::TranscriptSegment;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::session_service"};
constexpr std::string_view kTranscribingStage = "transcribing";
constexpr std::string_view kDiarizingStage = "diarizing";
constexpr std::string_view kMixingStage = "mixing_audio";
// A system stem whose loudest second stays below this recorded no remote side.
constexpr float kSilentSystemRms = 0.005f;
// Above this microphone length a much shorter system stem is worth a warning.
constexpr double kShortSystemStemCheckSecs = 30.0;

// Tells whether the path exists, not whether its content can be read. The error-code form of
// status does not throw, and a status that could not be determined counts as absent.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Turns a path as stored in the session row into one that can be opened. choose_session_route
// still checks that the file exists before it settles on the stems.
Result<fs::path> resolve_media(const SessionTranscriptionService& service,
                               const db::MeetingSession& session, const std::string& stored) {
  return db::session_meeting_dir(service.database, session.id, stored);
}

std::string optional_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

// One decimal for the log, so 12.34 prints as 12.3; an unknown length prints as a question mark.
std::string seconds_text(std::optional<double> s) {
  return s ? fmt::format("{:.1f}", *s) : std::string("?");
}

// The stem lengths, logged, with the warning for a system stem that stopped early.
void probe_stem_lengths(const SessionTranscriptionService& service,
                        const db::MeetingSession& session) {
  // Empty when there is no stored path, when the path cannot be resolved or when the length cannot
  // be read. The lengths are only logged and do not influence the route.
  auto length_of = [&](const std::optional<std::string>& stored) -> std::optional<double> {
    if (!stored) return std::nullopt;
    auto path = resolve_media(service, session, *stored);
    return path ? wav_duration_secs(*path) : std::nullopt;
  };
  const auto mic = length_of(session.mic_audio_path);
  // Falls back to audio_path as choose_session_route does, so the length logged is that of the
  // file which would serve as the system side.
  const auto sys =
      length_of(session.system_audio_path ? session.system_audio_path : session.audio_path);
  log::info(kTarget, "[batch-prep] session='{}' mic_stem={}s sys_stem={}s session_duration={}s",
            session.id, seconds_text(mic), seconds_text(sys),
            seconds_text(session.duration_seconds));
  // Both lengths must be known. A 60 s microphone with a 29 s system stem warns, with a 30 s one
  // it does not, and a 20 s microphone is too short to be judged at all.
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
  // One of the two paths must be set, or this dereferences an empty optional.
  // choose_session_route, the only caller, refuses a session with neither before it gets here.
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
  // The router's error is recorded on the session here, because run_session passes this function's
  // status on without marking anything.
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

  // One snapshot, taken after the transcription, supplies both the diarization switch and the
  // user's name used below.
  const settings::AppSettings settings = service.current_settings();
  DiarizationOutcome outcome;
  // Without diarization the outcome keeps its defaults, and the completion steps at the end still
  // receive it.
  if (settings.diarization_enabled && !segments.empty() &&
      session.kind != db::SessionKind::kVoiceMemo) {
    // Closed before "diarizing" opens, so that the two stages do not show as running together. The
    // same call near the end covers the sessions that skip diarization.
    set_stage(service, session.id, kTranscribingStage, managers::StageState::kCompleted);
    set_stage(service, session.id, kDiarizingStage, std::nullopt);
    outcome = dispatch_diarization(service, session, segments, std::nullopt, route.file);
    set_stage(service, session.id, kDiarizingStage, managers::StageState::kCompleted);
    // Lines are merged only once at least one has a speaker; without labels they stay as the
    // transcriber cut them.
    if (std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.speaker; })) {
      segments = merge_adjacent_segments(std::move(segments));
    }
    // Comes after the merge and only for the route that found a near-silent system stem, where the
    // file holds just the microphone.
    if (route.in_person) name_in_person_speaker(settings, session, segments);
  }

  nlohmann::json transcription;
  // An empty batch result does not fail the session. It completes with the batch provider, and the
  // two flags stored below tell that the lines in the transcript are the live ones.
  if (live_at_start && segments.empty()) {
    log::warn(kTarget,
              "Batch transcription returned 0 segments for '{}' but live segments exist; keeping "
              "live transcript",
              session.id);
    transcription = {
        {"provider", transcript->provider}, {"batch_empty", true}, {"kept_live_segments", true}};
    outcome = DiarizationOutcome{};
    label_live_user_lines(service, session.id);
  } else {
    if (!segments.empty()) {
      // A live transcript that cannot be emptied stays whole: the batch lines written after it
      // would leave both versions in the file.
      if (live_segments_exist(service, session.id)) {
        if (auto cleared = clear_live_vault_transcript(service, session.id); !cleared) {
          // Nothing of the batch has been written yet, so the session fails with its live
          // transcript as the only version.
          mark_transcription_failed(service, session, cleared.error().message());
          return cleared;
        }
      }
      // Done before the insert and the events, so that the file and the listeners get the same
      // corrected text.
      apply_vocabulary_corrections(service, segments);
      // The whole transcript in one write, made durable once, before its lines are announced.
      if (auto root = service.user_data_dir())
        vault::markdown::insert_transcript_segments_with_sidecar(service.database, *root, segments);
      for (const auto& line : segments) emit_segment_events(service, line);
    }
    // The provider's own metadata is stored as it stands, without adding the provider name. A JSON
    // null counts as missing, since it would otherwise leave "transcription" without any content.
    if (transcript->provider_metadata && !transcript->provider_metadata->is_null()) {
      transcription = *transcript->provider_metadata;
    } else {
      transcription = {{"provider", transcript->provider}};
    }
  }

  const auto diarization = diarization_patch(outcome);
  // Both patches are merged into one text and stored together, so no reader finds the new
  // transcription entry without its diarization entry. Without a diarization patch, the keys
  // already stored stay as they are.
  VL_TRY(db::modify_session_metadata(
      service.database, session.id,
      [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        std::string merged = merge_session_metadata(stored, {{"transcription", transcription}});
        if (diarization) merged = merge_session_metadata(merged, *diarization);
        return merged;
      }));
  // Written after the metadata, so whoever sees "completed" also finds the details of the pass. A
  // failed write returns here, before the event and the follow-up work.
  VL_TRY(db::update_session_status(service.database, session.id, "completed", transcript->provider,
                                   std::nullopt));
  emit_session_status(service, session, "completed", std::nullopt);
  refresh_recording_index_md(service, session, outcome.speakers);
  set_stage(service, session.id, kTranscribingStage, managers::StageState::kCompleted);
  // Last on purpose: the queued job may begin at once, and by now the metadata and status it may
  // read are stored. The return value only tells whether a job was queued, which changes nothing
  // here.
  should_auto_process_session(service, session);
  return {};
}

Status run_session(const SessionTranscriptionService& service, const db::MeetingSession& session) {
  log::info(kTarget,
            "Starting batch transcription for session '{}': stt_provider='{}', audio_path={}",
            session.id, session.stt_provider, optional_text(session.audio_path));
  // Refused before any audio is probed or any stage is changed.
  if (session.kind == db::SessionKind::kDictation) {
    return fail("Batch session transcription is not available for dictation sessions");
  }
  probe_stem_lengths(service, session);
  // Taken before the pass, because later the file may hold batch lines. Both routes get this same
  // answer and use it to decide whether an empty result should keep the live lines.
  const bool live_at_start = live_segments_exist(service, session.id);
  const SessionRoute route = VL_TRY(choose_session_route(service, session));
  if (route.kind == SessionRoute::Kind::kStems) {
    // Any error of the stem pass is marked in this one place, so the pass itself only has to
    // return it.
    if (auto done = transcribe_session_stems(service, session, route.mic, route.system,
                                             live_at_start, route.system_rms);
        !done) {
      mark_transcription_failed(service, session, done.error().message());
      return done;
    }
    return {};
  }
  // The router and clearing failures are marked inside the call. Marking the returned status here
  // as well would send a second "failed" event for them.
  return transcribe_single_file(service, session, route, live_at_start);
}

}  // namespace

// Applies only when all labelled lines share one generic label. Lines marked A, none, A all take
// the user's name, including the unlabelled one; A and B change nothing, and neither does a single
// label that is already a real name.
void name_in_person_speaker(const settings::AppSettings& settings,
                            const db::MeetingSession& session,
                            std::vector<TranscriptSegment>& segments) {
  std::optional<std::string> only;
  bool one_label = true;
  for (const auto& s : segments) {
    // Unlabelled lines do not count as a second speaker.
    if (!s.speaker) continue;
    if (!only) {
      only = *s.speaker;
    } else if (*only != *s.speaker) {
      one_label = false;
      break;
    }
  }
  if (!only || !one_label || !is_generic_speaker_label(*only)) return;
  const std::string name = user_speaker_label(settings.user_name);
  log::info(kTarget, "In-person session '{}' diarized to one speaker; labelling it '{}'",
            session.id, name);
  for (auto& s : segments) s.speaker = name;
}

// The plain comparison also works for files that do not exist. canonical needs existing files and
// resolves links and dots, so "x/../mic.wav" and "mic.wav" match when x exists. If either path
// cannot be resolved, the two count as different.
bool same_file_path(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

Result<SessionRoute> choose_session_route(const SessionTranscriptionService& service,
                                          const db::MeetingSession& session) {
  // From here on at least one of the two paths is set; single_file_route and the choice of the
  // system side below rely on it.
  if (!session.audio_path && !session.system_audio_path) {
    return fail("Session is missing an audio path");
  }
  if (!session.mic_audio_path) return single_file_route(service, session);

  // When this is false, the check at the top guarantees audio_path, so the merged recording can
  // stand in for the system side.
  const bool system_stem = session.system_audio_path.has_value();
  auto mic = resolve_media(service, session, *session.mic_audio_path);
  // The cleaned microphone stem when echo cancellation wrote one.
  if (mic) *mic = wav::mic_stem_to_read(*mic);
  auto system = resolve_media(service, session,
                              system_stem ? *session.system_audio_path : *session.audio_path);
  // The single-file route resolves its own path again and returns the error if that fails too.
  if (!mic || !system) return single_file_route(service, session);
  if (same_file_path(*mic, *system)) {
    log::warn(kTarget,
              "System stem for session '{}' resolves to the mic file ({}) — no system audio was "
              "captured. Falling back to single-file transcription rather than dedup'ing the mic "
              "against itself.",
              session.id, mic->string());
    return single_file_route(service, session);
  }
  // Stays empty when the file is missing or the probe fails. The stem pass receives it as "not
  // measured", which is different from silent.
  std::optional<float> system_rms;
  if (metadata_readable(*system)) {
    // A failed probe is no proof of silence, so the stems remain the choice.
    if (auto rms = max_windowed_rms(*system); !rms) {
      log::debug(kTarget, "RMS probe failed for system stem {} ({}); keeping stem path",
                 system->string(), rms.error().message());
    } else if (*rms < kSilentSystemRms) {
      log::info(kTarget,
                "System stem for session '{}' is near-silent (max windowed RMS {:.5f} < {:.5f}) — "
                "treating as an in-person meeting and diarizing the mic instead of attributing "
                "all of it to the local user",
                session.id, *rms, kSilentSystemRms);
      // A loudest window of 0.004 ends here and one of 0.006 goes on to the stems. The route takes
      // the microphone file rather than the merged recording, and in_person later lets a lone
      // generic speaker be given the user's name.
      SessionRoute route;
      route.kind = SessionRoute::Kind::kSingleFile;
      route.file = *mic;
      route.in_person = true;
      return route;
    } else {
      system_rms = *rms;
    }
  }
  // A path can resolve although its file is gone, and the stem pass needs both files.
  if (!metadata_readable(*mic) || !metadata_readable(*system)) {
    return single_file_route(service, session);
  }
  log::info(kTarget,
            "Both stems available for session '{}'; using stem-based transcription (sys={})",
            session.id, system_stem ? "stem" : "audio_path fallback");
  SessionRoute route;
  route.kind = SessionRoute::Kind::kStems;
  route.mic = std::move(*mic);
  route.system = std::move(*system);
  route.system_rms = system_rms;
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
  // Gives the claim back however the function is left, by return or exception. Without it the
  // session could not be transcribed again while the set lives. It holds references, so it must
  // not outlive `session`.
  struct Release {
    SessionsInFlight& set;
    const std::string& id;
    ~Release() { set.release(id); }
  } release{*in_flight, session.id};

  // Held until the function ends. The claim comes first, so a duplicate is turned away without
  // asking for a permit. Locals are destroyed in reverse order: the permit is returned before the
  // claim.
  const auto permit = gate->enter();
  // The error ends in the log because the function returns nothing; what the user sees was
  // recorded inside the run.
  if (auto done = run_session(*this, session); !done) {
    log::error(kTarget, "Session batch transcription failed: {}", done.error().message());
  }
}

// ---- Hand-off ----------------------------------------------------------------------------------

bool live_transcript_covers(const db::MeetingSession& session,
                            const std::optional<std::string>& live_provider,
                            int64_t live_coverage_ms) {
  const std::string& provider = session.stt_provider;
  // "pending" never transcribed anything; "local_batch" is the batch pass itself.
  if (provider.empty() || provider == "pending" || provider == "local_batch") return false;
  // A live transcript from another provider, or from an unknown one, does not replace the pass the
  // session asks for.
  if (!live_provider || *live_provider != provider) return false;
  if (live_coverage_ms <= 0) return false;
  const int64_t duration_ms = session_duration_ms(session);
  // Without a known length there is no share to compute and the division below would be by zero,
  // so the batch pass runs.
  if (duration_ms <= 0) return false;
  // 540,000 ms covered of 600,000 ms is a share of 0.9, which skips the batch pass only if the
  // constant is 0.9 or lower. An exact match counts as covered.
  return double(live_coverage_ms) / double(duration_ms) >= kLiveCoverageSkipShare;
}

managers::StagePlanOptions hand_off_stage_options(const settings::AppSettings& settings,
                                                  const db::MeetingSession& session) {
  managers::StagePlanOptions o;
  o.recording_doc_stage = "template:builtin_recording_doc";
  if (settings.default_meeting_action_items_template_id) {
    // Blanks around the id are dropped, so " abc " gives the stage "template:abc", and an id of
    // blanks only adds no stage.
    const std::string id(text::trim(*settings.default_meeting_action_items_template_id));
    if (!id.empty()) o.action_items_stage = "template:" + id;
  }
  // Set to off here rather than derived from the session, as is the screen context below.
  o.has_video = false;
  o.diarize = settings.diarization_enabled;
  o.screen_context = false;
  o.auto_process =
      settings.auto_process_after_meeting && !managers::import_skips_processing(session.metadata);
  o.is_recording = session.kind == db::SessionKind::kRecording;
  return o;
}

namespace {

// The pipeline begins the run of a session it post-processes; a re-transcription or an import
// finds none (or a finished one) and begins its own, with the mixing already behind it.
void ensure_processing_run(const SessionTranscriptionService& service,
                           const db::MeetingSession& session) {
  // Without a registry there is no progress to show; the transcription itself goes ahead.
  auto registry = service.app->try_get<managers::ProcessingRegistry>();
  if (!registry) return;
  const auto run = registry->get(session.id);
  if (run && !run->finished_at) return;
  const auto plan =
      managers::build_stage_plan(hand_off_stage_options(service.current_settings(), session));
  // The run has to exist before its stages can be set: begin comes first, then mixing is closed,
  // then transcribing becomes the current stage.
  registry->begin(session.id, plan);
  registry->update_processing_state(session.id, kMixingStage, managers::StageState::kCompleted,
                                    std::nullopt);
  registry->set_stage(session.id, kTranscribingStage);
}

// Takes the same closing steps as transcribe_single_file, with the live transcript in place of a
// batch result: metadata, status, event, document, automatic processing.
void close_without_batch_pass(const SessionTranscriptionService& service,
                              const db::MeetingSession& session, int64_t coverage_ms) {
  // Above zero here, because live_transcript_covers has refused any other length; the percentage
  // in the log divides by it. 540,000 of 600,000 ms logs as 540s of 600s (90%).
  const int64_t duration_ms = session_duration_ms(session);
  log::info(kTarget,
            "Skipping cloud batch re-transcription for '{}': live already covered {:.0f}s of "
            "{:.0f}s ({:.0f}%) with provider '{}'. Re-running would bill the same audio twice "
            "for slightly different chunk boundaries.",
            session.id, double(coverage_ms) / 1000.0, double(duration_ms) / 1000.0,
            100.0 * double(coverage_ms) / double(duration_ms), session.stt_provider);
  // The stage is closed as skipped, with the reason, so it does not stay open in a run that will
  // never transcribe.
  if (auto registry = service.app->try_get<managers::ProcessingRegistry>()) {
    registry->update_processing_state(session.id, kTranscribingStage,
                                      managers::StageState::kSkipped,
                                      "Live transcription already covered this audio");
  }

  nlohmann::json transcription = {{"live_coverage_ms", coverage_ms},
                                  {"mode", "live_only"},
                                  {"provider", session.stt_provider},
                                  {"skipped_cloud_batch", true}};
  // Merged into the metadata as stored now (one transaction), so keys written since the
  // caller read the row are kept.
  Status done = db::modify_session_metadata(
      service.database, session.id,
      [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        return merge_session_metadata(stored, {{"transcription", transcription}});
      });
  if (done) {
    done = db::update_session_status(service.database, session.id, "completed",
                                     session.stt_provider, std::nullopt);
  }
  if (!done) {
    log::error(kTarget, "Failed to complete session '{}' after skipping batch: {}", session.id,
               done.error().message());
  }
  // Comes before the refresh and the automatic processing, so that whatever they read from the
  // transcript has the final microphone label.
  label_live_user_lines(service, session.id);
  emit_session_status(service, session, "completed", std::nullopt);
  // The speaker map is empty because no diarization ran.
  refresh_recording_index_md(service, session, {});
  should_auto_process_session(service, session);
}

}  // namespace

void SessionTranscriptionService::complete_session_transcription(
    const db::MeetingSession& session, const std::optional<std::string>& live_provider) const {
  // Must come first: both ways below change stages of this run, and so does the failure path if
  // the thread cannot be started.
  ensure_processing_run(*this, session);

  // Measured from the transcript file as it is now. An unreadable file gives 0, which
  // live_transcript_covers refuses, so the batch pass runs.
  const int64_t coverage_ms = live_transcript_coverage_ms(*this, session.id);
  if (live_transcript_covers(session, live_provider, coverage_ms)) {
    close_without_batch_pass(*this, session, coverage_ms);
    return;
  }

  const std::string name = std::string(kSessionSttThreadPrefix) + session.id;
  // The thread outlives this call, so it works on its own copies of the service and the session;
  // captured references would dangle once the caller returns.
  auto body = [service = *this, session] { service.transcribe_session(session); };
  // A spawn function set on the service takes the place of the default one and gets the same name
  // and body.
  const Status started =
      spawn_thread ? spawn_thread(name, body) : managers::spawn_named_thread(name, body);
  if (!started) {
    const std::string error =
        fmt::format("Failed to spawn batch transcription worker for session '{}': {}", session.id,
                    started.error().message());
    log::error(kTarget, "{}", error);
    // Left as it is, the session would stay "processing" with "transcribing" running and
    // nobody told: record the failure where the user sees it and can re-transcribe.
    mark_transcription_failed(*this, session, error);
  }
}

// ---- Transcript and stem operations ------------------------------------------------------------

Result<size_t> apply_speaker_labels(const fs::path& session_folder,
                                    const std::vector<std::optional<std::string>>& labels) {
  auto lines = VL_TRY(vault::markdown::transcript::read_transcript_segments(
      session_folder, vault::markdown::kTranscriptFileName));
  // Labels are matched to lines by position alone. The count is the only sign that the file
  // changed since the labels were collected, so a difference stops the write.
  if (lines.size() != labels.size()) {
    return fail(
        "transcript has {} segments but {} speaker labels were supplied; refusing to write a "
        "misaligned relabel",
        lines.size(), labels.size());
  }
  // Labels A, B against lines A, C change one line and rewrite the file. Against A, B nothing
  // changes and the file is not touched. An empty label clears the speaker of its line.
  size_t changed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].speaker == labels[i]) continue;
    lines[i].speaker = labels[i];
    ++changed;
  }
  if (changed > 0) {
    VL_TRY(vault::markdown::transcript::write_transcript_file(
        session_folder, vault::markdown::kTranscriptFileName, lines));
  }
  return changed;
}

// Keeps an empty entry for a line without a speaker, so that index i still means line i when
// apply_speaker_labels pairs them. The segments are taken by value and only their labels are moved
// out.
std::vector<std::optional<std::string>> collect_segment_speakers(
    std::vector<TranscriptSegment> segments) {
  std::vector<std::optional<std::string>> out;
  out.reserve(segments.size());
  for (auto& s : segments) out.push_back(std::move(s.speaker));
  return out;
}

// Reads only the header, and adds the path to the error so that a log line names the file.
Result<uint32_t> read_wav_sample_rate(const fs::path& path) {
  auto header = audio::read_wav_header(path);
  if (!header) return fail("Failed to open WAV '{}': {}", path.string(), header.error().message());
  return header->sample_rate;
}

// One value per frame, in order. With five samples and a frame length of two the frames hold 2, 2
// and 1 samples, and the samples 0.6 and 0.8 give the square root of (0.36 + 0.64) / 2, about
// 0.707.
std::vector<float> rms_frames(std::span<const float> samples, size_t frame_len) {
  std::vector<float> out;
  // A zero length would divide by zero in the reserve below and never advance the loop.
  if (frame_len == 0) return out;
  // The extra one makes room for a short last frame: 5 / 2 + 1 is 3.
  out.reserve(samples.size() / frame_len + 1);
  for (size_t begin = 0; begin < samples.size(); begin += frame_len) {
    const size_t end = std::min(samples.size(), begin + frame_len);
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    // Divides by the samples actually in the frame, so a short last frame is not made to look
    // quieter. The loop condition keeps this count above zero.
    out.push_back(float(std::sqrt(sum / double(end - begin))));
  }
  return out;
}

}  // namespace vellumio::stt
