/*
 * Streams a whisper.cpp model file front to back: magic, header numbers, mel filters, vocabulary,
 * then tensors, each behind its own small header. Writer puts out raw bytes in the host's order,
 * Model builds tensors and groups of tensors on top of it, and write_random_whisper_model fixes
 * their order. Nothing is patched afterwards, so a count has to be written before the data it
 * describes. Random weights come from one generator, so the order of the tensor calls also decides
 * which values each tensor gets.
 */
#include "support/tiny_whisper_model.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumio::testing {

namespace {

// The ggml file magic ("ggml" read as a little-endian number).
constexpr uint32_t kMagic = 0x67676d6c;
constexpr int32_t kVocab = 51864;  // below 51865: English-only
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kFtypeF16 = 1;
constexpr int32_t kMelFft = 201;
constexpr int32_t kWrittenTokens = 256;
constexpr int32_t kTypeF32 = 0, kTypeF16 = 1;

// Rebiases the exponent from 127 to 15 and cuts the mantissa from 23 bits to 10, truncating rather
// than rounding. For 1.0f, 0x3F800000, the exponent 127 becomes 15 and the mantissa is 0, which
// gives 0x3C00.
uint16_t to_half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000;
  int32_t exp = int32_t((x >> 23) & 0xFF) - 127 + 15;
  uint32_t mant = x & 0x7FFFFF;
  if (exp <= 0) return uint16_t(sign);  // tiny values flush to zero
  // Exponent 31 is reserved in half precision, so 65536 (16 + 15 = 31) already becomes infinity.
  if (exp >= 31) return uint16_t(sign | 0x7C00);
  return uint16_t(sign | uint32_t(exp) << 10 | mant >> 13);
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& p) : out_(p, std::ios::binary | std::ios::trunc) {}
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f16(float v) {
    const uint16_t h = to_half(v);
    out_.write(reinterpret_cast<const char*>(&h), 2);
  }
  void bytes(const std::string& s) { out_.write(s.data(), std::streamsize(s.size())); }
  bool ok() const { return bool(out_); }

 private:
  std::ofstream out_;
};

struct Model {
  Writer& w;
  std::mt19937 rng;
  int32_t width;
  std::normal_distribution<float> normal;

  // One tensor: dims in ggml order (fastest first); `fill` of 1 for norm weights.
  void tensor(const std::string& name, std::vector<int32_t> dims, int32_t type, float fill = 0.0f,
              bool random = true) {
    // The name is written without a terminator, so a reader depends on the length given here.
    w.i32(int32_t(dims.size()));
    w.i32(int32_t(name.size()));
    w.i32(type);
    int64_t n = 1;
    for (int32_t d : dims) {
      w.i32(d);
      n *= d;
    }
    w.bytes(name);
    for (int64_t i = 0; i < n; ++i) {
      // A fixed fill draws nothing from the generator, so norm tensors do not shift the random
      // values of later ones.
      const float v = random ? normal(rng) : fill;
      if (type == kTypeF16)
        w.f16(v);
      else
        w.f32(v);
    }
  }
  // Weight 1 and bias 0 make the learned scale and shift do nothing.
  void norm(const std::string& prefix) {
    tensor(prefix + ".weight", {width}, kTypeF32, 1.0f, false);
    tensor(prefix + ".bias", {width}, kTypeF32, 0.0f, false);
  }
  void attention(const std::string& p) {
    // Query, value and output have a bias but key has none, as in Whisper's own layers.
    tensor(p + ".query.weight", {width, width}, kTypeF16);
    tensor(p + ".query.bias", {width}, kTypeF32);
    tensor(p + ".key.weight", {width, width}, kTypeF16);
    tensor(p + ".value.weight", {width, width}, kTypeF16);
    tensor(p + ".value.bias", {width}, kTypeF32);
    tensor(p + ".out.weight", {width, width}, kTypeF16);
    tensor(p + ".out.bias", {width}, kTypeF32);
  }
  void mlp(const std::string& p) {
    norm(p + ".mlp_ln");
    tensor(p + ".mlp.0.weight", {width, 4 * width}, kTypeF16);
    tensor(p + ".mlp.0.bias", {4 * width}, kTypeF32);
    tensor(p + ".mlp.2.weight", {4 * width, width}, kTypeF16);
    tensor(p + ".mlp.2.bias", {width}, kTypeF32);
  }
};

}  // namespace

void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed) {
  write_random_whisper_model(path, WhisperModelShape{}, seed);
}

void write_random_whisper_model(const std::filesystem::path& path, WhisperModelShape shape,
                                unsigned seed) {
  const int32_t kState = shape.width, kHeads = shape.heads, kLayers = shape.layers;
  Writer w(path);
  w.u32(kMagic);
  // The audio and text sides share width, heads and layers, hence those three appear twice.
  for (int32_t v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers,
                    kMels, kFtypeF16})
    w.i32(v);
  // Mel filters: any non-negative weights serve a random model.
  w.i32(kMels);
  w.i32(kMelFft);
  // Each row gets ones in the two columns whose half equals the row number: row 3 covers columns 6
  // and 7. The last row, 79, covers 158 and 159, which still fits in 201 columns.
  for (int32_t i = 0; i < kMels * kMelFft; ++i)
    w.f32((i % kMelFft) / 2 == i / kMelFft ? 1.0f : 0.0f);
  // Vocabulary: ASCII pieces only, so decoded text is always valid UTF-8; id 220 is the space
  // that blank suppression looks up. whisper.cpp names the ids not written itself.
  w.i32(kWrittenTokens);
  for (int32_t i = 0; i < kWrittenTokens; ++i) {
    // Id 3 becomes a space and "d", id 4 just "e".
    std::string tok = i == 220 ? " " : (i % 3 == 0 ? " " : "") + std::string(1, char('a' + i % 26));
    w.u32(uint32_t(tok.size()));
    w.bytes(tok);
  }
  Model m{w, std::mt19937(seed), kState,
          std::normal_distribution<float>(0.0f, shape.weight_spread)};
  m.tensor("encoder.positional_embedding", {kState, kAudioCtx}, kTypeF32);
  // Fastest dimension first: kernel size 3, input channels, output channels.
  m.tensor("encoder.conv1.weight", {3, kMels, kState}, kTypeF16);
  // The leading 1 lets the bias repeat along the time axis when it is added to the convolution's
  // output.
  m.tensor("encoder.conv1.bias", {1, kState}, kTypeF32);
  m.tensor("encoder.conv2.weight", {3, kState, kState}, kTypeF16);
  m.tensor("encoder.conv2.bias", {1, kState}, kTypeF32);
  m.norm("encoder.ln_post");
  for (int l = 0; l < kLayers; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l);
    m.mlp(p);
    m.norm(p + ".attn_ln");
    m.attention(p + ".attn");
  }
  m.tensor("decoder.positional_embedding", {kState, kTextCtx}, kTypeF32);
  // The bulk of the default file: 16 × 51864 = 829,824 half floats, about 1.7 MB.
  m.tensor("decoder.token_embedding.weight", {kState, kVocab}, kTypeF16);
  m.norm("decoder.ln");
  for (int l = 0; l < kLayers; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l);
    m.mlp(p);
    m.norm(p + ".attn_ln");
    m.attention(p + ".attn");
    m.norm(p + ".cross_attn_ln");
    m.attention(p + ".cross_attn");
  }
  // A stream stays failed once it has failed, so a bad open or an earlier bad write shows up here
  // without a check after each call.
  if (!w.ok()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vellumio::testing
