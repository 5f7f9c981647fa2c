/*
 * Runs a recurrent speech model frame by frame: process() binds the frame, the sample rate and two
 * state vectors by name, and keeps the state the model returns for the next call. A result
 * therefore depends on the frames before it, so frames must arrive in order, and reset() belongs
 * between unrelated recordings. The session itself holds nothing that reset() would have to
 * rebuild.
 */
#include "engines/silero_vad.h"

#include <array>

#include "engines/onnx/session.h"

namespace vellumio::engines {

namespace {
// Equals the product of kStateShape, 128 values; the two must change together, since run() refuses
// a tensor whose values do not fill its shape.
constexpr size_t kStateSize = 2 * 1 * 64;
const std::vector<int64_t> kStateShape{2, 1, 64};
}  // namespace

struct SileroVadDriver::Impl {
  OnnxSession session;
  std::vector<float> h = std::vector<float>(kStateSize, 0.0f);
  std::vector<float> c = std::vector<float>(kStateSize, 0.0f);
};

SileroVadDriver::SileroVadDriver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SileroVadDriver::SileroVadDriver(SileroVadDriver&&) noexcept = default;
SileroVadDriver& SileroVadDriver::operator=(SileroVadDriver&&) noexcept = default;
SileroVadDriver::~SileroVadDriver() = default;

EngineResult<SileroVadDriver> SileroVadDriver::open(const std::filesystem::path& model) {
  std::error_code ec;
  if (!std::filesystem::exists(model, ec))
    return std::unexpected(EngineError::model_not_found(model));
  auto session = OnnxSession::open(model, SessionThreads{1u, 1u});
  if (!session) return std::unexpected(EngineError::inference(session.error().message()));
  return SileroVadDriver(std::make_unique<Impl>(Impl{std::move(*session)}));
}

EngineResult<float> SileroVadDriver::process(std::span<const float> frame) {
  if (frame.empty()) return std::unexpected(EngineError::audio("empty voice-activity frame"));
  const NamedTensor inputs[] = {
      {"input", Tensor::f32({1, int64_t(frame.size())}, {frame.begin(), frame.end()})},
      {"sr", Tensor::i64({}, {int64_t(kSampleRate)})},
      {"h", Tensor::f32(kStateShape, impl_->h)},
      {"c", Tensor::f32(kStateShape, impl_->c)},
  };
  static const std::string kOutputs[] = {"output", "hn", "cn"};
  auto out = impl_->session.run(inputs, kOutputs);
  if (!out) return std::unexpected(out.error());
  const auto p = (*out)[0].floats();
  const auto hn = (*out)[1].floats();
  const auto cn = (*out)[2].floats();
  // Checked before either vector is overwritten, so an unusable output leaves the last good state.
  // floats() is empty for another element type, so a wrong type ends here too.
  if (p.empty() || hn.size() != kStateSize || cn.size() != kStateSize)
    return std::unexpected(EngineError::shape("IncompatibleShape", "incompatible shapes"));
  impl_->h.assign(hn.begin(), hn.end());
  impl_->c.assign(cn.begin(), cn.end());
  return p[0];
}

void SileroVadDriver::reset() {
  std::fill(impl_->h.begin(), impl_->h.end(), 0.0f);
  std::fill(impl_->c.begin(), impl_->c.end(), 0.0f);
}

}  // namespace vellumio::engines
