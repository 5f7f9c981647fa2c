/*
 * Transcribes a clip with five model components run in sequence. The frontend consumes fixed-size
 * chunks and hands its buffers on from one chunk to the next, the encoder and adapter turn the
 * collected frames into memory, and that memory becomes the cross-attention cache. A greedy
 * decoder loop then feeds back its last token and self-attention cache until the end id or the
 * token budget. All of this progress lives in a State created per call, while the engine holds
 * only sessions, configuration and tokens. Sizes reported by the models are checked before values
 * are copied.
 */
#include "engines/onnx/moonshine/streaming.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "engines/decode/ctc.h"
#include "engines/token_budget.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

constexpr size_t kChunkSamples = 1280;  // 80 ms at 16 kHz
// The length of the sample state passed between frontend runs; a returned buffer with fewer values
// is an error.
constexpr size_t kSampleBufferLen = 79;
// Time steps held per channel in each convolution buffer, so a buffer has channels times 4 values.
constexpr size_t kConvHistory = 4;
// Multiplied by the configured depth: a depth of 6 keeps 96 frames before the new ones.
constexpr size_t kLeftContextPerLayer = 16;  // encoder frames of left context per layer
constexpr float kTokensPerSecond = 6.5f;
constexpr float kSampleRate = 16000.0f;
// Takes effect when max_seq_len is 0 after the configuration has been read.
constexpr size_t kDefaultMaxSeqLen = 448;

EngineError inference(std::string text) { return EngineError::inference(std::move(text)); }

// a × b × …, or nothing when the product does not fit.
std::optional<size_t> product(std::initializer_list<size_t> factors) {
  // Starting from 1 makes an empty list give 1, and a zero factor makes the product 0, which is a
  // valid empty size.
  size_t p = 1;
  for (size_t f : factors)
    if (__builtin_mul_overflow(p, f, &p)) return std::nullopt;
  return p;
}

// The factors come from the configuration and from model output shapes. A wrapped product could be
// small enough to pass the size check in floats_of while the real shape is far larger, so overflow
// becomes an error here.
EngineResult<size_t> cache_size(std::string_view name, std::initializer_list<size_t> factors) {
  if (auto p = product(factors)) return *p;
  return std::unexpected(inference(fmt::format("{} is too large to hold", name)));
}

// The values of a float output, at least `least` of them.
EngineResult<std::span<const float>> floats_of(const Tensor& t, std::string_view name,
                                               size_t least) {
  // The type is checked before the values are read. The returned span points into the tensor, so
  // callers must keep the outputs alive while using it.
  if (t.type() != ElementType::Float32)
    return std::unexpected(inference(fmt::format("{} is not a tensor of float", name)));
  if (t.floats().size() < least)
    return std::unexpected(inference(
        fmt::format("{} has {} values, expected at least {}", name, t.floats().size(), least)));
  return t.floats();
}

// Reads a counter the frontend returns; an empty tensor is refused before element 0 is read.
EngineResult<int64_t> first_int64(const Tensor& t, std::string_view name) {
  if (t.type() != ElementType::Int64)
    return std::unexpected(inference(fmt::format("{} is not a tensor of int64", name)));
  if (t.int64s().empty()) return std::unexpected(inference(fmt::format("{} has no value", name)));
  return t.int64s()[0];
}

// The length axis of a [depth, 1, nheads, length, head_dim] cache output.
EngineResult<size_t> cache_length(const Tensor& t, std::string_view name) {
  // Axis 3 exists only from four dimensions on. A shape of [6, 1, 8, 5, 40] gives length 5.
  if (t.shape().size() < 4)
    return std::unexpected(inference(fmt::format(
        "{} has shape [{}], expected four dimensions or more", name, fmt::join(t.shape(), ", "))));
  return size_t(t.shape()[3]);
}

// An absent key and an unusable value give the same empty result, so the caller keeps its default
// in both cases.
std::optional<size_t> config_value(const json::Json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  // The token kind decides: non-negative integers are read as unsigned, negative ones as
  // signed (no meaning here), fractions and integers beyond 64 bits as floats.
  if (it->type() != json::Json::value_t::number_unsigned) return std::nullopt;
  const uint64_t v = it->get<uint64_t>();
  // Configuration values are later cast to int64_t for tensor shapes and the first token, and
  // anything above this limit would turn negative there.
  if (v > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return size_t(v);
}

Result<std::string> read_whole(const std::filesystem::path& file) {
  OpenedFile opened = VL_TRY(open_regular_file(file));
  FileCloser closer(opened.fd);
  return read_opened_file(opened, file);
}

}  // namespace

// Invalid JSON is an error, but a single odd value is not: it leaves its field at the default.
// Final checks run on the merged result.
EngineResult<StreamingConfig> parse_streaming_config(std::string_view json_text) {
  auto doc = json::parse(json_text);
  if (!doc) return std::unexpected(EngineError::config(doc.error().message()));
  StreamingConfig c;
  // Pairs each JSON key with a pointer to the member it fills, so one loop serves all of them.
  struct Key {
    const char* name;
    size_t StreamingConfig::*field;
  } keys[] = {{"max_seq_len", &StreamingConfig::max_seq_len},
              {"encoder_dim", &StreamingConfig::encoder_dim},
              {"decoder_dim", &StreamingConfig::decoder_dim},
              {"depth", &StreamingConfig::depth},
              {"nheads", &StreamingConfig::nheads},
              {"head_dim", &StreamingConfig::head_dim},
              {"vocab_size", &StreamingConfig::vocab_size},
              {"bos_id", &StreamingConfig::bos_id},
              {"eos_id", &StreamingConfig::eos_id},
              {"frame_len", &StreamingConfig::frame_len},
              {"total_lookahead", &StreamingConfig::total_lookahead},
              {"d_model_frontend", &StreamingConfig::d_model_frontend},
              {"c1", &StreamingConfig::c1},
              {"c2", &StreamingConfig::c2}};
  for (const Key& k : keys)
    if (auto v = config_value(*doc, k.name)) c.*k.field = *v;
  // This comes after the loop so that an explicit 0 in the file is replaced as well; otherwise the
  // token budget would be 0 and the text empty.
  if (c.max_seq_len == 0) c.max_seq_len = kDefaultMaxSeqLen;
  // With vocab_size 0 the decoder's search would still answer id 0 although there is no score
  // behind it.
  if (c.depth == 0 || c.decoder_dim == 0 || c.vocab_size == 0)
    return std::unexpected(EngineError::config(
        "Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0"));
  return c;
}

// The file is a run of records, each a length followed by that many bytes, and a token's id is its
// position in the run. Every complete record must therefore yield one entry, even an empty one.
EngineResult<std::vector<std::string>> parse_streaming_tokens(std::string_view bytes) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto first = uint8_t(bytes[i]);
    size_t length = 0, start = 0;
    // A zero length still takes up an id; skipping it would shift the ids of all later tokens.
    if (first == 0) {
      tokens.emplace_back();
      ++i;
      continue;
    }
    // Lengths 1 to 127 fit in the single prefix byte.
    if (first < 128) {
      length = first;
      start = i + 1;
    } else {
      if (i + 1 >= bytes.size()) break;  // the second length byte is missing
      // The first byte holds the low part plus 128, the second counts units of 128. Bytes 133 and
      // 2 give 2 * 128 + 5 = 261.
      length = size_t(uint8_t(bytes[i + 1])) * 128 + (first - 128);
      start = i + 2;
    }
    // start is never past the end here, so the subtraction cannot wrap.
    if (length > bytes.size() - start) break;  // cut short by the end of the file
    tokens.emplace_back(bytes.substr(start, length));
    i = start + length;
  }
  // A cut-off tail keeps the tokens read before it; only a file that yields none at all is
  // refused.
  if (tokens.empty())
    return std::unexpected(EngineError::config("No tokens found in tokenizer.bin"));
  return tokens;
}

EngineResult<OnnxSession> load_streaming_component(const std::filesystem::path& dir,
                                                   QuantVariant precision, unsigned threads,
                                                   std::string_view name) {
  // Candidates go from most to least preferred, and the .ort forms come before the .onnx forms.
  // For "encoder" with Int8 the order is encoder.int8.ort, encoder.ort, encoder.int8.onnx,
  // encoder.onnx.
  std::vector<std::filesystem::path> candidates;
  // Other precisions have no infix, which leaves only the two plain names.
  const char* infix = precision == QuantVariant::Int8   ? "int8"
                      : precision == QuantVariant::Fp16 ? "fp16"
                                                        : nullptr;
  if (infix) candidates.push_back(dir / fmt::format("{}.{}.ort", name, infix));
  candidates.push_back(dir / fmt::format("{}.ort", name));
  if (infix) candidates.push_back(dir / fmt::format("{}.{}.onnx", name, infix));
  candidates.push_back(dir / fmt::format("{}.onnx", name));
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    log::info("[engines::moonshine::streaming] Loading streaming model component: {}",
              path.string());
    // The first file found is the one: a refusal does not fall back to another form.
    auto session = create_onnx_session(path, threads);
    if (!session) return std::unexpected(inference(session.error().message()));
    return std::move(*session);
  }
  // When nothing exists, the error names the most preferred path. The list is never empty, because
  // the plain names are added unconditionally.
  return std::unexpected(EngineError::model_not_found(candidates.front()));
}

// Sessions are taken by position, so the vector must hold five in the order load() opens them:
// frontend, encoder, adapter, cross_kv, decoder_kv.
MoonshineStreamingEngine::MoonshineStreamingEngine(std::vector<OnnxSession> s,
                                                   StreamingConfig config,
                                                   std::vector<std::string> tokens)
    : frontend_(std::move(s[0])),
      encoder_(std::move(s[1])),
      adapter_(std::move(s[2])),
      cross_kv_(std::move(s[3])),
      decoder_kv_(std::move(s[4])),
      tokens_(std::move(tokens)),
      config_(config) {}

// The small configuration is read and validated before any session is opened, so a bad one fails
// early. The token file comes last.
EngineResult<MoonshineStreamingEngine> MoonshineStreamingEngine::load(
    const std::filesystem::path& dir) {
  const std::filesystem::path config_path = dir / "streaming_config.json";
  std::error_code ec;
  if (!std::filesystem::exists(config_path, ec))
    return std::unexpected(EngineError::model_not_found(config_path));
  auto text = read_whole(config_path);
  if (!text) return std::unexpected(EngineError::io(std::move(text.error())));
  auto config = parse_streaming_config(*text);
  if (!config) return std::unexpected(config.error());

  std::vector<OnnxSession> sessions;
  // The order is tied to the constructor's indices; swapping two names would run the wrong model
  // at a stage.
  for (const char* name : {"frontend", "encoder", "adapter", "cross_kv", "decoder_kv"}) {
    auto s = load_streaming_component(dir, QuantVariant::Int8, 1, name);
    if (!s) return std::unexpected(s.error());
    sessions.push_back(std::move(*s));
  }

  const std::filesystem::path tokens_path = dir / "tokenizer.bin";
  if (!std::filesystem::exists(tokens_path, ec))
    return std::unexpected(EngineError::model_not_found(tokens_path));
  auto bytes = read_whole(tokens_path);
  if (!bytes) return std::unexpected(EngineError::io(std::move(bytes.error())));
  auto tokens = parse_streaming_tokens(*bytes);
  if (!tokens) return std::unexpected(tokens.error());

  log::info("[engines::moonshine::streaming] Loaded streaming model from {}", dir.string());
  return MoonshineStreamingEngine(std::move(sessions), *config, std::move(*tokens));
}

// What one call carries between the components; created afresh by every call.
struct MoonshineStreamingEngine::State {
  // Frontend state, replaced after every chunk.
  std::vector<float> sample_buffer = std::vector<float>(kSampleBufferLen, 0.0f);
  // Both convolution buffers start empty and get their sizes from the configuration in
  // generate_tokens().
  std::vector<float> conv1_buffer;
  std::vector<float> conv2_buffer;
  int64_t sample_len = 0;
  int64_t frame_count = 0;

  std::vector<float> features;  // every feature frame so far, encoder_dim values each
  std::vector<float> memory;    // every adapter frame, decoder_dim values each
  // Flattened caches of shape [depth, 1, nheads, length, head_dim], where length is self_len or
  // cross_len. Values and length must change together, or the tensors built from them would not
  // match their shapes.
  std::vector<float> k_self, v_self, k_cross, v_cross;
  // The number of frames already given to the adapter, passed along so it knows where the next
  // batch begins.
  int64_t pos_offset = 0;
  // Frames the frontend has produced; encoded_frames says how many of them have been through the
  // encoder and adapter and does not exceed it.
  uint32_t total_frames = 0;
  uint32_t encoded_frames = 0;
  uint32_t memory_frames = 0;
  uint32_t self_len = 0;
  uint32_t cross_len = 0;
  // True while k_cross and v_cross match the current memory; adding memory clears it.
  bool cross_valid = false;
};

// Builds the cross-attention cache from the entire memory and replaces the old one, so it has to
// run again whenever memory grows. The State is changed only after both outputs have passed their
// checks, so a failure leaves the previous values in place.
EngineResult<void> MoonshineStreamingEngine::compute_cross_kv(State& st) const {
  if (st.memory_frames == 0)
    return std::unexpected(inference("Memory is empty, cannot compute cross K/V"));
  const StreamingConfig& c = config_;
  std::vector<NamedTensor> in;
  in.push_back(
      {"memory", Tensor::f32({1, int64_t(st.memory_frames), int64_t(c.decoder_dim)}, st.memory)});
  const std::string names[] = {"k_cross", "v_cross"};
  auto out = cross_kv_.run_declared(in, names);
  if (!out) return std::unexpected(out.error());
  auto length = cache_length((*out)[0], "k_cross");
  if (!length) return std::unexpected(length.error());
  // Depth 6, 8 heads, length 50 and head_dim 40 need 96,000 values.
  auto count = cache_size("k_cross", {c.depth, c.nheads, *length, c.head_dim});
  if (!count) return std::unexpected(count.error());
  auto k = floats_of((*out)[0], "k_cross", *count);
  if (!k) return std::unexpected(k.error());
  // The values are held to the size found for the keys, since both are later fed with the one
  // cross_len.
  auto v = floats_of((*out)[1], "v_cross", *count);
  if (!v) return std::unexpected(v.error());
  st.k_cross.assign(k->begin(), k->begin() + std::ptrdiff_t(*count));
  st.v_cross.assign(v->begin(), v->begin() + std::ptrdiff_t(*count));
  st.cross_len = uint32_t(*length);
  st.cross_valid = true;
  return {};
}

// Runs the whole pipeline for one clip and returns the chosen ids without the start or end id. A
// clip that yields no frames gives an empty list, not an error.
EngineResult<std::vector<int64_t>> MoonshineStreamingEngine::generate_tokens(
    std::span<const float> samples) const {
  const StreamingConfig& c = config_;
  State st;
  // The first chunk has no past, so the histories begin as zeros of the exact size declared in the
  // input shapes below.
  st.conv1_buffer.assign(c.d_model_frontend * kConvHistory, 0.0f);
  st.conv2_buffer.assign(c.c1 * kConvHistory, 0.0f);

  // Frontend, chunk by chunk.
  const std::string frontend_out[] = {"features",         "sample_buffer_out", "sample_len_out",
                                      "conv1_buffer_out", "conv2_buffer_out",  "frame_count_out"};
  for (size_t pos = 0; pos < samples.size(); pos += kChunkSamples) {
    // The last chunk may be shorter and is not padded: 3,000 samples are sent as 1,280, 1,280 and
    // 440.
    const size_t n = std::min(kChunkSamples, samples.size() - pos);
    std::vector<NamedTensor> in;
    in.push_back(
        {"audio_chunk", Tensor::f32({1, int64_t(n)}, {samples.begin() + std::ptrdiff_t(pos),
                                                      samples.begin() + std::ptrdiff_t(pos + n)})});
    in.push_back({"sample_buffer", Tensor::f32({1, int64_t(kSampleBufferLen)}, st.sample_buffer)});
    in.push_back({"sample_len", Tensor::i64({1}, {st.sample_len})});
    in.push_back(
        {"conv1_buffer",
         Tensor::f32({1, int64_t(c.d_model_frontend), int64_t(kConvHistory)}, st.conv1_buffer)});
    in.push_back(
        {"conv2_buffer", Tensor::f32({1, int64_t(c.c1), int64_t(kConvHistory)}, st.conv2_buffer)});
    in.push_back({"frame_count", Tensor::i64({1}, {st.frame_count})});
    auto out = frontend_.run_declared(in, frontend_out);
    if (!out) return std::unexpected(out.error());

    const Tensor& features = (*out)[0];
    // Three axes are needed before the frame count and width can be read.
    if (features.shape().size() != 3)
      return std::unexpected(
          inference(fmt::format("features has shape [{}], expected [1, frames, width]",
                                fmt::join(features.shape(), ", "))));
    const size_t frames = size_t(features.shape()[1]), width = size_t(features.shape()[2]);
    // A chunk may complete no frame. Nothing is appended then, but the returned buffers are still
    // carried over below, so its samples still count.
    if (frames >= 1) {
      // The encoder reads frames encoder_dim values wide.
      if (width != c.encoder_dim)
        return std::unexpected(inference(
            fmt::format("features has width {}, expected encoder_dim {}", width, c.encoder_dim)));
      auto values = floats_of(features, "features", frames * width);
      if (!values) return std::unexpected(values.error());
      // Frames are appended in chunk order, which keeps features at total_frames * encoder_dim
      // values; the encoder window is cut out by that rule.
      st.features.insert(st.features.end(), values->begin(),
                         values->begin() + std::ptrdiff_t(frames * width));
      st.total_frames += uint32_t(frames);
    }
    auto sample_buffer = floats_of((*out)[1], "sample_buffer_out", kSampleBufferLen);
    if (!sample_buffer) return std::unexpected(sample_buffer.error());
    std::copy_n(sample_buffer->begin(), kSampleBufferLen, st.sample_buffer.begin());
    auto sample_len = first_int64((*out)[2], "sample_len_out");
    if (!sample_len) return std::unexpected(sample_len.error());
    // The counters go back in with the next chunk alongside the buffers they were returned with.
    st.sample_len = *sample_len;
    // The convolution histories keep their size: what the output lacks is zeros.
    for (auto [index, buffer] : {std::pair{3, &st.conv1_buffer}, std::pair{4, &st.conv2_buffer}}) {
      auto values = floats_of((*out)[size_t(index)], frontend_out[index], 0);
      if (!values) return std::unexpected(values.error());
      // Extra values are ignored. If a buffer of 128 receives 100 values, the last 28 become zero.
      const size_t n_copy = std::min(values->size(), buffer->size());
      std::copy_n(values->begin(), n_copy, buffer->begin());
      std::fill(buffer->begin() + std::ptrdiff_t(n_copy), buffer->end(), 0.0f);
    }
    auto frame_count = first_int64((*out)[5], "frame_count_out");
    if (!frame_count) return std::unexpected(frame_count.error());
    st.frame_count = *frame_count;
  }

  // Encoder and adapter over the frames not yet encoded, with the left context before them.
  if (st.total_frames > st.encoded_frames) {
    // fresh counts the frames still to be encoded, and the window adds up to 16 * depth older ones
    // in front. With depth 6, 200 encoded and 210 in total, start is 104, the window 106 and fresh
    // 10. On the first pass nothing is encoded, so the window starts at 0.
    const size_t fresh = st.total_frames - st.encoded_frames;
    size_t start = 0;
    // If the product does not fit, start stays 0 and the full history serves as context.
    if (auto context = product({kLeftContextPerLayer, c.depth});
        context && *context < st.encoded_frames)
      start = st.encoded_frames - *context;
    const size_t window = st.total_frames - start;
    std::vector<NamedTensor> enc_in;
    enc_in.push_back(
        {"features", Tensor::f32({1, int64_t(window), int64_t(c.encoder_dim)},
                                 {st.features.begin() + std::ptrdiff_t(start * c.encoder_dim),
                                  st.features.end()})});
    const std::string enc_out[] = {"encoded"};
    auto encoded = encoder_.run_declared(enc_in, enc_out);
    if (!encoded) return std::unexpected(encoded.error());
    const Tensor& e = (*encoded)[0];
    if (e.shape().size() != 3 || (e.shape()[1] > 0 && size_t(e.shape()[2]) != c.encoder_dim))
      return std::unexpected(
          inference(fmt::format("encoded has shape [{}], expected [1, frames, {}]",
                                fmt::join(e.shape(), ", "), c.encoder_dim)));
    const size_t te = size_t(e.shape()[1]);
    // The position of the first fresh frame inside the window; frames before it are context only.
    const size_t off = st.encoded_frames - start;
    // The encoder must return at least the context and the fresh frames, or the slice below would
    // run past its output. Further frames at the end are ignored.
    if (te < off + fresh)
      return std::unexpected(inference(fmt::format(
          "Encoder window misaligned: start={}, new_frames={}, total={}", off, fresh, te)));
    auto values = floats_of(e, "encoded", te * c.encoder_dim);
    if (!values) return std::unexpected(values.error());
    std::vector<NamedTensor> ad_in;
    // Only the fresh frames go to the adapter, because the context frames already have their place
    // in memory.
    ad_in.push_back({"encoded", Tensor::f32({1, int64_t(fresh), int64_t(c.encoder_dim)},
                                            {values->begin() + std::ptrdiff_t(off * c.encoder_dim),
                                             values->begin() +
                                                 std::ptrdiff_t((off + fresh) * c.encoder_dim)})});
    ad_in.push_back({"pos_offset", Tensor::i64({1}, {st.pos_offset})});
    const std::string ad_out[] = {"memory"};
    auto memory = adapter_.run_declared(ad_in, ad_out);
    if (!memory) return std::unexpected(memory.error());
    auto memory_size = cache_size("memory", {fresh, c.decoder_dim});
    if (!memory_size) return std::unexpected(memory_size.error());
    auto m = floats_of((*memory)[0], "memory", *memory_size);
    if (!m) return std::unexpected(m.error());
    // Memory grows by one row of decoder_dim values per fresh frame, in step with memory_frames.
    st.memory.insert(st.memory.end(), m->begin(), m->begin() + std::ptrdiff_t(*memory_size));
    st.memory_frames += uint32_t(fresh);
    // The cross-attention cache no longer covers all the memory and must be rebuilt.
    st.cross_valid = false;
    st.encoded_frames = st.total_frames;
    // Advanced only after the adapter has used the old value as the position of its first frame.
    st.pos_offset += int64_t(fresh);
  }
  // Leaving here turns a clip too short for a frame into an empty result; compute_cross_kv() would
  // report empty memory as an error.
  if (st.memory_frames == 0) return std::vector<int64_t>{};
  if (auto r = compute_cross_kv(st); !r) return std::unexpected(r.error());

  // 6.5 tokens a second, a started one counted whole, in single precision; the conversion
  // saturates (a NaN or negative budget is none).
  const float budget = std::ceil(float(samples.size()) / kSampleRate * kTokensPerSecond);
  // One second gives 6.5, rounded up to 7 tokens, and ten seconds give 65. With a max_seq_len of
  // 448 the cap takes over shortly before 69 seconds.
  const size_t max_tokens = std::min(c.max_seq_len, saturating_count(budget));
  if (max_tokens == 0) return std::vector<int64_t>{};

  const std::string dec_out[] = {"out_k_self", "out_v_self", "logits"};
  std::vector<int64_t> ids;
  // The start token is fed to the decoder but not stored in ids.
  int64_t token = int64_t(c.bos_id);
  while (true) {
    if (!st.cross_valid)
      if (auto r = compute_cross_kv(st); !r) return std::unexpected(r.error());
    auto self_size = cache_size("self cache", {c.depth, c.nheads, st.self_len, c.head_dim});
    if (!self_size) return std::unexpected(self_size.error());
    // On the first run self_len is 0, so both caches are empty tensors. Later the size already
    // matches what the previous run stored, and resize changes nothing.
    st.k_self.resize(*self_size, 0.0f);
    st.v_self.resize(*self_size, 0.0f);
    const std::vector<int64_t> self_shape = {int64_t(c.depth), 1, int64_t(c.nheads),
                                             int64_t(st.self_len), int64_t(c.head_dim)};
    const std::vector<int64_t> cross_shape = {int64_t(c.depth), 1, int64_t(c.nheads),
                                              int64_t(st.cross_len), int64_t(c.head_dim)};
    std::vector<NamedTensor> in;
    in.push_back({"token", Tensor::i64({1, 1}, {token})});
    in.push_back({"k_self", Tensor::f32(self_shape, st.k_self)});
    in.push_back({"v_self", Tensor::f32(self_shape, st.v_self)});
    // The decoder takes these inputs under names with an "out_" prefix, although cross_kv returns
    // them as "k_cross" and "v_cross".
    in.push_back({"out_k_cross", Tensor::f32(cross_shape, st.k_cross)});
    in.push_back({"out_v_cross", Tensor::f32(cross_shape, st.v_cross)});
    auto out = decoder_kv_.run_declared(in, dec_out);
    if (!out) return std::unexpected(out.error());

    // The returned length is taken as the size of the complete self-attention cache, so the
    // outputs replace the old values and are not appended to them.
    auto length = cache_length((*out)[0], "out_k_self");
    if (!length) return std::unexpected(length.error());
    auto count = cache_size("out_k_self", {c.depth, c.nheads, *length, c.head_dim});
    if (!count) return std::unexpected(count.error());
    auto k = floats_of((*out)[0], "out_k_self", *count);
    if (!k) return std::unexpected(k.error());
    auto v = floats_of((*out)[1], "out_v_self", *count);
    if (!v) return std::unexpected(v.error());
    st.k_self.assign(k->begin(), k->begin() + std::ptrdiff_t(*count));
    st.v_self.assign(v->begin(), v->begin() + std::ptrdiff_t(*count));
    st.self_len = uint32_t(*length);

    // Only the first vocab_size scores are searched, and the check guarantees that they are there.
    auto logits = floats_of((*out)[2], "logits", c.vocab_size);
    if (!logits) return std::unexpected(logits.error());
    // Lowest index among equal maxima: a later score wins only when strictly greater.
    size_t next = 0;
    // Scores {2, 5, 5} select index 1, and a NaN does not displace the score held so far.
    for (size_t i = 1; i < c.vocab_size; ++i)
      if ((*logits)[i] > (*logits)[next]) next = i;
    // The end id is tested before the push, so it never appears in the result.
    if (next == c.eos_id) break;
    ids.push_back(int64_t(next));
    // Testing right after the push avoids one more decoder run whose token would be dropped.
    if (ids.size() >= max_tokens) break;
    token = int64_t(next);
  }
  return ids;
}

// Joins the token bytes first and repairs UTF-8 once at the end, so a character split between two
// tokens survives. Ids outside the table add nothing.
std::string MoonshineStreamingEngine::ids_to_text(std::span<const int64_t> ids) const {
  std::string bytes;
  for (int64_t id : ids) {
    if (id < 0 || size_t(id) >= tokens_.size()) continue;
    const std::string& token = tokens_[size_t(id)];
    // Markers such as "<s>" and "<|endoftext|>" are not text; "<>" is.
    if (token.empty() || (token.size() >= 3 && token.front() == '<' && token.back() == '>'))
      continue;
    bytes += token;
  }
  const std::string spaced = piece_to_text(text::repair_utf8(bytes));
  // Trimming follows the conversion of word markers, so spaces that come from markers are trimmed
  // too. The result is returned as its own string, independent of the local it was taken from.
  return std::string(text::trim(spaced));
}

// An empty clip passes through without any model run and gives empty text.
EngineResult<EngineTranscript> MoonshineStreamingEngine::transcribe(
    std::span<const float> samples) const {
  auto ids = generate_tokens(samples);
  if (!ids) return std::unexpected(ids.error());
  EngineTranscript t;
  t.text = ids_to_text(*ids);
  return t;
}

}  // namespace vellumio::engines
