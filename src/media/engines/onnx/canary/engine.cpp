/*
 * Turns speech samples into text with three ONNX models run in sequence. load opens the models and
 * then the vocabulary, and stops at the first failure; transcribe feeds the samples to the
 * preprocessor, its features to the encoder, and the encoder's output with a task prompt to
 * canary_greedy_decode. That loop runs the decoder once per token and hands the cache from one run
 * to the next, so its steps cannot be reordered. An error in a stage of transcribe ends the call
 * and goes back unchanged.
 */
#include "engines/onnx/canary/engine.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>

#include "engines/decode/ctc.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::engines {

namespace {

using Clock = std::chrono::steady_clock;

EngineError inference(std::string text) { return EngineError::inference(std::move(text)); }

std::string since(Clock::time_point start) { return time::format_elapsed(Clock::now() - start); }

constexpr std::string_view kMissingOutput = "Missing {} output";

}  // namespace

// Checks the shape of the cache input first, because the empty starting cache is built from it,
// then extends the prompt by one token per decoder run until the end token or the step limit.
EngineResult<std::string> canary_greedy_decode(
    const OnnxSession& decoder, const Tensor& encoder_embeddings, const Tensor& encoder_mask,
    std::span<const int64_t> prompt, const CanaryVocabulary& vocab, uint64_t max_sequence_length) {
  const ValueInfo* mems = nullptr;
  for (const ValueInfo& v : decoder.inputs())
    if (v.name == "decoder_mems") mems = &v;
  if (!mems) return std::unexpected(inference("Decoder model missing 'decoder_mems' input"));
  if (!mems->is_tensor)
    return std::unexpected(
        inference(fmt::format("decoder_mems input is not a tensor: {}", mems->type_text)));
  if (mems->shape.size() != 4)
    return std::unexpected(
        inference(fmt::format("Expected 4D decoder_mems, got {}D", mems->shape.size())));
  const int64_t layers = mems->shape[0], hidden = mems->shape[3];
  if (layers <= 0 || hidden <= 0)
    return std::unexpected(inference(
        fmt::format("decoder_mems has dynamic num_layers ({}) or hidden_dim ({}); expected fixed",
                    layers, hidden)));
  log::debug("[engines::canary] Decoder cache dimensions: num_layers={}, hidden_dim={}", layers,
             hidden);

  // Length 0 in the third dimension is a cache that holds no tokens yet, so it needs no values;
  // the batch size is 1.
  Tensor cache = Tensor::f32({layers, 1, 0, hidden}, {});
  std::vector<int64_t> sequence(prompt.begin(), prompt.end());
  // A limit of 384 and a prompt of 9 leave 375 steps. A prompt that already fills the limit gives
  // 0 instead of wrapping, and the decoder is not run.
  const uint64_t max_steps =
      max_sequence_length > prompt.size() ? max_sequence_length - prompt.size() : 0;
  log::debug("[engines::canary] Starting autoregressive decode with {} prompt tokens, max_steps={}",
             prompt.size(), max_steps);
  const Clock::time_point start = Clock::now();
  // The next cache is needed only after a token other than the end: its absence is a fault then.
  bool gives_cache = false;
  for (const ValueInfo& v : decoder.outputs())
    gives_cache = gives_cache || v.name == "decoder_hidden_states";
  // The order fixes the indexes used below: logits at 0, the next cache at 1. A cache the model
  // lacks is not asked for, so a decode that ends at its first token can still succeed.
  std::vector<std::string> outputs = {"logits"};
  if (gives_cache) outputs.push_back("decoder_hidden_states");
  for (uint64_t step = 0; step < max_steps; ++step) {
    std::vector<NamedTensor> in;
    // The first run takes the whole prompt; later ones take just the newest token, since the cache
    // stands for those before it.
    if (step == 0)
      in.push_back(
          {"input_ids", Tensor::i64({1, int64_t(prompt.size())}, {prompt.begin(), prompt.end()})});
    else
      in.push_back({"input_ids", Tensor::i64({1, 1}, {sequence.back()})});
    in.push_back({"encoder_embeddings", encoder_embeddings});
    in.push_back({"encoder_mask", encoder_mask});
    in.push_back({"decoder_mems", cache});
    auto out = decoder.run_declared(in, outputs, kMissingOutput);
    if (!out) return std::unexpected(out.error());
    const Tensor& logits = (*out)[0];
    const auto& shape = logits.shape();
    // The row read must lie inside what the model returned.
    if (logits.type() != ElementType::Float32)
      return std::unexpected(inference("Failed to extract logits: not a tensor of float"));
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < 1)
      return std::unexpected(
          inference(fmt::format("logits has shape [{}]; expected [batch, sequence, vocabulary]",
                                fmt::join(shape, ", "))));
    const size_t positions = size_t(shape[1]), width = size_t(shape[2]);
    // The last position is the one that predicts the next token. With 9 positions and a vocabulary
    // of 5000 the row starts at 8 · 5000 = 40000.
    const std::span<const float> row = logits.floats().subspan((positions - 1) * width, width);
    // Lowest index among equal maxima; NaN never wins.
    size_t best = 0;
    // For the row NaN, 2, 5, 5 the choice goes from 0 to 1 to 2 and stays there. A row of nothing
    // but NaN gives 0.
    for (size_t i = 1; i < row.size(); ++i)
      if (row[i] > row[best] || (std::isnan(row[best]) && !std::isnan(row[i]))) best = i;
    log::debug("[engines::canary] Step {}: predicted token ID {}", step, best);
    if (int64_t(best) == vocab.eos_id) {
      log::debug("[engines::canary] EOS token reached at step {}", step);
      break;
    }
    // The end token has already left the loop, so the sequence does not contain it.
    sequence.push_back(int64_t(best));
    if (!gives_cache) return std::unexpected(inference("Missing decoder_hidden_states output"));
    cache = std::move((*out)[1]);
  }
  log::debug("[engines::canary] Decoding completed in {}", since(start));

  std::string text;
  // The prompt is part of the sequence, but the tokens build_prompt makes begin with "<|" and drop
  // out with the other special ones. IDs without an entry are skipped silently.
  for (int64_t id : sequence) {
    auto it = vocab.id_to_token.find(id);
    if (it == vocab.id_to_token.end() || it->second.starts_with("<|")) continue;
    text += piece_to_text(it->second);
  }
  return std::string(text::trim(text));
}

EngineResult<CanaryEngine> CanaryEngine::load(const std::filesystem::path& dir) {
  std::error_code ec;
  // An error while looking up the folder counts as a missing folder too.
  if (!std::filesystem::exists(dir, ec) || ec)
    return std::unexpected(EngineError::model_not_found(dir));
  const Clock::time_point start = Clock::now();
  // Session errors keep just their message and become inference errors, so no error code is passed
  // on.
  auto open = [](const std::filesystem::path& p) -> EngineResult<OnnxSession> {
    auto s = create_onnx_session(p);
    if (!s) return std::unexpected(inference(s.error().message()));
    return std::move(*s);
  };
  const std::filesystem::path pre_path = dir / "nemo128.onnx";
  log::info("[engines::canary] Loading Canary preprocessor from {}...", pre_path.string());
  auto pre = open(pre_path);
  if (!pre) return std::unexpected(pre.error());
  const std::filesystem::path enc_path = resolve_model_path(dir, "encoder-model");
  log::info("[engines::canary] Loading Canary encoder from {}...", enc_path.string());
  auto enc = open(enc_path);
  if (!enc) return std::unexpected(enc.error());
  const std::filesystem::path dec_path = resolve_model_path(dir, "decoder-model");
  log::info("[engines::canary] Loading Canary decoder from {}...", dec_path.string());
  auto dec = open(dec_path);
  if (!dec) return std::unexpected(dec.error());

  const std::filesystem::path vocab_path = dir / "vocab.txt";
  auto text = read_utf8_file(vocab_path);
  if (!text)
    return std::unexpected(
        EngineError::config(fmt::format("Failed to read vocab file: {}", text.error().message())));
  auto vocab = CanaryVocabulary::parse(*text);
  if (!vocab) return std::unexpected(vocab.error());
  log::info("[engines::canary] Loaded vocabulary with {} tokens from {}", vocab->token_to_id.size(),
            vocab_path.string());
  // Taken now because the vocabulary is moved away in the next statement.
  const size_t count = vocab->token_to_id.size();
  CanaryEngine e(std::move(*pre), std::move(*enc), std::move(*dec), std::move(*vocab));
  log::info("[engines::canary] Canary model loaded in {} (variant: {}, vocab: {} tokens)",
            since(start), variant_name(e.variant()), count);
  return e;
}

EngineResult<EngineTranscript> CanaryEngine::transcribe(std::span<const float> samples,
                                                        const CanaryRunOptions& options) const {
  const Clock::time_point start = Clock::now();
  const std::string source = options.source_language.value_or("en");
  // Falls back to the resolved source, so source "de" with no target gives "de" and not "en".
  const std::string target = options.target_language.value_or(source);

  log::debug("[engines::canary] Preprocessor input: waveforms shape [1, {}]", samples.size());
  std::vector<NamedTensor> pre_in;
  // The batch has one entry; its sample count is passed again as a separate length tensor, and the
  // two must agree.
  pre_in.push_back(
      {"waveforms", Tensor::f32({1, int64_t(samples.size())}, {samples.begin(), samples.end()})});
  pre_in.push_back({"waveforms_lens", Tensor::i64({1}, {int64_t(samples.size())})});
  const std::string pre_out[] = {"features", "features_lens"};
  auto features = preprocessor_.run_declared(pre_in, pre_out, kMissingOutput);
  if (!features) return std::unexpected(features.error());
  log::debug("[engines::canary] Preprocessor output: features shape [{}] ({})",
             fmt::join((*features)[0].shape(), ", "), since(start));

  const Clock::time_point encoder_start = Clock::now();
  std::vector<NamedTensor> enc_in;
  // The features are moved since nothing reads them after this; logging their shape has to come
  // before.
  enc_in.push_back({"audio_signal", std::move((*features)[0])});
  enc_in.push_back({"length", std::move((*features)[1])});
  const std::string enc_out[] = {"encoder_embeddings", "encoder_mask"};
  auto encoded = encoder_.run_declared(enc_in, enc_out, kMissingOutput);
  if (!encoded) return std::unexpected(encoded.error());
  log::debug("[engines::canary] Encoder output: embeddings shape [{}], mask shape [{}] ({})",
             fmt::join((*encoded)[0].shape(), ", "), fmt::join((*encoded)[1].shape(), ", "),
             since(encoder_start));

  // A language whose token is not in the vocabulary ends the call here, after both audio models
  // have run.
  auto prompt =
      vocab_.build_prompt(source, target, options.punctuation, options.inverse_text_normalization);
  if (!prompt) return std::unexpected(prompt.error());
  log::debug("[engines::canary] Built prompt ({} tokens): [{}]", prompt->size(),
             fmt::join(*prompt, ", "));
  log::debug("[engines::canary] Prompt tokens ({}): [{}]", prompt->size(),
             fmt::join(*prompt, ", "));

  auto text = canary_greedy_decode(decoder_, (*encoded)[0], (*encoded)[1], *prompt, vocab_,
                                   options.max_sequence_length);
  if (!text) return std::unexpected(text.error());
  log::info("[engines::canary] Transcription completed in {}: \"{}\"", since(start), *text);
  // `segments` stays absent because the decode yields text without times.
  EngineTranscript result;
  result.text = std::move(*text);
  return result;
}

}  // namespace vellumio::engines
