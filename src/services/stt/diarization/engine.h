// The diarization engine: the segmentation and speaker-embedding models a run uses, each
// behind a small interface so the run can be driven by fakes, plus the optional community-1
// masked-embedding session. ONNX Runtime stays behind engines/onnx/session.
//
// The engine is read-only once built: runs only call the const model operations, which the
// ONNX-backed models allow from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace vellumio::engines {
class OnnxSession;
}

namespace vellumio::stt {

class MaskedEmbedder;

// Which step of a model call failed; each caller words the step in its own message.
enum class ModelStep {
  Input,      // building the input array from shape and data
  Tensor,     // creating the input tensor
  Inference,  // running the session
  Output,     // reading output 0 as 32-bit floats
};

struct ModelFailure {
  ModelStep step = ModelStep::Inference;
  std::string text;  // the underlying error's own text
};

template <class T>
using ModelResult = std::expected<T, ModelFailure>;

// Output 0 of a model call, row-major.
struct ModelOutput {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// Samples in a 10-second window or chunk, the unit the segmentation model reads.
inline constexpr size_t kSegmentationWindow = 160000;

// A powerset speaker-segmentation network: per input row, frames of class scores.
class SegmentationModel {
 public:
  virtual ~SegmentationModel() = default;
  // `batch` holds starts.size() rows of kSegmentationWindow samples (input shape
  // [B, 1, 160000]); `starts` gives each row's first sample offset in the recording. The
  // ONNX model ignores the offsets; test fakes use them to answer from a ground truth.
  virtual ModelResult<ModelOutput> run(std::span<const float> batch,
                                       std::span<const uint64_t> starts) const = 0;
};

// Where the embedded span lies in the recording, in milliseconds.
struct SpanTimes {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

// A speaker-embedding network over filter-bank features.
class SpanEmbedder {
 public:
  virtual ~SpanEmbedder() = default;
  // `features` are `frames` rows of 80 values (input shape [1, T, 80]); returns output 0 as a
  // flat list whatever its shape. The ONNX model ignores `times`; test fakes use them.
  virtual ModelResult<std::vector<float>> embed(std::span<const float> features, size_t frames,
                                                SpanTimes times) const = 0;
};

inline constexpr std::string_view kSegmentationModelFile = "segmentation-3.0.onnx";
inline constexpr std::string_view kEmbeddingModelFile = "wespeaker-voxceleb-resnet34-LM.onnx";
inline constexpr std::string_view kCommunity1ModelFile = "wespeaker-resnet34-lm-masked.onnx";

class DiarizationEngine {
 public:
  // `masked` fills the community-1 slot directly (test fakes); null leaves it empty.
  DiarizationEngine(std::unique_ptr<const SegmentationModel> segmentation,
                    std::unique_ptr<const SpanEmbedder> embedding,
                    std::unique_ptr<const MaskedEmbedder> masked = nullptr);
  DiarizationEngine(DiarizationEngine&&) noexcept;
  DiarizationEngine& operator=(DiarizationEngine&&) noexcept;
  ~DiarizationEngine();

  // Opens both models on ONNX Runtime's CPU provider with graph optimisation "all" and the
  // runtime's default threads. Errors: "load segmentation model '<path>': <runtime text>" or
  // "load embedding model '<path>': <runtime text>". Logs the two paths at info.
  static Result<DiarizationEngine> load(const std::filesystem::path& segmentation,
                                        const std::filesystem::path& embedding);

  // Opens the community-1 masked embedding model into the engine's optional slot, with the
  // same options as `load`, and logs that the pipeline is enabled. The run takes the
  // community-1 pipeline exactly when the slot is filled.
  Status enable_community1(const std::filesystem::path& masked_model);

  const SegmentationModel& segmentation() const { return *segmentation_; }
  const SpanEmbedder& embedding() const { return *embedding_; }
  // Null until enable_community1 succeeded (or a masked embedder was given).
  const MaskedEmbedder* community1_embedding() const { return community1_.get(); }

 private:
  std::unique_ptr<const SegmentationModel> segmentation_;
  std::unique_ptr<const SpanEmbedder> embedding_;
  std::unique_ptr<const MaskedEmbedder> community1_;
};

}  // namespace vellumio::stt
