/*
 * Picks the top-scoring id of each frame and collapses runs and blanks into token ids with their
 * frame numbers; a separate helper turns word markers in vocabulary text into spaces.
 */
#include "engines/decode/ctc.h"

#include <algorithm>
#include <limits>

namespace vellumio::engines {

namespace {
constexpr std::string_view kWordMarker = "\xE2\x96\x81";  // U+2581
}

std::vector<CtcOutput> ctc_greedy_decode(const ArrayView3& logits, std::span<const size_t> lengths,
                                         int64_t blank_id) {
  const size_t batch = logits.shape[0], frames = logits.shape[1], vocab = logits.shape[2];
  std::vector<CtcOutput> out(batch);
  for (size_t b = 0; b < batch && b < lengths.size(); ++b) {
    const size_t len = std::min(lengths[b], frames);
    // No id chosen below is negative, so the first frame can never count as a repeat.
    int64_t prev = -1;
    for (size_t j = 0; j < len; ++j) {
      int64_t best = 0;
      float best_v = -std::numeric_limits<float>::infinity();
      for (size_t k = 0; k < vocab; ++k) {
        const float v = logits(b, j, k);
        if (v > best_v) {  // strict: the lowest id keeps a tie, NaN never compares greater
          best_v = v;
          best = int64_t(k);
        }
      }
      if (best != blank_id && best != prev) {
        out[b].tokens.push_back(best);
        out[b].frames.push_back(uint32_t(j));
      }
      // Updated on blanks too, so a blank separates true repeats: with blank 0, bests 5 5 0 5 emit
      // 5 at frames 0 and 3.
      prev = best;
    }
  }
  return out;
}

std::string piece_to_text(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  size_t i = 0;
  while (i < piece.size()) {
    // Near the end substr returns fewer bytes, so a cut-off marker fails the comparison and is
    // copied bytewise.
    if (piece.substr(i, kWordMarker.size()) == kWordMarker) {
      out += ' ';
      i += kWordMarker.size();
    } else {
      out += piece[i++];
    }
  }
  return out;
}

}  // namespace vellumio::engines
