/*
 * Transcribes a clip by encoding its raw samples once and then letting a decoder choose one token
 * per run until it picks the end id or the budget is spent. The budget comes from the clip's
 * length and the variant's token rate. Between runs the chosen token and the attention cache are
 * carried forward, and cache names, tensors and flags are matched by a shared index. The resulting
 * ids are turned into bytes through the tokenizer's table, and only the joined bytes are repaired
 * into UTF-8.
 */
#include "engines/onnx/moonshine/model.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "engines/decode/ctc.h"
#include "engines/token_budget.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

// The start id seeds both the returned ids and the first decoder input; the end id stops the loop.
constexpr int64_t kStartId = 1;
constexpr int64_t kEndId = 2;
constexpr int64_t kHeads = 8;
constexpr float kSampleRate = 16000.0f;
constexpr float kShortestSeconds = 0.1f;
constexpr float kLongestSeconds = 64.0f;
// Tokens per second of audio, by variant.
constexpr std::array<float, 9> kTokenRates = {6, 13, 13, 13, 13, 8, 13, 6, 6};

// The decoder's layer count and the width of one attention head. They decide the cache names and
// the shape of the empty cache, so they must agree with the decoder file that was loaded.
struct Geometry {
  int64_t layers;
  int64_t head_size;
};
// Variants 0 to 6 get 6 layers of width 36, and 7 upwards get 8 layers of width 52.
Geometry geometry(unsigned variant) { return variant < 7 ? Geometry{6, 36} : Geometry{8, 52}; }

EngineError inference(std::string text) { return EngineError::inference(std::move(text)); }

std::optional<uint32_t> non_negative_id(const json::OrderedJson& v) {
  // Non-negative integers are read as unsigned; fractions, negative numbers and other kinds
  // do not name a token. Larger ids keep their low 32 bits.
  if (v.type() != json::OrderedJson::value_t::number_unsigned) return std::nullopt;
  // For example, 4294967301 is 2^32 + 5 and becomes 5.
  return uint32_t(v.get<uint64_t>());
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The cache entries in the order they are fed: by layer, "decoder" before "encoder", "key"
// before "value". `past` names the inputs, otherwise the matching outputs.
struct CacheName {
  std::string past;
  std::string present;
  // True for "encoder" entries, which generate() stores after the first run and then feeds back
  // unchanged.
  bool cross;
};
// The position in this list is the index generate() uses for the cache tensors and declared flags
// too. Eight layers give 32 names: 0 to 3 belong to layer 0, and 4 is the decoder key of layer 1.
std::vector<CacheName> cache_names(int64_t layers) {
  std::vector<CacheName> names;
  for (int64_t layer = 0; layer < layers; ++layer)
    for (const char* kind : {"decoder", "encoder"})
      for (const char* half : {"key", "value"})
        names.push_back({fmt::format("past_key_values.{}.{}.{}", layer, kind, half),
                         fmt::format("present.{}.{}.{}", layer, kind, half),
                         std::string_view(kind) == "encoder"});
  return names;
}

// The cast matters because isxdigit is undefined for negative values, which a plain char can hold
// for bytes from 0x80.
bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "<0xHH>" (an optional "+" before one digit, as unsigned parsing allows) → the byte.
std::optional<char> byte_piece(std::string_view piece) {
  // The exact length of 6 makes the two-character substr below valid. "<0x0A>" gives the digits
  // "0A" and so byte 10.
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  const std::string_view digits = piece.substr(3, 2);
  if (digits[0] == '+' ? !is_hex_digit(digits[1])
                       : !(is_hex_digit(digits[0]) && is_hex_digit(digits[1])))
    return std::nullopt;
  // The digits were checked above, so stoul has a valid number to read and does not throw.
  // "<0x+A>" is read as "A", byte 10.
  return char(std::stoul(std::string(digits[0] == '+' ? digits.substr(1) : digits), nullptr, 16));
}

}  // namespace

EngineResult<MoonshineVocabulary> parse_moonshine_tokenizer(std::string_view json_text) {
  // Members in file order: a later member with the same id replaces an earlier one.
  auto doc = json::parse_ordered(json_text);
  if (!doc) return std::unexpected(EngineError::config(doc.error().message()));
  const EngineError no_vocab = EngineError::config("No vocabulary found in tokenizer.json");
  if (!doc->is_object()) return std::unexpected(no_vocab);
  auto model = doc->find("model");
  if (model == doc->end() || !model->is_object()) return std::unexpected(no_vocab);
  auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object() || vocab->empty())
    return std::unexpected(no_vocab);
  MoonshineVocabulary v;
  for (auto it = vocab->begin(); it != vocab->end(); ++it)
    if (auto id = non_negative_id(it.value())) v.id_to_token[*id] = it.key();
  // This section is optional, and unsuitable entries are skipped without an error. It supplies
  // only special ids: an added token's text is not put into id_to_token.
  auto added = doc->find("added_tokens");
  if (added != doc->end() && added->is_array())
    for (const auto& token : *added) {
      if (!token.is_object()) continue;
      auto special = token.find("special");
      auto id = token.find("id");
      if (special == token.end() || !special->is_boolean() || !special->get<bool>() ||
          id == token.end())
        continue;
      if (auto n = non_negative_id(*id)) v.special_token_ids.push_back(*n);
    }
  return v;
}

// Both model paths are checked before either session is opened, so a missing decoder is reported
// without first loading the encoder. The tokenizer is looked at only after both sessions exist.
EngineResult<MoonshineEngine> MoonshineEngine::load(const std::filesystem::path& dir) {
  const std::filesystem::path encoder = resolve_model_path(dir, "encoder_model");
  const std::filesystem::path decoder = resolve_model_path(dir, "decoder_model_merged");
  std::error_code ec;
  if (!std::filesystem::exists(encoder, ec))
    return std::unexpected(EngineError::model_not_found(encoder));
  if (!std::filesystem::exists(decoder, ec))
    return std::unexpected(EngineError::model_not_found(decoder));

  log::info("[engines::moonshine] Loading Moonshine encoder from {}...", encoder.string());
  auto enc = create_onnx_session(encoder);
  if (!enc) return std::unexpected(inference(enc.error().message()));
  log::info("[engines::moonshine] Loading Moonshine decoder from {}...", decoder.string());
  auto dec = create_onnx_session(decoder);
  if (!dec) return std::unexpected(inference(dec.error().message()));
  MoonshineEngine e(std::move(*enc), std::move(*dec));
  // The declared input names are kept so that generate() can leave out a mask the model does not
  // take.
  for (const ValueInfo& i : e.encoder_.inputs()) e.encoder_inputs_.push_back(i.name);
  for (const ValueInfo& i : e.decoder_.inputs()) e.decoder_inputs_.push_back(i.name);

  const std::filesystem::path tokenizer = dir / "tokenizer.json";
  if (!std::filesystem::exists(tokenizer, ec))
    return std::unexpected(EngineError::model_not_found(tokenizer));
  auto opened = open_regular_file(tokenizer);
  if (!opened) return std::unexpected(EngineError::io(std::move(opened.error())));
  FileCloser closer(opened->fd);
  auto text = read_opened_file(*opened, tokenizer);
  if (!text) return std::unexpected(EngineError::io(std::move(text.error())));
  auto vocab = parse_moonshine_tokenizer(*text);
  if (!vocab) return std::unexpected(vocab.error());
  e.vocab_ = std::move(*vocab);
  // Variant 7 selects 8 cache layers of width 52 and a rate of 6 tokens per second.
  e.variant_ = 7;
  return e;
}

EngineResult<std::vector<int64_t>> MoonshineEngine::generate(std::span<const float> samples,
                                                             size_t max_length) const {
  const size_t n = samples.size();
  const float seconds = float(n) / kSampleRate;
  // Both limits are inclusive: 1,600 samples (0.1 s) and 1,024,000 samples (64 s) pass, while
  // 1,599 are refused.
  if (seconds < kShortestSeconds || seconds > kLongestSeconds)
    return std::unexpected(inference(
        fmt::format("Audio duration must be between 0.1s and 64s, got {:.2f}s", seconds)));

  // One clip has no padding, so each sample is marked as present. The same mask serves the encoder
  // and, where declared, the decoder.
  const Tensor mask = Tensor::i64({1, int64_t(n)}, std::vector<int64_t>(n, 1));
  std::vector<NamedTensor> enc_in;
  enc_in.push_back(
      {"input_values", Tensor::f32({1, int64_t(n)}, {samples.begin(), samples.end()})});
  if (contains(encoder_inputs_, "attention_mask")) enc_in.push_back({"attention_mask", mask});
  const std::string enc_out[] = {"last_hidden_state"};
  auto encoded = encoder_.run_declared(enc_in, enc_out);
  if (!encoded) return std::unexpected(encoded.error());
  const Tensor hidden = std::move((*encoded)[0]);
  if (hidden.type() != ElementType::Float32)
    return std::unexpected(inference("Output last_hidden_state is not a tensor of float"));

  const Geometry g = geometry(variant_);
  const std::vector<CacheName> names = cache_names(g.layers);
  // The past inputs are fed on the first run too, before there is anything to remember. A first
  // axis of 0 gives them a valid shape with no values.
  std::vector<Tensor> cache(names.size(), Tensor::f32({0, kHeads, 1, g.head_size}, {}));
  std::vector<bool> declared(names.size());
  // Marks which cache entries the decoder can return, so that the loop does not request an output
  // the model lacks.
  for (size_t i = 0; i < names.size(); ++i)
    for (const ValueInfo& o : decoder_.outputs())
      declared[i] = declared[i] || o.name == names[i].present;
  const bool decoder_mask = contains(decoder_inputs_, "encoder_attention_mask");

  std::vector<int64_t> ids = {kStartId};
  int64_t token = kStartId;
  // With max_length 0 no decoder run happens and only the start id is returned; otherwise the
  // result holds at most max_length + 1 ids.
  for (size_t s = 0; s < max_length; ++s) {
    std::vector<NamedTensor> in;
    in.push_back({"input_ids", Tensor::i64({1, 1}, {token})});
    in.push_back({"encoder_hidden_states", hidden});
    // False on the first run, when the cache is empty, and true from then on.
    in.push_back({"use_cache_branch", Tensor::boolean({1}, {s != 0})});
    if (decoder_mask) in.push_back({"encoder_attention_mask", mask});
    for (size_t i = 0; i < names.size(); ++i) in.push_back({names[i].past, cache[i]});
    // The cross-attention entries are taken from the first run only; a present output the
    // decoder does not give leaves its entry as it was.
    std::vector<std::string> outputs = {"logits"};
    // Maps requested outputs back to cache entries: updated[k] is the entry for outputs[k + 1],
    // because logits takes slot 0. Both lists must grow together.
    std::vector<size_t> updated;
    for (size_t i = 0; i < names.size(); ++i)
      if (declared[i] && (s == 0 || !names[i].cross)) {
        outputs.push_back(names[i].present);
        updated.push_back(i);
      }
    auto out = decoder_.run_declared(in, outputs);
    if (!out) return std::unexpected(out.error());

    const Tensor& logits = (*out)[0];
    if (logits.type() != ElementType::Float32)
      return std::unexpected(inference("Output logits is not a tensor of float"));
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] < 1)
      return std::unexpected(
          inference(fmt::format("logits has shape [{}]; expected [batch, positions, vocabulary]",
                                fmt::join(shape, ", "))));
    const size_t positions = size_t(shape[1]), vocab = size_t(shape[2]);
    // Only the last position predicts the next token. With 3 positions and 100 scores each, the
    // row starts at 200. The shape check above keeps positions - 1 from wrapping.
    const std::span<const float> row = logits.floats().subspan((positions - 1) * vocab, vocab);
    // Equal maxima go to the later index, and a NaN lets the later score win.
    size_t best = 0;
    // Scores {2, 5, 5} select index 2.
    for (size_t i = 1; i < row.size(); ++i)
      if (!(row[best] > row[i])) best = i;
    // The id is stored before the end test, so the end id is part of the result, and the cache
    // update is skipped after it.
    ids.push_back(int64_t(best));
    if (int64_t(best) == kEndId) break;

    for (size_t k = 0; k < updated.size(); ++k) {
      // The tensor can be moved out because each output is used for one entry, and the logits have
      // already been read.
      Tensor& present = (*out)[k + 1];
      if (present.type() != ElementType::Float32)
        return std::unexpected(
            inference(fmt::format("Output {} is not a tensor of float", outputs[k + 1])));
      cache[updated[k]] = std::move(present);
    }
    token = int64_t(best);
  }
  return ids;
}

// Pieces are joined as raw bytes first, since one character may be spread over several byte
// pieces: "<0xC3>" and "<0xA9>" form "é" only together. Repairing each piece by itself would
// destroy such characters.
std::string MoonshineEngine::ids_to_text(std::span<const int64_t> ids) const {
  std::string bytes;
  for (int64_t id : ids) {
    // Ids are narrowed in the same way as the tokenizer's ids, so both sides of the lookups agree.
    const auto low = uint32_t(uint64_t(id));
    if (std::find(vocab_.special_token_ids.begin(), vocab_.special_token_ids.end(), low) !=
        vocab_.special_token_ids.end())
      continue;
    auto it = vocab_.id_to_token.find(low);
    if (it == vocab_.id_to_token.end()) continue;
    const std::string& piece = it->second;
    if (auto byte = byte_piece(piece)) {
      bytes += *byte;
      continue;
    }
    bytes += piece_to_text(piece);
  }
  std::string text = text::repair_utf8(bytes);
  if (text.starts_with(' ')) text.erase(0, 1);
  return text;
}

EngineResult<EngineTranscript> MoonshineEngine::transcribe(std::span<const float> samples) const {
  const float seconds = float(samples.size()) / kSampleRate;
  // A 2.5 s clip at rate 6 allows 15 decoder runs, and a 0.1 s clip rounds 0.6 up to 1. The min
  // keeps the index inside the table, so larger variants use its last rate. Clip length limits are
  // enforced later, in generate().
  const float budget =
      std::ceil(kTokenRates[std::min<size_t>(variant_, kTokenRates.size() - 1)] * seconds);
  const size_t max_length = saturating_count(budget);
  log::debug("[engines::moonshine] Transcribing {} samples ({:.2f}s), max_length={}",
             samples.size(), seconds, max_length);
  auto ids = generate(samples, max_length);
  if (!ids) return std::unexpected(ids.error());
  EngineTranscript t;
  t.text = ids_to_text(*ids);
  return t;
}

}  // namespace vellumio::engines
