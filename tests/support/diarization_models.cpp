/*
 * Writes three small ONNX graphs made of plain arithmetic nodes, each to the path it is given.
 * Each function prepares its constant tensors, then chains nodes by tensor name from input to
 * output, so renaming a tensor means changing it at both ends. The two embedding writers share a
 * scheme: reduce the frames to 80 averages, then project those through a seeded random matrix.
 */
#include "support/diarization_models.h"

#include <random>
#include <vector>

#include "support/onnx_builder.h"

namespace vellumio::testing {

using namespace onnx;

// The slice keeps samples 721 up to 721 + 589·270 = 159751, inside the 160000 of the input; one
// frame more would run past the end and break the reshape. In the reshape, 0 copies the batch size
// and the channel axis folds away. The energy keeps its last axis so that [B,589,1] times [1,7]
// gives seven scores: a mean square of 0.001 scores 0.5 for class 0 and 1.0 for class 1.
void write_segmentation_stub(const std::filesystem::path& path) {
  constexpr int64_t kFirst = 721, kFrames = 589, kStep = 270;
  std::vector<float> weights(7, 0.0f), bias(7, 0.0f);
  weights[1] = 1000.0f;
  bias[0] = 0.5f;
  ModelBuilder()
      .input("waveform", Elem::Float, {"B", 1, 160000})
      .output("logits", Elem::Float, {"B", kFrames, 7})
      .initializer(TensorData::int64s("starts", {1}, {kFirst}))
      .initializer(TensorData::int64s("ends", {1}, {kFirst + kFrames * kStep}))
      .initializer(TensorData::int64s("axes", {1}, {2}))
      .initializer(TensorData::int64s("frames", {3}, {0, kFrames, kStep}))
      .initializer(TensorData::floats("weights", {1, 7}, weights))
      .initializer(TensorData::floats("bias", {7}, bias))
      .node({"Slice", {"waveform", "starts", "ends", "axes"}, {"framed"}, {}})
      .node({"Reshape", {"framed", "frames"}, {"frame_rows"}, {}})
      .node({"Mul", {"frame_rows", "frame_rows"}, {"squares"}, {}})
      .node({"ReduceMean",
             {"squares"},
             {"energy"},
             {Attribute::of_ints("axes", {2}), Attribute::of_int("keepdims", 1)}})
      .node({"MatMul", {"energy", "weights"}, {"scores"}, {}})
      .node({"Add", {"scores", "bias"}, {"logits"}, {}})
      .write(path);
}

// The time axis is dropped by the mean, leaving [1,80] to multiply the matrix. The matrix is
// filled row by row from one generator, so the same seed with another `outputs` puts the values in
// other places.
void write_embedding_stub(const std::filesystem::path& path, size_t outputs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> projection(80 * outputs);
  for (float& x : projection) x = gauss(rng);
  ModelBuilder()
      .input("feats", Elem::Float, {1, "T", 80})
      .output("embedding", Elem::Float, {1, int64_t(outputs)})
      .initializer(TensorData::floats("projection", {80, int64_t(outputs)}, projection))
      .node({"Mul", {"feats", "feats"}, {"squares"}, {}})
      .node({"ReduceMean",
             {"squares"},
             {"spread"},
             {Attribute::of_ints("axes", {1}), Attribute::of_int("keepdims", 0)}})
      .node({"MatMul", {"spread", "projection"}, {"embedding"}, {}})
      .write(path);
}

// The mask gains a last axis to broadcast over the 80 features, and the weight sum keeps its axis
// so that [B,1] divides [B,80] row by row. Weights 1, 1, 0 over values 2, 4, 9 give (2 + 4) / 2 =
// 3. ReduceSum takes its axes as an input tensor here, ReduceMean above as an attribute.
void write_masked_embedding_stub(const std::filesystem::path& path, size_t outputs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> projection(80 * outputs);
  for (float& x : projection) x = gauss(rng);
  ModelBuilder()
      .input("fbank", Elem::Float, {"B", 998, 80})
      .input("weights", Elem::Float, {"B", 589})
      .output("embedding", Elem::Float, {"B", int64_t(outputs)})
      .initializer(TensorData::int64s("starts", {1}, {0}))
      .initializer(TensorData::int64s("ends", {1}, {589}))
      .initializer(TensorData::int64s("axis1", {1}, {1}))
      .initializer(TensorData::int64s("axis2", {1}, {2}))
      .initializer(TensorData::floats("projection", {80, int64_t(outputs)}, projection))
      .node({"Slice", {"fbank", "starts", "ends", "axis1"}, {"frames"}, {}})
      .node({"Unsqueeze", {"weights", "axis2"}, {"mask"}, {}})
      .node({"Mul", {"frames", "mask"}, {"weighted"}, {}})
      .node({"ReduceSum", {"weighted", "axis1"}, {"total"}, {Attribute::of_int("keepdims", 0)}})
      .node({"ReduceSum", {"weights", "axis1"}, {"mass"}, {Attribute::of_int("keepdims", 1)}})
      .node({"Div", {"total", "mass"}, {"mean"}, {}})
      .node({"MatMul", {"mean", "projection"}, {"embedding"}, {}})
      .write(path);
}

}  // namespace vellumio::testing
