// Small owned and borrowed arrays the engines pass between feature extraction, the ONNX
// runtime and the decoders. Row-major, single precision; no allocation beyond the data.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace vellumio::engines {

// An owned two-dimensional array in row-major order. An empty array keeps its column count,
// so a caller can still see how wide a row would have been.
struct Array2 {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<float> data;

  Array2() = default;
  Array2(size_t r, size_t c, float fill = 0.0f) : rows(r), cols(c), data(r * c, fill) {}

  float& operator()(size_t r, size_t c) { return data[r * cols + c]; }
  float operator()(size_t r, size_t c) const { return data[r * cols + c]; }
  float* row(size_t r) { return data.data() + r * cols; }
  const float* row(size_t r) const { return data.data() + r * cols; }
};

// A borrowed three-dimensional view with element strides of any sign or size, so a model's
// output can be decoded where the runtime left it. The caller keeps the data alive.
struct ArrayView3 {
  const float* data = nullptr;
  std::array<size_t, 3> shape{0, 0, 0};
  std::array<std::ptrdiff_t, 3> strides{0, 0, 0};

  // A view of contiguous row-major data of the given shape.
  static ArrayView3 contiguous(const float* data, size_t d0, size_t d1, size_t d2) {
    return ArrayView3{
        data, {d0, d1, d2}, {std::ptrdiff_t(d1 * d2), std::ptrdiff_t(d2), std::ptrdiff_t(1)}};
  }
  float operator()(size_t i, size_t j, size_t k) const {
    return data[std::ptrdiff_t(i) * strides[0] + std::ptrdiff_t(j) * strides[1] +
                std::ptrdiff_t(k) * strides[2]];
  }
};

}  // namespace vellumio::engines
