/*
 * Finds how far a system stem trails or leads its microphone stem, and turns that lag into shifted
 * or warped references, a JSON sidecar and a pad/drop for mixing. Lag comes from correlating 10 ms
 * loudness envelopes, first over the whole stems, then over 30 s windows whose lags are fitted
 * with a straight line. Sample spans and prebuilt envelopes go through the same correlation and
 * the same fit. select_mix_skew stands apart from the drift fit: it weighs a measured lag against
 * the recorded start instants and saves its choice.
 */
#include "audio/alignment.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;

// Shared by three decisions: whether a global lag is good enough to start a drift fit, whether a
// window becomes an anchor, and whether select_mix_skew considers the signal at all. Changing it
// moves all three.
constexpr float kMinConfidence = 0.4f;
// Five seconds is 500 hops each way, so the global search needs at least 2 × 500 + 32 = 1032 hops,
// or 10.32 s, in both stems.
constexpr float kGlobalSearchSeconds = 5.0f;
// A window search reaches 50 hops each way and needs 132 hops on both sides. The half window
// fit_drift insists on is 1500 hops at 48000 Hz, well above that.
constexpr float kWindowSearchSeconds = 0.5f;
constexpr double kWindowSeconds = 30.0;
constexpr uint32_t kSidecarRate = 48000;
constexpr int64_t kDisagreeSamples = 12000;  // 250 ms at 48000 Hz

// The hop must not be zero; callers refuse rates under 100 Hz first. Samples after the last whole
// hop are dropped: 1000 samples with a hop of 480 give two values and leave 40 unused.
std::vector<double> envelope(std::span<const float> x, size_t hop) {
  std::vector<double> e(x.size() / hop);
  for (size_t k = 0; k < e.size(); ++k) {
    double sum = 0.0;
    for (size_t i = k * hop; i < (k + 1) * hop; ++i) sum += double(x[i]) * double(x[i]);
    e[k] = std::sqrt(sum / double(hop));
  }
  return e;
}

double window_samples(uint32_t sample_rate) {
  return std::floor(double(sample_rate) * kWindowSeconds);
}

// Takes samples at 48000 Hz only and truncates toward zero, so 12000 gives 250 and -47 gives 0.
int64_t ms_of(int64_t samples) { return samples * 1000 / int64_t(kSidecarRate); }

}  // namespace

StemEnvelope::StemEnvelope(uint32_t sample_rate)
    : hop_(sample_rate <= 99 ? 0 : sample_rate / 100) {}

void StemEnvelope::feed(std::span<const float> x) {
  // Counted before the hop test and including a hop still being filled, so samples() is the stem's
  // true length, which the drift fit uses for its bounds, and not values().size() × hop.
  samples_ += x.size();
  if (hop_ == 0) return;
  // Summed in the order envelope() sums, so each value is the same double.
  for (float v : x) {
    // The sum and fill count outlive the call, so a hop may span several blocks and the block
    // sizes do not affect the values.
    sum_ += double(v) * double(v);
    if (++filled_ == hop_) {
      values_.push_back(std::sqrt(sum_ / double(hop_)));
      sum_ = 0.0;
      filled_ = 0;
    }
  }
}

std::optional<StemOffsetEstimate> estimate_stem_offset(std::span<const float> a,
                                                       std::span<const float> b,
                                                       uint32_t sample_rate,
                                                       float max_lag_seconds) {
  if (sample_rate <= 99) return std::nullopt;
  const size_t hop = sample_rate / 100;
  return estimate_stem_offset(envelope(a, hop), envelope(b, hop), sample_rate, max_lag_seconds);
}

// The envelopes are taken by value because their means are subtracted in place below.
std::optional<StemOffsetEstimate> estimate_stem_offset(std::vector<double> ea,
                                                       std::vector<double> eb, uint32_t sample_rate,
                                                       float max_lag_seconds) {
  if (sample_rate <= 99) return std::nullopt;
  const size_t hop = sample_rate / 100;
  // The search reach in hops: the milliseconds as a 32-bit float product, cut to an unsigned
  // count (a negative or NaN reach searches lag 0 only), in whole 10 ms hops.
  const float reach_ms = max_lag_seconds * 1000.0f;
  // Converting a float that is NaN, negative or beyond 64 bits to an unsigned integer is
  // undefined, so those cases are settled before the cast. The comparison is written negated so
  // that NaN falls into the zero branch.
  const uint64_t whole_ms = !(reach_ms > 0.0f)    ? 0
                            : reach_ms >= 1.8e19f ? UINT64_MAX
                                                  : uint64_t(reach_ms);
  const uint64_t k64 = whole_ms / 10;
  const size_t shortest = std::min(ea.size(), eb.size());
  // The test against 32 must come first, or the unsigned subtraction would wrap for a short
  // envelope. A saturated reach also ends here, which keeps the later cast of k64 to a signed
  // value in range.
  if (shortest < 32 || k64 > (shortest - 32) / 2) return std::nullopt;
  const int64_t k = int64_t(k64);
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
  };
  const double ma = mean(ea), mb = mean(eb);
  // RMS values are never negative, so a zero mean means every hop is silent and there is nothing
  // to correlate.
  if (ma <= 0 || mb <= 0) return std::nullopt;
  for (double& x : ea) x -= ma;
  for (double& x : eb) x -= mb;
  const int64_t n = int64_t(std::min(ea.size(), eb.size()));
  double best = -std::numeric_limits<double>::infinity();
  int64_t best_m = 0;
  for (int64_t m = -k; m <= k; ++m) {
    // These bounds keep both c and m + c within 0 to n. With n = 100 and m = -20, c runs from 20
    // to 99 and m + c from 0 to 79.
    const int64_t lo = std::max<int64_t>(0, -m);
    const int64_t hi = std::min(n, n - m);  // exclusive
    double score = 0.0;
    if (hi - lo >= 16) {
      double sab = 0, saa = 0, sbb = 0;
      for (int64_t c = lo; c < hi; ++c) {
        const double x = ea[size_t(m + c)], y = eb[size_t(c)];
        sab += x * y;
        saa += x * x;
        sbb += y * y;
      }
      // The norms cover just the overlapping hops, so lags with a shorter overlap are not marked
      // down for it. A flat overlap would divide by zero and scores 0 instead.
      score = saa > 0 && sbb > 0 ? sab / (std::sqrt(sbb) * std::sqrt(saa)) : 0.0;
    }
    // The strict comparison keeps the first of equal scores, which is the smallest m and therefore
    // the largest lag.
    if (score > best) {
      best = score;
      best_m = m;
    }
  }
  // The sign flips because m is where b's content sits in a, while the lag is where a's content
  // sits in b. A burst at hop 30 of a and hop 50 of b wins at m = -20, giving +9600 samples with a
  // hop of 480. A negative best score still returns its lag, with confidence 0.
  return StemOffsetEstimate{-int64_t(hop) * best_m, float(std::max(best, 0.0))};
}

namespace {

// The drift fit over the confident windows: `local(g, s, k)` measures the microphone window
// at g (n samples) against k system samples from s.
template <typename Local>
std::optional<StemDriftModel> fit_drift(const StemOffsetEstimate& global, int64_t n,
                                        int64_t mic_len, int64_t sys_len, Local local_at) {
  const int64_t d = global.lag;
  const int64_t m = std::min(sys_len, mic_len);
  if (m < 3 * n) return std::nullopt;

  std::vector<std::pair<double, double>> anchors;
  double conf_sum = 0.0;
  // Windows follow each other without overlap, and a tail shorter than n is left out.
  for (int64_t g = 0; g + n <= m; g += n) {
    if (g + d >= sys_len) continue;
    const int64_t s = std::max<int64_t>(0, g + d);
    const int64_t k = std::min(sys_len, s + n) - s;
    // Near the system stem's end a window may be cut short; with less than half its length left it
    // gives no anchor.
    if (k < n / 2) continue;
    const std::optional<StemOffsetEstimate> local = local_at(g, s, k);
    if (local && local->confidence >= kMinConfidence) {
      // The anchor's x is the middle of the microphone window: at 48000 Hz the window starting at
      // 1440000 stands at 2160000.
      anchors.emplace_back(double(g) + double(n / 2), double(local->lag + d));
      conf_sum += local->confidence;
    }
  }
  if (anchors.size() < 3) return std::nullopt;
  double mx = 0, my = 0;
  for (auto [x, y] : anchors) mx += x, my += y;
  mx /= double(anchors.size());
  my /= double(anchors.size());
  double sxx = 0, sxy = 0;
  for (auto [x, y] : anchors) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  StemDriftModel model;
  // Ordinary least squares about the means. Anchors (720000, 480), (2160000, 960) and (3600000,
  // 1440) give a slope of 1/3000 and an intercept of 960 - 720 = 240.
  model.slope = sxx > 0 ? sxy / sxx : 0.0;
  model.intercept = my - model.slope * mx;
  model.windows = uint32_t(anchors.size());
  model.confidence = float(conf_sum / double(anchors.size()));
  return model;
}

}  // namespace

std::optional<StemDriftModel> estimate_stem_alignment(std::span<const float> mic,
                                                      std::span<const float> sys,
                                                      uint32_t sample_rate) {
  auto global = estimate_stem_offset(mic, sys, sample_rate, kGlobalSearchSeconds);
  if (!global || global->confidence < kMinConfidence) return std::nullopt;
  const int64_t n = int64_t(window_samples(sample_rate));
  if (n == 0) return std::nullopt;
  return fit_drift(*global, n, int64_t(mic.size()), int64_t(sys.size()),
                   [&](int64_t g, int64_t s, int64_t k) {
                     // Both subspans stay in bounds because fit_drift stops at the common length
                     // and cuts k at the system stem's end.
                     return estimate_stem_offset(mic.subspan(size_t(g), size_t(n)),
                                                 sys.subspan(size_t(s), size_t(k)), sample_rate,
                                                 kWindowSearchSeconds);
                   });
}

bool window_hops_whole(uint32_t sample_rate) {
  if (sample_rate <= 99) return false;
  const auto n = uint64_t(window_samples(sample_rate));
  // At 48000 Hz a window is 1440000 samples, exactly 3000 hops of 480. At 22050 Hz it is 661500
  // samples, which hops of 220 do not divide.
  return n % (sample_rate / 100) == 0;
}

std::optional<StemDriftModel> estimate_stem_alignment(
    const StemEnvelope& mic, const StemEnvelope& sys, uint32_t sample_rate,
    const std::optional<StemOffsetEstimate>& global) {
  if (!global || global->confidence < kMinConfidence) return std::nullopt;
  if (!window_hops_whole(sample_rate)) return std::nullopt;
  const int64_t n = int64_t(window_samples(sample_rate));
  if (n == 0) return std::nullopt;
  // This one hop slices both envelopes, so both must have been built at sample_rate.
  const int64_t hop = int64_t(mic.hop());
  // The global lag is a whole number of hops and so is every window start: each window's
  // envelope is a slice of the whole stem's.
  auto slice = [hop](const StemEnvelope& e, int64_t from, int64_t count) {
    const auto& v = e.values();
    const size_t lo = std::min(v.size(), size_t(from / hop));
    // Dividing by the hop drops an incomplete last hop, just as envelope() does, so a shortened
    // system window gives the same values either way.
    const size_t hi = std::min(v.size(), lo + size_t(count / hop));
    return std::vector<double>(v.begin() + long(lo), v.begin() + long(hi));
  };
  return fit_drift(*global, n, int64_t(mic.samples()), int64_t(sys.samples()),
                   [&](int64_t g, int64_t s, int64_t k) {
                     return estimate_stem_offset(slice(mic, g, n), slice(sys, s, k), sample_rate,
                                                 kWindowSearchSeconds);
                   });
}

std::vector<float> shift_system_reference(std::span<const float> sys, int64_t lag) {
  if (lag > 0) {
    // A positive lag cuts the start, so a lag of 480 puts system sample 480 at output 0, and a lag
    // past the end gives an empty result. Zero or negative lags prepend silence instead. The
    // length changes with the lag; it is not fitted to the microphone stem.
    const size_t cut = size_t(std::min<uint64_t>(uint64_t(lag), sys.size()));
    return {sys.begin() + long(cut), sys.end()};
  }
  std::vector<float> out(size_t(-lag), 0.0f);
  out.insert(out.end(), sys.begin(), sys.end());
  return out;
}

std::vector<float> warp_system_reference(std::span<const float> sys, double intercept, double slope,
                                         size_t length, uint32_t sample_rate) {
  std::vector<float> out(length, 0.0f);
  const double lead = double(sample_rate / 50);
  for (size_t i = 0; i < length; ++i) {
    // The system position heard at microphone sample i, moved ahead by the lead. At 48000 Hz with
    // intercept 240 and slope 1/3000, i = 3000 reads position 1 + 240 + 3000 + 960 = 4201.
    const double p = slope * double(i) + intercept + double(i) + lead;
    if (p < 0 || !std::isfinite(p)) continue;
    const double fk = std::floor(p);
    // Tested as doubles before the cast, since a value too large for size_t cannot be converted.
    // Positions outside the stem keep the zero they were filled with.
    if (fk >= double(sys.size())) continue;
    const size_t k = size_t(fk);
    const float a = sys[k];
    const float b = k + 1 < sys.size() ? sys[k + 1] : 0.0f;
    // Linear interpolation: position 10.25 takes three quarters of sample 10 and one quarter of
    // sample 11. The last sample fades toward zero.
    out[i] = a + (b - a) * float(p - fk);
  }
  return out;
}

fs::path stem_alignment_sidecar_path(const fs::path& stem) {
  return wav::stem_sibling(stem, "-alignment.json");
}

// A confidence that is not finite is written as null, as JSON has no NaN or infinity.
// parse_sidecar refuses null, so such a sidecar is ignored when read.
std::string render_stem_alignment_sidecar(const StemAlignmentSidecar& s) {
  json::OrderedJson j;
  j["sys_trails_mic_samples"] = s.sys_trails_mic_samples;
  j["sample_rate"] = s.sample_rate;
  // The 32-bit value's own shortest text (0.85, not 0.8500000238418579).
  // Read back with from_chars: std::stod follows the process's LC_NUMERIC, which the window's
  // toolkit sets from the desktop's locale, and a German one read "0.85" as 0.
  if (std::isfinite(s.confidence)) {
    const std::string text = fmt::format("{}", s.confidence);
    double shortest = 0;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    j["confidence"] = shortest;
  } else
    j["confidence"] = nullptr;
  j["source"] = s.source == AlignmentSource::kSignal ? "signal" : "timestamps";
  return json::dump(j, 2);
}

namespace {

Result<StemAlignmentSidecar> parse_sidecar(std::string_view text) {
  auto j = VL_TRY(json::parse(text));
  if (!j.is_object()) return fail("invalid type: expected a JSON object");
  StemAlignmentSidecar s;
  for (const char* key : {"sys_trails_mic_samples", "sample_rate", "confidence"})
    if (!j.contains(key)) return fail("missing field `{}`", key);
  const auto& lag = j["sys_trails_mic_samples"];
  if (!lag.is_number_integer())
    return fail("invalid type for `sys_trails_mic_samples`: expected i64");
  // The library counts unsigned values as integers too, so one above INT64_MAX would pass the type
  // test and wrap to a negative lag.
  if (lag.is_number_unsigned() && lag.get<uint64_t>() > uint64_t(INT64_MAX))
    return fail("invalid value for `sys_trails_mic_samples`: expected i64");
  s.sys_trails_mic_samples = lag.get<int64_t>();
  const auto& rate = j["sample_rate"];
  if (!rate.is_number_unsigned() || rate.get<uint64_t>() > UINT32_MAX)
    return fail("invalid value for `sample_rate`: expected u32");
  s.sample_rate = uint32_t(rate.get<uint64_t>());
  const auto& conf = j["confidence"];
  if (!conf.is_number()) return fail("invalid type for `confidence`: expected f32");
  s.confidence = conf.get<float>();
  // The source is optional and stays kSignal when absent, but an unknown value rejects the whole
  // sidecar.
  if (j.contains("source")) {
    const auto& src = j["source"];
    if (src == "signal")
      s.source = AlignmentSource::kSignal;
    else if (src == "timestamps")
      s.source = AlignmentSource::kTimestamps;
    else
      return fail("unknown variant {}, expected `signal` or `timestamps`", src.dump());
  }
  return s;
}

}  // namespace

std::optional<StemAlignmentSidecar> read_stem_alignment_sidecar(const fs::path& system_stem) {
  const fs::path path = stem_alignment_sidecar_path(system_stem);
  auto text = read_file_if_exists(path);
  if (!text || !*text) return std::nullopt;
  auto s = parse_sidecar(**text);
  if (!s) {
    log::warn("Ignoring malformed stem-alignment sidecar '{}': {}", path.string(),
              s.error().message());
    return std::nullopt;
  }
  return *s;
}

int64_t start_instant_lag(int64_t mic_start_ns, int64_t system_start_ns) {
  const int64_t diff = mic_start_ns - system_start_ns;
  // Negating in unsigned arithmetic is defined even for the most negative difference.
  const uint64_t magnitude = diff < 0 ? uint64_t(0) - uint64_t(diff) : uint64_t(diff);
  // The product needs 128 bits: nanoseconds times 48000 outgrow 64 bits after about four and a
  // half days. A difference of 250000000 ns gives 12000 samples.
  const int64_t samples = int64_t((unsigned __int128)magnitude * kSidecarRate / 1'000'000'000u);
  return diff < 0 ? -samples : samples;
}

bool signal_lag_credible(int64_t signal_lag, uint32_t sample_rate,
                         std::optional<int64_t> start_lag_48k) {
  if (!start_lag_48k || sample_rate == 0) return true;
  const int64_t at_48k = int64_t((__int128)signal_lag * kSidecarRate / sample_rate);
  const int64_t apart = at_48k - *start_lag_48k;
  // The limit itself still passes. Against a start lag of 0, a lag of 16000 at 16000 Hz becomes
  // 48000 and is believed, while 16001 becomes 48003 and is not.
  return (apart < 0 ? -apart : apart) <= kCredibleSkewSamples;
}

MixSkew select_mix_skew(const MixSkewInputs& in) {
  std::optional<StemOffsetEstimate> signal;
  if (in.signal && in.signal->confidence >= kMinConfidence) signal = in.signal;
  std::optional<int64_t> stamps;
  if (in.mic_start_ns && in.system_start_ns)
    stamps = start_instant_lag(*in.mic_start_ns, *in.system_start_ns);
  // Beside a tap recording the start instants only judge the signal; alone they are a source
  // only for a screen-stream recording.
  const bool stamps_alone = stamps && !in.has_tap_recording;

  StemAlignmentSidecar car;
  // The signal lag must already be in samples at 48000 Hz, as it is stored unconverted. The check
  // fails only when stamps exist, which is what allows dereferencing them in this branch.
  if (signal && !signal_lag_credible(signal->lag, kSidecarRate, stamps)) {
    log::warn(
        "Stem skew sources disagree by {} ms (signal {} ms at confidence {:.2f}, stamps {} ms) "
        "for '{}'; the signal matched content both sides share, not an echo; trusting the start "
        "instants",
        ms_of(std::abs(signal->lag - *stamps)), ms_of(signal->lag), signal->confidence,
        ms_of(*stamps), in.session_id);
    car = {*stamps, kSidecarRate, 0.0f, AlignmentSource::kTimestamps};
  } else if (signal) {
    // Between 250 ms and one second apart, the disagreement is only logged: a signal lag of 20000
    // against stamps of 0 warns, and 20000 is still used.
    if (stamps && std::abs(signal->lag - *stamps) > kDisagreeSamples)
      log::warn(
          "Stem skew sources disagree by {} ms (signal {} ms, stamps {} ms) for '{}'; trusting "
          "the signal measurement",
          ms_of(std::abs(signal->lag - *stamps)), ms_of(signal->lag), ms_of(*stamps),
          in.session_id);
    car = {signal->lag, kSidecarRate, signal->confidence, AlignmentSource::kSignal};
  } else if (stamps_alone) {
    car = {*stamps, kSidecarRate, 0.0f, AlignmentSource::kTimestamps};
  } else {
    log::warn(
        "No stem skew available for '{}' (no leak to measure, stamps mic={} sys={}); mixing "
        "without correction",
        in.session_id, in.mic_start_ns.has_value(), in.system_start_ns.has_value());
    return {};
  }

  const fs::path path = stem_alignment_sidecar_path(in.system_stem);
  // A failed write is only logged; the chosen lag is still returned for this mix.
  if (auto w = atomic_write(path, render_stem_alignment_sidecar(car)); !w)
    log::warn("Failed to write stem-alignment sidecar '{}': {}", path.string(),
              w.error().message());
  const int64_t lag = car.sys_trails_mic_samples;
  log::info("Mix skew correction ({}): system content trails mic by {} samples ({} ms)",
            car.source == AlignmentSource::kSignal ? "signal" : "timestamps", lag, ms_of(lag));
  // At most one field is nonzero: a lag of -480 gives a pad of 480, and a lag of 960 gives a drop
  // of 960.
  return lag < 0 ? MixSkew{uint64_t(-lag), 0} : MixSkew{0, uint64_t(lag)};
}

}  // namespace vellumio::audio
