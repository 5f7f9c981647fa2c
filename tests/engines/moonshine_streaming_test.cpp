/*
 * Runs MoonshineStreamingEngine and its parsing helpers against tiny ONNX graphs built on the
 * spot. A Fixture describes one model directory: write_components turns it into five graphs,
 * write_model adds the config and the tokenizer, and load opens the result. Audio then goes
 * through frontend, encoder, adapter, cross projection and decoder, but its content has no effect:
 * the clip's length sets the chunk count and the token budget, and a transition table sets the
 * tokens. Failure tests change one Fixture field or one file, so a single fault explains the
 * message.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "engines/onnx/moonshine/streaming.h"
#include "run_log.h"
#include "support/onnx_builder.h"
#include "support/temp_dir.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Tiny geometry: two layers of two heads four wide; frames eight wide.
constexpr int64_t kDepth = 2, kHeads = 2, kHeadDim = 4, kDim = 8, kFrontend = 3, kC1 = 2;
// Fixture::config spells the same numbers out as JSON, and the default tokenizer has kVocab
// entries with its start and end markers at kBos and kEos. A change here has to be made there too.
constexpr int64_t kVocab = 8, kBos = 1, kEos = 2;

// How the fixture's components are built. The frontend emits one feature frame per chunk and
// hands its states back unchanged; encoder and adapter pass frames through; the cross
// projection tiles memory into [depth, 1, heads, frames, head_dim]; the decoder's logits are
// row `token` of a transition table and its self caches grow by one step per run.
struct Fixture {
  // Needs kVocab entries, since the decoder's table reads one per token. Tokens 5 and 6 are the
  // pieces for "Hello" and "world", so a clip with enough budget reads "Hello world".
  std::vector<int64_t> next = {3, 5, 3, 3, 3, 6, 2, 3};  // next[token]: 1 → 5 → 6 → eos
  // Zero is allowed and gives features of shape [1, 0, 8]: a frontend that runs but yields nothing
  // to encode.
  int64_t frames_per_chunk = 1;
  int64_t feature_width = kDim;
  int64_t short_encoder = 0;  // frames the encoder leaves out
  // Anything under 79 cuts the state handed back, which is then too short for the 79-wide input of
  // the next chunk.
  int64_t sample_buffer_out_len = 79;
  // Makes sample_len_out a tensor without elements. It is still declared and returned, unlike an
  // output named in drop_output.
  bool empty_sample_len = false;
  // Folds steps and width into one dimension: the first run returns [2, 2, 4] in place of [2, 1,
  // 2, 1, 4], the same 16 values.
  bool three_dim_self_cache = false;
  int64_t logits_width = kVocab;
  // The part before the colon is the component name passed to declare, which is also the stem of
  // the file.
  std::string drop_output;  // "<component>:<output>" left undeclared
  std::string tokenizer =
      tokenizer_bin({"<unk>", "<s>", "<|endoftext|>", "a", "b", "\u2581Hello", "\u2581world", "c"});
  std::string config =
      R"({"depth": 2, "nheads": 2, "head_dim": 4, "encoder_dim": 8, "decoder_dim": 8,
    "vocab_size": 8, "bos_id": 1, "eos_id": 2, "d_model_frontend": 3, "c1": 2})";

  // Writes each token as its length and then its raw bytes. Lengths from 128 on take two bytes,
  // the low seven bits first with the top bit set: 133 becomes 0x85 (128 + 5) and 0x01. Lengths
  // count bytes, not characters, so the word mark alone adds three.
  static std::string tokenizer_bin(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
      if (t.size() < 128) {
        out += char(t.size());
      } else {
        out += char(128 + t.size() % 128);
        out += char(t.size() / 128);
      }
      out += t;
    }
    return out;
  }
};

// Adds the output to the graph's signature unless the fixture drops it. The node that computes it
// stays, so the model still loads, and the gap is met only when the engine asks for the output
// during a call.
ModelBuilder& declare(ModelBuilder& b, const Fixture& f, const char* component, const char* name,
                      Elem type, std::vector<Dim> dims) {
  if (f.drop_output != std::string(component) + ":" + name) b.output(name, type, std::move(dims));
  return b;
}

// Writes the five graphs and nothing else, which is enough for a test that opens a single
// component. Config and tokenizer are write_model's part.
void write_components(const std::filesystem::path& dir, const Fixture& f) {
  ModelBuilder fe;
  fe.input("audio_chunk", Elem::Float, {1, "n"})
      .input("sample_buffer", Elem::Float, {1, 79})
      .input("sample_len", Elem::Int64, {1})
      .input("conv1_buffer", Elem::Float, {1, kFrontend, 4})
      .input("conv2_buffer", Elem::Float, {1, kC1, 4})
      .input("frame_count", Elem::Int64, {1});
  declare(fe, f, "frontend", "features", Elem::Float, {1, f.frames_per_chunk, f.feature_width});
  declare(fe, f, "frontend", "sample_buffer_out", Elem::Float, {1, f.sample_buffer_out_len});
  declare(fe, f, "frontend", "sample_len_out", Elem::Int64, {f.empty_sample_len ? 0 : 1});
  declare(fe, f, "frontend", "conv1_buffer_out", Elem::Float, {1, kFrontend, 4});
  declare(fe, f, "frontend", "conv2_buffer_out", Elem::Float, {1, kC1, 4});
  declare(fe, f, "frontend", "frame_count_out", Elem::Int64, {1});
  // Zero frames make this 0, and the constant then gets an empty value list to match its shape.
  const int64_t feature_values = f.frames_per_chunk * f.feature_width;
  fe.node(constant_floats("features", {1, f.frames_per_chunk, f.feature_width},
                          std::vector<float>(size_t(feature_values), 0.5f)))
      .initializer(TensorData::int64s("zero", {1}, {0}))
      .initializer(TensorData::int64s("buffer_end", {1}, {f.sample_buffer_out_len}))
      .initializer(TensorData::int64s("axis1", {1}, {1}))
      .node({"Slice", {"sample_buffer", "zero", "buffer_end", "axis1"}, {"sample_buffer_out"}, {}})
      .node({"Identity", {"conv1_buffer"}, {"conv1_buffer_out"}, {}})
      .node({"Identity", {"conv2_buffer"}, {"conv2_buffer_out"}, {}})
      .node({"Identity", {"frame_count"}, {"frame_count_out"}, {}});
  // Start and end are both 0 on axis 0, which leaves shape [0]. The initializer "zero" serves as
  // the axis here.
  if (f.empty_sample_len)
    fe.initializer(TensorData::int64s("none", {1}, {0}))
        .node({"Slice", {"sample_len", "none", "none", "zero"}, {"sample_len_out"}, {}});
  else
    fe.node({"Identity", {"sample_len"}, {"sample_len_out"}, {}});
  fe.write(dir / "frontend.onnx");

  ModelBuilder enc;
  enc.input("features", Elem::Float, {1, "W", kDim});
  declare(enc, f, "encoder", "encoded", Elem::Float, {1, "Te", kDim});
  enc.initializer(TensorData::int64s("zero", {1}, {0}))
      .initializer(TensorData::int64s("end", {1}, {-f.short_encoder}))
      .initializer(TensorData::int64s("axis1", {1}, {1}));
  // A negative end counts back from the last frame, so short_encoder 1 turns two frames into one.
  // For 0 the end would be plain 0 and cut every frame, which is why the full-length case uses
  // Identity.
  if (f.short_encoder)
    enc.node({"Slice", {"features", "zero", "end", "axis1"}, {"encoded"}, {}});
  else
    enc.node({"Identity", {"features"}, {"encoded"}, {}});
  enc.write(dir / "encoder.onnx");

  ModelBuilder ad;
  ad.input("encoded", Elem::Float, {1, "N", kDim}).input("pos_offset", Elem::Int64, {1});
  declare(ad, f, "adapter", "memory", Elem::Float, {1, "N", kDim});
  ad.node({"Identity", {"encoded"}, {"memory"}, {}});
  ad.write(dir / "adapter.onnx");

  ModelBuilder cross;
  cross.input("memory", Elem::Float, {1, "M", kDim});
  declare(cross, f, "cross_kv", "k_cross", Elem::Float, {kDepth, 1, kHeads, "M", kHeadDim});
  declare(cross, f, "cross_kv", "v_cross", Elem::Float, {kDepth, 1, kHeads, "M", kHeadDim});
  // The -1 takes up the frame count, as the 8 values of a frame fill 2 heads of 4: [1, M, 8]
  // becomes [1, 1, 2, M, 4]. Joining that layer to itself on axis 0 makes two layers, so another
  // kDepth needs another Concat list.
  cross.initializer(TensorData::int64s("layer_shape", {5}, {1, 1, kHeads, -1, kHeadDim}))
      .node({"Reshape", {"memory", "layer_shape"}, {"layer"}, {}})
      .node({"Concat", {"layer", "layer"}, {"k_cross"}, {Attribute::of_int("axis", 0)}})
      .node({"Identity", {"k_cross"}, {"v_cross"}, {}});
  cross.write(dir / "cross_kv.onnx");

  ModelBuilder dec;
  dec.input("token", Elem::Int64, {1, 1})
      .input("k_self", Elem::Float, {kDepth, 1, kHeads, "s", kHeadDim})
      .input("v_self", Elem::Float, {kDepth, 1, kHeads, "s", kHeadDim})
      .input("out_k_cross", Elem::Float, {kDepth, 1, kHeads, "c", kHeadDim})
      .input("out_v_cross", Elem::Float, {kDepth, 1, kHeads, "c", kHeadDim});
  // The declared rank has to agree with what the Reshape or Identity nodes at the end of this
  // graph produce, so both places go by the same flag.
  const std::vector<Dim> self_out = f.three_dim_self_cache
                                        ? std::vector<Dim>{kDepth, kHeads, "s1"}
                                        : std::vector<Dim>{kDepth, 1, kHeads, "s1", kHeadDim};
  declare(dec, f, "decoder_kv", "logits", Elem::Float, {1, 1, f.logits_width});
  declare(dec, f, "decoder_kv", "out_k_self", Elem::Float, self_out);
  declare(dec, f, "decoder_kv", "out_v_self", Elem::Float, self_out);
  std::vector<float> table(size_t(kVocab * f.logits_width), 0.0f);
  // Row t gets a single 1 at next[t], its largest logit. With logits_width 5, a target of 5 or 6
  // has no column; without the check its 1 would land in another row, as 1 * 5 + 5 = 10 is the
  // start of row 2.
  for (int64_t t = 0; t < kVocab; ++t)
    if (f.next[size_t(t)] < f.logits_width)
      table[size_t(t * f.logits_width + f.next[size_t(t)])] = 1.0f;
  // Gather puts the token's shape [1, 1] in place of the table's first axis, giving [1, 1, width].
  // Joining "step" on axis 3 lets a cache start empty and grow: 0 steps become 1, then 2.
  dec.initializer(TensorData::floats("table", {kVocab, f.logits_width}, table))
      .initializer(TensorData::floats("step", {kDepth, 1, kHeads, 1, kHeadDim},
                                      std::vector<float>(size_t(kDepth * kHeads * kHeadDim), 1.0f)))
      .node({"Gather", {"table", "token"}, {"logits"}, {Attribute::of_int("axis", 0)}})
      .node({"Concat", {"k_self", "step"}, {"grown_k"}, {Attribute::of_int("axis", 3)}})
      .node({"Concat", {"v_self", "step"}, {"grown_v"}, {Attribute::of_int("axis", 3)}});
  if (f.three_dim_self_cache) {
    dec.initializer(TensorData::int64s("flat", {3}, {kDepth, kHeads, -1}))
        .node({"Reshape", {"grown_k", "flat"}, {"out_k_self"}, {}})
        .node({"Reshape", {"grown_v", "flat"}, {"out_v_self"}, {}});
  } else {
    dec.node({"Identity", {"grown_k"}, {"out_k_self"}, {}})
        .node({"Identity", {"grown_v"}, {"out_v_self"}, {}});
  }
  dec.write(dir / "decoder_kv.onnx");
}

void write_model(const TempDir& dir, const Fixture& f) {
  write_components(dir.path(), f);
  write_file(dir / "streaming_config.json", f.config);
  write_file(dir / "tokenizer.bin", f.tokenizer);
}

// For tests whose model must load. Those that examine the load result itself call write_model and
// the engine's own load.
MoonshineStreamingEngine load(const TempDir& dir, const Fixture& f = {}) {
  write_model(dir, f);
  auto e = MoonshineStreamingEngine::load(dir.path());
  EXPECT_TRUE(e) << e.error().message();
  return std::move(*e);
}

TEST(MoonshineStreaming, FrontendChunks) {
  TempDir dir;
  const auto e = load(dir);
  // The budget is 6.5 tokens a second: one token for 1,000 samples, two for 2,560.
  struct Case {
    size_t samples;
    // Full chunks hold 1,280 samples and the rest goes in unpadded, even a single sample: 2,561
    // gives 1,280, 1,280 and 1.
    std::vector<int64_t> chunks;
    const char* text;
  } cases[] = {{1000, {1000}, "Hello"},
               {2560, {1280, 1280}, "Hello world"},
               {2561, {1280, 1280, 1}, "Hello world"},
               {0, {}, ""}};
  for (const auto& c : cases) {
    RunLog log;
    auto r = e.transcribe(std::vector<float>(c.samples, 0.1f));
    ASSERT_TRUE(r) << c.samples << ": " << r.error().message();
    EXPECT_FALSE(r->segments);
    std::vector<int64_t> chunks;
    // Shapes follow the order of the component's inputs: 0 is audio_chunk, 1 sample_buffer, 3
    // conv1_buffer. Checking them on each run shows that the states keep their size from chunk to
    // chunk.
    for (const auto& run : log.of("frontend.onnx")) {
      ASSERT_EQ(run.shapes[0].size(), 2u);
      chunks.push_back(run.shapes[0][1]);
      EXPECT_EQ(run.shapes[1], (std::vector<int64_t>{1, 79}));
      EXPECT_EQ(run.shapes[3], (std::vector<int64_t>{1, kFrontend, 4}));
    }
    EXPECT_EQ(chunks, c.chunks) << c.samples;
    // Without samples not even the frontend runs, and the result is empty text, not an error.
    if (c.samples == 0) {
      EXPECT_EQ(r->text, "");
      EXPECT_TRUE(log.of("encoder.onnx").empty());
      EXPECT_TRUE(log.of("decoder_kv.onnx").empty());
    } else {
      // One frame per chunk: the encoder sees them all at once.
      EXPECT_EQ(r->text, c.text) << c.samples;
      ASSERT_EQ(log.of("encoder.onnx").size(), 1u);
      EXPECT_EQ(log.of("encoder.onnx")[0].shapes[0],
                (std::vector<int64_t>{1, int64_t(c.chunks.size()), kDim}));
      EXPECT_EQ(log.of("cross_kv.onnx").size(), 1u);
      // bos, then Hello (and world); the budget ends it. The self cache grows a step a run.
      const auto dec = log.of("decoder_kv.onnx");
      // One run picks one token. 2,560 samples allow 2,560 / 16,000 * 6.5 = 1.04, rounded up to 2,
      // so the run that would pick the end token does not take place.
      ASSERT_EQ(dec.size(), c.chunks.size() == 1 ? 1u : 2u);
      for (size_t i = 0; i < dec.size(); ++i) {
        // The first run gets a cache of zero steps, not a missing input. Input 3, the cross cache,
        // has one step per chunk and stays the same size in each run.
        EXPECT_EQ(dec[i].shapes[1],
                  (std::vector<int64_t>{kDepth, 1, kHeads, int64_t(i), kHeadDim}));
        EXPECT_EQ(dec[i].shapes[3],
                  (std::vector<int64_t>{kDepth, 1, kHeads, int64_t(c.chunks.size()), kHeadDim}));
      }
    }
  }
}

TEST(MoonshineStreaming, FrontendWithoutFramesRunsNothingElse) {
  TempDir dir;
  Fixture f;
  f.frames_per_chunk = 0;
  const auto e = load(dir, f);
  RunLog log;
  auto r = e.transcribe(std::vector<float>(3000, 0.1f));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "");
  // 3,000 samples make chunks of 1,280, 1,280 and 440. A chunk that yields no frame does not stop
  // the ones after it.
  EXPECT_EQ(log.of("frontend.onnx").size(), 3u);
  EXPECT_TRUE(log.of("encoder.onnx").empty());
}

TEST(MoonshineStreaming, TokenBudget) {
  TempDir dir;
  Fixture f;
  f.next = std::vector<int64_t>(kVocab, 3);  // never the end token
  const auto e = load(dir, f);
  struct Case {
    size_t samples;
    // Fractions round up: 16'000 samples earn 6.5 and so 7, 1'600 earn 0.65 and so 1, 32'000
    // exactly 13. The last clip is 70 seconds long and would earn 455, but the default max_seq_len
    // of 448 caps it.
    size_t ids;
  } cases[] = {{16'000, 7}, {1'600, 1}, {32'000, 13}, {1'120'000, 448}};
  for (const auto& c : cases) {
    auto ids = e.generate_tokens(std::vector<float>(c.samples, 0.0f));
    ASSERT_TRUE(ids) << c.samples << ": " << ids.error().message();
    EXPECT_EQ(ids->size(), c.ids) << c.samples;
    EXPECT_EQ(*ids, std::vector<int64_t>(c.ids, 3)) << c.samples;
  }
  // The same clip twice gives the same text.
  EXPECT_EQ(e.transcribe(std::vector<float>(16'000, 0.0f))->text, "aaaaaaa");
  EXPECT_EQ(e.transcribe(std::vector<float>(16'000, 0.0f))->text, "aaaaaaa");
}

TEST(MoonshineStreaming, FirstPickEndGivesNothing) {
  TempDir dir;
  Fixture f;
  // Decoding starts from bos, so this row decides the first pick. The end token stops the loop and
  // is not part of the returned ids.
  f.next[kBos] = kEos;
  const auto e = load(dir, f);
  auto ids = e.generate_tokens(std::vector<float>(16'000, 0.0f));
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(e.transcribe(std::vector<float>(16'000, 0.0f))->text, "");
}

TEST(MoonshineStreaming, Configuration) {
  // Holds just the three required keys. The extra text is pasted in after them, so it has to start
  // with a comma.
  auto with = [](std::string extra) {
    return R"({"depth": 2, "decoder_dim": 8, "vocab_size": 8)" + extra + "}";
  };
  // Has to outlive the cases, which keep only its c_str().
  const std::string invalid =
      "config error: Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0";
  struct Case {
    std::string json;
    // A max_seq_len that is no positive integer falls back to 448 and does not fail the parse: 0,
    // -1, 9.0 and "9" do so, and so does 2^63, one past the int64_t range, while 2^63 - 1 is
    // taken. The required keys have no fallback: a missing key, a wrong type, a negative number or
    // an array around the object is an error.
    size_t max_seq_len;  // when it loads
    const char* error;   // otherwise
  } cases[] = {
      {with(""), 448, nullptr},
      {with(R"(, "max_seq_len": 0)"), 448, nullptr},
      {with(R"(, "max_seq_len": 9)"), 9, nullptr},
      {with(R"(, "max_seq_len": 9.0)"), 448, nullptr},
      {with(R"(, "max_seq_len": "9")"), 448, nullptr},
      {with(R"(, "max_seq_len": -1)"), 448, nullptr},
      {with(R"(, "max_seq_len": 9223372036854775808)"), 448, nullptr},
      {with(R"(, "max_seq_len": 9223372036854775807)"), 9223372036854775807u, nullptr},
      {R"({"decoder_dim": 8, "vocab_size": 8})", 0, invalid.c_str()},
      {R"({"depth": 2.0, "decoder_dim": 8, "vocab_size": 8})", 0, invalid.c_str()},
      {R"({"depth": "2", "decoder_dim": 8, "vocab_size": 8})", 0, invalid.c_str()},
      {R"({"depth": -2, "decoder_dim": 8, "vocab_size": 8})", 0, invalid.c_str()},
      {R"([{"depth": 2, "decoder_dim": 8, "vocab_size": 8}])", 0, invalid.c_str()},
  };
  for (const auto& c : cases) {
    auto r = parse_streaming_config(c.json);
    if (c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().message(), c.error) << c.json;
    } else {
      ASSERT_TRUE(r) << c.json << ": " << r.error().message();
      EXPECT_EQ(r->max_seq_len, c.max_seq_len) << c.json;
    }
  }
  // The brace that breaks the syntax is on the third line of this text. The check leaves the
  // column's value open.
  auto bad = parse_streaming_config("{\n  \"depth\": 2,\n  \"vocab_size\": }");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("config error: ")) << bad.error().message();
  EXPECT_NE(bad.error().message().find(" at line 3 column "), std::string::npos)
      << bad.error().message();

  TempDir dir;
  // The directory is empty, and of all the files it lacks the config is the one reported.
  auto missing = MoonshineStreamingEngine::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "model not found: " + (dir / "streaming_config.json").string());
}

TEST(MoonshineStreaming, ComponentFilePreference) {
  TempDir models;
  write_components(models.path(), Fixture{});
  const auto source = models / "frontend.onnx";
  ASSERT_TRUE(save_ort_format(source, models / "frontend.ort")) << "the runtime writes .ort files";
  struct Case {
    std::vector<std::string> files;
    // The format counts before the variant. Together the cases fix the order .int8.ort, .ort,
    // .int8.onnx, .onnx.
    const char* chosen;
  } cases[] = {
      {{"frontend.onnx", "frontend.int8.onnx"}, "frontend.int8.onnx"},
      {{"frontend.ort", "frontend.int8.onnx"}, "frontend.ort"},
      {{"frontend.ort", "frontend.int8.ort", "frontend.onnx"}, "frontend.int8.ort"},
      {{"frontend.onnx"}, "frontend.onnx"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Files with an int8 name hold the same graph as the plain ones, so only the path tells which
    // was picked.
    for (const auto& name : c.files)
      std::filesystem::copy_file(name.ends_with(".ort") ? models / "frontend.ort" : source,
                                 dir / name);
    auto s = load_streaming_component(dir.path(), QuantVariant::Int8, 1, "frontend");
    ASSERT_TRUE(s) << c.chosen << ": " << s.error().message();
    EXPECT_EQ(s->path(), dir / c.chosen);
  }
  TempDir none;
  // With nothing to choose from, the error names the first candidate in that order.
  auto missing = load_streaming_component(none.path(), QuantVariant::Int8, 1, "frontend");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model not found: " + (none / "frontend.int8.ort").string());
  // A file the runtime refuses is final: the plain file beside it is not tried.
  TempDir refused;
  write_file(refused / "frontend.int8.onnx", "not a model");
  std::filesystem::copy_file(source, refused / "frontend.onnx");
  auto r = load_streaming_component(refused.path(), QuantVariant::Int8, 1, "frontend");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("inference error: ")) << r.error().message();
}

TEST(MoonshineStreaming, TokenizerFile) {
  // Long enough to need both length bytes: 133 = 5 + 1 * 128, which the first case writes as 0x85
  // 0x01.
  const std::string long_token(133, 'x');
  struct Case {
    // The literals are given with a byte count, since a zero byte would otherwise end them.
    // Keeping "abc" apart from "\x05" stops the escape from reading the letters as more hex
    // digits.
    std::string bytes;
    // A zero length still makes an entry, which keeps later ids in place: after an empty token,
    // "z" has id 1.
    std::vector<std::string> tokens;
  } cases[] = {
      {std::string("\x85\x01", 2) + long_token + "\x02hi", {long_token, "hi"}},
      {std::string("\x00\x01z", 3), {"", "z"}},
      {std::string("\x01z\x05"
                   "abc",
                   6),
       {"z"}},                                         // cut short by the end: dropped
      {std::string("\x01z\x85", 3), {"z"}},            // second length byte missing
      {std::string("\x02\xff\xfe", 3), {"\xff\xfe"}},  // raw bytes
  };
  for (const auto& c : cases) {
    auto r = parse_streaming_tokens(c.bytes);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.tokens);
  }
  // A lone record that promises 5 bytes and has 2 is dropped, which leaves no tokens, just as an
  // empty file does.
  for (const std::string& empty : {std::string(), std::string("\x05"
                                                              "ab",
                                                              3)}) {
    auto r = parse_streaming_tokens(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config error: No tokens found in tokenizer.bin");
  }
}

TEST(MoonshineStreaming, IdsToText) {
  TempDir dir;
  Fixture f;
  // An id is a position in this list: 2 and 6 are markers, 3 only resembles one and counts as
  // text, 4 is the first byte of a two-byte UTF-8 character, 5 is empty and 7 is a bare word mark.
  f.tokenizer = Fixture::tokenizer_bin(
      {"\u2581Hello", "\u2581world", "<|endoftext|>", "<>", "\xc3", "", "<s>", "\u2581"});
  const auto e = load(dir, f);
  struct Case {
    std::vector<int64_t> ids;
    // A leading space is trimmed, so two bare word marks give nothing. The lone 0xc3 turns into
    // U+FFFD, and the space of the "Hello" after it is then no longer leading and stays.
    const char* text;
  } cases[] = {
      {{0, 1, 2}, "Hello world"},
      {{0, 3}, "Hello<>"},
      {{0, 99, -1, 5, 6, 1}, "Hello world"},  // outside the table, empty, a marker
      {{4, 0}, "\ufffd Hello"},
      {{7, 7}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(e.ids_to_text(c.ids), c.text);
}

TEST(MoonshineStreaming, BrokenComponentsFailTheCall) {
  // The 2,000 samples used below make chunks of 1,280 and 720, hence two new frames. The encoder
  // that leaves one out returns a total of 1.
  const char* misaligned =
      "inference error: Encoder window misaligned: start=0, new_frames=2, total=1";
  struct Case {
    const char* name;
    void (*change)(Fixture&);
    const char* error;
  } cases[] = {
      {"short encoder", [](Fixture& f) { f.short_encoder = 1; }, misaligned},
      {"features", [](Fixture& f) { f.drop_output = "frontend:features"; },
       "inference error: Missing output: features"},
      {"sample_buffer_out", [](Fixture& f) { f.drop_output = "frontend:sample_buffer_out"; },
       "inference error: Missing output: sample_buffer_out"},
      {"sample_len_out", [](Fixture& f) { f.drop_output = "frontend:sample_len_out"; },
       "inference error: Missing output: sample_len_out"},
      {"conv1_buffer_out", [](Fixture& f) { f.drop_output = "frontend:conv1_buffer_out"; },
       "inference error: Missing output: conv1_buffer_out"},
      {"conv2_buffer_out", [](Fixture& f) { f.drop_output = "frontend:conv2_buffer_out"; },
       "inference error: Missing output: conv2_buffer_out"},
      {"frame_count_out", [](Fixture& f) { f.drop_output = "frontend:frame_count_out"; },
       "inference error: Missing output: frame_count_out"},
      {"encoded", [](Fixture& f) { f.drop_output = "encoder:encoded"; },
       "inference error: Missing output: encoded"},
      {"memory", [](Fixture& f) { f.drop_output = "adapter:memory"; },
       "inference error: Missing output: memory"},
      {"k_cross", [](Fixture& f) { f.drop_output = "cross_kv:k_cross"; },
       "inference error: Missing output: k_cross"},
      {"v_cross", [](Fixture& f) { f.drop_output = "cross_kv:v_cross"; },
       "inference error: Missing output: v_cross"},
      {"out_k_self", [](Fixture& f) { f.drop_output = "decoder_kv:out_k_self"; },
       "inference error: Missing output: out_k_self"},
      {"out_v_self", [](Fixture& f) { f.drop_output = "decoder_kv:out_v_self"; },
       "inference error: Missing output: out_v_self"},
      {"logits", [](Fixture& f) { f.drop_output = "decoder_kv:logits"; },
       "inference error: Missing output: logits"},
      {"short sample buffer", [](Fixture& f) { f.sample_buffer_out_len = 10; },
       "inference error: sample_buffer_out has 10 values, expected at least 79"},
      {"state without a value", [](Fixture& f) { f.empty_sample_len = true; },
       "inference error: sample_len_out has no value"},
      {"feature width", [](Fixture& f) { f.feature_width = 6; },
       "inference error: features has width 6, expected encoder_dim 8"},
      {"three-dimensional cache", [](Fixture& f) { f.three_dim_self_cache = true; },
       "inference error: out_k_self has shape [2, 2, 4], expected four dimensions or more"},
      {"short logits", [](Fixture& f) { f.logits_width = 5; },
       "inference error: logits has 5 values, expected at least 8"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Fixture f;
    c.change(f);
    write_model(dir, f);
    auto e = MoonshineStreamingEngine::load(dir.path());
    // Loading succeeds for each of these models. Missing outputs and wrong shapes show up only
    // when transcribe runs the component.
    ASSERT_TRUE(e) << c.name << ": " << e.error().message();
    auto r = e->transcribe(std::vector<float>(2000, 0.1f));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    // The engine stays loaded: the empty clip needs no component.
    EXPECT_TRUE(e->transcribe({}));
  }
}

TEST(MoonshineStreaming, LoadFailures) {
  struct Case {
    const char* name;
    // Applied to a complete directory, so the one file it touches is all that is wrong.
    void (*change)(const TempDir&);
    // A function and not a string, because the path in the message is known only once the TempDir
    // exists.
    std::string (*error)(const TempDir&);
  } cases[] = {
      {"no tokenizer", [](const TempDir& d) { std::filesystem::remove(d / "tokenizer.bin"); },
       [](const TempDir& d) { return "model not found: " + (d / "tokenizer.bin").string(); }},
      {"empty tokenizer", [](const TempDir& d) { write_file(d / "tokenizer.bin", ""); },
       [](const TempDir&) {
         // The explicit std::string sets the lambda's return type. A bare literal would make it
         // const char*, and the lambda would not convert to the function pointer that the case
         // holds.
         return std::string("config error: No tokens found in tokenizer.bin");
       }},
      {"no decoder", [](const TempDir& d) { std::filesystem::remove(d / "decoder_kv.onnx"); },
       [](const TempDir& d) { return "model not found: " + (d / "decoder_kv.int8.ort").string(); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_model(dir, Fixture{});
    c.change(dir);
    auto e = MoonshineStreamingEngine::load(dir.path());
    ASSERT_FALSE(e) << c.name;
    // For the missing decoder this is decoder_kv.int8.ort, the first name looked for, although the
    // file removed was decoder_kv.onnx.
    EXPECT_EQ(e.error().message(), c.error(dir)) << c.name;
  }
}

}  // namespace
}  // namespace vellumio::engines
