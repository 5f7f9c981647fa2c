/*
 * Builds tiny ONNX models and a vocabulary in a temporary directory, loads them as a Canary engine
 * and checks the text, the errors and the shapes of the decoder runs. A Fixture describes the
 * decoder and vocabulary, write_model turns it into files, and load opens them, so a test has to
 * change its Fixture before calling load. The decoder's scores depend on the input token alone,
 * which makes each transcript a walk through a table. Prompt building and vocabulary parsing are
 * also tested directly on text, and the last test covers the formatting of elapsed times.
 */
#include <gtest/gtest.h>

#include "engines/onnx/canary/engine.h"
#include "run_log.h"
#include "support/onnx_builder.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Ids 0 to 11 are the prompt tokens and 12 to 14 the text pieces, so kVocab is also the width of a
// logits row.
constexpr int64_t kVocab = 15, kEos = 11, kHello = 12, kComma = 13, kWorld = 14;
// A token's position here is its id in vocab_txt, and the expected prompts below are written as
// these ids; reordering the list breaks them.
const char* kPromptTokens[] = {"<|startofcontext|>",
                               "<|startoftranscript|>",
                               "<|emo:undefined|>",
                               "<|en|>",
                               "<|de|>",
                               "<|pnc|>",
                               "<|nopnc|>",
                               "<|itn|>",
                               "<|noitn|>",
                               "<|notimestamp|>",
                               "<|nodiarize|>",
                               "<|endoftext|>"};

std::string vocab_txt(size_t fillers = 0) {
  std::string t;
  for (int64_t i = 0; i < 12; ++i)
    t += std::string(kPromptTokens[i]) + " " + std::to_string(i) + "\n";
  // U+2581 marks the start of a word and becomes a space. The comma has no marker, so it attaches
  // to the piece before it: "Hello, world".
  t += "\u2581Hello 12\n, 13\n\u2581world 14\n";
  // Fillers only raise the entry count, to 15 + fillers. Their ids start at 100, clear of the real
  // tokens.
  for (size_t i = 0; i < fillers; ++i)
    t += "filler" + std::to_string(i) + " " + std::to_string(100 + i) + "\n";
  return t;
}

// Preprocessor and encoder pass their inputs through; the decoder's logits at each position are
// row `input_ids` of a transition table, and its next cache is its cache with one step appended.
struct Fixture {
  // By default the walk is 10, 12, 13, 14, 11: the last prompt token leads to Hello, comma, world
  // and then the end token, which is also where every entry not set here leads.
  std::vector<int64_t> next = [] {
    std::vector<int64_t> n(kVocab, kEos);
    n[10] = kHello;  // the prompt's last token
    n[kHello] = kComma;
    n[kComma] = kWorld;
    return n;
  }();
  // Layers, batch, cached steps and hidden size. The step count is named, not fixed, because the
  // cache grows with each run.
  std::vector<Dim> mems{2, 1, "len", 4};
  bool mems_input = true;
  bool tie = false;  // Hello level with the last prompt token's own next token
  std::string vocab = vocab_txt();
};

void write_model(const TempDir& dir, const Fixture& f) {
  ModelBuilder()
      .input("waveforms", Elem::Float, {1, "N"})
      .input("waveforms_lens", Elem::Int64, {1})
      .output("features", Elem::Float, {1, "N"})
      .output("features_lens", Elem::Int64, {1})
      .node({"Identity", {"waveforms"}, {"features"}, {}})
      .node({"Identity", {"waveforms_lens"}, {"features_lens"}, {}})
      .write(dir / "nemo128.onnx");
  ModelBuilder()
      .input("audio_signal", Elem::Float, {1, "N"})
      .input("length", Elem::Int64, {1})
      .output("encoder_embeddings", Elem::Float, {1, "N"})
      .output("encoder_mask", Elem::Int64, {1})
      .node({"Identity", {"audio_signal"}, {"encoder_embeddings"}, {}})
      .node({"Identity", {"length"}, {"encoder_mask"}, {}})
      .write(dir / "encoder-model.onnx");

  std::vector<float> table(size_t(kVocab * kVocab), 0.0f);
  // Row i is one-hot at next[i]. With next[10] = 12 the 1 sits at 10 * 15 + 12 = 162.
  for (int64_t i = 0; i < kVocab; ++i) table[size_t(i * kVocab + f.next[size_t(i)])] = 1.0f;
  if (f.tie) table[size_t(10 * kVocab + kHello)] = 1.0f;
  ModelBuilder dec;
  dec.input("input_ids", Elem::Int64, {1, "L"})
      .input("encoder_embeddings", Elem::Float, {1, "N"})
      .input("encoder_mask", Elem::Int64, {1});
  if (f.mems_input) dec.input("decoder_mems", Elem::Float, f.mems);
  // Gather on axis 0 swaps each id for its row, so ids of shape {1, L} give logits of shape {1, L,
  // 15}.
  dec.output("logits", Elem::Float, {1, "L", kVocab})
      .initializer(TensorData::floats("table", {kVocab, kVocab}, table))
      .node({"Gather", {"table", "input_ids"}, {"logits3"}, {Attribute::of_int("axis", 0)}})
      .node({"Identity", {"logits3"}, {"logits"}, {}});
  // The step tensor is {2, 1, 1, 4}, which cannot be concatenated with a cache of another rank.
  // Declarations that are to be rejected for their rank or layer count therefore get a decoder
  // without the cache output, and the model file stays loadable.
  if (f.mems_input && f.mems.size() == 4 && f.mems[0].value > 0) {
    dec.output("decoder_hidden_states", Elem::Float, {2, 1, "len1", 4})
        .initializer(TensorData::floats("step", {2, 1, 1, 4}, std::vector<float>(8, 1.0f)))
        .node({"Concat",
               {"decoder_mems", "step"},
               {"decoder_hidden_states"},
               {Attribute::of_int("axis", 2)}});
  }
  dec.write(dir / "decoder-model.onnx");
  write_file(dir / "vocab.txt", f.vocab);
}

CanaryEngine load(const TempDir& dir, const Fixture& f = {}) {
  write_model(dir, f);
  auto e = CanaryEngine::load(dir.path());
  EXPECT_TRUE(e) << e.error().message();
  return std::move(*e);
}

// The sample values never reach the text, because the decoder's logits ignore the encoder output.
const std::vector<float> kClip(1'000, 0.1f);

TEST(Canary, TranscribesFromThePrompt) {
  TempDir dir;
  const auto e = load(dir);
  EXPECT_EQ(e.variant(), CanaryVariant::Flash);
  RunLog log;
  auto r = e.transcribe(kClip, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "Hello, world");
  EXPECT_FALSE(r->segments);
  // The prompt in one run, then a token a run with the cache growing a step a run.
  const auto runs = log.of("decoder-model.onnx");
  // The prompt yields Hello, Hello yields the comma, the comma yields world, and world yields the
  // end token: four runs for three pieces of text.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].shapes[0], (std::vector<int64_t>{1, 9}));
  // Shapes follow the order in which write_model declares the inputs: 0 is input_ids, 3 is
  // decoder_mems. The model appends one step a run however many tokens it is fed, so run s sees a
  // cache of length s, not 9 + s - 1.
  for (size_t s = 1; s < runs.size(); ++s) {
    EXPECT_EQ(runs[s].shapes[0], (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(runs[s].shapes[3], (std::vector<int64_t>{2, 1, int64_t(s), 4}));
  }
}

// The limit counts the nine prompt tokens too: 9 leaves no room and the decoder never runs, while
// 11 leaves room for two picks, "Hello" and the comma.
TEST(Canary, StepsAndStops) {
  struct Case {
    const char* name;
    uint64_t max_sequence_length;
    bool first_pick_end;
    bool tie;
    const char* text;
    size_t decoder_runs;
  } cases[] = {
      {"no room after the prompt", 9, false, false, "", 0},
      {"the step limit keeps what was decoded", 11, false, false, "Hello,", 2},
      {"the first pick is the end", 384, true, false, "", 1},
      {"equal maxima: the lowest id", 11, false, true, "Hello,", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Fixture f;
    if (c.first_pick_end) f.next[10] = kEos;
    f.tie = c.tie;
    // Row 10 now has equal scores at 12 and 14. Picking the higher id would start the text with
    // world instead of Hello.
    if (c.tie) f.next[10] = kWorld;  // world and Hello level: Hello, the lower id
    const auto e = load(dir, f);
    RunLog log;
    CanaryRunOptions o;
    o.max_sequence_length = c.max_sequence_length;
    auto r = e.transcribe(kClip, o);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->text, c.text) << c.name;
    EXPECT_EQ(log.of("decoder-model.onnx").size(), c.decoder_runs) << c.name;
  }
}

TEST(Canary, Prompt) {
  auto flash = CanaryVocabulary::parse(vocab_txt());
  ASSERT_TRUE(flash);
  // The arguments are source language, target language, punctuation and ITN. Ids 3, 3 are the two
  // languages, 5 is punctuation on, and 8 appears although ITN was requested.
  EXPECT_EQ(*flash->build_prompt("en", "en", true, true),
            (std::vector<int64_t>{0, 1, 2, 3, 3, 5, 8, 9, 10}));  // Flash: always "<|noitn|>"
  EXPECT_EQ(*flash->build_prompt("en", "de", false, false),
            (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 8, 9, 10}));
  // 15 + 9,985 entries make exactly 10,000, the smallest V2 vocabulary; one filler fewer is Flash
  // again. The entry count decides, not the largest id, which is above 10,000 in both cases.
  auto v2 = CanaryVocabulary::parse(vocab_txt(10'000 - 15));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->variant(), CanaryVariant::V2);
  // Position 6 holds the ITN token, and V2 follows the flag: 7 for on, 8 for off.
  EXPECT_EQ((*v2->build_prompt("en", "en", true, true))[6], 7);
  EXPECT_EQ((*v2->build_prompt("en", "en", true, false))[6], 8);
  EXPECT_EQ(CanaryVocabulary::parse(vocab_txt(10'000 - 16))->variant(), CanaryVariant::Flash);

  // An unknown language fails before the decoder runs.
  TempDir dir;
  const auto e = load(dir);
  RunLog log;
  CanaryRunOptions o;
  o.source_language = "xx";
  auto r = e.transcribe(kClip, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "config error: Prompt token not found in vocabulary: <|xx|>");
  EXPECT_TRUE(log.of("decoder-model.onnx").empty());
}

TEST(Canary, Vocabulary) {
  // The last space separates token from id, so "a b" keeps its inner space. The carriage return is
  // dropped, the blank line is skipped, and ids may carry a sign.
  auto v = CanaryVocabulary::parse("a b 5\r\n\n<|endoftext|> -7\nc +3\n");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->id_to_token.at(5), "a b");
  EXPECT_EQ(v->id_to_token.at(3), "c");
  EXPECT_EQ(v->eos_id, -7);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a 1\nnospace\n", "config error: Invalid vocab line 2: missing space separator"},
      {"a 1\n\nb x1\n", "config error: Invalid token ID on line 3: invalid digit found in string"},
      {"a 99999999999999999999\n",
       "config error: Invalid token ID on line 1: number too large to fit in target type"},
      {"a 1\n", "config error: Vocabulary missing required <|endoftext|> token"},
  };
  for (const auto& c : cases) {
    auto r = CanaryVocabulary::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(Canary, DecoderCacheDeclarations) {
  // A named dimension is reported as -1. The step count may be dynamic, but the layer count and
  // hidden size must be fixed.
  struct Case {
    const char* name;
    bool input;
    std::vector<Dim> mems;
    const char* error;
  } cases[] = {
      {"none", false, {}, "inference error: Decoder model missing 'decoder_mems' input"},
      {"three dimensions", true, {2, 1, 4}, "inference error: Expected 4D decoder_mems, got 3D"},
      {"dynamic layers",
       true,
       {"layers", 1, "len", 4},
       "inference error: decoder_mems has dynamic num_layers (-1) or hidden_dim (4); expected "
       "fixed"},
      {"dynamic hidden size",
       true,
       {2, 1, "len", "hidden"},
       "inference error: decoder_mems has dynamic num_layers (2) or hidden_dim (-1); expected "
       "fixed"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Fixture f;
    f.mems_input = c.input;
    f.mems = c.mems;
    // Loading accepts these decoders; the cache declaration is rejected only when transcribe is
    // called.
    const auto e = load(dir, f);
    auto r = e.transcribe(kClip, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(Canary, Loading) {
  TempDir dir;
  auto missing = CanaryEngine::load(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model not found: " + (dir / "absent").string());
  write_model(dir, Fixture{});
  // Removed after write_model so that the three model files are present and the vocabulary is the
  // only thing lacking.
  std::filesystem::remove(dir / "vocab.txt");
  auto no_vocab = CanaryEngine::load(dir.path());
  ASSERT_FALSE(no_vocab);
  EXPECT_TRUE(no_vocab.error().message().starts_with("config error: Failed to read vocab file: "))
      << no_vocab.error().message();
}

// The unit is the largest one in which the value reaches 1, so 1250 ms prints as seconds and
// 312,400 µs as milliseconds. Zero reaches 1 in none and falls through to nanoseconds.
TEST(ElapsedTime, LargestUnitTwoDecimals) {
  using namespace std::chrono;
  EXPECT_EQ(time::format_elapsed(milliseconds(1250)), "1.25s");
  EXPECT_EQ(time::format_elapsed(microseconds(312'400)), "312.40ms");
  EXPECT_EQ(time::format_elapsed(nanoseconds(7'000)), "7.00\u00b5s");
  EXPECT_EQ(time::format_elapsed(nanoseconds(999)), "999.00ns");
  EXPECT_EQ(time::format_elapsed(seconds(0)), "0.00ns");
}

}  // namespace
}  // namespace vellumio::engines
