// The decoders' token budgets are computed in single precision and converted with saturation.
#pragma once

#include <cstddef>
#include <limits>

namespace vellumio::engines {

// `count` as an unsigned count: a NaN or a value not above 0 is 0, one beyond the range the
// largest count.
inline size_t saturating_count(float count) {
  if (count >= float(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  if (count > 0.0f) return size_t(count);
  return 0;
}

}  // namespace vellumio::engines
