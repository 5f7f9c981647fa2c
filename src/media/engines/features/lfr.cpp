/*
 * Joins neighbouring feature rows into wider ones, and normalises columns in place.
 */
#include "engines/features/lfr.h"

#include <algorithm>

namespace vellumio::engines {

Array2 apply_lfr(const Array2& features, size_t window, size_t shift) {
  const size_t d = features.cols;
  if (window == 0 || shift == 0 || features.rows < window) return Array2(0, window * d);
  // With 100 rows, window 7 and shift 6 this is 93 / 6 + 1 = 16 rows; the last one copies input
  // rows 90 to 96. The check above keeps the unsigned subtraction from wrapping.
  const size_t out_rows = (features.rows - window) / shift + 1;
  Array2 out(out_rows, window * d);
  for (size_t i = 0; i < out_rows; ++i) {
    // The stacked rows are consecutive in the input, so one row is one contiguous copy.
    const float* src = features.row(i * shift);
    std::copy(src, src + window * d, out.row(i));
  }
  return out;
}

void apply_cmvn(Array2& features, std::span<const float> neg_mean,
                std::span<const float> inv_stddev) {
  const size_t w = features.cols;
  if (neg_mean.size() < w || inv_stddev.size() < w) return;
  for (size_t r = 0; r < features.rows; ++r) {
    float* y = features.row(r);
    for (size_t j = 0; j < w; ++j) y[j] = (y[j] + neg_mean[j]) * inv_stddev[j];
  }
}

}  // namespace vellumio::engines
