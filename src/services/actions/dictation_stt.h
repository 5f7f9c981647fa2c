// Speech-to-text of one finished dictation: which model a provider uses for dictation or
// meetings, the model a dictation reports, the batch transcription of the recorded samples
// (the local engine or one of the cloud services) and the history entry of a failed one.
//
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "stt/cloud/cloud_common.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::managers {
class HistoryManager;
class ModelManager;
class TranscriptionManager;
}  // namespace vellumio::managers
namespace vellumio::stt {
class SttProvider;
struct CloudServices;
}  // namespace vellumio::stt

namespace vellumio::actions {

// The model stored for a provider in the dictation or meeting models (see
// stt/cloud/cloud_common.h).
using stt::stt_model_override;

// The dictation provider id that means the local engine.
inline constexpr std::string_view kLocalDictationProvider = "local";

// The default cloud model of a provider id ("groq", "openai_stt", "deepgram", "deepgram_live",
// "vellumio_cloud"); none for any other id, "local" included.
std::optional<std::string> default_cloud_stt_model(std::string_view provider_id);

// stt_model_override, else the provider's default cloud model, else none (unknown id).
std::optional<std::string> cloud_stt_model_for_provider(const settings::AppSettings& settings,
                                                        bool dictation,
                                                        std::string_view provider_id);

// Why a dictation could not be transcribed, said before anything records: with the on-device
// engine, no downloaded model for it; the text names the model to get (the chosen one, else
// the catalogue's recommended one) or the one to choose, and the cloud provider as the other
// way. None when a model is ready, a cloud provider transcribes, or there is no catalogue.
std::optional<std::string> dictation_model_missing(const settings::AppSettings& settings,
                                                   const managers::ModelManager* catalogue);

// The model name a dictation reports: `selected_model` for the local provider; otherwise the
// cloud model for dictation, or the provider id itself when there is none.
std::string dictation_stt_model(const settings::AppSettings& settings);

// Dictation audio: 16 kHz mono float samples.
inline constexpr uint32_t kDictationSampleRate = 16'000;

// The temporary upload file's name at `now`: "vellumio_dictation_<UTC %Y%m%dT%H%M%S.mmm>Z.wav".
std::string dictation_upload_file_name(std::chrono::system_clock::time_point now);

// Creates a new upload file in `dir` for `samples` (16-bit PCM, 16 kHz, mono), owner-only
// (0600) and never over an existing file or link: when the name is taken, "-2", "-3", … go
// before ".wav". Returns the path. Errors: "Failed to create temp WAV for cloud dictation: …",
// "Failed to write WAV sample: …", "Failed to finalize temp WAV: …".
Result<std::filesystem::path> write_dictation_upload(const std::filesystem::path& dir,
                                                     std::string_view file_name,
                                                     const std::vector<float>& samples);

// What the batch step reaches outside itself; dictation_stt_services builds the program's.
struct DictationSttServices {
  // The settings read afresh (the cloud request's language).
  std::function<settings::AppSettings()> settings;
  // The local engine's dictation entry (TranscriptionManager::transcribe_dictation).
  std::function<Result<std::string>(std::vector<float>)> transcribe_local;
  // A cloud provider built for this one call with its dictation flag set; null for an id that
  // has no dictation batch provider.
  std::function<std::shared_ptr<const stt::SttProvider>(std::string_view provider_id)>
      cloud_provider;
  // The user's vault vocabulary (load_user_vocabulary).
  std::function<std::vector<std::string>()> vocabulary;
  // The folder of the temporary upload; empty: system_temp_dir.
  std::function<Result<std::filesystem::path>()> temp_dir;
  const Clock* clock = nullptr;  // null: the system clock
};

// std::filesystem::temp_directory_path (TMPDIR honoured); its error when TMPDIR names no
// folder.
Result<std::filesystem::path> system_temp_dir();

// The cloud batch provider of `provider_id` over `services` with the dictation flag; null for
// "deepgram_live" (live streaming only) and every unknown id.
std::shared_ptr<const stt::SttProvider> make_dictation_cloud_provider(
    std::string_view provider_id, const stt::CloudServices& services);

// The program's services: the settings store, `transcription`, the cloud providers over the
// application's account and settings, the user's vocabulary, the system's temporary folder.
DictationSttServices dictation_stt_services(
    app::App& app, std::shared_ptr<managers::TranscriptionManager> transcription);

// The text of one dictation. "local" (exactly): the local engine. Otherwise one of the four
// cloud providers over a temporary WAV upload that is removed afterwards, success or not; the
// result's segment texts joined with one space. Errors: "Unknown cloud STT provider for
// dictation: <id>" (never falls back to the local engine), the upload file's errors, "Cloud
// dictation transcription failed: <cause>". Blocks: run it on the blocking pool.
Result<std::string> transcribe_dictation_samples(const settings::AppSettings& settings,
                                                 std::vector<float> samples,
                                                 const DictationSttServices& services);
Result<std::string> transcribe_dictation_samples(
    app::App& app, const settings::AppSettings& settings,
    std::shared_ptr<managers::TranscriptionManager> transcription, std::vector<float> samples);

// Keeps the audio of a dictation whose transcription failed in the history, with the text
// "[Transcription failed: <error>]" and no rewrite. A failure is logged ("Failed to save
// failed-transcription audio to history: …") and otherwise ignored. Blocks (file and database
// writes): callers start it without waiting.
void save_failed_dictation_audio(managers::HistoryManager& history,
                                 const std::vector<float>& samples, std::string_view error);

}  // namespace vellumio::actions
