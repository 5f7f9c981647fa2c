/*
 * Wraps the ONNX sessions behind the model interfaces that DiarizationEngine owns. load opens the
 * segmentation and embedding models and builds a working engine; enable_community1 can add the
 * masked embedder afterwards. Each adapter turns its arguments into input tensors, runs its
 * session and copies output 0 into plain vectors. Failures while opening come back as errors with
 * the model's path, failures while running as a ModelFailure naming the step.
 */
#include "stt/diarization/engine.h"

#include "engines/onnx/session.h"
#include "stt/diarization/community1/masked_embedder.h"
#include "stt/diarization/fbank.h"
#include "stt/diarization/segmentation.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::diarization"};

using engines::NamedTensor;
using engines::OnnxSession;
using engines::Tensor;

// The runtime's defaults for threads; graph optimisation "all" and the CPU provider come
// with every session of the engines layer.
Result<OnnxSession> open_session(const std::filesystem::path& path) {
  return OnnxSession::open(path);
}

// Runs `session` with one float input (its first declared input) and reads output 0.
ModelResult<ModelOutput> run_first(const OnnxSession& session, std::vector<int64_t> shape,
                                   std::vector<float> values) {
  if (session.inputs().empty())
    return std::unexpected(ModelFailure{ModelStep::Tensor, "model declares no input"});
  if (session.outputs().empty())
    return std::unexpected(ModelFailure{ModelStep::Output, "model declares no output"});
  // The shape's product must equal the number of values: a shape of {1, 200, 80} needs 16000 of
  // them. A mismatch is reported as an Input failure here, before a tensor is built from it.
  size_t count = 1;
  for (int64_t d : shape) count *= size_t(d);
  if (count != values.size())
    return std::unexpected(
        ModelFailure{ModelStep::Input, "ShapeError/IncompatibleShape: incompatible shapes"});
  const NamedTensor input{session.inputs().front().name,
                          Tensor::f32(std::move(shape), std::move(values))};
  const std::string output_name = session.outputs().front().name;
  // The spans point at the locals above, which outlive the call. One output name is requested, so
  // the result's first tensor is that output.
  auto out = session.run(std::span(&input, 1), std::span(&output_name, 1));
  if (!out) return std::unexpected(ModelFailure{ModelStep::Inference, out.error().detail()});
  const Tensor& t = out->front();
  if (t.type() != engines::ElementType::Float32)
    return std::unexpected(
        ModelFailure{ModelStep::Output, "output 0 is not a 32-bit float tensor"});
  const auto f = t.floats();
  // The values are copied because the tensor belongs to the local result and goes away on return.
  return ModelOutput{t.shape(), std::vector<float>(f.begin(), f.end())};
}

// Runs several windows in one call. The number of starts sets the batch size and their values are
// not used: three starts make the shape {3, 1, kSegmentationWindow}, so batch must hold exactly
// three windows back to back, or run_first refuses it.
class OnnxSegmentation final : public SegmentationModel {
 public:
  explicit OnnxSegmentation(OnnxSession s) : session_(std::move(s)) {}
  ModelResult<ModelOutput> run(std::span<const float> batch,
                               std::span<const uint64_t> starts) const override {
    return run_first(session_, {int64_t(starts.size()), 1, int64_t(kSegmentationWindow)},
                     std::vector<float>(batch.begin(), batch.end()));
  }

 private:
  OnnxSession session_;
};

// Embeds one span per call, with a batch size fixed at 1. The features must hold 80 values for
// each frame, and the span's times are ignored. Only the flat values are returned; the output's
// shape is dropped.
class OnnxEmbedder final : public SpanEmbedder {
 public:
  explicit OnnxEmbedder(OnnxSession s) : session_(std::move(s)) {}
  ModelResult<std::vector<float>> embed(std::span<const float> features, size_t frames,
                                        SpanTimes) const override {
    auto out = run_first(session_, {1, int64_t(frames), 80},
                         std::vector<float>(features.begin(), features.end()));
    if (!out) return std::unexpected(out.error());
    return std::move(out->values);
  }

 private:
  OnnxSession session_;
};

// The community-1 model: inputs bound by name, the batch's features and weights copied into
// one buffer each.
class OnnxMaskedEmbedder final : public MaskedEmbedder {
 public:
  explicit OnnxMaskedEmbedder(OnnxSession s) : session_(std::move(s)) {}
  // Unlike run_first this does not compare the buffer lengths with the shapes, so each request
  // must bring kChunkFbankFrames * kFbankMelBins features and kFramesPerChunk weights, and its
  // features pointer must be set.
  ModelResult<ModelOutput> embed(std::span<const EmbeddingRequest> batch) const override {
    if (session_.outputs().empty())
      return std::unexpected(ModelFailure{ModelStep::Output, "model declares no output"});
    const int64_t B = int64_t(batch.size());
    std::vector<float> fbank, weights;
    fbank.reserve(batch.size() * kChunkFbankFrames * kFbankMelBins);
    weights.reserve(batch.size() * kFramesPerChunk);
    // Both buffers are filled in the same pass, so row i of "fbank" and row i of "weights" belong
    // to the same request. Two requests give a first dimension of 2 in both tensors.
    for (const EmbeddingRequest& r : batch) {
      fbank.insert(fbank.end(), r.features->begin(), r.features->end());
      weights.insert(weights.end(), r.weights.begin(), r.weights.end());
    }
    // The names must match the model's declared inputs, since binding goes by name and not by
    // position.
    const NamedTensor inputs[] = {
        {"fbank",
         Tensor::f32({B, int64_t(kChunkFbankFrames), int64_t(kFbankMelBins)}, std::move(fbank))},
        {"weights", Tensor::f32({B, int64_t(kFramesPerChunk)}, std::move(weights))},
    };
    const std::string output_name = session_.outputs().front().name;
    auto out = session_.run(inputs, std::span(&output_name, 1));
    if (!out) return std::unexpected(ModelFailure{ModelStep::Inference, out.error().detail()});
    const Tensor& t = out->front();
    if (t.type() != engines::ElementType::Float32)
      return std::unexpected(
          ModelFailure{ModelStep::Output, "output 0 is not a 32-bit float tensor"});
    const auto f = t.floats();
    return ModelOutput{t.shape(), std::vector<float>(f.begin(), f.end())};
  }

 private:
  OnnxSession session_;
};

}  // namespace

DiarizationEngine::DiarizationEngine(std::unique_ptr<const SegmentationModel> segmentation,
                                     std::unique_ptr<const SpanEmbedder> embedding,
                                     std::unique_ptr<const MaskedEmbedder> masked)
    : segmentation_(std::move(segmentation)),
      embedding_(std::move(embedding)),
      community1_(std::move(masked)) {}
// A move hands the loaded models to the other engine and leaves the source without them, so a
// moved-from engine must not be used for a run.
DiarizationEngine::DiarizationEngine(DiarizationEngine&&) noexcept = default;
DiarizationEngine& DiarizationEngine::operator=(DiarizationEngine&&) noexcept = default;
DiarizationEngine::~DiarizationEngine() = default;

// Either both models open or no engine is returned; if the second one fails, the first session is
// released with the local variable. The engine is built without a masked embedder, which
// enable_community1 supplies separately.
Result<DiarizationEngine> DiarizationEngine::load(const std::filesystem::path& segmentation,
                                                  const std::filesystem::path& embedding) {
  auto seg = open_session(segmentation);
  if (!seg)
    return fail(
        std::move(seg.error()).prefixed("load segmentation model '{}'", segmentation.string()));
  auto emb = open_session(embedding);
  if (!emb)
    return fail(std::move(emb.error()).prefixed("load embedding model '{}'", embedding.string()));
  log::info(kTarget, "DiarizationEngine loaded: segmentation={}, embedding={}",
            segmentation.string(), embedding.string());
  return DiarizationEngine(std::make_unique<OnnxSegmentation>(std::move(*seg)),
                           std::make_unique<OnnxEmbedder>(std::move(*emb)));
}

// The model is opened before the member is touched, so a failed call leaves the engine as it was
// and the caller can go on with it. A second successful call replaces the earlier masked embedder.
Status DiarizationEngine::enable_community1(const std::filesystem::path& masked_model) {
  auto s = open_session(masked_model);
  if (!s)
    return fail(
        std::move(s.error()).prefixed("load masked embedding model '{}'", masked_model.string()));
  community1_ = std::make_unique<const OnnxMaskedEmbedder>(std::move(*s));
  log::info(kTarget, "DiarizationEngine: community-1 pipeline enabled ({})", masked_model.string());
  return {};
}

}  // namespace vellumio::stt
