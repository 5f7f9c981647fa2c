#include "stt/speakers/stem_attribution.h"

#include <algorithm>

#include "managers/meeting_session/stem_audio.h"
#include "stt/session/session_service.h"

namespace vellumio::stt {
namespace {

uint64_t non_negative(int64_t ms) { return ms < 0 ? 0 : uint64_t(ms); }

}  // namespace

Result<std::vector<StemTurn>> stem_energy_turns(const std::filesystem::path& mic_path,
                                                const std::filesystem::path& system_path) {
  const std::vector<float> mic_samples = VL_TRY(managers::read_stem_wav_samples(mic_path));
  const std::vector<float> sys_samples = VL_TRY(managers::read_stem_wav_samples(system_path));
  const uint32_t mic_rate = VL_TRY(read_wav_sample_rate(mic_path));
  const uint32_t sys_rate = VL_TRY(read_wav_sample_rate(system_path));
  if (mic_rate == 0 || sys_rate == 0)
    return fail("stem has a sample rate of 0: {}",
                (mic_rate == 0 ? mic_path : system_path).string());

  // One chunk is one second of its own stem, 1000 ms on the shared timeline.
  const std::vector<float> mic = rms_frames(mic_samples, mic_rate);
  const std::vector<float> sys = rms_frames(sys_samples, sys_rate);

  std::vector<StemTurn> turns;
  const size_t seconds = std::max(mic.size(), sys.size());
  for (size_t k = 0; k < seconds; ++k) {
    const float m = k < mic.size() ? mic[k] : 0.0f;
    const float s = k < sys.size() ? sys[k] : 0.0f;
    const bool mic_loud = m >= kStemSilenceRms;
    const bool sys_loud = s >= kStemSilenceRms;
    if (!mic_loud && !sys_loud) continue;
    const std::string_view label =
        mic_loud && (!sys_loud || s <= m) ? kStemUserLabel : kStemOtherLabel;
    const uint64_t start = uint64_t(k) * 1000;
    if (!turns.empty() && turns.back().speaker == label && turns.back().end_ms == start) {
      turns.back().end_ms = start + 1000;
    } else {
      turns.push_back(StemTurn{std::string(label), start, start + 1000});
    }
  }
  return turns;
}

void label_segments_by_turns(std::vector<markdown::TranscriptSegment>& transcript,
                             const std::vector<StemTurn>& turns) {
  if (turns.empty()) return;
  for (auto& seg : transcript) {
    if (seg.channel) continue;
    const uint64_t start = non_negative(seg.start_time_ms);
    const uint64_t end = non_negative(seg.end_time_ms);
    const uint64_t mid = (start + end) / 2;
    // The first turn that ends after the midpoint.
    const size_t f =
        size_t(std::partition_point(turns.begin(), turns.end(),
                                    [&](const StemTurn& t) { return t.end_ms <= mid; }) -
               turns.begin());
    const size_t first = f == 0 ? 0 : f - 1;
    const size_t last = std::min(f, turns.size() - 1);
    const StemTurn* winner = nullptr;
    uint64_t best = 0;
    for (size_t i = first; i <= last; ++i) {
      const uint64_t lo = std::max(turns[i].start_ms, start);
      const uint64_t hi = std::min(turns[i].end_ms, end);
      const uint64_t overlap = hi > lo ? hi - lo : 0;
      if (overlap > best) {
        best = overlap;
        winner = &turns[i];
      }
    }
    if (winner) seg.speaker = winner->speaker;
  }
}

}  // namespace vellumio::stt
