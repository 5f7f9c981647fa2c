/*
 * Turns a whole clip into text with one run of a CTC model. Loading checks that both files exist
 * before opening either, then sets the token table and the blank id that decoding relies on.
 * Transcribing computes mel features, transposes them, runs the session, checks the output's type
 * and shape, and passes the greedy path through the table to get text. Each failing step returns
 * its error at once, and a transcription stores nothing in the engine.
 */
#include "engines/onnx/gigaam.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engines/decode/ctc.h"
#include "util/log.h"

namespace vellumio::engines {

EngineResult<GigaAmEngine> GigaAmEngine::load(const std::filesystem::path& dir) {
  const std::filesystem::path model = resolve_model_path(dir, "model");
  const std::filesystem::path vocab = dir / "vocab.txt";
  // With an error_code, exists reports failure as false instead of throwing, so a path that cannot
  // be queried counts as not found.
  std::error_code ec;
  if (!std::filesystem::exists(model, ec))
    return std::unexpected(EngineError::model_not_found(model));
  if (!std::filesystem::exists(vocab, ec))
    return std::unexpected(EngineError::model_not_found(vocab));

  log::info("[engines::gigaam] Loading GigaAM model from {}", model.string());
  auto session = create_onnx_session(model);
  if (!session) return std::unexpected(EngineError::inference(session.error().message()));
  auto table = load_vocab_with_blank(vocab);
  if (!table) return std::unexpected(EngineError::io(std::move(table.error())));

  GigaAmEngine e(std::move(*session));
  e.vocab_ = std::move(table->table);
  // Without a blank in the file, the id is one past the table's last position: 256 entries give
  // blank 256.
  e.blank_id_ = table->blank_id ? int64_t(*table->blank_id) : int64_t(e.vocab_.size());
  log::info("[engines::gigaam] Loaded vocabulary with {} tokens, blank_idx={}", e.vocab_.size(),
            e.blank_id_);
  return e;
}

EngineResult<EngineTranscript> GigaAmEngine::transcribe(std::span<const float> samples) const {
  if (samples.size() < mel_.frame_length) return EngineTranscript{};
  const Array2 mel = compute_mel_features(samples, mel_);
  log::debug("[engines::gigaam] Mel spectrogram shape: [{}, {}]", mel.rows, mel.cols);

  // Band-major: [1, bands, frames].
  std::vector<float> features(mel.rows * mel.cols);
  // Frame t of band b moves to b * rows + t: with 100 frames, band 2 of frame 5 lands at 205.
  for (size_t t = 0; t < mel.rows; ++t)
    for (size_t b = 0; b < mel.cols; ++b) features[b * mel.rows + t] = mel(t, b);
  std::vector<NamedTensor> in;
  in.push_back(
      {"features", Tensor::f32({1, int64_t(mel.cols), int64_t(mel.rows)}, std::move(features))});
  in.push_back({"feature_lengths", Tensor::i64({1}, {int64_t(mel.rows)})});
  if (session_.outputs().empty())
    return std::unexpected(EngineError::inference("Model declares no output"));
  // The output is asked for by its declared name, so the model may call it anything.
  const std::string out_names[] = {session_.outputs()[0].name};
  auto out = session_.run(in, out_names);
  if (!out) return std::unexpected(out.error());
  const Tensor& logits = (*out)[0];
  if (logits.type() != ElementType::Float32)
    return std::unexpected(
        EngineError::inference(fmt::format("Output {} is not a tensor of float", out_names[0])));
  // The rank must be known before the three axes are indexed below.
  if (logits.shape().size() != 3)
    return std::unexpected(EngineError::shape("IncompatibleShape", "incompatible shapes"));
  log::debug("[engines::gigaam] Log probs shape: [{}]", fmt::join(logits.shape(), ", "));
  // Only the first batch entry is decoded; more than one means a model this engine does not
  // know how to read.
  if (logits.shape()[0] != 1)
    return std::unexpected(EngineError::inference(
        fmt::format("Model returned {} batch entries, expected 1", logits.shape()[0])));

  const size_t frames = size_t(logits.shape()[1]), vocab = size_t(logits.shape()[2]);
  // The view borrows the values held by `out`, which must stay alive until decoding ends.
  const auto decoded =
      ctc_greedy_decode(ArrayView3::contiguous(logits.floats().data(), 1, frames, vocab),
                        std::span(&frames, 1), blank_id_);
  std::vector<uint64_t> ids;
  for (int64_t id : decoded[0].tokens) ids.push_back(uint64_t(id));
  EngineTranscript result;
  result.text = tokens_to_text(tokens_for_ids(ids, vocab_));
  return result;
}

}  // namespace vellumio::engines
