// A two-voice conversation for diarization tests and benchmarks, with its ground truth, and a
// diarization error scorer.
//
// The conversation: two espeak-ng voices far apart in pitch take turns of one sentence each
// (the next turn goes to the other voice four times in five, seeded), separated by pauses of
// 0.6–1.2 s, at 16 kHz. Each sentence is trimmed to where its sound begins and ends, and the
// truth is those extents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellumio::testing {

struct SpeakerTurn {
  std::string speaker;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;  // exclusive
};

struct Conversation {
  std::vector<float> samples;      // 16 kHz mono
  std::vector<SpeakerTurn> truth;  // by start; speakers "A" (low voice) and "B" (high voice)
  // Sample ranges of the truth, [begin, end), in the same order.
  std::vector<std::pair<uint64_t, uint64_t>> truth_samples;
};

// `turns` turns (30 by default) with seeded sentences, speakers and pauses. Synthesised
// sentences are cached for the process, so further seeds and lengths cost little.
Conversation make_two_voice_conversation(uint32_t seed, size_t turns = 30);
// As many turns as it takes to last at least `seconds`.
Conversation make_two_voice_conversation_lasting(uint32_t seed, double seconds);

struct DiarizationScore {
  double reference = 0;  // reference speaker-seconds outside the collar
  double missed = 0;
  double false_alarm = 0;
  double confusion = 0;
  // (missed + false alarm + confusion) / reference; 0 without reference speech.
  double error_rate() const;
};

// The diarization error on a 10 ms grid with the hypothesis labels mapped one-to-one onto the
// reference labels to agree most, ignoring cells within `collar_ms` of a reference boundary.
DiarizationScore score_diarization(const std::vector<SpeakerTurn>& reference,
                                   const std::vector<SpeakerTurn>& hypothesis,
                                   uint64_t collar_ms = 250);

// The share of reference speech cells (outside the collar) that some hypothesis turn covers,
// whatever its label.
double speech_coverage(const std::vector<SpeakerTurn>& reference,
                       const std::vector<SpeakerTurn>& hypothesis, uint64_t collar_ms = 250);

}  // namespace vellumio::testing
