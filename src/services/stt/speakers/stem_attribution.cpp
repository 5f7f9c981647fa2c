/*
 * Reduces two recorded stems to speaker turns by loudness, then puts the turns' labels on
 * transcript lines. stem_energy_turns boils each stem down to one RMS value per second, compares
 * the two values of each second and joins adjoining seconds that have the same winner.
 * label_segments_by_turns takes such a list and depends on its order, because it finds the turns
 * near a line by binary search. The two share no state beyond that list.
 */
#include "stt/speakers/stem_attribution.h"

#include <algorithm>
#include <cmath>

#include "stt/session/session_service.h"
#include "util/wav.h"

namespace vellumio::stt {
namespace {

uint64_t non_negative(int64_t ms) { return ms < 0 ? 0 : uint64_t(ms); }

}  // namespace

namespace {

// rms_frames over every sample the reader gives (a read error ends the data, as it does for the
// whole-file reader), summed in the same order.
std::vector<float> streamed_rms_frames(wav::WavReader& reader, size_t frame_len) {
  std::vector<float> out;
  std::vector<float> block(wav::kReadBlockSamples);
  double sum = 0;
  size_t filled = 0;
  for (;;) {
    auto n = reader.read_f32(block);
    if (!n || *n == 0) break;
    for (size_t i = 0; i < *n; ++i) {
      sum += double(block[i]) * block[i];
      if (++filled == frame_len) {
        out.push_back(float(std::sqrt(sum / double(frame_len))));
        sum = 0;
        filled = 0;
      }
    }
  }
  // A short tail is divided by its own sample count, so half a second at RMS 0.006 stays 0.006.
  // Dividing by the full frame would give about 0.0042, which counts as silent.
  if (filled > 0) out.push_back(float(std::sqrt(sum / double(filled))));
  return out;
}

}  // namespace

Result<std::vector<StemTurn>> stem_energy_turns(const std::filesystem::path& mic_path,
                                                const std::filesystem::path& system_path) {
  // The stems are read a block at a time, never held whole.
  auto mic_reader = VL_TRY(wav::WavReader::open(mic_path));
  auto sys_reader = VL_TRY(wav::WavReader::open(system_path));
  const uint32_t mic_rate = VL_TRY(read_wav_sample_rate(mic_path));
  const uint32_t sys_rate = VL_TRY(read_wav_sample_rate(system_path));
  // The rate becomes the frame length; with 0 the fill count would never match it and the whole
  // stem would end up as a single frame.
  if (mic_rate == 0 || sys_rate == 0)
    return fail("stem has a sample rate of 0: {}",
                (mic_rate == 0 ? mic_path : system_path).string());

  // One chunk is one second of its own stem, 1000 ms on the shared timeline.
  const std::vector<float> mic = streamed_rms_frames(mic_reader, mic_rate);
  const std::vector<float> sys = streamed_rms_frames(sys_reader, sys_rate);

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
    // If the microphone wins seconds 0, 1 and 3 and second 2 is silent, the end_ms test keeps the
    // turns 0-2000 and 3000-4000 apart.
    if (!turns.empty() && turns.back().speaker == label && turns.back().end_ms == start) {
      turns.back().end_ms = start + 1000;
    } else {
      turns.push_back(StemTurn{std::string(label), start, start + 1000});
    }
  }
  return turns;
}

void label_segments_by_turns(std::vector<vault::markdown::TranscriptSegment>& transcript,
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
