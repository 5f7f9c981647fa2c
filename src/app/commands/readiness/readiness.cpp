/*
 * Answers the readiness command by collecting facts first and judging them afterwards.
 * program_readiness_probes wraps the live sources in callables, gather_readiness runs them one by
 * one into a ReadinessFacts, and build_readiness turns that record into checks without calling a
 * probe itself. A probe can therefore be swapped without touching the rules, and a rule can be
 * tried on a hand-filled record. The ids and remedy keys are plain strings that the front-end
 * receives as they stand, so changing one here changes what it has to look up.
 */
#include "commands/readiness/readiness.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "audio/windows_screen_capture.h"
#include "commands/permissions/permission_commands.h"
#include "platform/audio_host/audio_host.h"
#include "platform/screen_capture/screen_capture.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "stt/diarization/models.h"
#include "stt/local.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
constexpr log::Target kLog{"vellumio_app_lib::commands::readiness"};

bool holds(const OnboardingGaps& gaps, std::string_view step) {
  return std::find(gaps.begin(), gaps.end(), step) != gaps.end();
}

// Present when the metadata can be read, whatever the entry is.
bool metadata_readable(const fs::path& p) {
  // The error_code overload reports a failed lookup instead of throwing. A missing file and an
  // unreadable one both come out as false, and so does a symbolic link whose target is gone,
  // because status follows links.
  std::error_code ec;
  const auto status = fs::status(p, ec);
  return !ec && fs::exists(status);
}

ReadinessCheck ok(std::string_view id) { return {std::string(id), CheckState::kOk, ""}; }
ReadinessCheck gap(std::string_view id, std::string_view remedy) {
  return {std::string(id), CheckState::kGap, std::string(remedy)};
}
ReadinessCheck blocked(std::string_view id, std::string_view remedy) {
  return {std::string(id), CheckState::kBlocked, std::string(remedy)};
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ReadinessCheck);

// The order of the push_back calls is the base order, which the sort at the end keeps wherever the
// intent does not separate two checks. Moving a block changes the result.
std::vector<ReadinessCheck> build_readiness(const ReadinessFacts& f) {
  std::vector<ReadinessCheck> checks;
  // Any status other than granted is a gap here; the microphone is never reported as blocked.
  checks.push_back(f.microphone == MeetingPermissionStatus::kGranted
                       ? ok("microphone")
                       : gap("microphone", "readiness.microphone.denied"));
  // Support is tested before permission, so an unsupported system reads as blocked even when
  // system_audio_granted is true.
  if (!f.system_audio_supported)
    checks.push_back(blocked("system_audio", "readiness.systemAudio.unsupported"));
  else if (!f.system_audio_granted)
    checks.push_back(gap("system_audio", "readiness.systemAudio.denied"));
  else
    checks.push_back(ok("system_audio"));
  checks.push_back(f.screen_capture ? ok("screen_recording")
                                    : blocked("screen_recording", "readiness.screen.needsMacos15"));
  // Meetings transcribed by a cloud provider need no local model; whether its key is set is
  // the provider's own line on the Models page.
  const bool local = f.meeting_provider.empty() || f.meeting_provider == "local_batch" ||
                     f.meeting_provider == "pending";
  // With "local_batch" and no model the check is a gap, worded as skipped when the gap list holds
  // "model" and as unresolved otherwise. Any id outside the three tested above passes without a
  // look at f.model.
  if (!local || (f.model && !f.model->empty()))
    checks.push_back(ok("transcription_model"));
  else
    checks.push_back(gap("transcription_model", holds(f.gaps, "model")
                                                    ? "readiness.model.skipped"
                                                    : "readiness.model.unresolved"));
  // Both models are needed. The stale remedy requires the embedding model itself to be missing:
  // with embedding present and only segmentation absent, the remedy is "missing" whatever
  // legacy_embedding says.
  if (f.segmentation && f.embedding)
    checks.push_back(ok("diarization"));
  else
    checks.push_back(gap("diarization", !f.embedding && f.legacy_embedding
                                            ? "readiness.diarization.stale"
                                            : "readiness.diarization.missing"));
  checks.push_back(f.vault ? ok("vault")
                           : gap("vault", holds(f.gaps, "projects") ? "readiness.vault.skipped"
                                                                    : "readiness.vault.missing"));
  // Stability matters: ids that the comparison ranks equal stay in the order they were pushed.
  std::stable_sort(checks.begin(), checks.end(),
                   [&](const ReadinessCheck& a, const ReadinessCheck& b) {
                     return readiness_check_precedes(f.intent, a.id, b.id);
                   });
  return checks;
}

// A probe left unset is skipped and its field keeps the default. Without meeting_provider, for
// example, the id stays empty, which build_readiness treats as a local provider.
ReadinessFacts gather_readiness(const db::MeetingDatabase& db, const ReadinessProbes& probes) {
  ReadinessFacts f;
  // Two layers are opened: the outer test catches a failed read, the inner one a setting that was
  // never stored. An empty stored text leaves the intent unset.
  if (auto intent = db.get_setting(kOnboardingIntentKey); intent && *intent && !(*intent)->empty())
    f.intent = **intent;
  if (auto stored = db.get_setting(kOnboardingGapsKey); stored && *stored) {
    if (auto parsed = parse_onboarding_gaps(**stored)) f.gaps = std::move(*parsed);
  }
  if (probes.meeting_provider) f.meeting_provider = probes.meeting_provider();
  if (probes.meeting_model) {
    if (auto model = probes.meeting_model()) f.model = std::move(*model);
  }
  if (probes.diarization_models_dir) {
    auto dir = probes.diarization_models_dir();
    if (!dir) {
      log::warn(kLog, "Readiness: diarization models dir unavailable: {}", dir.error().message());
    } else {
      const auto present = stt::diarization_models_present(*dir);
      f.segmentation = present.segmentation;
      f.embedding = present.embedding;
      // One older file is enough, so the search stops at the first hit. The flag is left false
      // when the current embedding model is there.
      if (!f.embedding) {
        for (auto name : kLegacyEmbeddingModels) {
          if (metadata_readable(*dir / name)) {
            f.legacy_embedding = true;
            break;
          }
        }
      }
    }
  }
  if (probes.user_scope_dir) {
    if (auto scope = probes.user_scope_dir()) {
      std::error_code ec;
      // A plain file named "vault" does not count, and a lookup error reads as no vault.
      f.vault = fs::is_directory(*scope / "vault", ec) && !ec;
    }
  }
  // Unlike the function probes around it, this one is called without a test for being set;
  // ReadinessProbes fills consent with the system lookup by default.
  f.microphone = read_microphone_consent(probes.consent);
  if (probes.system_audio) {
    const auto reading = probes.system_audio();
    f.system_audio_supported = reading.supported;
    f.system_audio_granted = reading.granted;
  }
  if (probes.screen_capture) f.screen_capture = probes.screen_capture();
  return f;
}

// The lambdas do no work until gather_readiness calls them. Those for the model and the system
// audio hold app and db by reference, so the returned probes must not outlive either.
ReadinessProbes program_readiness_probes(app::App& app, const db::MeetingDatabase& db) {
  ReadinessProbes p;
  p.meeting_model = [&app] { return stt::resolve_meeting_model(app, std::nullopt); };
  p.meeting_provider = [] { return settings::get_settings().meeting_stt_provider_id; };
  p.diarization_models_dir = [] { return stt::diarization_models_dir(); };
  p.user_scope_dir = [] { return portable::user_scope_dir(); };
  p.consent = system_consent_lookup();
  // As the meeting capabilities answer: capture needs the host's loopback source, and nothing
  // on this system gates it behind a permission.
  p.system_audio = [&db] {
    // When no host can be made, the capabilities are still asked for, with a null host. The
    // pointer passed on is only borrowed, so host has to stay alive across the call.
    auto host = platform::make_audio_host_from_env();
    const auto caps = meeting_recording_capabilities(db, host ? host->get() : nullptr);
    return SystemAudioReading{caps.system_audio_capture.supported,
                              caps.audio_capture_permission == MeetingPermissionStatus::kGranted};
  };
  p.screen_capture = [] {
    auto backend = platform::make_x11_screen_capture();
    return audio::graphics_capture_supported(*backend);
  };
  return p;
}

std::vector<ReadinessCheck> get_readiness(app::App& app, const db::MeetingDatabase& db) {
  // The probes are a temporary that lasts until this expression ends, which keeps their references
  // to app and db valid throughout.
  return build_readiness(gather_readiness(db, program_readiness_probes(app, db)));
}

void register_readiness_commands(app::CommandRegistry& registry) {
  // The key list names only the managed database; the lambda's leading app parameter has no key of
  // its own.
  registry.add(app::async_command(
      "get_readiness", {"meetingDatabase"},
      [](app::App& app, app::Managed<db::MeetingDatabase> db)
          -> Result<std::vector<ReadinessCheck>> { return get_readiness(app, *db); }));
}

}  // namespace vellumio::commands
