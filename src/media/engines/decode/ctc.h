// Greedy CTC decoding of per-frame vocabulary scores, and the word-marker conversion every
// engine applies to vocabulary pieces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/ndarray.h"

namespace vellumio::engines {

struct CtcOutput {
  std::vector<int64_t> tokens;
  std::vector<uint32_t> frames;  // frames[i]: the output frame that emitted tokens[i]
};

// Decodes each batch item of a (batch, frames, vocabulary) view over its first lengths[b]
// frames: the best id of a frame (lowest id among equal maxima; NaN never wins; a row of only
// −∞ or NaN gives 0) is emitted when it is not the blank and differs from the previous
// frame's best, blank included. One output per batch item, in batch order. A length beyond
// the frames is cut to the frames; an item without a length decodes nothing.
std::vector<CtcOutput> ctc_greedy_decode(const ArrayView3& logits, std::span<const size_t> lengths,
                                         int64_t blank_id);

// The piece with every U+2581 word marker replaced by one space.
std::string piece_to_text(std::string_view piece);

}  // namespace vellumio::engines
