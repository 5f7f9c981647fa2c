/*
 * Builds two-voice conversations with known turn times from synthesised sentences, and scores a
 * list of speaker turns against such a truth. Building appends silence and trimmed sentences to
 * one sample buffer and notes where each sentence begins and ends; the seed decides voices,
 * sentences and pauses. Scoring lays reference and hypothesis on a shared grid of 10 ms cells,
 * drops the cells near reference boundaries, and counts over the rest. Labels need not match by
 * name: the error score first looks for the best pairing between the two sets, while the coverage
 * figure ignores who speaks.
 */
#include "support/diarization_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "support/speech.h"

namespace vellumio::testing {
namespace {

constexpr uint64_t kRate = 16000;
constexpr float kSoundLevel = 0.02f;  // where a sentence's sound begins and ends
constexpr uint64_t kCellMs = 10;

const std::vector<std::string>& sentences() {
  static const std::vector<std::string> s = {
      "The quarterly numbers look better than we expected this time.",
      "Can you send me the slides before the meeting tomorrow?",
      "I think we should move the launch to the second week of March.",
      "Our customers keep asking about the new reporting feature.",
      "Let us review the budget again after lunch.",
      "The design team finished the first prototype yesterday.",
      "We need two more engineers to finish the migration on time.",
      "Please write down the action items as we go through them.",
      "The support tickets dropped by almost a third last month.",
      "I will call the vendor and ask about the delivery date.",
      "Does anyone have questions about the new schedule?",
      "That sounds reasonable, but we should test it first.",
  };
  return s;
}

struct Voice {
  std::string name;
  std::vector<std::string> options;
};
const Voice kVoices[2] = {{"en+m3", {"-p", "10", "-s", "165"}},
                          {"en+f3", {"-p", "90", "-s", "165"}}};
// Shares its index with kVoices: build() uses one number for both, so voice 0 is always "A" in the
// truth.
const char* const kSpeakerNames[2] = {"A", "B"};

// The sentence's audio trimmed to its sound, synthesised once per process.
const std::vector<float>& sentence_audio(size_t voice, size_t sentence) {
  static std::mutex mu;
  static std::map<std::pair<size_t, size_t>, std::vector<float>> cache;
  // Held during synthesis too, so a second caller waits instead of synthesising the same sentence
  // again. The returned reference stays valid after unlocking, because map entries do not move and
  // nothing is erased here.
  std::lock_guard lock(mu);
  auto it = cache.find({voice, sentence});
  if (it != cache.end()) return it->second;
  std::vector<float> x =
      synthesize_speech_16k(sentences()[sentence], kVoices[voice].name, kVoices[voice].options);
  // Without the trim, the truth would count the silence around a sentence as speech. If no sample
  // reaches the level, the two ends meet and the result is empty.
  size_t b = 0, e = x.size();
  while (b < e && std::fabs(x[b]) < kSoundLevel) ++b;
  while (e > b && std::fabs(x[e - 1]) < kSoundLevel) --e;
  return cache
      .emplace(std::make_pair(voice, sentence), std::vector<float>(x.begin() + b, x.begin() + e))
      .first->second;
}

Conversation build(uint32_t seed, size_t max_turns, double min_seconds) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pause(0.6, 1.2);
  std::uniform_int_distribution<size_t> pick(0, sentences().size() - 1);
  std::bernoulli_distribution switch_speaker(0.8);
  Conversation c;
  c.samples.assign(kRate / 2, 0.0f);  // half a second before the first turn
  // The parity of the seed picks who speaks first.
  size_t speaker = seed % 2;
  for (size_t t = 0; t < max_turns; ++t) {
    if (t > 0) {
      // The order of the draws (switch, pause, sentence) is part of what a seed means; changing it
      // changes every conversation. When the speaker stays, the pause still splits the speech into
      // two truth turns.
      if (switch_speaker(rng)) speaker = 1 - speaker;
      c.samples.resize(c.samples.size() + size_t(pause(rng) * kRate), 0.0f);
    }
    const std::vector<float>& audio = sentence_audio(speaker, pick(rng));
    const uint64_t begin = c.samples.size();
    c.samples.insert(c.samples.end(), audio.begin(), audio.end());
    const uint64_t end = c.samples.size();
    c.truth_samples.emplace_back(begin, end);
    // Multiplies before dividing so that only the final result is rounded down: the first turn
    // begins at sample 8000, which is 500 ms.
    c.truth.push_back({kSpeakerNames[speaker], begin * 1000 / kRate, end * 1000 / kRate});
    // `end` includes the opening half second and the pauses, but not the closing silence added
    // below. A min_seconds of 0 switches this stop off and leaves max_turns in charge.
    if (min_seconds > 0 && double(end) / kRate >= min_seconds) break;
  }
  c.samples.resize(c.samples.size() + kRate / 2, 0.0f);
  return c;
}

// Per 10 ms cell, the labels a list of turns has there, as indices into `names`.
std::vector<std::vector<size_t>> cells_of(const std::vector<SpeakerTurn>& turns, size_t cells,
                                          std::vector<std::string>& names) {
  std::vector<std::vector<size_t>> out(cells);
  for (const SpeakerTurn& t : turns) {
    auto it = std::find(names.begin(), names.end(), t.speaker);
    // Taken before the push_back, which may invalidate `it`. For a new name it equals the current
    // size, the index the name is about to get.
    const size_t id = size_t(it - names.begin());
    if (it == names.end()) names.push_back(t.speaker);
    // A cell belongs to a turn when its centre lies inside it.
    for (uint64_t c = t.start_ms / kCellMs; c < cells && c * kCellMs + kCellMs / 2 < t.end_ms;
         ++c) {
      // The first cell may have its centre before the turn: a start at 26 ms begins with cell 2,
      // whose centre is 25 ms, so that cell is skipped.
      if (c * kCellMs + kCellMs / 2 < t.start_ms) continue;
      // Overlapping turns of one speaker count once per cell; scoring relies on the ids in a cell
      // being distinct.
      if (std::find(out[c].begin(), out[c].end(), id) == out[c].end()) out[c].push_back(id);
    }
  }
  return out;
}

// `ref` and `hyp` index separate name tables, so equal numbers in the two do not mean the same
// speaker; best_mapping() connects them.
struct Grid {
  std::vector<std::vector<size_t>> ref, hyp;
  std::vector<std::string> ref_names, hyp_names;
  std::vector<uint8_t> scored;  // outside the collar
};

Grid grid(const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis,
          uint64_t collar_ms) {
  uint64_t end = 0;
  for (const auto& t : reference) end = std::max(end, t.end_ms);
  for (const auto& t : hypothesis) end = std::max(end, t.end_ms);
  // The extra cell covers a last partial one and keeps the grid non-empty when there are no turns.
  const size_t cells = size_t(end / kCellMs) + 1;
  Grid g;
  g.ref = cells_of(reference, cells, g.ref_names);
  g.hyp = cells_of(hypothesis, cells, g.hyp_names);
  g.scored.assign(cells, 1);
  for (const auto& t : reference) {
    // Only reference boundaries get a collar. A boundary at 500 ms with a collar of 250 removes
    // the cells with centres from 255 to 745 ms; a collar of 0 removes none.
    for (uint64_t b : {t.start_ms, t.end_ms}) {
      // Guards the unsigned subtraction: a boundary closer to zero than the collar would wrap
      // around.
      const uint64_t lo = b > collar_ms ? b - collar_ms : 0;
      for (uint64_t c = lo / kCellMs; c < cells && c * kCellMs + kCellMs / 2 < b + collar_ms; ++c) {
        if (c * kCellMs + kCellMs / 2 >= lo) g.scored[c] = 0;
      }
    }
  }
  return g;
}

// The one-to-one map of reference onto hypothesis labels with the most agreeing cells.
std::vector<int> best_mapping(const std::vector<std::vector<uint64_t>>& agree, size_t hyps) {
  // Tries every pairing by backtracking, which suits a handful of labels but grows very fast with
  // more. Taking the largest count first would not do: for {{5, 4}, {6, 0}} giving the first row
  // its 5 leaves 0 for the second, while 4 + 6 = 10 is the best.
  const size_t refs = agree.size();
  std::vector<int> map(refs, -1), best = map;
  uint64_t best_total = 0;
  std::vector<uint8_t> used(hyps, 0);
  auto search = [&](auto&& self, size_t r, uint64_t total) -> void {
    if (r == refs) {
      if (total >= best_total) {
        best_total = total;
        best = map;
      }
      return;
    }
    map[r] = -1;
    // Leaving a reference label unpaired must be possible, since there can be fewer hypothesis
    // labels than reference labels. It keeps -1 in the map.
    self(self, r + 1, total);
    for (size_t h = 0; h < hyps; ++h) {
      if (used[h] || agree[r][h] == 0) continue;
      used[h] = 1;
      map[r] = int(h);
      self(self, r + 1, total + agree[r][h]);
      // Undone after each branch, so the next candidate starts from the same state.
      used[h] = 0;
      map[r] = -1;
    }
  };
  search(search, 0, 0);
  return best;
}

}  // namespace

Conversation make_two_voice_conversation(uint32_t seed, size_t turns) {
  return build(seed, turns, 0);
}

Conversation make_two_voice_conversation_lasting(uint32_t seed, double seconds) {
  // `seconds` must be above zero: build() reads 0 as no time limit, and the turn limit here is out
  // of reach.
  return build(seed, SIZE_MAX, seconds);
}

double DiarizationScore::error_rate() const {
  // Can exceed 1, as false alarms are not bounded by the reference time. With no reference speech
  // it is 0, even if there are false alarms.
  return reference > 0 ? (missed + false_alarm + confusion) / reference : 0.0;
}

DiarizationScore score_diarization(const std::vector<SpeakerTurn>& reference,
                                   const std::vector<SpeakerTurn>& hypothesis, uint64_t collar_ms) {
  const Grid g = grid(reference, hypothesis, collar_ms);
  std::vector<std::vector<uint64_t>> agree(g.ref_names.size(),
                                           std::vector<uint64_t>(g.hyp_names.size(), 0));
  // The first pass only counts agreement, because the pairing has to be known for the whole
  // recording before any cell can be judged.
  for (size_t c = 0; c < g.scored.size(); ++c) {
    if (!g.scored[c]) continue;
    for (size_t r : g.ref[c]) {
      for (size_t h : g.hyp[c]) ++agree[r][h];
    }
  }
  const std::vector<int> map = best_mapping(agree, g.hyp_names.size());
  DiarizationScore s;
  const double cell = double(kCellMs) / 1000.0;
  for (size_t c = 0; c < g.scored.size(); ++c) {
    if (!g.scored[c]) continue;
    const size_t nr = g.ref[c].size(), nh = g.hyp[c].size();
    size_t correct = 0;
    for (size_t r : g.ref[c]) {
      if (map[r] >= 0 &&
          std::find(g.hyp[c].begin(), g.hyp[c].end(), size_t(map[r])) != g.hyp[c].end())
        ++correct;
    }
    s.reference += double(nr) * cell;
    s.missed += double(nr > nh ? nr - nh : 0) * cell;
    s.false_alarm += double(nh > nr ? nh - nr : 0) * cell;
    // The pairing is one-to-one and ids within a cell are distinct, so `correct` is at most
    // min(nr, nh) and the subtraction cannot wrap. Two reference speakers against one correct
    // label give one miss and no confusion; one against one wrong label gives one confusion.
    s.confusion += double(std::min(nr, nh) - correct) * cell;
  }
  return s;
}

double speech_coverage(const std::vector<SpeakerTurn>& reference,
                       const std::vector<SpeakerTurn>& hypothesis, uint64_t collar_ms) {
  const Grid g = grid(reference, hypothesis, collar_ms);
  uint64_t speech = 0, covered = 0;
  for (size_t c = 0; c < g.scored.size(); ++c) {
    // Cells without reference speech are passed over, so extra hypothesis speech does not lower
    // the figure, and one label stretched over everything reaches 1.0.
    if (!g.scored[c] || g.ref[c].empty()) continue;
    ++speech;
    if (!g.hyp[c].empty()) ++covered;
  }
  return speech ? double(covered) / double(speech) : 0.0;
}

}  // namespace vellumio::testing
