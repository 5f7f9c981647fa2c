/*
 * Turns audio samples into text with per-token times by one pass of an ONNX model followed by
 * greedy CTC decoding. load() settles what depends on the model: input names in their order,
 * prompt ids, frame stacking, normalisation vectors and the token table. transcribe() reads these
 * fields without changing them, going from mel features through stacking and normalisation to the
 * logits, and from decoded ids to pieces, text and segments. The Nano flag set in load() decides
 * how many inputs are bound and whether prompt tokens are skipped.
 */
#include "engines/onnx/sense_voice.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engines/decode/ctc.h"
#include "engines/features/lfr.h"
#include "engines/features/mel.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

// Bins per feature frame; load() multiplies it by the window to size the normalisation vectors, so
// it has to agree with the columns compute_mel_features() yields.
constexpr size_t kMelBins = 80;
// A standard model's first four output frames and tokens belong to its prompt.
constexpr size_t kPromptTokens = 4;
// The last token has no successor to end it, so it gets a fixed length, equal to one output step
// at the default shift: 6 * 0.01 s.
constexpr float kLastTokenSeconds = 0.06f;

// Used when a standard model names none of its languages.
const std::map<std::string, int32_t> kBuiltinLanguages = {{"auto", 0}, {"zh", 3},  {"en", 4},
                                                          {"yue", 7},  {"ja", 11}, {"ko", 12}};

EngineError config(std::string text) { return EngineError::config(std::move(text)); }

}  // namespace

EngineResult<SenseVoiceEngine> SenseVoiceEngine::load(const std::filesystem::path& dir) {
  // The fallback path comes back unchecked, so both files are tested here and a missing one is
  // reported as such instead of as a failed session.
  const std::filesystem::path model = resolve_model_path(dir, "model");
  const std::filesystem::path vocab = dir / "tokens.txt";
  std::error_code ec;
  if (!std::filesystem::exists(model, ec))
    return std::unexpected(EngineError::model_not_found(model));
  if (!std::filesystem::exists(vocab, ec))
    return std::unexpected(EngineError::model_not_found(vocab));

  log::info("[engines::sense_voice] Loading SenseVoice model from {}...",
            text::debug_quoted(model.string()));
  auto session = create_onnx_session(model);
  if (!session) return std::unexpected(EngineError::inference(session.error().message()));
  SenseVoiceEngine e(std::move(*session));
  // Kept in the model's order, because transcribe() binds features, length, language and text
  // normalisation to positions 0 to 3.
  for (const ValueInfo& i : e.session_.inputs()) e.input_names_.push_back(i.name);
  std::vector<std::string> quoted;
  for (const auto& n : e.input_names_) quoted.push_back(text::debug_quoted(n));
  log::debug("[engines::sense_voice] Model inputs: [{}]", fmt::join(quoted, ", "));

  auto comment = read_metadata_string(e.session_, "comment");
  if (!comment)
    return std::unexpected(
        config(fmt::format("failed to read metadata 'comment': {}", comment.error().message())));
  e.is_nano_ = comment->has_value() && (*comment)->find("Nano") != std::string::npos;

  // Inputs and the output are bound by position: a model without them cannot be run.
  const size_t want_inputs = e.is_nano_ ? 1 : 4;
  if (e.input_names_.size() < want_inputs)
    return std::unexpected(config(
        fmt::format("model declares {} inputs, expected {}", e.input_names_.size(), want_inputs)));
  if (e.session_.outputs().empty()) return std::unexpected(config("model declares no output"));
  e.output_name_ = e.session_.outputs()[0].name;

  auto read_int = [&](std::string_view key, std::optional<int32_t> def) {
    return read_metadata_int(e.session_, key, def);
  };
// Leaves load() with the reader's error, else declares `var` as the optional that was read. It
// expands to several statements, so it needs a braced scope and cannot be the body of an unbraced
// if.
#define SV_TRY(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

  SV_TRY(vocab_size, read_int("vocab_size", std::nullopt));
  if (!vocab_size) return std::unexpected(config("Missing required metadata key: vocab_size"));
  // These four have defaults, so once read without error they hold a value and can be dereferenced
  // unchecked.
  SV_TRY(blank, read_int("blank_id", 0));
  SV_TRY(window, read_int("lfr_window_size", 7));
  SV_TRY(shift, read_int("lfr_window_shift", 6));
  SV_TRY(normalize, read_int("normalize_samples", 0));
  // Checked while still signed: a negative value cast to size_t would become a huge window.
  if (*window <= 0 || *shift <= 0)
    return std::unexpected(
        config(fmt::format("invalid low-frame-rate window {} and shift {}", *window, *shift)));
  e.blank_id_ = *blank;
  e.lfr_window_size_ = size_t(*window);
  e.lfr_window_shift_ = size_t(*shift);
  e.normalize_samples_ = *normalize != 0;

  if (!e.is_nano_) {
    SV_TRY(with_itn, read_int("with_itn", 14));
    SV_TRY(without_itn, read_int("without_itn", 15));
    e.with_itn_ = *with_itn;
    e.without_itn_ = *without_itn;
    // One lang_ key is enough to displace the built-in table: a model naming only lang_en accepts
    // "en" and refuses "zh".
    for (const char* lang : {"auto", "zh", "en", "ja", "ko", "yue"}) {
      SV_TRY(id, read_int(fmt::format("lang_{}", lang), std::nullopt));
      if (id) e.languages_[lang] = *id;
    }
    if (e.languages_.empty()) e.languages_ = kBuiltinLanguages;
    SV_TRY(neg_mean, read_metadata_floats(e.session_, "neg_mean"));
    SV_TRY(inv_stddev, read_metadata_floats(e.session_, "inv_stddev"));
    if (neg_mean.has_value() != inv_stddev.has_value())
      return std::unexpected(config("neg_mean and inv_stddev must both be present or both absent"));
    if (neg_mean) {
      // One stacked row holds window * bins values, 7 * 80 = 560 by default, and needs a mean and
      // a scale for each.
      const size_t width = e.lfr_window_size_ * kMelBins;
      if (neg_mean->size() < width || inv_stddev->size() < width)
        return std::unexpected(
            config(fmt::format("neg_mean and inv_stddev need {} values, got {} and {}", width,
                               neg_mean->size(), inv_stddev->size())));
      e.neg_mean_ = std::move(*neg_mean);
      e.inv_stddev_ = std::move(*inv_stddev);
    }
  }
#undef SV_TRY
  log::info(
      "[engines::sense_voice] Model metadata: vocab_size={}, lfr_window_size={}, "
      "lfr_window_shift={}, is_nano={}",
      *vocab_size, e.lfr_window_size_, e.lfr_window_shift_, e.is_nano_);

  auto tokens = load_token_vocabulary(vocab);
  if (!tokens) return std::unexpected(EngineError::io(std::move(tokens.error())));
  e.tokens_ = std::move(*tokens);
  if (e.is_nano_) {
    log::info(
        "[engines::sense_voice] FunASR Nano model detected, applying base64 decode to tokens");
    decode_base64_tokens(e.tokens_);
  }
  return e;
}

EngineResult<EngineTranscript> SenseVoiceEngine::transcribe(std::span<const float> samples,
                                                            std::string_view language,
                                                            bool use_itn) const {
  const Array2 fbank = compute_mel_features(samples, sense_voice_mel_config(normalize_samples_));
  log::debug("[engines::sense_voice] FBANK features: [{}, {}]", fbank.rows, fbank.cols);
  Array2 feats = apply_lfr(fbank, lfr_window_size_, lfr_window_shift_);
  log::debug("[engines::sense_voice] After LFR: [{}, {}]", feats.rows, feats.cols);
  const size_t t = feats.rows;
  if (t == 0) return EngineTranscript{};
  if (!is_nano_ && !neg_mean_.empty()) apply_cmvn(feats, neg_mean_, inv_stddev_);

  std::vector<NamedTensor> inputs;
  inputs.push_back(
      {input_names_[0], Tensor::f32({1, int64_t(t), int64_t(feats.cols)}, std::move(feats.data))});
  // A Nano model ends with the features: `language` and `use_itn` are ignored there, and an
  // unknown language is no error.
  if (!is_nano_) {
    int32_t lang = 0;
    if (!language.empty()) {
      auto it = languages_.find(std::string(language));
      if (it == languages_.end())
        return std::unexpected(config(fmt::format("Unknown language: {}", language)));
      lang = it->second;
    }
    inputs.push_back({input_names_[1], Tensor::i32({1}, {int32_t(t)})});
    inputs.push_back({input_names_[2], Tensor::i32({1}, {lang})});
    inputs.push_back({input_names_[3], Tensor::i32({1}, {use_itn ? with_itn_ : without_itn_})});
  }
  const std::string outputs[] = {output_name_};
  auto out = session_.run(inputs, outputs);
  if (!out) return std::unexpected(out.error());
  const Tensor& logits = (*out)[0];
  if (logits.type() != ElementType::Float32 || logits.shape().size() != 3)
    return std::unexpected(EngineError::shape("IncompatibleShape", "incompatible shapes"));
  log::debug("[engines::sense_voice] Logits shape: [{}]", fmt::join(logits.shape(), ", "));
  const size_t frames = size_t(logits.shape()[1]), vocab = size_t(logits.shape()[2]);
  const size_t skip = is_nano_ ? 0 : kPromptTokens;
  // A standard model puts its prompt frames before the audio: 50 stacked frames give 54 to decode.
  // A Nano model's whole output is decoded.
  const size_t length = is_nano_ ? frames : t + kPromptTokens;
  // The decoder must never read past what the model returned.
  if (logits.shape()[0] < 1 || frames < length)
    return std::unexpected(EngineError::inference(
        fmt::format("model returned {} frames, expected at least {}", frames, length)));
  if (vocab == 0)
    return std::unexpected(EngineError::inference("model returned 0 vocabulary scores per frame"));

  const auto decoded =
      ctc_greedy_decode(ArrayView3::contiguous(logits.floats().data(), 1, frames, vocab),
                        std::span(&length, 1), blank_id_);
  const CtcOutput& item = decoded[0];
  EngineTranscript result;
  // The prompt counts as decoded tokens here, so four or fewer from a standard model give an empty
  // result.
  if (item.tokens.size() <= skip) return result;

  std::vector<std::string> pieces;
  std::vector<std::string_view> views;
  for (size_t i = skip; i < item.tokens.size(); ++i) {
    auto it = tokens_.find(item.tokens[i]);
    // An id missing from the table still adds an empty piece, which keeps pieces[i - skip] in step
    // with item.tokens.
    pieces.push_back(it == tokens_.end() ? std::string() : it->second);
  }
  // Views are taken only after the last push_back, since growing `pieces` would move the strings
  // they point at.
  for (const auto& p : pieces) views.push_back(p);
  result.text = tokens_to_text(views);

  const float step = float(lfr_window_shift_) * 0.01f;
  std::vector<EngineSegment> segments;
  for (size_t i = skip; i < item.tokens.size(); ++i) {
    // Signed, so a frame inside the prompt gives a negative time and not a wrapped one. With skip
    // 4 and step 0.06, a token at frame 14 starts at 0.6 s and, if the next is at frame 19, ends
    // at 0.9 s.
    const float start = float(int64_t(item.frames[i]) - int64_t(skip)) * step;
    const float end = i + 1 < item.tokens.size()
                          ? float(int64_t(item.frames[i + 1]) - int64_t(skip)) * step
                          : start + kLastTokenSeconds;
    segments.push_back({start, end, pieces[i - skip]});
  }
  result.segments = std::move(segments);
  return result;
}

}  // namespace vellumio::engines
