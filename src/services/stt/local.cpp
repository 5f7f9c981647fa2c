/*
 * Chooses the local model for a meeting, loads it when needed and runs whole audio files through
 * it. LocalBatchProvider::transcribe goes from model resolution to loading, then reads the file
 * into 16 kHz samples, has the manager produce timed segments and converts these into the
 * provider's result with metadata. is_available uses the same resolution but stops before loading.
 * The overloads that take the application only fetch the settings and the catalogue and pass them
 * on, so the selection rules exist once.
 */
#include "stt/local.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "audio/audio_decode.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "stt/cloud/upload_audio.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

// accuracy × 1,000,000 cut towards zero and saturated at the 32-bit limits; NaN has no key.
std::optional<int32_t> accuracy_key(float accuracy) {
  if (std::isnan(accuracy)) return std::nullopt;
  // Integer keys give a well-defined order and make nearly equal scores tie: 0.75 becomes 750000.
  // The limits are tested before the cast because converting an out-of-range floating-point value
  // to an integer is undefined in C++.
  const double scaled = std::trunc(double(accuracy) * 1'000'000.0);
  if (scaled >= double(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (scaled <= double(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return int32_t(scaled);
}

// Whether (recommended, accuracy) `a` ranks at least as high as `b`.
bool ranks_at_least(bool a_rec, std::optional<int32_t> a_acc, bool b_rec,
                    std::optional<int32_t> b_acc) {
  // Recommendation outweighs accuracy: a recommended model at 0.75 beats one at 0.95 that is not
  // recommended. Accuracy counts only between equals, and two missing keys rank as a tie, which
  // returns true.
  if (a_rec != b_rec) return a_rec;
  if (!a_acc) return !b_acc;
  if (!b_acc) return true;
  return *a_acc >= *b_acc;
}

}  // namespace

bool model_is_usable_for_meetings(const managers::ModelManager& catalogue,
                                  std::string_view model_id) {
  if (model_id.empty()) return false;
  auto info = catalogue.get_model_info(model_id);
  return info && info->is_downloaded && info->meeting_capable;
}

std::optional<std::string> pick_best_meeting_model(const managers::ModelManager& catalogue) {
  std::optional<std::string> best;
  bool best_rec = false;
  std::optional<int32_t> best_acc;
  // Keeps the best entry so far while the catalogue is visited. The id and its two ranking values
  // must be replaced together, or the next model would be compared with a mix of two entries. With
  // nothing eligible, `best` stays empty and the result is none.
  catalogue.visit_models([&](const managers::ModelInfo& m) {
    if (!m.is_downloaded || !m.meeting_capable) return;
    const auto acc = accuracy_key(m.accuracy_score);
    if (!best || ranks_at_least(m.is_recommended, acc, best_rec, best_acc)) {
      best = m.id;
      best_rec = m.is_recommended;
      best_acc = acc;
    }
  });
  return best;
}

// Tries the override, then one configured model, then the best of the catalogue. The general model
// is consulted only when no meeting model is set; a meeting model that is set but unusable goes
// straight to the catalogue pick, without trying the general one.
Result<std::string> resolve_meeting_model(const settings::AppSettings& settings,
                                          const managers::ModelManager* catalogue,
                                          std::optional<std::string_view> override_model) {
  if (!catalogue) return fail(Error(std::string(kModelManagerMissing)));
  // A missing override becomes an empty string, and one of blanks only is trimmed to the same, so
  // neither triggers the warning below. A real id is returned without its surrounding spaces.
  const std::string o(override_model ? text::trim(*override_model) : std::string_view());
  const bool o_usable = model_is_usable_for_meetings(*catalogue, o);
  if (!o.empty() && !o_usable) {
    log::warn(
        "[stt] per-meeting model override '{}' is no longer usable (missing, not downloaded, "
        "or not meeting-capable); falling back to the configured model",
        o);
  }
  if (o_usable) return o;

  const std::string& meeting = settings.meeting_transcription_model;
  const std::string& selected = settings.selected_model;
  std::optional<std::string> chosen;
  if (!meeting.empty()) {
    chosen = model_is_usable_for_meetings(*catalogue, meeting)
                 ? std::optional(meeting)
                 : pick_best_meeting_model(*catalogue);
  } else {
    chosen = model_is_usable_for_meetings(*catalogue, selected)
                 ? std::optional(selected)
                 : pick_best_meeting_model(*catalogue);
  }
  // Reached without a choice only when the catalogue scan found no downloaded, meeting-capable
  // model, since every other branch yields an id.
  if (!chosen) return fail(Error(std::string(kNoMeetingModel)));
  return *chosen;
}

Result<std::string> resolve_meeting_model(app::App& app,
                                          std::optional<std::string_view> override_model) {
  const auto settings = settings::get_settings();
  // May come back empty; the null pointer passed on is then reported as an error by the other
  // overload.
  const auto catalogue = app.try_get<managers::ModelManager>();
  return resolve_meeting_model(settings, catalogue.get(), override_model);
}

Result<std::string> ensure_local_model_loaded(const settings::AppSettings& settings,
                                              const managers::ModelManager* catalogue,
                                              managers::TranscriptionManager& manager,
                                              std::optional<std::string_view> override_model) {
  // VL_TRY returns from this function on a resolution error, so the manager is not touched unless
  // a usable id exists.
  std::string id = VL_TRY(resolve_meeting_model(settings, catalogue, override_model));
  // Skips the load when the resolved model is the current one, so repeated calls for the same
  // model do not load it again.
  if (manager.current_model_id() == id) return id;
  if (auto loaded = manager.load_model(id); !loaded) {
    return fail("Failed to load meeting transcription model '{}': {}", id,
                loaded.error().message());
  }
  return id;
}

Result<std::string> ensure_local_model_loaded(app::App& app,
                                              managers::TranscriptionManager& manager,
                                              std::optional<std::string_view> override_model) {
  const auto settings = settings::get_settings();
  const auto catalogue = app.try_get<managers::ModelManager>();
  return ensure_local_model_loaded(settings, catalogue.get(), manager, override_model);
}

namespace {

// Samples ready for the engine, together with their length in seconds. The length is carried
// separately because the samples are moved into the manager before the log line and the metadata
// need it.
struct NormalizedAudio {
  std::vector<float> samples;
  double duration_seconds = 0.0;
};

// WAV files go through their own reader, which supplies the duration as well; everything else is
// decoded and its duration derived from the sample count. The choice rests on the file name alone,
// not on the content.
Result<NormalizedAudio> read_normalized_audio(const std::filesystem::path& path) {
  if (is_wav_path(path)) {
    WavSamples16k wav = VL_TRY(read_wav_samples(path));
    return NormalizedAudio{std::move(wav.samples), wav.duration_seconds};
  }
  auto decoded = audio::decode_audio_to_pcm(path);
  if (!decoded) {
    return fail("Failed to decode audio file '{}': {}", path.string(), decoded.error().message());
  }
  // Computed before the vector is moved out on the next line, which would leave its size
  // unreliable. 48,000 samples give 3.0 s.
  const double duration = static_cast<double>(decoded->size()) / 16000.0;
  return NormalizedAudio{std::move(*decoded), duration};
}

// round(seconds × 1000) in single precision, saturating; NaN gives 0.
int64_t segment_ms(float seconds) {
  const float ms = std::round(seconds * 1000.0f);
  if (std::isnan(ms)) return 0;
  // The bound is 2^63, which a float holds exactly, whereas the largest int64_t does not fit one.
  // Testing with >= keeps 2^63 itself, one past the largest value, out of the cast. An ordinary
  // 2.5 s becomes 2500.
  if (ms >= 9223372036854775808.0f) return std::numeric_limits<int64_t>::max();
  if (ms <= -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

// Gives a channel only when the recording has a single known source. The numbers match the live
// worker's: 0 for the microphone, 1 for system audio.
std::optional<uint32_t> channel_of(db::CaptureMode mode) {
  switch (mode) {
    case db::CaptureMode::kMicrophone:
      return 0;
    case db::CaptureMode::kSystemAudio:
      return 1;
    case db::CaptureMode::kDual:
    case db::CaptureMode::kImportedAudio:
      return std::nullopt;
  }
  // Reached only if `mode` holds a value outside the listed cases. Without a default label the
  // compiler can warn when a new mode is added and not handled.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> local_model_override(const TranscriptionRequest& request) {
  // The provider is compared so that a model name meant for another provider is not looked up in
  // the local catalogue. The null test must stay first, as the others read through the override.
  if (!request.stt_override || request.stt_override->provider != kLocalProviderId ||
      request.stt_override->model.empty()) {
    return std::nullopt;
  }
  return request.stt_override->model;
}

bool is_wav_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // Position 0 means a name such as ".wav", which has no extension. "talk.WAV" counts as WAV,
  // while "talk.wav.mp3" and "talk." do not.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return text::is_valid_utf8(extension) && text::ascii_lower(extension) == "wav";
}

nlohmann::json local_batch_metadata(std::string_view model_id, double duration_seconds,
                                    size_t segment_count) {
  nlohmann::json m = nlohmann::json::object();
  m["provider"] = kLocalProviderId;
  m["selected_model"] = model_id;
  m["normalized_sample_rate"] = 16000;
  m["normalized_duration_seconds"] =
      std::isfinite(duration_seconds) ? nlohmann::json(duration_seconds) : nlohmann::json(nullptr);
  m["segment_count"] = segment_count;
  return m;
}

std::optional<std::string> local_batch_prompt(const TranscriptionRequest& request) {
  if (!request.bias_terms) return std::nullopt;
  return managers::build_glossary_prompt(*request.bias_terms);
}

std::vector<SttSegment> stt_segments_from_timed(std::vector<managers::TimedSegment> timed,
                                                db::CaptureMode capture_mode) {
  const std::optional<uint32_t> channel = channel_of(capture_mode);
  std::vector<SttSegment> out;
  // An upper bound: skipped empty texts can make the result shorter than the input. Only truly
  // empty texts are skipped; one made of blanks is kept.
  out.reserve(timed.size());
  for (auto& t : timed) {
    if (t.text.empty()) continue;
    SttSegment seg;
    seg.text = std::move(t.text);
    seg.start_ms = segment_ms(t.start);
    seg.end_ms = segment_ms(t.end);
    seg.channel = channel;
    if (!t.words.empty()) seg.words = std::move(t.words);
    seg.is_final = true;
    out.push_back(std::move(seg));
  }
  return out;
}

bool LocalBatchProvider::is_available(const TranscriptionRequest& request) const {
  // Kept in a named variable because the string_view built below points into it and must stay
  // valid throughout the call.
  const auto model = local_model_override(request);
  // Runs the same resolution as transcribe, so both agree on the model. True still leaves room for
  // transcribe to fail while loading the model or reading the file.
  return resolve_meeting_model(settings::get_settings(), manager_->model_manager().get(),
                               model ? std::optional<std::string_view>(*model) : std::nullopt)
      .has_value();
}

Result<SttTranscript> LocalBatchProvider::transcribe(const TranscriptionRequest& request) const {
  const auto model = local_model_override(request);
  // Comes before the file is read, so a missing model is reported without decoding a possibly long
  // recording. The returned id is kept for the metadata, which names the model resolved for this
  // request.
  std::string model_id = VL_TRY(ensure_local_model_loaded(
      settings::get_settings(), manager_->model_manager().get(), *manager_,
      model ? std::optional<std::string_view>(*model) : std::nullopt));

  NormalizedAudio audio = VL_TRY(read_normalized_audio(request.audio_path));
  const double duration = audio.duration_seconds;

  std::optional<std::string> prompt = local_batch_prompt(request);
  managers::BatchProgress progress;
  // Tests both that a callback was supplied and that it holds something callable; otherwise the
  // manager receives an empty one. The request is const, so the callback is copied and the copy is
  // moved on.
  if (request.progress && *request.progress) progress = *request.progress;

  auto timed =
      manager_->transcribe_batch(std::move(audio.samples), std::move(prompt), std::move(progress));
  if (!timed) return fail("Local batch transcription failed: {}", timed.error().message());

  SttTranscript out;
  out.provider = std::string(kLocalProviderId);
  out.segments = stt_segments_from_timed(std::move(*timed), request.capture_mode);
  log::info("Local batch transcription: {} segments from {:.1f}s audio", out.segments.size(),
            duration);
  // Built after the conversion, so "segment_count" is the number of segments returned, without the
  // empty ones that were skipped.
  out.provider_metadata = std::make_shared<const nlohmann::json>(
      local_batch_metadata(model_id, duration, out.segments.size()));
  return out;
}

}  // namespace vellumio::stt
