#include "audio/dual_capture.h"

#include <algorithm>
#include <cmath>

#include "audio/adaptive_agc.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;

constexpr float kMixClip = 0.98f;
constexpr double kNonZero = 1e-6;

struct Stats {
  double rms = 0, peak = 0, nonzero = 0;
};
Stats stats_of(std::span<const float> x) {
  Stats s;
  double sq = 0;
  size_t nz = 0;
  for (float v : x) {
    sq += double(v) * double(v);
    s.peak = std::max(s.peak, double(std::abs(v)));
    nz += std::abs(v) > kNonZero;
  }
  s.rms = std::sqrt(sq / double(x.size()));
  s.nonzero = double(nz) / double(x.size());
  return s;
}
double dbfs(double rms) { return 20.0 * std::log10(std::max(rms, 1e-9)); }

int16_t to_i16(float x) {
  const float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return int16_t(std::clamp(c, -32768.0f, 32767.0f));  // truncated toward zero
}

Status mix(const fs::path& mic, const fs::path& target, uint64_t pad, uint64_t drop) {
  // A stem with a header and no data has nothing to add.
  {
    auto r = WavReader::open(mic);
    if (!r) return fail("Failed to open WAV '{}': {}", mic.string(), r.error().message());
    std::vector<float> block(kReadBlockSamples);
    size_t total = 0;
    for (;;) {
      auto n = r->read_f32(block);
      if (!n || *n == 0) break;
      total += *n;
    }
    if (total == 0) {
      log::info("Microphone WAV is empty; nothing to mix");
      return {};
    }
  }
  auto mic_s = VL_TRY(load_stem_samples(mic));
  auto sys = VL_TRY(load_stem_samples(target));
  if (mic_s.empty()) {
    log::info("Microphone WAV has no samples; nothing to mix");
    return {};
  }
  // Samples are added one for one, so both stems must run at the same rate.
  auto mic_spec = WavReader::open(mic);
  auto sys_spec = WavReader::open(target);
  if (!sys_spec) return fail("Failed to open system WAV for spec: {}", sys_spec.error().message());
  if (mic_spec && mic_spec->spec().sample_rate != sys_spec->spec().sample_rate)
    return fail("sample rates differ (mic {}Hz, system {}Hz)", mic_spec->spec().sample_rate,
                sys_spec->spec().sample_rate);
  const uint32_t rate = sys_spec->spec().sample_rate;

  if (!sys.empty()) {
    const Stats m = stats_of(mic_s), s = stats_of(sys);
    log::info(
        "Stem levels — mic: {:.1f} dBFS / peak {:.3f} / nonzero {:.0f}% | sys: {:.1f} dBFS / peak "
        "{:.3f} / nonzero {:.0f}%",
        dbfs(m.rms), m.peak, m.nonzero * 100, dbfs(s.rms), s.peak, s.nonzero * 100);
    if (s.nonzero < 0.01 && m.nonzero > 0.01)
      log::warn("System stem appears dead (nonzero {:.2f}%) while mic is healthy — SCStream audio "
                "likely died mid-recording",
                s.nonzero * 100);
    else if (m.nonzero < 0.01 && s.nonzero > 0.01)
      log::warn("Mic stem appears dead (nonzero {:.2f}%) while system is healthy", m.nonzero * 100);
  }
  if (drop > 0) {
    const size_t cut = size_t(std::min<uint64_t>(drop, sys.size()));
    sys.erase(sys.begin(), sys.begin() + long(cut));
    log::info("Skew-corrected stems before AEC: dropped {} leading system samples (~{:.1f} ms at 48 kHz)",
              cut, double(cut) / 48.0);
  }
  if (pad > 0) {
    sys.insert(sys.begin(), size_t(pad), 0.0f);
    log::info(
        "Skew-corrected stems before AEC: padded {} leading system samples (~{:.1f} ms at 48 kHz) "
        "to keep the mix anchored to mic sample 0",
        pad, double(pad) / 48.0);
  }
  apply_static_level(sys);

  const size_t n = std::max(sys.size(), mic_s.size());
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const float a = i < mic_s.size() ? mic_s[i] : 0.0f;
    const float b = i < sys.size() ? sys[i] : 0.0f;
    out[i] = std::clamp(a + b, -kMixClip, kMixClip);
  }
  VL_TRY(write_mixed_wav(target, out, rate));
  log::info("AEC+AGC mix complete — {} samples (~{:.1f}s)", n, double(n) / double(rate));
  return {};
}

}  // namespace

Result<std::vector<float>> load_stem_samples(const fs::path& path) {
  auto r = read_wav_f32(path);
  if (!r) return fail("Failed to open WAV '{}': {}", path.string(), r.error().message());
  return std::move(r->samples);
}

Status write_mixed_wav(const fs::path& path, std::span<const float> samples, uint32_t rate) {
  const std::string p = path.string();
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".mixing");
  auto w = WavWriter::create(tmp);
  if (!w) return fail("Failed to create WAV file '{}': {}", p, w.error().message());
  auto abandon = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  if (auto r = w->begin(pcm16_stereo_spec(rate), WavHeader::kPlain); !r) {
    abandon();
    return fail("Failed to create WAV writer for '{}': {}", p, r.error().message());
  }
  for (float x : samples) {
    const int16_t v = to_i16(x);
    if (auto r = w->write_i16(v); !r) {
      abandon();
      return fail("Failed to write L sample to '{}': {}", p, r.error().message());
    }
    if (auto r = w->write_i16(v); !r) {
      abandon();
      return fail("Failed to write R sample to '{}': {}", p, r.error().message());
    }
  }
  if (auto r = w->finish(); !r) {
    abandon();
    return fail("Failed to finalize WAV '{}': {}", p, r.error().message());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    abandon();
    return fail("Failed to finalize WAV '{}': {}", p, ec.message());
  }
  return {};
}

void mix_dual_capture_stems(const fs::path& mic, const fs::path& target, uint64_t pad,
                            uint64_t drop) {
  if (auto r = mix(mic, target, pad, drop); !r)
    log::warn(
        "Failed to mix microphone audio into system audio: {}. The system audio file is "
        "unchanged; mic audio is in '{}'.",
        r.error().message(), mic.string());
}

fs::path mixed_wav_path(const fs::path& system_stem) {
  return system_stem.parent_path() / (system_stem.stem().string() + "-mixed.wav");
}

fs::path mix_into_mixed_copy(const fs::path& mic, const fs::path& system_stem, uint64_t pad,
                             uint64_t drop) {
  const fs::path target = mixed_wav_path(system_stem);
  std::error_code ec;
  fs::copy_file(system_stem, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log::warn("Failed to copy system audio to mixed file: {}. Falling back to in-place mix.",
              ec.message());
    mix_dual_capture_stems(mic, system_stem, pad, drop);
    return system_stem;
  }
  mix_dual_capture_stems(mic, target, pad, drop);
  return target;
}

Status mux_mixed_audio_into_video(const fs::path&, const fs::path&) {
  return fail("MP4 audio muxing is only supported on macOS");
}

void mux_or_keep_video(const fs::path& video, const fs::path& mixed) {
  if (auto r = mux_mixed_audio_into_video(video, mixed); !r)
    log::warn("Failed to mux audio into MP4: {}. The video file retains system audio only; mixed "
              "audio is in '{}'.",
              r.error().message(), mixed.string());
}

}  // namespace vellumio::audio
