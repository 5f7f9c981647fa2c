#include "audio/mic_stem_aec.h"

#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "audio/aec.h"
#include "audio/dual_capture.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
constexpr float kMinConfidence = 0.4f;
constexpr float kGlobalSearchSeconds = 5.0f;

Result<AecMarker> parse_marker(std::string_view text) {
  auto j = VL_TRY(json::parse(text));
  if (!j.is_object()) return fail("invalid type: expected a JSON object");
  for (const char* key : {"version", "samples", "sample_rate"})
    if (!j.contains(key)) return fail("missing field `{}`", key);
  AecMarker m;
  if (!j["version"].is_number_unsigned() || j["version"].get<uint64_t>() > UINT32_MAX)
    return fail("invalid value for `version`: expected u32");
  if (!j["samples"].is_number_unsigned()) return fail("invalid value for `samples`: expected u64");
  if (!j["sample_rate"].is_number_unsigned() || j["sample_rate"].get<uint64_t>() > UINT32_MAX)
    return fail("invalid value for `sample_rate`: expected u32");
  m.version = uint32_t(j["version"].get<uint64_t>());
  m.samples = j["samples"].get<uint64_t>();
  m.sample_rate = uint32_t(j["sample_rate"].get<uint64_t>());
  return m;
}

// The cleaned stem, written under a temporary name as the canceller produces it and renamed
// into place only when complete, so no reader ever finds half a cleaned stem. A failure is
// kept and reported when the stem is to be kept: the canceller's output is still measured.
class CleanedStemWriter {
 public:
  CleanedStemWriter(fs::path path, uint32_t rate)
      : path_(std::move(path)),
        tmp_(path_.parent_path() / ("." + path_.filename().string() + ".tmp")),
        rate_(rate) {
    restart();
  }
  ~CleanedStemWriter() { drop(); }

  // Begins the file afresh (the canceller failed midway and the raw stem follows).
  void restart() {
    writer_.reset();
    error_.reset();
    auto w = wav::WavWriter::create(tmp_);
    if (!w) {
      error_ = Error::format("Failed to write cleaned mic WAV '{}': {}", path_.string(),
                             w.error().message());
      return;
    }
    writer_ = std::move(*w);
    if (auto r = writer_->begin(wav::stem_spec(rate_), wav::WavHeader::kExtensible); !r) {
      error_ = Error::format("Failed to init mic WAV writer: {}", r.error().message());
      writer_.reset();
    }
  }

  void write(std::span<const float> samples) {
    if (!writer_) return;
    if (auto r = writer_->write_f32(samples); !r) {
      error_ = Error::format("Failed to write cleaned mic sample: {}", r.error().message());
      writer_.reset();
    }
  }

  // Finishes the file and renames it into place.
  Status keep() {
    if (error_) {
      drop();
      return std::unexpected(*error_);
    }
    if (auto r = writer_->finish(); !r) {
      drop();
      return fail("Failed to finalize cleaned mic WAV: {}", r.error().message());
    }
    writer_.reset();
    std::error_code ec;
    fs::rename(tmp_, path_, ec);
    if (ec) {
      drop();
      return fail("Failed to finalize cleaned mic WAV: {}", ec.message());
    }
    renamed_ = true;
    return {};
  }

  // Leaves nothing behind.
  void drop() {
    if (renamed_) return;
    writer_.reset();
    std::error_code ec;
    fs::remove(tmp_, ec);
  }

 private:
  fs::path path_, tmp_;
  uint32_t rate_;
  std::optional<wav::WavWriter> writer_;
  std::optional<Error> error_;
  bool renamed_ = false;
};

// Fills `frame` with the samples of a signal from `first` on, zeros past its end.
using FrameSource = std::function<void(uint64_t first, std::span<float> frame)>;
// Makes a source of its own for each reader (a source that reads a stem keeps its place in it,
// so no two threads share one).
using SourceFor = std::function<FrameSource()>;

FrameSource span_source(std::span<const float> x) {
  return [x](uint64_t first, std::span<float> frame) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    if (first < x.size())
      std::copy_n(x.begin() + long(first), std::min<uint64_t>(frame.size(), x.size() - first),
                  frame.begin());
  };
}

// A stem's samples read forward in blocks; a read error ends the data, as it does for the
// whole-stem reader. Random access stays cheap while it moves forward (the echo reference
// moves with the microphone), and a step back reopens the stem.
class StemSamples {
 public:
  explicit StemSamples(fs::path path) : path_(std::move(path)) {}

  float at(uint64_t k) {
    if (k < base_) reopen();
    while (k >= base_ + buf_.size()) {
      if (end_) return 0.0f;
      // A little history stays for the interpolation's step back.
      if (buf_.size() > kKeep) {
        const size_t cut = buf_.size() - kKeep;
        buf_.erase(buf_.begin(), buf_.begin() + long(cut));
        base_ += cut;
      }
      if (!reader_) reopen_reader();
      const size_t had = buf_.size();
      buf_.resize(had + wav::kReadBlockSamples);
      size_t got = 0;
      if (reader_) {
        auto n = reader_->read_f32(std::span(buf_).subspan(had));
        got = n ? *n : 0;
      }
      buf_.resize(had + got);
      if (got == 0) end_ = true;
    }
    return buf_[size_t(k - base_)];
  }

  // The samples from `first` on (negative: zeros before the stem's start), zeros past the end.
  void copy(int64_t first, std::span<float> frame) {
    if (first >= 0 && uint64_t(first) >= base_ &&
        uint64_t(first) + frame.size() <= base_ + buf_.size()) {
      std::copy_n(buf_.begin() + long(uint64_t(first) - base_), frame.size(), frame.begin());
      return;
    }
    for (size_t j = 0; j < frame.size(); ++j) {
      const int64_t k = first + int64_t(j);
      frame[j] = k < 0 ? 0.0f : at(uint64_t(k));
    }
  }

 private:
  static constexpr size_t kKeep = 4096;
  void reopen() {
    reader_.reset();
    buf_.clear();
    base_ = 0;
    end_ = false;
  }
  void reopen_reader() {
    auto r = wav::WavReader::open(path_);
    if (r) reader_ = std::move(*r);
  }

  fs::path path_;
  std::optional<wav::WavReader> reader_;
  std::vector<float> buf_;
  uint64_t base_ = 0;
  bool end_ = false;
};

Result<StemEnvelope> stem_envelope(const fs::path& path, uint32_t rate) {
  StemEnvelope e(rate);
  VL_TRY(for_each_stem_block(path, [&](std::span<const float> b) { e.feed(b); }));
  return e;
}

// The canceller over `mic_samples` microphone samples against the render reference, written
// into `out` and measured into `envelope` frame by frame. An unsupported rate or a failing
// canceller gives the raw microphone (with the warnings of run_aec3_pass).
void cancel_into(const SourceFor& mic_for, const SourceFor& reference_for, uint64_t mic_samples,
                 uint32_t rate, CleanedStemWriter& out, StemEnvelope& envelope) {
  auto raw = [&] {
    const FrameSource mic = mic_for();
    out.restart();
    envelope = StemEnvelope(rate);
    std::vector<float> block(wav::kReadBlockSamples);
    for (uint64_t at = 0; at < mic_samples; at += block.size()) {
      std::span<float> b(block.data(), size_t(std::min<uint64_t>(block.size(), mic_samples - at)));
      mic(at, b);
      out.write(b);
      envelope.feed(b);
    }
  };
  if (rate != 16000 && rate != 32000 && rate != 48000) {
    log::warn("AEC3: unsupported sample rate {} Hz; returning raw mic", rate);
    return raw();
  }
  auto done = [&]() -> Status {
    const size_t n = rate / 100;
    // Each piece of the stem reads the stems itself, its canceller and its suppressor on
    // threads of their own, while this thread writes the cleaned stem in order.
    VL_TRY(Aec3Pass::run_in_pieces(
        rate, nullptr, (mic_samples + n - 1) / n,
        [&]() -> Aec3Pass::FrameFill {
          return [n, mic = mic_for(), reference = reference_for()](
                     uint64_t k, std::span<float> render, std::span<float> capture) {
            reference(k * n, render);
            mic(k * n, capture);
          };
        },
        [&](uint64_t k, std::span<const float> cleaned) {
          const auto kept = cleaned.first(size_t(std::min<uint64_t>(n, mic_samples - k * n)));
          out.write(kept);
          envelope.feed(kept);
        }));
    return {};
  }();
  if (!done) {
    log::warn("AEC3 echo cancellation failed ({}); returning raw mic", done.error().message());
    raw();
  }
}

// The canceller's output checked for a remaining leak of the system stem (only when
// `estimate` is confident), then kept as the cleaned stem with its marker.
Result<AecOutcome> clean_mic_stem(const fs::path& mic_stem, const SourceFor& mic,
                                  uint64_t mic_samples, const SourceFor& reference,
                                  const StemEnvelope& system, uint32_t rate,
                                  std::optional<StemOffsetEstimate> estimate) {
  const fs::path cleaned = wav::cleaned_mic_stem_path(mic_stem);
  CleanedStemWriter out(cleaned, rate);
  StemEnvelope envelope(rate);
  cancel_into(mic, reference, mic_samples, rate, out, envelope);
  if (estimate && estimate->confidence >= kMinConfidence) {
    auto residual =
        estimate_stem_offset(envelope.values(), system.values(), rate, kGlobalSearchSeconds);
    if (residual && residual->confidence >= kMinConfidence) {
      log::warn(
          "AEC3 left the system leak in the mic (residual envelope correlation {:.2f}); "
          "keeping the raw mic stem",
          residual->confidence);
      return AecOutcome{estimate, false};
    }
  }
  log::info("AEC3 echo-cancelled mic stem ({} samples, {} Hz): {} -> {}", mic_samples, rate,
            mic_stem.string(), cleaned.string());
  VL_TRY(out.keep());
  const fs::path marker = aec_marker_path(mic_stem);
  if (auto w = atomic_write(marker, render_aec_marker({1, mic_samples, rate})); !w)
    log::warn("Failed to write AEC marker '{}': {}", marker.string(), w.error().message());
  return AecOutcome{estimate, true};
}

}  // namespace

fs::path aec_marker_path(const fs::path& mic_stem) {
  return wav::stem_sibling(mic_stem, "-aec.json");
}

std::string render_aec_marker(const AecMarker& m) {
  json::OrderedJson j;
  j["version"] = m.version;
  j["samples"] = m.samples;
  j["sample_rate"] = m.sample_rate;
  return json::dump(j, 2);
}

bool read_aec_marker(const fs::path& mic_stem, uint64_t expected_samples) {
  const fs::path path = aec_marker_path(mic_stem);
  auto text = read_file_if_exists(path);
  if (!text || !*text) return false;
  auto m = parse_marker(**text);
  if (!m) {
    log::warn("Unreadable AEC marker at {}: {}", path.string(), m.error().message());
    return false;
  }
  if (m->version != 1 || m->samples != expected_samples) {
    log::info("Ignoring stale AEC marker at {} (version {} samples {} vs {} now)", path.string(),
              m->version, m->samples, expected_samples);
    return false;
  }
  return true;
}

Result<AecOutcome> apply_aec3_to_mic_stem(const fs::path& mic_stem, std::span<const float> mic,
                                          std::span<const float> reference,
                                          std::span<const float> system, uint32_t rate,
                                          std::optional<StemOffsetEstimate> estimate) {
  StemEnvelope sys(rate);
  sys.feed(system);
  return clean_mic_stem(
      mic_stem, [mic] { return span_source(mic); }, mic.size(),
      [reference] { return span_source(reference); }, sys, rate, estimate);
}

namespace {

struct HandOff {
  std::optional<StemOffsetEstimate> estimate;
  bool cleaned = false;
};

Result<HandOff> hand_off(const fs::path& mic_path, const fs::path& sys_path, bool has_echo_path,
                         std::optional<int64_t> start_lag) {
  if (!has_echo_path) {
    log::info("Skipping AEC3 (output device has no acoustic echo path); leaving raw mic stem");
    return HandOff{};
  }
  auto mh = wav::WavReader::open(mic_path);
  if (!mh) return fail("Failed to open mic WAV '{}': {}", mic_path.string(), mh.error().message());
  auto sh = wav::WavReader::open(sys_path);
  if (!sh)
    return fail("Failed to open system WAV '{}': {}", sys_path.string(), sh.error().message());
  const wav::WavSpec ms = mh->spec(), ss = sh->spec();
  if (ms.sample_rate != ss.sample_rate || ms.channels != 1) {
    log::info("Skipping AEC3 (mic={}Hz/{}ch, sys={}Hz/{}ch); leaving raw mic stem", ms.sample_rate,
              ms.channels, ss.sample_rate, ss.channels);
    return HandOff{};
  }
  const uint32_t rate = ms.sample_rate;
  // The stems are never held whole: one pass measures each (its length and loudness envelope,
  // all the alignment needs), a second feeds the canceller frame by frame.
  // The two measurements are independent: the system stem's is taken beside the microphone's.
  std::optional<Result<StemEnvelope>> sys_measured;
  std::thread sys_measure([&] { sys_measured = stem_envelope(sys_path, rate); });
  auto mic_measured = stem_envelope(mic_path, rate);
  sys_measure.join();
  const StemEnvelope mic = VL_TRY(std::move(mic_measured));
  const StemEnvelope sys = VL_TRY(std::move(*sys_measured));
  if (mic.samples() == 0 || sys.samples() == 0) return HandOff{};

  const auto sidecar = read_stem_alignment_sidecar(sys_path);
  bool processed = false;
  std::error_code ec;
  if (sidecar && !fs::exists(aec_marker_path(mic_path), ec)) {
    log::info(
        "Mic stem {} predates AEC markers but has an alignment sidecar; treating it as "
        "already processed and skipping AEC3",
        mic_path.string());
    processed = true;
  } else {
    processed = read_aec_marker(mic_path, mic.samples());
  }
  if (processed) {
    log::info("Mic stem {} was already echo-cancelled; skipping AEC3", mic_path.string());
    if (!sidecar) return HandOff{};
    return HandOff{StemOffsetEstimate{sidecar->sys_trails_mic_samples, sidecar->confidence}, false};
  }

  const auto global = estimate_stem_offset(mic.values(), sys.values(), rate, kGlobalSearchSeconds);
  const bool confident = global && global->confidence >= kMinConfidence;
  const bool credible = !confident || signal_lag_credible(global->lag, rate, start_lag);
  // The drift fit anchors its windows on the same global lag, so it falls with it.
  StemDriftModel drift;
  const bool drifts = credible && [&] {
    const auto fit = estimate_stem_alignment(mic, sys, rate, global);
    if (fit) drift = *fit;
    return fit.has_value();
  }();
  const uint64_t sys_len = sys.samples();
  // Each reader of the reference reads the system stem for itself.
  auto system_stem = [sys_path] { return std::make_shared<StemSamples>(sys_path); };
  // The reference moved by a constant lag (shift_system_reference, read as it goes).
  auto shifted = [&](int64_t lag) -> SourceFor {
    return [system_stem, lag]() -> FrameSource {
      return [system = system_stem(), lag](uint64_t first, std::span<float> frame) {
        system->copy(int64_t(first) + lag, frame);
      };
    };
  };
  SourceFor reference;
  if (drifts) {
    log::info(
        "Stem drift: lag {:.0f} -> {:.0f} samples across the file ({:.1f} ppm, {} anchors, "
        "confidence {:.2f}); using a drift-tracking AEC reference",
        drift.intercept, drift.intercept + drift.slope * double(mic.samples()), drift.slope * 1e6,
        drift.windows, drift.confidence);
    // warp_system_reference, sample by sample as the canceller asks for them.
    reference = [system_stem, model = drift, length = mic.samples(), sys_len,
                 lead = double(rate / 50)]() -> FrameSource {
      return [system = system_stem(), model, length, sys_len, lead](uint64_t first,
                                                                    std::span<float> frame) {
        for (size_t j = 0; j < frame.size(); ++j) {
          const uint64_t i = first + j;
          frame[j] = 0.0f;
          if (i >= length) continue;
          const double p = model.slope * double(i) + model.intercept + double(i) + lead;
          if (p < 0 || !std::isfinite(p)) continue;
          const double fk = std::floor(p);
          if (fk >= double(sys_len)) continue;
          const auto k = uint64_t(fk);
          const float a = system->at(k);
          const float b = k + 1 < sys_len ? system->at(k + 1) : 0.0f;
          frame[j] = a + (b - a) * float(p - fk);
        }
      };
    };
  } else if (confident && !credible) {
    const int64_t lag = int64_t((__int128)*start_lag * rate / 48000);
    const int64_t advance = lag + int64_t(rate / 50);
    log::info(
        "Stem alignment: signal lag {} samples ({} ms, confidence {:.2f}) stands more than "
        "1 s from the start instants ({} samples, {} ms); advancing AEC reference by {} "
        "samples from the start instants",
        global->lag, global->lag * 1000 / int64_t(rate), global->confidence, lag,
        lag * 1000 / int64_t(rate), advance);
    reference = shifted(advance);
  } else if (confident) {
    const int64_t advance = global->lag + int64_t(rate / 50);
    log::info(
        "Stem alignment: system content trails mic by {} samples ({} ms, confidence {:.2f}); "
        "advancing AEC reference by {} samples",
        global->lag, global->lag * 1000 / int64_t(rate), global->confidence, advance);
    reference = shifted(advance);
  } else if (global) {
    log::info(
        "Stem alignment: no confident shared content (confidence {:.2f}); feeding AEC "
        "reference unshifted",
        global->confidence);
    reference = shifted(0);
  } else {
    log::info("Stem alignment: stems too short/silent to measure; feeding AEC reference unshifted");
    reference = shifted(0);
  }
  const SourceFor mic_frames = [mic_path]() -> FrameSource {
    return [microphone = std::make_shared<StemSamples>(mic_path)](
               uint64_t first, std::span<float> frame) { microphone->copy(int64_t(first), frame); };
  };
  // A lag that is not the echo says nothing of a leak left after cancellation: the shared
  // phrase would be found again in the user's own voice and the cleaned stem thrown away.
  auto outcome = VL_TRY(clean_mic_stem(mic_path, mic_frames, mic.samples(), reference, sys, rate,
                                       credible ? global : std::nullopt));
  return HandOff{global, outcome.cleaned};
}

}  // namespace

std::optional<StemOffsetEstimate> echo_cancel_mic_stem(const std::string& session_id,
                                                       const fs::path& mic_stem,
                                                       const fs::path& system_stem,
                                                       bool has_echo_path,
                                                       std::optional<int64_t> start_lag) {
  auto r = hand_off(mic_stem, system_stem, has_echo_path, start_lag);
  if (!r) {
    log::warn("AEC3: mic cleaning failed for session '{}' ({}); using raw mic", session_id,
              r.error().message());
    return std::nullopt;
  }
  if (r->cleaned)
    log::info("AEC3: cleaned mic stem for session '{}'", session_id);
  else
    log::info("AEC3: skipped mic cleaning for session '{}' (using raw mic)", session_id);
  return r->estimate;
}

}  // namespace vellumio::audio
