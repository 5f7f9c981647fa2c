#include "audio/dual_capture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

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

// stats_of over a signal fed in pieces: the same sums in the same order.
class StatsMeter {
 public:
  void feed(std::span<const float> x) {
    for (float v : x) {
      sq_ += double(v) * double(v);
      peak_ = std::max(peak_, double(std::abs(v)));
      nz_ += std::abs(v) > kNonZero;
    }
    n_ += x.size();
  }
  Stats stats() const {
    Stats s;
    s.peak = peak_;
    s.rms = std::sqrt(sq_ / double(n_));
    s.nonzero = double(nz_) / double(n_);
    return s;
  }
  uint64_t samples() const { return n_; }

 private:
  double sq_ = 0, peak_ = 0;
  size_t nz_ = 0;
  uint64_t n_ = 0;
};

double dbfs(double rms) { return 20.0 * std::log10(std::max(rms, 1e-9)); }

int16_t to_i16(float x) {
  const float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return int16_t(std::clamp(c, -32768.0f, 32767.0f));  // truncated toward zero
}

// A stem read forward block by block; past its end (or a read error, which ends the data as it
// does for the whole-stem reader) it gives zeros.
class ForwardStem {
 public:
  explicit ForwardStem(wav::WavReader reader)
      : reader_(std::move(reader)), buf_(wav::kReadBlockSamples) {}
  // The next out.size() samples.
  void next(std::span<float> out) {
    size_t done = 0;
    while (done < out.size()) {
      if (pos_ == len_) {
        len_ = 0;
        pos_ = 0;
        if (!end_) {
          auto n = reader_.read_f32(buf_);
          len_ = n ? *n : 0;
        }
        if (len_ == 0) {
          end_ = true;
          std::fill(out.begin() + long(done), out.end(), 0.0f);
          return;
        }
      }
      const size_t take = std::min(out.size() - done, len_ - pos_);
      std::copy_n(buf_.begin() + long(pos_), take, out.begin() + long(done));
      pos_ += take;
      done += take;
    }
  }
  // Passes over the next `count` samples.
  void skip(uint64_t count) {
    std::vector<float> scratch(wav::kReadBlockSamples);
    while (count > 0) {
      const size_t take = size_t(std::min<uint64_t>(count, scratch.size()));
      next(std::span(scratch.data(), take));
      count -= take;
    }
  }

 private:
  wav::WavReader reader_;
  std::vector<float> buf_;
  size_t pos_ = 0, len_ = 0;
  bool end_ = false;
};

// The mixed file written through a temporary sibling renamed over `path` when complete.
class MixedWavOut {
 public:
  static Result<MixedWavOut> create(const fs::path& path, uint32_t rate) {
    MixedWavOut out;
    out.path_ = path;
    out.tmp_ = path.parent_path() / ("." + path.filename().string() + ".mixing");
    auto w = wav::WavWriter::create(out.tmp_);
    if (!w) return fail("Failed to create WAV file '{}': {}", path.string(), w.error().message());
    out.writer_ = std::move(*w);
    if (auto r = out.writer_->begin(wav::pcm16_stereo_spec(rate), wav::WavHeader::kPlainLong); !r) {
      out.abandon();
      return fail("Failed to create WAV writer for '{}': {}", path.string(), r.error().message());
    }
    return out;
  }
  MixedWavOut(MixedWavOut&&) = default;
  ~MixedWavOut() { abandon(); }

  // Each sample on both channels, converted a block at a time and written as one piece.
  Status write(std::span<const float> samples) {
    while (!samples.empty()) {
      const size_t n = std::min(samples.size(), wav::kReadBlockSamples);
      frames_.resize(2 * n);
      for (size_t i = 0; i < n; ++i) frames_[2 * i] = frames_[2 * i + 1] = to_i16(samples[i]);
      const uint64_t before = writer_->data_bytes();
      if (auto r = writer_->write_i16(frames_); !r) {
        // The channel of the first sample that did not go out.
        const bool left = (writer_->data_bytes() - before) / 2 % 2 == 0;
        abandon();
        return fail("Failed to write {} sample to '{}': {}", left ? "L" : "R", path_.string(),
                    r.error().message());
      }
      samples = samples.subspan(n);
    }
    return {};
  }

  Status finish() {
    if (auto r = writer_->finish(); !r) {
      abandon();
      return fail("Failed to finalize WAV '{}': {}", path_.string(), r.error().message());
    }
    writer_.reset();
    std::error_code ec;
    fs::rename(tmp_, path_, ec);
    if (ec) {
      abandon();
      return fail("Failed to finalize WAV '{}': {}", path_.string(), ec.message());
    }
    done_ = true;
    return {};
  }

 private:
  MixedWavOut() = default;
  void abandon() {
    if (done_ || tmp_.empty()) return;
    writer_.reset();
    std::error_code ec;
    fs::remove(tmp_, ec);
    done_ = true;
  }

  fs::path path_, tmp_;
  std::optional<wav::WavWriter> writer_;
  std::vector<int16_t> frames_;
  bool done_ = false;
};

// The mix, streamed: one pass measures both stems (lengths, levels, the system's gain), a
// second writes the sum block by block; no stem is held whole. The system stem is read from
// `source` and the mix written over `target` (which may be `source` itself). False: the
// microphone held nothing to mix and nothing was written.
Result<bool> mix(const fs::path& mic, const fs::path& source, const fs::path& target, uint64_t pad,
                 uint64_t drop) {
  // The system stem as mixed: `drop` leading samples removed, then `pad` zeros in front. Its
  // measurement is independent of the microphone's and is taken beside it.
  StatsMeter s;
  StaticLevelMeter level;
  Status sys_read;
  std::thread sys_measure([&] {
    const std::vector<float> zeros(wav::kReadBlockSamples, 0.0f);
    for (uint64_t left = pad; left > 0;) {
      const size_t take = size_t(std::min<uint64_t>(left, zeros.size()));
      level.feed(std::span(zeros.data(), take));
      left -= take;
    }
    uint64_t to_drop = drop;
    sys_read = for_each_stem_block(source, [&](std::span<const float> b) {
      s.feed(b);
      const size_t skip = size_t(std::min<uint64_t>(to_drop, b.size()));
      to_drop -= skip;
      level.feed(b.subspan(skip));
    });
  });
  // A stem with a header and no data has nothing to add; the same pass measures it.
  StatsMeter m;
  const Status mic_read = for_each_stem_block(mic, [&](std::span<const float> b) { m.feed(b); });
  sys_measure.join();
  VL_TRY(mic_read);
  if (m.samples() == 0) {
    log::info("Microphone WAV is empty; nothing to mix");
    return false;
  }
  VL_TRY(sys_read);
  // Samples are added one for one, so both stems must run at the same rate.
  auto mic_spec = wav::WavReader::open(mic);
  auto sys_spec = wav::WavReader::open(source);
  if (!sys_spec) return fail("Failed to open system WAV for spec: {}", sys_spec.error().message());
  if (mic_spec && mic_spec->spec().sample_rate != sys_spec->spec().sample_rate)
    return fail("sample rates differ (mic {}Hz, system {}Hz)", mic_spec->spec().sample_rate,
                sys_spec->spec().sample_rate);
  if (!mic_spec)
    return fail("Failed to open WAV '{}': {}", mic.string(), mic_spec.error().message());
  const uint32_t rate = sys_spec->spec().sample_rate;

  const uint64_t sys_n = s.samples();
  if (sys_n > 0) {
    const Stats ms = m.stats(), ss = s.stats();
    log::info(
        "Stem levels — mic: {:.1f} dBFS / peak {:.3f} / nonzero {:.0f}% | sys: {:.1f} dBFS / peak "
        "{:.3f} / nonzero {:.0f}%",
        dbfs(ms.rms), ms.peak, ms.nonzero * 100, dbfs(ss.rms), ss.peak, ss.nonzero * 100);
    if (ss.nonzero < 0.01 && ms.nonzero > 0.01)
      log::warn(
          "System stem appears dead (nonzero {:.2f}%) while mic is healthy — SCStream audio "
          "likely died mid-recording",
          ss.nonzero * 100);
    else if (ms.nonzero < 0.01 && ss.nonzero > 0.01)
      log::warn("Mic stem appears dead (nonzero {:.2f}%) while system is healthy",
                ms.nonzero * 100);
  }
  const uint64_t cut = std::min<uint64_t>(drop, sys_n);
  if (drop > 0)
    log::info(
        "Skew-corrected stems before AEC: dropped {} leading system samples (~{:.1f} ms at 48 kHz)",
        cut, double(cut) / 48.0);
  if (pad > 0) {
    log::info(
        "Skew-corrected stems before AEC: padded {} leading system samples (~{:.1f} ms at 48 kHz) "
        "to keep the mix anchored to mic sample 0",
        pad, double(pad) / 48.0);
  }
  const float g = level.gain();
  log::debug("Stem leveling complete, static gain: {:.2f}x", g);

  const uint64_t shifted_n = pad + (sys_n - cut);
  const uint64_t n = std::max(shifted_n, m.samples());
  ForwardStem mic_in(std::move(*mic_spec));
  ForwardStem sys_in(std::move(*sys_spec));
  sys_in.skip(cut);
  auto out = VL_TRY(MixedWavOut::create(target, rate));
  std::vector<float> a(wav::kReadBlockSamples), b(wav::kReadBlockSamples);
  for (uint64_t at = 0; at < n; at += a.size()) {
    const size_t len = size_t(std::min<uint64_t>(a.size(), n - at));
    mic_in.next(std::span(a.data(), len));
    // The padding's zeros, then the system stem from the cut on.
    size_t j = 0;
    for (; j < len && at + j < pad; ++j) b[j] = 0.0f;
    sys_in.next(std::span(b.data() + j, len - j));
    for (size_t i = 0; i < len; ++i) {
      const float bi = at + i < shifted_n ? b[i] * g : 0.0f;
      a[i] = std::clamp(a[i] + bi, -kMixClip, kMixClip);
    }
    VL_TRY(out.write(std::span<const float>(a.data(), len)));
  }
  VL_TRY(out.finish());
  log::info("AEC+AGC mix complete — {} samples (~{:.1f}s)", n, double(n) / double(rate));
  return true;
}

void warn_unmixed(const Error& e, const fs::path& mic) {
  log::warn(
      "Failed to mix microphone audio into system audio: {}. The system audio file is "
      "unchanged; mic audio is in '{}'.",
      e.message(), mic.string());
}

}  // namespace

Result<std::vector<float>> load_stem_samples(const fs::path& path) {
  auto r = wav::read_wav_f32(path);
  if (!r) return fail("Failed to open WAV '{}': {}", path.string(), r.error().message());
  return std::move(r->samples);
}

Status for_each_stem_block(const fs::path& path,
                           const std::function<void(std::span<const float>)>& fn) {
  auto r = wav::WavReader::open(path);
  if (!r) return fail("Failed to open WAV '{}': {}", path.string(), r.error().message());
  std::vector<float> block(wav::kReadBlockSamples);
  for (;;) {
    auto n = r->read_f32(block);
    if (!n || *n == 0) break;  // a read error ends the data; what came before stays
    fn(std::span<const float>(block.data(), *n));
  }
  return {};
}

Status write_mixed_wav(const fs::path& path, std::span<const float> samples, uint32_t rate) {
  auto out = VL_TRY(MixedWavOut::create(path, rate));
  VL_TRY(out.write(samples));
  return out.finish();
}

void mix_dual_capture_stems(const fs::path& mic, const fs::path& target, uint64_t pad,
                            uint64_t drop) {
  if (auto r = mix(mic, target, target, pad, drop); !r) warn_unmixed(r.error(), mic);
}

fs::path mixed_wav_path(const fs::path& system_stem) {
  return system_stem.parent_path() / (system_stem.stem().string() + "-mixed.wav");
}

fs::path mix_into_mixed_copy(const fs::path& mic, const fs::path& system_stem, uint64_t pad,
                             uint64_t drop) {
  const fs::path target = mixed_wav_path(system_stem);
  // The mix reads the system stem and writes the mixed file whole, so the stem is copied
  // there only when nothing was mixed (the mixed file then holds the system audio alone):
  // the same file as mixing into a copy, without writing the stem twice.
  const auto mixed = mix(mic, system_stem, target, pad, drop);
  if (mixed && *mixed) return target;
  std::error_code ec;
  fs::copy_file(system_stem, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log::warn("Failed to copy system audio to mixed file: {}. Falling back to in-place mix.",
              ec.message());
    mix_dual_capture_stems(mic, system_stem, pad, drop);
    return system_stem;
  }
  if (!mixed) warn_unmixed(mixed.error(), mic);
  return target;
}

void mux_or_keep_video(const fs::path& video, const fs::path& mixed) {
  if (auto r = mux_mixed_audio_into_video(video, mixed); !r)
    log::warn("Failed to mux audio into MP4: {}. {}; mixed audio is in '{}'.", r.error().message(),
              video_audio_text(video), mixed.string());
}

std::string video_audio_text(const fs::path& video) {
  auto has = video_has_audio(video);
  return has && *has ? "The video file retains system audio only" : "The video file holds no audio";
}

}  // namespace vellumio::audio
