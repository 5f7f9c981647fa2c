// Low-frame-rate stacking and mean/variance normalisation of filter-bank rows: the input
// form of the SenseVoice models. Plain array transforms without state.
#pragma once

#include <cstddef>
#include <span>

#include "engines/ndarray.h"

namespace vellumio::engines {

// Stacks `window` consecutive rows every `shift` rows: output row i is input rows
// i·shift … i·shift + window − 1 side by side. Rows after the last whole window are dropped;
// nothing is repeated at either end. Fewer than `window` rows, or a window or shift of 0,
// give zero rows of window·D columns.
Array2 apply_lfr(const Array2& features, size_t window, size_t shift);

// y[j] ← (y[j] + neg_mean[j]) · inv_stddev[j] for every row.
// REQUIRES: both vectors hold at least one value per column; otherwise the features are left
// as they are (a model with shorter vectors is refused when it is loaded).
void apply_cmvn(Array2& features, std::span<const float> neg_mean,
                std::span<const float> inv_stddev);

}  // namespace vellumio::engines
