// The cheapest speaker attribution: for every second of a two-stem recording, whichever stem
// was louder decides between the user ("You", the microphone) and the other side
// ("SPEAKER_1", the system audio). The resulting turns then label the transcript's lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

inline constexpr std::string_view kStemUserLabel = "You";
inline constexpr std::string_view kStemOtherLabel = "SPEAKER_1";
// RMS, on samples in [-1, 1], below which a one-second chunk counts as silent.
inline constexpr float kStemSilenceRms = 0.005f;

struct StemTurn {
  std::string speaker;  // kStemUserLabel or kStemOtherLabel
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;  // start_ms + a multiple of 1000

  bool operator==(const StemTurn&) const = default;
};

// Turns by increasing start, never overlapping; a silent second ends a turn. Both stems are
// taken to start at the same instant; the shorter one counts as silent past its end. Errors:
// the first stem or header that does not read (microphone samples, system samples, then the
// two rates), or a sample rate of 0.
Result<std::vector<StemTurn>> stem_energy_turns(const std::filesystem::path& mic_path,
                                                const std::filesystem::path& system_path);

// Every line without a channel takes the label of the turn, among the one ending last at or
// before its midpoint and the one after, that overlaps it most (the earlier on a tie); a line
// that no turn overlaps keeps its speaker. Lines with a channel were attributed by their
// stem already and are left alone. `turns` must be sorted by start.
void label_segments_by_turns(std::vector<vault::markdown::TranscriptSegment>& transcript,
                             const std::vector<StemTurn>& turns);

}  // namespace vellumio::stt
