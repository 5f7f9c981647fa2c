/*
 * Puts speaker names on transcript lines in up to three steps: loudness turns from the two stems,
 * diarization of the system stem, then voice profile matching on the centroids that diarization
 * found. All steps work on the same transcript in place, so their order matters: the later ones
 * see the labels left by the earlier ones. Failure of the stem or diarization step is logged and
 * shows up as an unset flag in the report, while the remaining steps still run. Audio for
 * diarization is brought to 16 kHz mono first, and the resulting turns are moved onto the
 * microphone's clock before they touch the transcript.
 */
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

// Without the check, a negative time cast to unsigned would become a huge one.
uint64_t non_negative(int64_t ms) { return ms < 0 ? 0 : uint64_t(ms); }

// "call.WAV" is a WAV file; "call.wave", ".wav" and "call" are not.
bool has_wav_extension(const fs::path& path) {
  return text::ascii_lower(path.extension().string()) == ".wav";
}

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (float x : samples)
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
  return peak;
}

// The turn time minus the shift, never below 0.
uint64_t shifted(uint64_t ms, int64_t shift) {
  // 128 bits hold any uint64 minus any int64 without overflow. 1000 ms with a shift of 1500 gives
  // 0, and with a shift of -200 gives 1200.
  const __int128 v = __int128(ms) - shift;
  if (v <= 0) return 0;
  if (v > __int128(UINT64_MAX)) return UINT64_MAX;
  return uint64_t(v);
}

// A line of the user: on the microphone stem, or without a stem and labelled as the user.
bool is_user_line(const TranscriptSegment& s, const std::optional<std::string>& user_name) {
  // A channel settles the question by itself; the label is looked at only when there is none.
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
  // The error_code overload does not throw, so a path that cannot be examined counts as missing.
  return fs::exists(fs::status(*p, ec));
}

}  // namespace

// A positive shift moves turns earlier. A turn that falls wholly before 0 is kept as an empty 0 to
// 0 turn, so the number of turns does not change.
void shift_turns(std::vector<EmbeddedSegment>& turns, int64_t shift_ms) {
  for (auto& t : turns) {
    t.start_ms = shifted(t.start_ms, shift_ms);
    t.end_ms = shifted(t.end_ms, shift_ms);
  }
}

std::vector<float> average_channels(std::span<const float> interleaved, size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> mono;
  // Rounded up for a cut-off last frame: 5 stereo samples give (5 + 1) / 2 = 3 values. That last
  // frame is still divided by the full channel count.
  mono.reserve((interleaved.size() + channels - 1) / channels);
  for (size_t i = 0; i < interleaved.size(); i += channels) {
    const size_t end = std::min(interleaved.size(), i + channels);
    float sum = 0.0f;
    for (size_t k = i; k < end; ++k) sum += interleaved[k];
    mono.push_back(sum / float(channels));
  }
  return mono;
}

namespace {

// What the diarization hears.
struct DiarizationAudio {
  uint64_t source_samples = 0;  // mono, at source_rate
  uint32_t source_rate = 0;
  std::vector<float> at_16k;
};

// A WAV file as normalize_audio and resample_to_16k make it of its mono samples, read block by
// block twice (the peak first, then the conversion): a long meeting's stem, gigabytes at
// 48 kHz, is never held whole, only its 16 kHz copy.
Result<DiarizationAudio> stream_wav_for_diarization(const fs::path& path) {
  // Each call opens the file anew, so every pass starts at the first sample. The span given to fn
  // points into a buffer that is reused, so fn must copy what it wants to keep.
  const auto for_each_mono = [&](const std::function<void(std::span<const float>)>& fn) -> Status {
    wav::WavReader r = VL_TRY(wav::WavReader::open(path));
    const size_t channels = std::max<size_t>(r.spec().channels, 1);
    // Whole frames per block, so that each frame is averaged within one block.
    std::vector<float> block(std::max<size_t>(wav::kReadBlockSamples / channels, 1) * channels);
    for (;;) {
      auto n = r.read_f32(block);
      if (!n || *n == 0) break;  // a read error ends the data; what came before stays
      const std::span<const float> got(block.data(), *n);
      if (channels == 1) {
        fn(got);
      } else {
        const std::vector<float> mono = average_channels(got, channels);
        fn(mono);
      }
    }
    return {};
  };
  DiarizationAudio out;
  out.source_rate = VL_TRY(wav::WavReader::open(path)).spec().sample_rate;
  float peak = 0.0f;
  // The first pass only counts and measures, because the gain must be known before any sample is
  // converted. Infinite and NaN samples are left out of the peak, so one of them cannot decide the
  // gain.
  VL_TRY(for_each_mono([&](std::span<const float> m) {
    out.source_samples += m.size();
    for (float x : m)
      if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
  }));
  // normalize_audio's rule.
  float gain = 1.0f;
  // Only quiet audio is raised: a peak of 0.05 gets a gain of 10, and 0.001 would need 500 but is
  // capped at 100. Below 1e-4 it is left as silence instead of amplifying noise.
  if (out.source_samples > 0 && peak < 0.1f && peak >= 1e-4f) {
    gain = std::min(0.5f / peak, 100.0f);
    log::info("audio_preprocessing: normalizing audio — peak={:.6f}, gain={:.3f}", peak, gain);
  }
  // Returns either the input itself or a view of buf, so the result holds only until the next call
  // with the same buf.
  const auto levelled = [&](std::span<const float> m, std::vector<float>& buf) {
    if (gain == 1.0f) return m;
    buf.assign(m.begin(), m.end());
    for (float& x : buf) x = std::clamp(x * gain, -1.0f, 1.0f);
    return std::span<const float>(buf);
  };
  constexpr uint32_t kTarget = 16000;
  // Nothing to convert; this also keeps a zero rate away from the division below.
  if (out.source_samples == 0 || out.source_rate == 0) return out;
  std::vector<float> buf;
  if (out.source_rate == kTarget) {
    out.at_16k.reserve(size_t(out.source_samples));
    VL_TRY(for_each_mono([&](std::span<const float> m) {
      const auto l = levelled(m, buf);
      out.at_16k.insert(out.at_16k.end(), l.begin(), l.end());
    }));
    return out;
  }
  // resample_to_16k's converter fed block by block gives what it gives the whole signal.
  if (auto r = audio::Resampler::create(out.source_rate, kTarget, std::chrono::milliseconds(20))) {
    // An estimate with two frames to spare, to avoid regrowing: 480000 samples at 48 kHz reserve
    // 160000 plus the margin.
    out.at_16k.reserve(size_t(double(out.source_samples) * kTarget / out.source_rate) +
                       2 * r->frame_samples());
    auto sink = [&](std::span<const float> f) {
      out.at_16k.insert(out.at_16k.end(), f.begin(), f.end());
    };
    VL_TRY(for_each_mono([&](std::span<const float> m) { r->push(levelled(m, buf), sink); }));
    // Must come after the last push, since it ends the signal and hands any remaining output to
    // the same sink.
    r->finish(sink);
  }
  if (!out.at_16k.empty()) return out;
  // The converter gave nothing: resample_to_16k's own fallback over the whole signal.
  std::vector<float> all;
  // Unlike the streaming above, this holds the whole mono source in memory.
  all.reserve(size_t(out.source_samples));
  VL_TRY(for_each_mono([&](std::span<const float> m) {
    const auto l = levelled(m, buf);
    all.insert(all.end(), l.begin(), l.end());
  }));
  out.at_16k = audio::resample_to_16k(all, out.source_rate);
  return out;
}

Result<DiarizationAudio> diarization_audio(const fs::path& path) {
  if (has_wav_extension(path)) return stream_wav_for_diarization(path);
  const std::vector<float> decoded = VL_TRY(audio::decode_audio_to_pcm(path));
  // The decoded samples are taken to be at 16 kHz already, so source and target rates are equal
  // here and the source count is the decoded length.
  return DiarizationAudio{decoded.size(), 16000,
                          audio::resample_to_16k(audio::normalize_audio(decoded), 16000)};
}

}  // namespace

// Everything that can return an error comes before the first change to the transcript, so on
// failure the caller's lines are as they were.
Result<ClusteringResult> apply_ml_diarization(std::vector<TranscriptSegment>& transcript,
                                              const fs::path& audio_path, const DiarizeFn& diarize,
                                              const std::optional<std::string>& user_name,
                                              const std::optional<ExpectedSpeakers>& expected) {
  const DiarizationAudio audio = VL_TRY(diarization_audio(audio_path));
  const std::vector<float>& samples = audio.at_16k;
  log::info(kTarget, "ML diarization: {} → {} samples ({}kHz → 16kHz), peak={:.4f}",
            audio.source_samples, samples.size(), audio.source_rate / 1000, peak_of(samples));

  DiarizationResult run = VL_TRY(diarize(samples, expected));

  if (auto sidecar = audio::read_stem_alignment_sidecar(audio_path);
      sidecar && sidecar->sample_rate != 0) {
    // 4800 samples at 48000 Hz make 100 ms, and the turns then start 100 ms earlier. The product
    // is taken in 128 bits so that a large sample count cannot overflow, and fractions of a
    // millisecond are dropped.
    const int64_t shift =
        int64_t(__int128(sidecar->sys_trails_mic_samples) * 1000 / sidecar->sample_rate);
    if (shift != 0) {
      log::info(kTarget, "ML diarization: shifting {} spans by {} ms onto the mic timeline",
                run.segments.size(), -shift);
      // Done before the split below, which compares turn times with transcript times and needs
      // both on one clock.
      shift_turns(run.segments, shift);
    }
  }

  // No turns is a success, not an error: the transcript stays untouched and the caller records
  // diarization as applied with an empty result.
  if (run.segments.empty()) return ClusteringResult{};

  // Collected before the split replaces the transcript, so the spans reflect the user's lines as
  // they were labelled before diarization.
  std::vector<UserSpan> user_spans;
  for (const auto& s : transcript)
    if (is_user_line(s, user_name))
      user_spans.emplace_back(non_negative(s.start_time_ms), non_negative(s.end_time_ms));

  transcript = split_segments_at_turns(transcript, run.segments);
  // With an AtMost count, or none, speakers the split left out are not carried in.
  if (expected && (expected->kind == ExpectedSpeakers::Kind::Exactly ||
                   expected->kind == ExpectedSpeakers::Kind::Attended))
    carry_missing_speakers(transcript, run.segments);
  if (!user_spans.empty()) self_identify_user(transcript, user_spans, user_name);

  // Distinct labels on lines outside channel 0, including lines without a channel. Used only for
  // the log; the returned count is the diarizer's own.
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
  // The lambda holds the engine by reference, which is enough because it is called before this
  // function returns.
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
      // Renaming comes before diarization, whose test for user lines accepts either "You" or this
      // name.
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

  // Does not depend on the stem step: it also runs when that step failed or had no microphone
  // path, working from whatever labels the lines carry.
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

  // A run that found no turns has no centroids, so there is nothing to compare with the stored
  // profiles.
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
