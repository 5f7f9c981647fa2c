// Test signals without speech: noise whose loudness changes every 50 ms, so that its envelope
// has features an alignment or an echo canceller can lock onto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vellumio::testing {

// Gaussian noise at a level drawn from [0.01, max_level) for every 50 ms segment.
inline std::vector<float> bursty_noise(size_t n, uint32_t rate, unsigned seed,
                                       float max_level = 0.5f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.01f, max_level);
  std::vector<float> v(n);
  const size_t seg = rate / 20;
  float l = level(rng);
  for (size_t i = 0; i < n; ++i) {
    if (i % seg == 0) l = level(rng);
    v[i] = l * g(rng);
  }
  return v;
}

}  // namespace vellumio::testing
