// Embeddings built for the clustering tests: 256-value vectors with chosen cosines.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "stt/diarization/records.h"

namespace vellumio::stt::testing {

inline std::vector<float> basis(size_t i, float scale = 1.0f) {
  std::vector<float> v(256, 0.0f);
  v[i] = scale;
  return v;
}

// cos·e_i + sin·e_j: a unit vector whose cosine with e_i is `cos`.
inline std::vector<float> at_cosine(size_t i, size_t j, float cos) {
  std::vector<float> v(256, 0.0f);
  v[i] = cos;
  v[j] = std::sqrt(1.0f - cos * cos);
  return v;
}

inline EmbeddedSegment seg(uint64_t start, uint64_t end, std::optional<std::vector<float>> e,
                           std::optional<std::string> speaker = std::nullopt) {
  EmbeddedSegment s;
  s.start_ms = start;
  s.end_ms = end;
  s.embedding = std::move(e);
  s.speaker = std::move(speaker);
  return s;
}

// A segment of `ms` milliseconds placed after the previous ones (100 s apart).
inline EmbeddedSegment turn(size_t index, uint64_t ms, std::optional<std::vector<float>> e,
                            std::optional<std::string> speaker = std::nullopt) {
  return seg(index * 100000, index * 100000 + ms, std::move(e), std::move(speaker));
}

inline std::vector<std::optional<std::string>> labels(const std::vector<EmbeddedSegment>& s) {
  std::vector<std::optional<std::string>> out;
  for (const auto& x : s) out.push_back(x.speaker);
  return out;
}

}  // namespace vellumio::stt::testing
