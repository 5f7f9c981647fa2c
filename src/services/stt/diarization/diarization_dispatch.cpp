/*
 * Puts speaker labels on the lines of a transcribed session. dispatch_diarization takes one copy
 * of the settings, works out the expected speaker count, then runs attribution with a local
 * engine, runs it on the provider's labels, or leaves it out. The calendar name and the user's
 * label are applied afterwards. These stages share one segments vector, so their order decides
 * which label survives. Results other than the labels travel in the DiarizationOutcome, which
 * diarization_patch turns into a JSON marker when the models were missing.
 */
#include "stt/diarization/diarization_dispatch.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app_handle/app.h"
#include "auth/account.h"
#include "calendar/session_attendees.h"
#include "platform/resource_dir.h"
#include "stt/diarization/engine.h"
#include "stt/diarization/models.h"
#include "stt/session/session_blocks.h"
#include "stt/speakers/expected_speakers.h"
#include "stt/speakers/speaker_attribution.h"
#include "util/events.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::session_service"};

// Follows links, so a link whose target is gone counts as absent. The error_code overload reports
// a failed lookup through the returned status instead of throwing out of the dispatch.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// A line of the microphone channel; a line without a channel, or with another, is remote.
bool is_mic_line(const vault::markdown::TranscriptSegment& s) { return s.channel == 0; }

// Does nothing when the service has no event sink. The send result is dropped on purpose of flow:
// a status that cannot be delivered must not stop the labelling.
void emit_status(const SessionTranscriptionService& service, const nlohmann::json& payload) {
  if (!service.events) return;
  (void)emit_event(*service.events, kDiarizationStatusEvent, payload.dump());
}

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The settings' user name (none when empty) and the vault root (none when the user's data
// folder cannot be resolved): what the attribution levels read.
struct AttributionInputs {
  std::optional<std::string> user_name;
  std::optional<fs::path> vault_root;
};

AttributionInputs attribution_inputs(const SessionTranscriptionService& service,
                                     const settings::AppSettings& settings) {
  AttributionInputs in;
  in.user_name = non_empty(settings.user_name);
  if (auto root = service.user_data_dir()) in.vault_root = *root / "vault";
  return in;
}

// Voice enrollment renames a diarized speaker's lines after the person; the map is keyed by
// the label the lines now carry, and names the person's page.
vault::markdown::SpeakerMatches speaker_map_of(const AttributionReport& report) {
  vault::markdown::SpeakerMatches out;
  for (const auto& [label, match] : report.enrollment) {
    // Example: an enrollment entry from "Speaker 1" to a match named "Ana" is stored under "Ana",
    // because the lines no longer say "Speaker 1". Two labels matched to the same name share one
    // entry, and the later one in iteration order wins.
    out[match.name] = vault::markdown::SpeakerMatch{match.slug, match.confidence, match.source};
  }
  return out;
}

// The local path from the models folder on: missing models, engine, community-1, attribution.
void run_local_diarization(const SessionTranscriptionService& service,
                           const db::MeetingSession& session,
                           std::vector<vault::markdown::TranscriptSegment>& segments,
                           const std::optional<fs::path>& mic_stem,
                           const std::optional<fs::path>& system_audio,
                           const settings::AppSettings& settings,
                           const std::optional<ExpectedSpeakers>& expected,
                           DiarizationOutcome& outcome) {
  log::info(kTarget, "Using local ML diarization for session '{}'", session.id);
  emit_status(service, {{"session_id", session.id}, {"status", "processing"}});

  // The folder is checked before the files so that each case gets its own warning. Both cases set
  // models_missing, the flag that diarization_patch reads.
  auto dir = diarization_models_dir();
  if (!dir || !metadata_readable(*dir)) {
    log::warn(kTarget,
              "Diarization models directory not found; skipping ML diarization for session '{}'",
              session.id);
    outcome.models_missing = true;
    return;
  }
  const auto present = diarization_models_present(*dir);
  // Both models are required: with only one of them present the run is skipped just as with none.
  if (!present.segmentation || !present.embedding) {
    log::warn(kTarget,
              "Diarization models not available (seg={}, emb={}); skipping ML diarization for "
              "session '{}'",
              present.segmentation, present.embedding, session.id);
    outcome.models_missing = true;
    return;
  }
  auto engine = DiarizationEngine::load(*dir / kSegmentationModelFile, *dir / kEmbeddingModelFile);
  // A load failure is kept apart from missing models: models_missing stays false, so
  // diarization_patch yields no marker and the reason is found in the log only.
  if (!engine) {
    log::warn(kTarget, "Failed to load diarization engine: {}", engine.error().message());
    return;
  }

  // This model is optional and is looked up in the program's resources, not in the models folder.
  // If it is absent or does not open, the engine keeps the two models it already loaded and
  // attribution still runs. It has to be enabled before attribute_speakers receives the engine.
  auto masked = platform::resource_path(std::string("models/") + std::string(kCommunity1ModelFile));
  if (!masked || !metadata_readable(*masked)) {
    log::warn(kTarget, "[diarize] community-1 model not bundled; using the previous pipeline");
  } else if (auto enabled = engine->enable_community1(*masked); !enabled) {
    log::warn(kTarget, "[diarize] community-1 unavailable, using the previous pipeline: {}",
              enabled.error().message());
  }

  const auto in = attribution_inputs(service, settings);
  // The engine is lent as a pointer into the local result, so it is valid for this call only and
  // is destroyed when the function returns.
  const AttributionReport report = attribute_speakers(segments, mic_stem, system_audio, &*engine,
                                                      in.user_name, in.vault_root, expected);
  log::info(kTarget, "Diarization complete for session '{}': {} speakers, {} enrollment matches",
            session.id, report.speakers_detected, report.enrollment_matched);
  emit_status(service, {{"session_id", session.id},
                        {"status", "complete"},
                        {"speakers_detected", report.speakers_detected}});
  outcome.speakers = speaker_map_of(report);
}

}  // namespace

std::optional<nlohmann::json> diarization_patch(const DiarizationOutcome& outcome) {
  if (!outcome.models_missing) return std::nullopt;
  return diarization_skipped_marker();
}

std::optional<std::string> current_user_identity(app::App& app) {
  auto account = app.try_get<auth::Account>();
  if (!account) return std::nullopt;
  auto user = account->current_user();
  if (!user || !user->email) return std::nullopt;
  return user->email;
}

std::string user_speaker_label(const std::string& user_name) {
  return text::trim(user_name).empty() ? std::string("You") : user_name;
}

std::optional<ExpectedSpeakers> dispatch_expected_speakers(
    const SessionTranscriptionService& service, const db::MeetingSession& session,
    bool has_mic_stem) {
  if (!session.metadata) return std::nullopt;
  std::vector<std::string> identities;
  // Reads through service.app, which must be set whenever the session has metadata. Without a
  // signed-in address the identity list stays empty and the metadata is resolved all the same.
  if (auto me = current_user_identity(*service.app)) identities.push_back(std::move(*me));
  auto expected = resolve_expected_speakers(*session.metadata, identities, std::nullopt);
  if (expected && has_mic_stem) {
    // The user speaks on the microphone stem; diarization looks for the others only.
    if (expected->count > 0) --expected->count;
    if (expected->count == 0) expected->count = 1;
  }
  log::info(kTarget, "[diarize] session '{}' speaker count: {} (mic stem: {})", session.id,
            debug_form(expected), has_mic_stem);
  if (expected) {
    log::info(kTarget, "Diarization expects {} speaker(s) for session '{}'", debug_form(*expected),
              session.id);
  }
  return expected;
}

size_t name_sole_attendee_speaker(const std::optional<std::string>& metadata,
                                  std::vector<vault::markdown::TranscriptSegment>& segments) {
  auto attendees = calendar::session_calendar_attendees(metadata);
  if (!attendees || attendees->size() != 1) return 0;
  const calendar::Attendee& attendee = attendees->front();

  // A set, so that many lines with the same label count once. Ten remote lines all marked with one
  // generic label give size 1 and go on; two different generic labels, or none, end the function,
  // since the attendee could not be tied to one voice.
  std::set<std::string> labels;
  for (const auto& s : segments) {
    // Names already given to a remote speaker, for example by enrollment, are not generic and so
    // are neither counted nor overwritten.
    if (!is_mic_line(s) && s.speaker && is_generic_speaker_label(*s.speaker)) {
      labels.insert(*s.speaker);
    }
  }
  if (labels.size() != 1) return 0;
  const std::string label = *labels.begin();

  std::string name;
  // A name of blanks only is treated like a missing one and falls back to the address. If that
  // gives nothing either, the lines keep their generic label rather than an empty one.
  if (attendee.name && !text::trim(*attendee.name).empty()) {
    name = std::string(text::trim(*attendee.name));
  } else {
    name = calendar::name_from_email(attendee.email);
  }
  if (name.empty()) return 0;

  size_t changed = 0;
  for (auto& s : segments) {
    // An unlabelled line holds no value and never equals the label, so it stays unlabelled.
    if (!is_mic_line(s) && s.speaker == label) {
      s.speaker = name;
      ++changed;
    }
  }
  if (changed > 0) {
    log::info(kTarget, "Calendar attribution: named {} remote segment(s) '{}' (sole attendee {})",
              changed, name, attendee.email);
  }
  return changed;
}

DiarizationOutcome dispatch_diarization(const SessionTranscriptionService& service,
                                        const db::MeetingSession& session,
                                        std::vector<vault::markdown::TranscriptSegment>& segments,
                                        const std::optional<fs::path>& mic_stem,
                                        const std::optional<fs::path>& system_audio) {
  // One copy serves the whole run, so the provider choice and the user's label come from the same
  // state of the settings.
  const settings::AppSettings settings = service.current_settings();
  DiarizationOutcome outcome;
  const auto expected = dispatch_expected_speakers(service, session, mic_stem.has_value());

  if (!settings.diarization_enabled) {
    log::info(kTarget, "Diarization disabled; skipping");
  } else if (settings.diarization_provider != "cloud") {
    run_local_diarization(service, session, segments, mic_stem, system_audio, settings, expected,
                          outcome);
  } else {
    log::info(kTarget, "Using cloud diarization for session '{}'", session.id);
    const auto in = attribution_inputs(service, settings);
    // Without an engine the attribution keeps the provider's labels and only names them.
    const AttributionReport report = attribute_speakers(segments, mic_stem, system_audio, nullptr,
                                                        in.user_name, in.vault_root, expected);
    outcome.speakers = speaker_map_of(report);
  }

  // Runs after attribution because it looks for the generic labels that attribution left behind.
  // It also runs when diarization is disabled or the local path gave up, and then works on the
  // labels the segments came with.
  name_sole_attendee_speaker(session.metadata, segments);

  // The microphone is the user, whatever diarization said.
  const std::string label = user_speaker_label(settings.user_name);
  size_t changed = 0;
  // Comes last so that it overwrites whatever earlier stages put on microphone lines. Lines that
  // already carry the label are not counted, so a second run over the same segments changes and
  // logs nothing; a line without a speaker does count as changed.
  for (auto& s : segments) {
    if (!is_mic_line(s)) continue;
    if (s.speaker != label) ++changed;
    s.speaker = label;
  }
  if (changed > 0) {
    log::info(kTarget, "Attributed {} mic-channel segments to '{}' (origin overrides diarization)",
              changed, label);
  }
  return outcome;
}

}  // namespace vellumio::stt
