/*
 * Runs the Moonshine engine on tiny ONNX models built on the spot, whose decoder follows a fixed
 * transition table, so the token ids of a run are known in advance. A Fixture describes one model,
 * write_model turns it into two networks and a tokenizer file, and load opens them through the
 * engine's own loader. The tests change Fixture members where needed, call generate or transcribe,
 * and compare ids, text, errors or the inputs that RunLog recorded.
 */
#include <gtest/gtest.h>

#include "engines/onnx/moonshine/model.h"
#include "run_log.h"
#include "support/onnx_builder.h"
#include "support/temp_dir.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Each layer has a key and a value on both the decoder and the encoder side, so 8 layers give 8 *
// 2 * 2 = 32 cache inputs, the count CacheEntriesFedBack expects.
constexpr int64_t kVocab = 12, kLayers = 8, kHeads = 8, kHeadSize = 52;

// The encoder's hidden states are its samples reshaped; the merged decoder's logits are row
// `input_ids` of a transition table, and each present output is its past entry with one step
// appended, so the first dimension of an entry fed back counts the runs that produced it.
struct Fixture {
  // Every row first points to id 3, so ids off the scripted path loop there. Rows on the path
  // clear that entry: in row 6, equal scores at 2 and 3 would tie, the later index 3 would win,
  // and the end token would never come.
  std::vector<std::vector<float>> table = [] {
    std::vector<std::vector<float>> t(kVocab, std::vector<float>(kVocab, 0.0f));
    for (int64_t i = 0; i < kVocab; ++i) t[size_t(i)][3] = 1.0f;
    t[1][3] = 0;
    t[1][5] = 1;  // 1 → 5 → 6 → 2
    t[5][3] = 0;
    t[5][6] = 1;
    t[6][3] = 0;
    t[6][2] = 1;
    return t;
  }();
  // Columns of the table that reach the model; it must stay within 0 to kVocab, because
  // write_model copies that many values from each row.
  int64_t vocab_width = kVocab;
  bool masks = true;
  std::string missing_present;  // a present output the decoder does not give
  std::string tokenizer = R"({"model": {"vocab": {"<unk>": 0, "<s>": 1, "</s>": 2, "a": 3,
      "\u2581Hello": 5, "\u2581world": 6, "<0xC3>": 7, "<0xA9>": 8, "<0xZZ>": 9, "\u2581\u2581two": 10}},
    "added_tokens": [{"id": 1, "special": true}, {"id": 2, "special": true}, {"id": 3, "special": false}]})";
};

void write_model(const TempDir& dir, const Fixture& f) {
  ModelBuilder enc;
  enc.input("input_values", Elem::Float, {1, "N"});
  if (f.masks) enc.input("attention_mask", Elem::Int64, {1, "N"});
  enc.output("last_hidden_state", Elem::Float, {1, "N", 1})
      .initializer(TensorData::int64s("shape", {3}, {1, -1, 1}))
      .node({"Reshape", {"input_values", "shape"}, {"last_hidden_state"}, {}});
  enc.write(dir / "encoder_model.onnx");

  ModelBuilder dec;
  dec.input("input_ids", Elem::Int64, {1, 1})
      .input("encoder_hidden_states", Elem::Float, {1, "N", 1})
      .input("use_cache_branch", Elem::Bool, {1});
  if (f.masks) dec.input("encoder_attention_mask", Elem::Int64, {1, "N"});
  std::vector<float> flat;
  for (const auto& row : f.table) flat.insert(flat.end(), row.begin(), row.begin() + f.vocab_width);
  // Gather on axis 0 replaces an id by its table row, so ids of shape [1, 1] give logits of shape
  // [1, 1, vocab_width]. The hidden states play no part, which is why silent clips are enough for
  // these tests.
  dec.output("logits", Elem::Float, {1, 1, f.vocab_width})
      .initializer(TensorData::floats("table", {kVocab, f.vocab_width}, flat))
      .initializer(TensorData::floats("step", {1, kHeads, 1, kHeadSize},
                                      std::vector<float>(size_t(kHeads * kHeadSize), 1.0f)))
      .node({"Gather", {"table", "input_ids"}, {"logits"}, {Attribute::of_int("axis", 0)}});
  for (int64_t layer = 0; layer < kLayers; ++layer)
    for (const char* kind : {"decoder", "encoder"})
      for (const char* half : {"key", "value"}) {
        const std::string suffix = std::to_string(layer) + "." + kind + "." + half;
        dec.input("past_key_values." + suffix, Elem::Float, {"p", kHeads, 1, kHeadSize});
        // The past input stays declared, so the engine must still bind an entry that no run hands
        // back.
        if ("present." + suffix == f.missing_present) continue;
        dec.output("present." + suffix, Elem::Float, {"q", kHeads, 1, kHeadSize})
            .node({"Concat",
                   {"past_key_values." + suffix, "step"},
                   {"present." + suffix},
                   {Attribute::of_int("axis", 0)}});
      }
  dec.write(dir / "decoder_model_merged.onnx");
  write_file(dir / "tokenizer.json", f.tokenizer);
}

MoonshineEngine load(const TempDir& dir, const Fixture& f = {}) {
  write_model(dir, f);
  auto e = MoonshineEngine::load(dir.path());
  EXPECT_TRUE(e) << e.error().message();
  return std::move(*e);
}

// Both limits are inclusive at 16,000 samples per second: 1,600 samples are 0.1 s and 1,024,000
// are 64 s. One sample beyond either fails, though the rounded message then shows the limit
// itself: 1,599 samples are 0.0999 s, printed as 0.10.
TEST(Moonshine, ClipDuration) {
  TempDir dir;
  const auto e = load(dir);
  struct Case {
    size_t samples;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {1'599, "inference error: Audio duration must be between 0.1s and 64s, got 0.10s"},
      {1'600, nullptr},
      {1'024'000, nullptr},
      {1'024'001, "inference error: Audio duration must be between 0.1s and 64s, got 64.00s"},
      {0, "inference error: Audio duration must be between 0.1s and 64s, got 0.00s"},
  };
  for (const auto& c : cases) {
    auto r = e.transcribe(std::vector<float>(c.samples, 0.0f));
    if (c.error) {
      ASSERT_FALSE(r) << c.samples;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << c.samples << ": " << r.error().message();
      // 1,600 samples allow one run (Hello); 64 s allow 384 (Hello world, then the end).
      EXPECT_EQ(r->text, c.samples == 1'600 ? "Hello" : "Hello world") << c.samples;
      EXPECT_FALSE(r->segments);
    }
  }
}

// The second argument caps decoder runs, not the length of the result: the start id comes first
// and each run adds one id, so a cap of 1 gives two ids.
TEST(Moonshine, GenerateRunsAndPicks) {
  const std::vector<float> clip(16'000, 0.0f);
  {
    TempDir dir;
    const auto e = load(dir);
    RunLog log;
    EXPECT_EQ(*e.generate(clip, 0), (std::vector<int64_t>{1}));
    // Has to be read before the next generate call, which adds decoder runs to the same log.
    EXPECT_TRUE(log.of("decoder_model_merged.onnx").empty());
    EXPECT_EQ(*e.generate(clip, 1), (std::vector<int64_t>{1, 5}));
    EXPECT_EQ(*e.generate(clip, 10), (std::vector<int64_t>{1, 5, 6, 2}));
  }
  {
    TempDir dir;
    Fixture f;
    f.table[1] = std::vector<float>(kVocab, 0.0f);
    f.table[1][2] = 1.0f;  // the first pick is the end
    const auto e = load(dir, f);
    EXPECT_EQ(*e.generate(clip, 1), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(e.transcribe(clip)->text, "");
  }
  {
    TempDir dir;
    Fixture f;
    f.table[1][8] = 1.0f;                                     // 8 ties with 5: the later index wins
    f.table[8][9] = std::numeric_limits<float>::quiet_NaN();  // takes over from 3, then 10 from it
    // A score is replaced unless the new one is smaller, and no comparison with NaN is true. Left
    // at 0.0, index 11 would tie with 10 and win; -1 keeps 10 the pick.
    f.table[8][11] = -1.0f;
    const auto e = load(dir, f);
    EXPECT_EQ(*e.generate(clip, 2), (std::vector<int64_t>{1, 8, 10}));
  }
}

// The path 1, 5, 6, 2 takes three runs. In the last, s = 2, a decoder entry has first dimension 2,
// an encoder entry 1 because just the output of run 0 is kept, and the entry without an output
// still 0.
TEST(Moonshine, CacheEntriesFedBack) {
  for (const bool masks : {true, false}) {
    TempDir dir;
    Fixture f;
    f.masks = masks;
    f.missing_present = "present.3.decoder.value";
    const auto e = load(dir, f);
    RunLog log;
    ASSERT_TRUE(e.generate(std::vector<float>(16'000, 0.0f), 10));
    const auto enc = log.of("encoder_model.onnx");
    ASSERT_EQ(enc.size(), 1u);
    EXPECT_EQ(enc[0].names.size(), masks ? 2u : 1u);
    const auto runs = log.of("decoder_model_merged.onnx");
    ASSERT_EQ(runs.size(), 3u);
    for (size_t s = 0; s < runs.size(); ++s) {
      const auto& r = runs[s];
      const size_t first_cache = masks ? 4 : 3;
      ASSERT_EQ(r.names.size(), first_cache + 32) << s;
      EXPECT_EQ(r.names[first_cache], "past_key_values.0.decoder.key");
      EXPECT_EQ(r.names[first_cache + 2], "past_key_values.0.encoder.key");
      for (size_t k = first_cache; k < r.names.size(); ++k) {
        const std::string& name = r.names[k];
        int64_t expected = int64_t(s);  // self: every run
        if (name.find(".encoder.") != std::string::npos) expected = s == 0 ? 0 : 1;  // cross: run 0
        if (name == "past_key_values.3.decoder.value") expected = 0;  // never given back
        EXPECT_EQ(r.shapes[k], (std::vector<int64_t>{expected, kHeads, 1, kHeadSize}))
            << name << " run " << s;
      }
    }
  }
}

TEST(Moonshine, LogitsWithoutARowFailTheCall) {
  TempDir dir;
  Fixture f;
  // Leaves a table of 12 rows without columns, so Gather yields no score to pick an id from.
  f.vocab_width = 0;
  const auto e = load(dir, f);
  auto r = e.generate(std::vector<float>(16'000, 0.0f), 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "inference error: logits has shape [1, 1, 0]; expected [batch, positions, vocabulary]");
}

TEST(Moonshine, IdsToText) {
  TempDir dir;
  const auto e = load(dir);
  struct Case {
    // Byte tokens are joined before decoding: C3 A9 is one character, while C3 alone is an
    // incomplete sequence and becomes U+FFFD. <0xZZ> names no hex byte and stays as text.
    std::vector<int64_t> ids;
    const char* text;
  } cases[] = {
      {{1, 5, 6, 2}, "Hello world"},
      {{7, 8}, "\u00e9"},
      {{5, 7}, "Hello\ufffd"},
      {{9}, "<0xZZ>"},
      {{10}, " two"},  // two leading spaces keep one
      {{1, 2}, ""},
      {{4, 99, 5}, "Hello"},                       // no such token
      {{int64_t(0x100000005), 6}, "Hello world"},  // the low 32 bits name the token
  };
  for (const auto& c : cases) EXPECT_EQ(e.ids_to_text(c.ids), c.text);
}

// Entries whose id is a fraction, negative or a string are dropped without an error. 4294967297 is
// 2^32 + 1, so e lands on id 1 and replaces z. An added token is special only if its flag is the
// JSON value true, not the string.
TEST(Moonshine, Tokenizer) {
  auto v = parse_moonshine_tokenizer(
      R"({"model": {"vocab": {"z": 1, "b": 1.5, "c": -2, "d": "3", "e": 4294967297}},
    "added_tokens": [{"id": 7, "special": false}, {"id": 8, "special": true}, {"id": 9, "special": "true"}, 5]})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->id_to_token.size(), 1u);
  EXPECT_EQ(v->id_to_token.at(1), "e");  // 4294967297 keeps its low 32 bits; later in the file
  EXPECT_EQ(v->special_token_ids, (std::vector<uint32_t>{8}));
  for (const char* no_vocab :
       {R"({"model": {"vocab": {}}})", R"({"model": {}})", R"({"model": {"vocab": []}})", "[]"}) {
    auto r = parse_moonshine_tokenizer(no_vocab);
    ASSERT_FALSE(r) << no_vocab;
    EXPECT_EQ(r.error().message(), "config error: No vocabulary found in tokenizer.json")
        << no_vocab;
  }
  auto bad = parse_moonshine_tokenizer("{\n\"model\": ");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find(" at line 2 column "), std::string::npos)
      << bad.error().message();
}

// Each case starts from a complete model, so the removed file is the sole cause of the error.
TEST(Moonshine, LoadFailures) {
  struct Case {
    const char* removed;
  } cases[] = {{"encoder_model.onnx"}, {"decoder_model_merged.onnx"}, {"tokenizer.json"}};
  for (const auto& c : cases) {
    TempDir dir;
    write_model(dir, Fixture{});
    std::filesystem::remove(dir / c.removed);
    auto e = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(e) << c.removed;
    EXPECT_EQ(e.error().message(), "model not found: " + (dir / c.removed).string());
  }
}

}  // namespace
}  // namespace vellumio::engines
