// The proof step of onboarding: the user says a sentence through the dictation recorder and the
// local model turns it back into text. The stop does not merely return text: when nothing came
// back it tells apart a press released too fast, a silent microphone, a transcriber that heard
// nothing and one that failed, since each calls for different advice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::managers {
class AudioRecordingManager;
}

namespace vellumio::commands {

// The tag under which the proof's take runs in the dictation recorder.
inline constexpr std::string_view kProofBinding = "onboarding-proof";
// One second at 16 kHz: less cannot be judged.
inline constexpr size_t kProofMinSamples = 16000;
// A loudest sample below this is silence.
inline constexpr float kProofSilencePeak = 0.01f;

inline constexpr std::string_view kAudioManagerMissing = "Audio manager is not initialised";
inline constexpr std::string_view kTranscriptionManagerMissing =
    "Transcription manager is not initialised";

enum class ProofStatus { kOk, kNoSamples, kSilent, kNoSpeech, kFailed };
VELLUMIO_WIRE_WORDS(ProofStatus, "ok", "no_samples", "silent", "no_speech", "failed")
VELLUMIO_WIRE_NOTES(
    ProofStatus, {"ok", " Words came back. Everything in the chain works."},
    {"no_samples",
     " The recorder handed back nothing at all. This is the tap race, not a quiet room — the "
     "distinction matters because the advice is different."},
    {"silent", " Audio arrived but was silent. Wrong input device, or a muted mic."},
    {"no_speech",
     " Audio was fine; the transcriber returned nothing. Known shape for us on dense or very short "
     "input."},
    {"failed", " The transcriber failed outright."})
// "Ok", "NoSamples", …: the form of the log line.
std::string_view log_name(ProofStatus status);

// JSON form: every key always written, in this order; a loudest sample that is not finite is
// written as null.
struct ProofOutcome {
  ProofStatus status = ProofStatus::kNoSamples;
  std::string text;  // the trimmed words, only when ok
  uint32_t sample_count = 0;
  float peak_level = 0.0f;
  std::optional<std::string> model;
  std::optional<std::string> error;  // only when failed
  bool operator==(const ProofOutcome&) const = default;
};
VELLUMIO_WIRE_RECORD(ProofOutcome, status, text, sample_count, peak_level, model, error)
VELLUMIO_WIRE_NOTES(
    ProofOutcome, {"text", " What the user said. Empty unless `status` is `Ok`."},
    {"sample_count",
     " Diagnostics, surfaced in the UI as a detail line and worth logging: a support ticket that "
     "includes \"0 samples\" is solved instantly."},
    {"model", " The model that actually ran, by name."},
    {"error", " Raw error, for the log and the support bundle. Not shown verbatim."})

// The largest magnitude among the samples that are numbers; 0 for none.
float peak_level(std::span<const float> samples);

// The verdict, in this order: too few samples, too quiet, the transcription failed, nothing
// but white space came back, ok.
ProofOutcome judge_proof(std::span<const float> samples, const Result<std::string>& transcription,
                         std::optional<std::string> model);

// "[onboarding-proof] ok: 20000 samples, peak 0.512, model Some(\"tiny\")" and, for the other
// verdicts, "[onboarding-proof] Silent: …, model None, err None".
std::string proof_log_line(const ProofOutcome& outcome);

// What the stop reaches of the local engine.
struct ProofTranscription {
  // The model loaded now; none when nothing is loaded or there is no engine holder.
  std::function<std::optional<std::string>()> current_model;
  // The dictation transcription of the take; runs on a thread of its own.
  std::function<Result<std::string>(std::vector<float>)> transcribe;
};
// The managed TranscriptionManager's model and dictation path, each looked up when called;
// without one, no model and kTranscriptionManagerMissing.
ProofTranscription managed_proof_transcription(app::App& app);

// The recorder's start error unchanged ("Already recording", …).
Status start_onboarding_proof(managers::AudioRecordingManager& audio);
// Discards whichever dictation-style take is running, without transcription.
void cancel_onboarding_proof(managers::AudioRecordingManager& audio);
// Stops the proof's take (empty when none ran), transcribes it on a thread of its own (for
// every stop, also when the verdict will not use the text), judges and logs it. Errors: a
// missing audio manager, "Proof transcription task failed: …" when the job cannot finish.
Result<ProofOutcome> stop_onboarding_proof(managers::AudioRecordingManager* audio,
                                           const ProofTranscription& transcription);
Result<ProofOutcome> stop_onboarding_proof(app::App& app);

void register_proof_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
