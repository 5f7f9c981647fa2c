/*
 * Takes one spoken test sentence from the recorder to a verdict. Start opens a take under the
 * proof's own tag; stop collects its samples, has them transcribed on a separate thread and gives
 * both to judge_proof, whose outcome is logged and returned. Judging and log text depend on their
 * arguments alone, and the engine is reached only through the callbacks in ProofTranscription, so
 * the flow can run without an app. The stop overload that takes the app fills in the managed
 * recorder and engine.
 */
#include "commands/proof/proof.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <cmath>
#include <exception>
#include <future>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "managers/audio.h"
#include "managers/transcription/transcription_manager.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

constexpr log::Target kLog{"vellumio_app_lib::commands::proof"};

// Keeps a missing value apart from an empty one, which a bare text in the log line could not do.
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", text::debug_quoted(*value)) : std::string("None");
}

}  // namespace

std::string_view log_name(ProofStatus status) {
  switch (status) {
    case ProofStatus::kOk:
      return "Ok";
    case ProofStatus::kNoSamples:
      return "NoSamples";
    case ProofStatus::kSilent:
      return "Silent";
    case ProofStatus::kNoSpeech:
      return "NoSpeech";
    case ProofStatus::kFailed:
      return "Failed";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer. The switch
  // has no default so that a compiler can warn when a new status is not handled.
  return "Failed";
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ProofOutcome);

// The samples 0.2, NaN and -0.5 give 0.5. Infinity is not skipped: it becomes the peak and so
// passes the silence check.
float peak_level(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) {
    if (std::isnan(s)) continue;
    peak = std::max(peak, std::abs(s));
  }
  return peak;
}

ProofOutcome judge_proof(std::span<const float> samples, const Result<std::string>& transcription,
                         std::optional<std::string> model) {
  // Count, peak and model are filled in before the verdict, so an unsuccessful outcome carries
  // them too.
  ProofOutcome o;
  // A take longer than 32 bits can count is far past anything a proof records; it saturates.
  o.sample_count = samples.size() > UINT32_MAX ? UINT32_MAX : uint32_t(samples.size());
  o.peak_level = peak_level(samples);
  o.model = std::move(model);
  // The first match wins. 15999 loud samples are kNoSamples, and 16000 samples with a peak of
  // 0.009 are kSilent even when the transcription failed, in which case its error is not reported.
  // A peak equal to the limit is not silent.
  if (samples.size() < kProofMinSamples) {
    o.status = ProofStatus::kNoSamples;
  } else if (o.peak_level < kProofSilencePeak) {
    o.status = ProofStatus::kSilent;
  } else if (!transcription) {
    o.status = ProofStatus::kFailed;
    o.error = transcription.error().message();
  } else if (auto words = text::trim(*transcription); words.empty()) {
    o.status = ProofStatus::kNoSpeech;
  } else {
    o.status = ProofStatus::kOk;
    // The trimmed words are a view into the caller's transcription, so the outcome takes a copy.
    o.text = std::string(words);
  }
  return o;
}

// The recognised words appear in neither form; the error appears only in the second.
std::string proof_log_line(const ProofOutcome& o) {
  if (o.status == ProofStatus::kOk)
    return fmt::format("[onboarding-proof] ok: {} samples, peak {:.3f}, model {}", o.sample_count,
                       o.peak_level, debug_optional(o.model));
  return fmt::format("[onboarding-proof] {}: {} samples, peak {:.3f}, model {}, err {}",
                     log_name(o.status), o.sample_count, o.peak_level, debug_optional(o.model),
                     debug_optional(o.error));
}

// Both callbacks hold the app by reference and must not outlive it.
ProofTranscription managed_proof_transcription(app::App& app) {
  ProofTranscription t;
  t.current_model = [&app]() -> std::optional<std::string> {
    auto manager = app.try_get<managers::TranscriptionManager>();
    return manager ? manager->current_model_id() : std::nullopt;
  };
  t.transcribe = [&app](std::vector<float> samples) -> Result<std::string> {
    auto manager = app.try_get<managers::TranscriptionManager>();
    if (!manager) return fail(Error(std::string(kTranscriptionManagerMissing)));
    return manager->transcribe_dictation(std::move(samples));
  };
  return t;
}

Status start_onboarding_proof(managers::AudioRecordingManager& audio) {
  return audio.try_start_recording(std::string(kProofBinding));
}

void cancel_onboarding_proof(managers::AudioRecordingManager& audio) { audio.cancel_recording(); }

Result<ProofOutcome> stop_onboarding_proof(managers::AudioRecordingManager* audio,
                                           const ProofTranscription& transcription) {
  if (audio == nullptr) return fail(Error(std::string(kAudioManagerMissing)));
  // Without a running take this is an empty vector, which still passes through the job and ends as
  // kNoSamples, not as an error.
  const std::vector<float> samples =
      audio->stop_recording(std::string(kProofBinding)).value_or(std::vector<float>{});
  // Asked before the job starts, so it names the model loaded at that moment. The callback may be
  // unset; calling an empty std::function would throw, and this line is outside the try block.
  std::optional<std::string> model =
      transcription.current_model ? transcription.current_model() : std::nullopt;

  // The transcription can take seconds: it runs on a thread of its own, for every stop, and is
  // waited for without a limit.
  Result<std::string> words = fail(Error(std::string(kTranscriptionManagerMissing)));
  try {
    // The job owns a copy of the samples because judge_proof still needs the originals afterwards.
    // The lambda is mutable so that it can move its copy into the transcriber.
    auto job = std::async(
        std::launch::async, [transcribe = transcription.transcribe, take = samples]() mutable {
          if (!transcribe)
            return Result<std::string>(fail(Error(std::string(kTranscriptionManagerMissing))));
          return transcribe(std::move(take));
        });
    // get() rethrows here whatever the transcriber threw, and a thread that cannot be started
    // throws from std::async above; both become an error of the command. An error that the
    // transcriber returns goes on to judge_proof instead.
    words = job.get();
  } catch (const std::exception& e) {
    return fail("Proof transcription task failed: {}", e.what());
  }

  ProofOutcome outcome = judge_proof(samples, words, std::move(model));
  if (outcome.status == ProofStatus::kOk)
    log::info(kLog, "{}", proof_log_line(outcome));
  else
    log::warn(kLog, "{}", proof_log_line(outcome));
  return outcome;
}

Result<ProofOutcome> stop_onboarding_proof(app::App& app) {
  auto audio = app.try_get<managers::AudioRecordingManager>();
  return stop_onboarding_proof(audio.get(), managed_proof_transcription(app));
}

void register_proof_commands(app::CommandRegistry& registry) {
  using Audio = app::Managed<managers::AudioRecordingManager>;
  registry.add(app::async_command("start_onboarding_proof", {"audio"},
                                  [](Audio audio) { return start_onboarding_proof(*audio); }));
  // Takes the app and not a managed recorder, so a missing recorder is reported by the stop itself
  // with kAudioManagerMissing.
  registry.add(app::async_command("stop_onboarding_proof", {},
                                  [](app::App& app) { return stop_onboarding_proof(app); }));
  registry.add(app::async_command("cancel_onboarding_proof", {"audio"}, [](Audio audio) -> Status {
    cancel_onboarding_proof(*audio);
    return {};
  }));
}

}  // namespace vellumio::commands
