#include "stt/speakers/speaker_attribution.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "audio/alignment.h"
#include "audio/audio_decode.h"
#include "audio/audio_preprocessing.h"
#include "audio/audio_toolkit/audio/resampler.h"
#include "stt/diarization/run.h"
#include "stt/speakers/stem_attribution.h"
#include "stt/speakers/transcript_relabel.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wav.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using vault::markdown::TranscriptSegment;

constexpr log::Target kTarget{"vellumio_app_lib::stt::speaker_attribution"};

uint64_t non_negative(int64_t ms) { return ms < 0 ? 0 : uint64_t(ms); }

// "call.WAV" is a WAV file; "call.wave", ".wav" and "call" are not.
bool has_wav_extension(const fs::path& path) {
  return text::ascii_lower(path.extension().string()) == ".wav";
}

struct LoadedAudio {
  std::vector<float> samples;  // mono
  uint32_t sample_rate = 0;
};

Result<LoadedAudio> load_mono_audio(const fs::path& path) {
  if (has_wav_extension(path)) {
    // A read error part-way ends the data at whole samples already read, so every later frame
    // keeps its channels in place.
    wav::WavSamples wav = VL_TRY(wav::read_wav_f32(path));
    const size_t channels = std::max<size_t>(wav.spec.channels, 1);
    LoadedAudio out;
    out.sample_rate = wav.spec.sample_rate;
    out.samples = channels >= 2 ? average_channels(wav.samples, channels) : std::move(wav.samples);
    return out;
  }
  return LoadedAudio{VL_TRY(audio::decode_audio_to_pcm(path)), 16000};
}

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (float x : samples)
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
  return peak;
}

// The turn time minus the shift, never below 0.
uint64_t shifted(uint64_t ms, int64_t shift) {
  const __int128 v = __int128(ms) - shift;
  if (v <= 0) return 0;
  if (v > __int128(UINT64_MAX)) return UINT64_MAX;
  return uint64_t(v);
}

// A line of the user: on the microphone stem, or without a stem and labelled as the user.
bool is_user_line(const TranscriptSegment& s, const std::optional<std::string>& user_name) {
  if (s.channel) return *s.channel == 0;
  const std::string& speaker = s.speaker ? *s.speaker : std::string();
  return speaker == "You" || (user_name && speaker == *user_name);
}

std::string path_text(const std::optional<fs::path>& p) {
  return p ? p->string() : std::string("None");
}

bool path_exists(const std::optional<fs::path>& p) {
  if (!p) return false;
  std::error_code ec;
  return fs::exists(fs::status(*p, ec));
}

}  // namespace

void shift_turns(std::vector<EmbeddedSegment>& turns, int64_t shift_ms) {
  for (auto& t : turns) {
    t.start_ms = shifted(t.start_ms, shift_ms);
    t.end_ms = shifted(t.end_ms, shift_ms);
  }
}

std::vector<float> average_channels(std::span<const float> interleaved, size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> mono;
  mono.reserve((interleaved.size() + channels - 1) / channels);
  for (size_t i = 0; i < interleaved.size(); i += channels) {
    const size_t end = std::min(interleaved.size(), i + channels);
    float sum = 0.0f;
    for (size_t k = i; k < end; ++k) sum += interleaved[k];
    mono.push_back(sum / float(channels));
  }
  return mono;
}

Result<ClusteringResult> apply_ml_diarization(std::vector<TranscriptSegment>& transcript,
                                              const fs::path& audio_path, const DiarizeFn& diarize,
                                              const std::optional<std::string>& user_name,
                                              const std::optional<ExpectedSpeakers>& expected) {
  LoadedAudio loaded = VL_TRY(load_mono_audio(audio_path));
  const std::vector<float> normalized = audio::normalize_audio(loaded.samples);
  const std::vector<float> samples = audio::resample_to_16k(normalized, loaded.sample_rate);
  log::info(kTarget, "ML diarization: {} → {} samples ({}kHz → 16kHz), peak={:.4f}",
            loaded.samples.size(), samples.size(), loaded.sample_rate / 1000, peak_of(samples));

  DiarizationResult run = VL_TRY(diarize(samples, expected));

  if (auto sidecar = audio::read_stem_alignment_sidecar(audio_path);
      sidecar && sidecar->sample_rate != 0) {
    const int64_t shift =
        int64_t(__int128(sidecar->sys_trails_mic_samples) * 1000 / sidecar->sample_rate);
    if (shift != 0) {
      log::info(kTarget, "ML diarization: shifting {} spans by {} ms onto the mic timeline",
                run.segments.size(), -shift);
      shift_turns(run.segments, shift);
    }
  }

  if (run.segments.empty()) return ClusteringResult{};

  std::vector<UserSpan> user_spans;
  for (const auto& s : transcript)
    if (is_user_line(s, user_name))
      user_spans.emplace_back(non_negative(s.start_time_ms), non_negative(s.end_time_ms));

  transcript = split_segments_at_turns(transcript, run.segments);
  if (expected && (expected->kind == ExpectedSpeakers::Kind::Exactly ||
                   expected->kind == ExpectedSpeakers::Kind::Attended))
    carry_missing_speakers(transcript, run.segments);
  if (!user_spans.empty()) self_identify_user(transcript, user_spans, user_name);

  std::set<std::string> carried;
  for (const auto& s : transcript)
    if (s.channel != 0 && s.speaker) carried.insert(*s.speaker);
  log::info(kTarget,
            "[diarize] {} speaker(s) diarized, {} carried into the transcript (expected {})",
            run.speaker_count, carried.size(), debug_form(expected));

  return ClusteringResult{run.speaker_count, std::move(run.centroids)};
}

Result<ClusteringResult> apply_ml_diarization(std::vector<TranscriptSegment>& transcript,
                                              const fs::path& audio_path,
                                              const DiarizationEngine& engine,
                                              const std::optional<std::string>& user_name,
                                              const std::optional<ExpectedSpeakers>& expected) {
  return apply_ml_diarization(
      transcript, audio_path,
      [&engine](std::span<const float> samples, const std::optional<ExpectedSpeakers>& e) {
        return run_diarization(engine, samples, e);
      },
      user_name, expected);
}

AttributionReport attribute_speakers(std::vector<TranscriptSegment>& transcript,
                                     const std::optional<fs::path>& mic_path,
                                     const std::optional<fs::path>& system_path,
                                     const DiarizationEngine* engine,
                                     const std::optional<std::string>& user_name,
                                     const std::optional<fs::path>& vault_root,
                                     const std::optional<ExpectedSpeakers>& expected) {
  AttributionReport report;
  if (transcript.empty()) return report;

  if (mic_path) {
    log::info(kTarget, "Stem attribution: mic={} (exists={}), sys={} (exists={})",
              path_text(mic_path), path_exists(mic_path), path_text(system_path),
              path_exists(system_path));
    // Without a system stem the read fails as for a missing file.
    auto turns = stem_energy_turns(*mic_path, system_path.value_or(fs::path()));
    if (!turns) {
      log::warn(kTarget, "Stem attribution failed: {}", turns.error().message());
    } else {
      label_segments_by_turns(transcript, *turns);
      if (user_name)
        for (auto& s : transcript)
          if (s.speaker == "You") s.speaker = *user_name;
      report.stem_applied = true;
      log::info(kTarget, "Stem attribution applied ({} attribution segments)", turns->size());
    }
  } else {
    log::info(kTarget, "Stem attribution skipped: mic_path={}, system_path={}",
              mic_path.has_value(), system_path.has_value());
  }

  if (engine && system_path) {
    log::info(kTarget, "ML diarization: running on {}", system_path->string());
    auto ml = apply_ml_diarization(transcript, *system_path, *engine, user_name, expected);
    if (ml) {
      report.ml_applied = true;
      report.speakers_detected = ml->speaker_count;
      report.centroids = std::move(ml->centroids);
      log::info(kTarget, "ML diarization applied, {} speakers detected", report.speakers_detected);
    } else {
      log::warn(kTarget, "ML diarization failed: {}", ml.error().message());
    }
  } else {
    log::info(kTarget, "ML diarization skipped: system_path or engine is None");
  }

  if (report.ml_applied && !report.centroids.empty()) {
    VoiceProfileMatches voices = match_voice_profiles(transcript, report.centroids, vault_root);
    report.enrollment = std::move(voices.matches);
    report.enrollment_matched = voices.matched;
  }

  log::info(kTarget, "Attribution complete: stem={}, ml={} ({} speakers), enrollment={}",
            report.stem_applied, report.ml_applied, report.speakers_detected,
            report.enrollment_matched);
  return report;
}

}  // namespace vellumio::stt
