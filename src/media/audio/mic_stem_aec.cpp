#include "audio/mic_stem_aec.h"

#include <nlohmann/json.hpp>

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

// Writes the cleaned stem under a temporary name and renames it into place only when complete,
// so no reader ever finds half a cleaned stem.
Status write_cleaned_stem(const fs::path& path, std::span<const float> samples, uint32_t rate) {
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  auto w = WavWriter::create(tmp);
  if (!w)
    return fail("Failed to write cleaned mic WAV '{}': {}", path.string(), w.error().message());
  auto drop = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  if (auto r = w->begin(stem_spec(rate), WavHeader::kExtensible); !r) {
    drop();
    return fail("Failed to init mic WAV writer: {}", r.error().message());
  }
  for (float s : samples)
    if (auto r = w->write_f32(s); !r) {
      drop();
      return fail("Failed to write cleaned mic sample: {}", r.error().message());
    }
  if (auto r = w->finish(); !r) {
    drop();
    return fail("Failed to finalize cleaned mic WAV: {}", r.error().message());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    drop();
    return fail("Failed to finalize cleaned mic WAV: {}", ec.message());
  }
  return {};
}

}  // namespace

fs::path aec_marker_path(const fs::path& mic_stem) { return stem_sibling(mic_stem, "-aec.json"); }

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
  const std::vector<float> out = run_aec3_pass(mic, reference, rate);
  if (estimate && estimate->confidence >= kMinConfidence) {
    auto residual = estimate_stem_offset(out, system, rate, kGlobalSearchSeconds);
    if (residual && residual->confidence >= kMinConfidence) {
      log::warn("AEC3 left the system leak in the mic (residual envelope correlation {:.2f}); "
                "keeping the raw mic stem",
                residual->confidence);
      return AecOutcome{estimate, false};
    }
  }
  const fs::path cleaned = cleaned_mic_stem_path(mic_stem);
  log::info("AEC3 echo-cancelled mic stem ({} samples, {} Hz): {} -> {}", out.size(), rate,
            mic_stem.string(), cleaned.string());
  VL_TRY(write_cleaned_stem(cleaned, out, rate));
  const fs::path marker = aec_marker_path(mic_stem);
  if (auto w = atomic_write(marker, render_aec_marker({1, out.size(), rate})); !w)
    log::warn("Failed to write AEC marker '{}': {}", marker.string(), w.error().message());
  return AecOutcome{estimate, true};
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
  auto mh = WavReader::open(mic_path);
  if (!mh) return fail("Failed to open mic WAV '{}': {}", mic_path.string(), mh.error().message());
  auto sh = WavReader::open(sys_path);
  if (!sh) return fail("Failed to open system WAV '{}': {}", sys_path.string(), sh.error().message());
  const WavSpec ms = mh->spec(), ss = sh->spec();
  if (ms.sample_rate != ss.sample_rate || ms.channels != 1) {
    log::info("Skipping AEC3 (mic={}Hz/{}ch, sys={}Hz/{}ch); leaving raw mic stem", ms.sample_rate,
              ms.channels, ss.sample_rate, ss.channels);
    return HandOff{};
  }
  const uint32_t rate = ms.sample_rate;
  auto mic = VL_TRY(load_stem_samples(mic_path));
  auto sys = VL_TRY(load_stem_samples(sys_path));
  if (mic.empty() || sys.empty()) return HandOff{};

  const auto sidecar = read_stem_alignment_sidecar(sys_path);
  bool processed = false;
  std::error_code ec;
  if (sidecar && !fs::exists(aec_marker_path(mic_path), ec)) {
    log::info("Mic stem {} predates AEC markers but has an alignment sidecar; treating it as "
              "already processed and skipping AEC3",
              mic_path.string());
    processed = true;
  } else {
    processed = read_aec_marker(mic_path, mic.size());
  }
  if (processed) {
    log::info("Mic stem {} was already echo-cancelled; skipping AEC3", mic_path.string());
    if (!sidecar) return HandOff{};
    return HandOff{StemOffsetEstimate{sidecar->sys_trails_mic_samples, sidecar->confidence}, false};
  }

  const auto global = estimate_stem_offset(mic, sys, rate, kGlobalSearchSeconds);
  const bool confident = global && global->confidence >= kMinConfidence;
  const bool credible = !confident || signal_lag_credible(global->lag, rate, start_lag);
  // The drift fit anchors its windows on the same global lag, so it falls with it.
  const auto drift = credible ? estimate_stem_alignment(mic, sys, rate) : std::nullopt;
  std::vector<float> reference;
  if (drift) {
    log::info("Stem drift: lag {:.0f} -> {:.0f} samples across the file ({:.1f} ppm, {} anchors, "
              "confidence {:.2f}); using a drift-tracking AEC reference",
              drift->intercept, drift->intercept + drift->slope * double(mic.size()),
              drift->slope * 1e6, drift->windows, drift->confidence);
    reference = warp_system_reference(sys, drift->intercept, drift->slope, mic.size(), rate);
  } else if (confident && !credible) {
    const int64_t lag = int64_t((__int128)*start_lag * rate / 48000);
    const int64_t advance = lag + int64_t(rate / 50);
    log::info(
        "Stem alignment: signal lag {} samples ({} ms, confidence {:.2f}) stands more than "
        "1 s from the start instants ({} samples, {} ms); advancing AEC reference by {} "
        "samples from the start instants",
        global->lag, global->lag * 1000 / int64_t(rate), global->confidence, lag,
        lag * 1000 / int64_t(rate), advance);
    reference = shift_system_reference(sys, advance);
  } else if (confident) {
    const int64_t advance = global->lag + int64_t(rate / 50);
    log::info("Stem alignment: system content trails mic by {} samples ({} ms, confidence {:.2f}); "
              "advancing AEC reference by {} samples",
              global->lag, global->lag * 1000 / int64_t(rate), global->confidence, advance);
    reference = shift_system_reference(sys, advance);
  } else if (global) {
    log::info("Stem alignment: no confident shared content (confidence {:.2f}); feeding AEC "
              "reference unshifted",
              global->confidence);
    reference = sys;
  } else {
    log::info("Stem alignment: stems too short/silent to measure; feeding AEC reference unshifted");
    reference = sys;
  }
  // A lag that is not the echo says nothing of a leak left after cancellation: the shared
  // phrase would be found again in the user's own voice and the cleaned stem thrown away.
  auto outcome = VL_TRY(apply_aec3_to_mic_stem(mic_path, mic, reference, sys, rate,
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
