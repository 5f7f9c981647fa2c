// What the program can already do on this machine, what the user skipped or never set up, and
// what this machine cannot do at all: six capability checks, most relevant first for what the
// user said they mostly do. A gap is fixable (the remedy says how); blocked means stop trying.
// Remedies are translation keys, so the front-end owns the wording.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/onboarding/onboarding.h"
#include "db/meeting_database.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands {

enum class CheckState { kOk, kGap, kBlocked };
VELLUMIO_WIRE_WORDS(CheckState, "ok", "gap", "blocked")
VELLUMIO_WIRE_NOTES(CheckState, {"ok", " Verified working."},
                    {"gap", " Not done, but doable. Skipped during onboarding, or never set up."},
                    {"blocked", " This machine cannot do it. No amount of clicking will help."})

struct ReadinessCheck {
  std::string id;
  CheckState state = CheckState::kOk;
  std::string remedy;  // empty when ok
  bool operator==(const ReadinessCheck&) const = default;
};
VELLUMIO_WIRE_RECORD(ReadinessCheck, id, state, remedy)
VELLUMIO_WIRE_NOTES(ReadinessCheck,
                    {"remedy",
                     " i18n key describing what to do about it. Empty when `state` is `Ok`."})

// The older embedding models whose presence makes missing speaker models "stale", in the
// order looked for.
inline constexpr std::string_view kLegacyEmbeddingModels[] = {
    "wespeaker_en_voxceleb_CAM++.onnx", "wespeaker_en_voxceleb_CAM++_LM.onnx"};

// Everything the checks are built from, gathered afresh at every call.
struct ReadinessFacts {
  std::optional<std::string> intent;  // none when absent, unreadable or empty
  OnboardingGaps gaps;
  std::optional<std::string> model;  // the meeting model that would be used
  // The meetings' speech-to-text provider; a cloud one needs no local model.
  std::string meeting_provider;
  bool segmentation = false;
  bool embedding = false;
  bool legacy_embedding = false;  // only looked for when the embedding model is absent
  bool vault = false;
  MeetingPermissionStatus microphone = MeetingPermissionStatus::kGranted;
  bool system_audio_supported = false;
  bool system_audio_granted = false;
  bool screen_capture = false;
};

// The six checks in the intent's order (a stable sort over the base order microphone,
// system_audio, screen_recording, transcription_model, diarization, vault).
std::vector<ReadinessCheck> build_readiness(const ReadinessFacts& facts);

struct SystemAudioReading {
  bool supported = false;
  bool granted = false;
};

// Where the facts come from; the program's own are program_readiness_probes.
struct ReadinessProbes {
  std::function<Result<std::string>()> meeting_model;
  std::function<std::string()> meeting_provider;
  std::function<Result<std::filesystem::path>()> diarization_models_dir;
  std::function<Result<std::filesystem::path>()> user_scope_dir;
  ConsentLookup consent = system_consent_lookup();
  std::function<SystemAudioReading()> system_audio;
  std::function<bool()> screen_capture;
};

// Reads the inputs one after the other: intent, gaps, model, speaker models, vault, microphone,
// system audio, screen. Every failing probe folds into "not present"; the only log line is the
// warning "Readiness: diarization models dir unavailable: …". The gap list is parsed without
// the warnings read_onboarding_gaps gives: an unparseable list is simply empty.
ReadinessFacts gather_readiness(const db::MeetingDatabase& db, const ReadinessProbes& probes);

// The meeting model resolution, the shared speaker models folder, the user's scope, the
// audio host's loopback source and the screen-capture probe.
ReadinessProbes program_readiness_probes(app::App& app, const db::MeetingDatabase& db);

std::vector<ReadinessCheck> get_readiness(app::App& app, const db::MeetingDatabase& db);

void register_readiness_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
