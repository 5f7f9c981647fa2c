/*
 * Turns the samples of one recording into text, and supplies the model names and the "no model
 * ready" message that go with it. The provider id in the settings decides the path: the local id
 * hands the samples straight to the local engine, while another id goes through a cloud provider
 * and a temporary WAV file. On the cloud path the order matters: the provider is found first, then
 * the file is written, read by the request and removed, and only then is the result examined. What
 * this path needs from the rest of the program comes in as a set of callbacks, which one function
 * here binds to the running application.
 */
#include "actions/dictation_stt.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "app_handle/app.h"
#include "auth/account.h"
#include "managers/history/history.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "stt/cloud/cloud_common.h"
#include "stt/cloud/deepgram.h"
#include "stt/cloud/groq.h"
#include "stt/cloud/openai_stt.h"
#include "stt/cloud/vellumio_cloud.h"
#include "stt/provider.h"
#include "util/log.h"
#include "util/wav.h"
#include "vault/vocabulary.h"

namespace vellumio::actions {
namespace {

namespace fs = std::filesystem;
constexpr log::Target kTarget{"vellumio_app_lib::actions"};

// Live Deepgram has a default model (the meeting live transcriber reports it) but no dictation
// batch provider.
constexpr std::string_view kDeepgramLiveProvider = "deepgram_live";

// How many "-<n>" names an upload tries after its own before giving up.
constexpr int kMaxUploadNameTries = 1000;

}  // namespace

// Ids are compared exactly, so a different spelling or case gives none. Callers use that to tell
// an id without a default from a known one.
std::optional<std::string> default_cloud_stt_model(std::string_view provider_id) {
  if (provider_id == stt::kGroqProviderId) return std::string(stt::kGroqFlavor.default_model);
  if (provider_id == stt::kOpenAiSttProviderId) {
    return std::string(stt::kOpenAiFlavor.default_model);
  }
  if (provider_id == stt::kDeepgramProviderId || provider_id == kDeepgramLiveProvider) {
    return std::string(stt::kDeepgramDefaultModel);
  }
  if (provider_id == stt::kVellumioCloudProviderId) {
    return std::string(stt::kVellumioCloudDefaultModel);
  }
  return std::nullopt;
}

std::optional<std::string> cloud_stt_model_for_provider(const settings::AppSettings& settings,
                                                        bool dictation,
                                                        std::string_view provider_id) {
  // A stored choice wins whenever one is present, and it is returned without checking that the
  // provider id is known. The default is looked up only when there is no stored choice.
  if (auto chosen = stt::stt_model_override(settings, dictation, provider_id)) return chosen;
  return default_cloud_stt_model(provider_id);
}

std::optional<std::string> dictation_model_missing(const settings::AppSettings& settings,
                                                   const managers::ModelManager* catalogue) {
  if (settings.dictation_stt_provider_id != kLocalDictationProvider || !catalogue)
    return std::nullopt;
  // An empty selection skips the lookup. An id that the catalogue does not know also leaves
  // `chosen` empty, so both cases get the messages for "nothing chosen" further down.
  const auto chosen = settings.selected_model.empty()
                          ? std::nullopt
                          : catalogue->get_model_info(settings.selected_model);
  if (chosen && chosen->is_downloaded) return std::nullopt;
  constexpr std::string_view kOther =
      "or choose a cloud provider for dictation there. Nothing was recorded.";
  // A chosen model that gets this far is known but not downloaded, so the message names that model
  // even if another one is already on disk.
  if (chosen)
    return fmt::format(
        "The dictation model {} is not downloaded. Download it under Settings, "
        "Models, {}",
        chosen->name, kOther);
  std::optional<managers::ModelInfo> downloaded;
  std::optional<managers::ModelInfo> recommended;
  // Keeps a copy of the first match of each kind in visiting order, so the names can still be used
  // once the visit is over.
  catalogue->visit_models([&](const managers::ModelInfo& m) {
    if (m.is_downloaded && !downloaded) downloaded = m;
    if (m.is_recommended && !recommended) recommended = m;
  });
  // A downloaded model is mentioned before a recommended one, because choosing it needs no
  // download.
  if (downloaded)
    return fmt::format(
        "No model is chosen for dictation. Choose one under Settings, Models "
        "(for example {}), {}",
        downloaded->name, kOther);
  if (recommended)
    return fmt::format(
        "No speech model is downloaded for dictation. Download {} under "
        "Settings, Models, {}",
        recommended->name, kOther);
  return fmt::format(
      "No speech model is downloaded for dictation. Download one under "
      "Settings, Models, {}",
      kOther);
}

std::string dictation_stt_model(const settings::AppSettings& settings) {
  const std::string& provider = settings.dictation_stt_provider_id;
  if (provider == kLocalDictationProvider) return settings.selected_model;
  // With no stored choice and no default, an id such as "foo" is reported as "foo", so the result
  // is not missing.
  return cloud_stt_model_for_provider(settings, true, provider).value_or(provider);
}

std::string dictation_upload_file_name(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Splits the time into a UTC day and the time since its midnight, both from the same value cut
  // to whole milliseconds. 07:08:09.045 becomes "T070809.045Z"; the zero padding keeps the fields
  // at a fixed width.
  const auto ms = floor<milliseconds>(now);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss time(ms - day);
  return fmt::format("vellumio_dictation_{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.{:03d}Z.wav",
                     int(date.year()), unsigned(date.month()), unsigned(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

Result<fs::path> write_dictation_upload(const fs::path& dir, std::string_view file_name,
                                        const std::vector<float>& samples) {
  // A shared temporary folder: another run in the same millisecond, or a file someone else
  // planted under the name, must never be written into or read back as our audio.
  std::string_view stem = file_name;
  // The number must go before the extension: when "a.wav" is taken, the next name is "a-2.wav",
  // then "a-3.wav".
  if (stem.ends_with(".wav")) stem.remove_suffix(4);
  fs::path path = dir / file_name;
  auto writer = wav::WavWriter::create_new(path);
  // Only "file exists" leads to another name; any other error ends the loop at once. After "-1000"
  // the loop stops too, and the last error stays in `writer` for the check below.
  for (int n = 2; !writer && writer.error().code() == std::errc::file_exists; ++n) {
    if (n > kMaxUploadNameTries) break;
    path = dir / fmt::format("{}-{}.wav", stem, n);
    writer = wav::WavWriter::create_new(path);
  }
  // Joins two steps, creating the file and starting the WAV header, into one status so that both
  // failures get the same prefix. The writer is used only after the check that it exists.
  auto created = [&]() -> Status {
    if (!writer) return std::unexpected(std::move(writer.error()));
    return writer->begin({1, kDictationSampleRate, 16, wav::SampleEncoding::kInt},
                         wav::WavHeader::kPlain);
  }();
  if (!created) {
    return std::unexpected(
        std::move(created.error()).prefixed("Failed to create temp WAV for cloud dictation"));
  }
  for (float v : samples) {
    if (auto r = writer->write_i16(wav::dictation_pcm16(v)); !r) {
      return std::unexpected(std::move(r.error()).prefixed("Failed to write WAV sample"));
    }
  }
  // The path is handed out only after this succeeds, so a caller never gets the name of a file
  // whose finishing step failed.
  if (auto r = writer->finish(); !r) {
    return std::unexpected(std::move(r.error()).prefixed("Failed to finalize temp WAV"));
  }
  return path;
}

Result<fs::path> system_temp_dir() {
  // The overload with an error code reports a failure as a value instead of throwing.
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(os_error(ec));
  return dir;
}

std::shared_ptr<const stt::SttProvider> make_dictation_cloud_provider(
    std::string_view provider_id, const stt::CloudServices& services) {
  if (provider_id == stt::kDeepgramProviderId) {
    return std::make_shared<stt::DeepgramProvider>(services, true);
  }
  if (provider_id == stt::kOpenAiSttProviderId) {
    return std::make_shared<stt::OpenAiSttProvider>(services, true);
  }
  if (provider_id == stt::kGroqProviderId)
    return std::make_shared<stt::GroqProvider>(services, true);
  if (provider_id == stt::kVellumioCloudProviderId) {
    return std::make_shared<stt::VellumioCloudProvider>(services, true);
  }
  return nullptr;
}

// The callbacks hold `app` by reference, so it must outlive the returned services and the
// providers built from them. The transcription manager is shared and stays alive as long as its
// callback does; a null one becomes an error when called. `clock` stays null.
DictationSttServices dictation_stt_services(
    app::App& app, std::shared_ptr<managers::TranscriptionManager> transcription) {
  DictationSttServices s;
  s.settings = [] { return settings::get_settings(); };
  s.transcribe_local = [transcription](std::vector<float> samples) -> Result<std::string> {
    if (!transcription) return fail("Transcription manager is not available");
    return transcription->transcribe_dictation(std::move(samples));
  };
  s.cloud_provider = [&app](std::string_view provider_id) {
    // The settings and the account are looked up when the provider asks for them, not when it is
    // built.
    const stt::CloudServices services{[] { return settings::get_settings(); },
                                      [&app] { return app.try_get<auth::Account>(); }};
    return make_dictation_cloud_provider(provider_id, services);
  };
  s.vocabulary = [] { return vault::load_user_vocabulary(); };
  s.temp_dir = system_temp_dir;
  return s;
}

Result<std::string> transcribe_dictation_samples(const settings::AppSettings& settings,
                                                 std::vector<float> samples,
                                                 const DictationSttServices& services) {
  const std::string& provider_id = settings.dictation_stt_provider_id;
  // Returns before any file is made. `transcribe_local` is called without a check, so it must be
  // set for the local provider, whereas the other callbacks may be empty.
  if (provider_id == kLocalDictationProvider) return services.transcribe_local(std::move(samples));

  log::debug(kTarget, "Cloud dictation transcription using provider '{}'", provider_id);
  // Finding the provider first means that an unknown id fails before any audio is written to disk.
  auto provider = services.cloud_provider ? services.cloud_provider(provider_id) : nullptr;
  if (!provider) return fail("Unknown cloud STT provider for dictation: {}", provider_id);

  const Clock& clock = services.clock ? *services.clock : SystemClock::instance();
  // One clock reading serves both the file name and the session id, so the two carry the same
  // millisecond.
  const auto now = clock.wall_now();
  auto dir = services.temp_dir ? services.temp_dir() : system_temp_dir();
  if (!dir) {
    return std::unexpected(
        std::move(dir.error()).prefixed("Failed to create temp WAV for cloud dictation"));
  }
  const fs::path upload =
      VL_TRY(write_dictation_upload(*dir, dictation_upload_file_name(now), samples));

  stt::TranscriptionRequest request;
  request.audio_path = upload;
  request.session_id = fmt::format(
      "dictation-{}",
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  request.session_kind = db::SessionKind::kDictation;
  request.capture_mode = db::CaptureMode::kMicrophone;
  request.preferred_provider = provider_id;
  // The cast makes this a floating-point division: 40,000 samples give 2.5 seconds.
  request.duration_seconds = static_cast<double>(samples.size()) / kDictationSampleRate;
  // The settings passed in have already picked the provider. The language and the custom words
  // come from this second read, so a change saved in the meantime counts for this request.
  const settings::AppSettings fresh = services.settings ? services.settings() : settings;
  request.language = managers::normalize_language(fresh.selected_language);
  request.bias_terms = managers::merge_bias_terms(
      {},
      vault::with_setting_words(
          services.vocabulary ? services.vocabulary() : std::vector<std::string>{},
          fresh.custom_words),
      {});

  // The result is held while the file is removed, so success and failure both pass through the
  // removal. The provider must be done with the file when this call returns.
  auto result = provider->transcribe(request);
  std::error_code ec;
  fs::remove(upload, ec);  // a leftover file is not worth failing a finished transcription

  if (!result) {
    return std::unexpected(
        std::move(result.error()).prefixed("Cloud dictation transcription failed"));
  }
  std::string text;
  // Comparing addresses finds the first segment, so the loop has to bind by reference. "Hello" and
  // "world" give "Hello world". With no segments the body never runs, `front()` is not called, and
  // the result is an empty text, not an error.
  for (const auto& segment : result->segments) {
    if (&segment != &result->segments.front()) text += ' ';
    text += segment.text;
  }
  log::debug(kTarget, "Cloud dictation transcription completed: '{}' ({} segments)", text,
             result->segments.size());
  return text;
}

Result<std::string> transcribe_dictation_samples(
    app::App& app, const settings::AppSettings& settings,
    std::shared_ptr<managers::TranscriptionManager> transcription, std::vector<float> samples) {
  return transcribe_dictation_samples(settings, std::move(samples),
                                      dictation_stt_services(app, std::move(transcription)));
}

void save_failed_dictation_audio(managers::HistoryManager& history,
                                 const std::vector<float>& samples, std::string_view error) {
  // The error takes the place of the transcript, so "timeout" is stored as "[Transcription failed:
  // timeout]" beside the samples.
  auto saved = history.save_transcription(samples, fmt::format("[Transcription failed: {}]", error),
                                          std::nullopt, std::nullopt);
  if (!saved) {
    log::error(kTarget, "Failed to save failed-transcription audio to history: {}", saved.error());
  }
}

}  // namespace vellumio::actions
