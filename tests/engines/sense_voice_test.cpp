/*
 * Runs SenseVoiceEngine end to end on tiny ONNX models built on the spot, so the expected text
 * follows from chosen logits instead of trained weights. A model builder and a token list fill a
 * temporary folder with model.onnx and tokens.txt, which load() reads before transcribe() turns
 * samples into text and optional segments. The samples decide how many frames are decoded, while
 * the model's table decides which token wins in each frame. Both files have to be in place before
 * load().
 */
#include "engines/onnx/sense_voice.h"

#include <gtest/gtest.h>

#include "support/onnx_builder.h"
#include "support/temp_dir.h"
#include "util/crypto.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Ten frames cover the 7 that 4,000 samples need, and the width of 8 matches the vocab_size "8"
// written into the models that load.
constexpr int64_t kFrames = 10, kVocab = 8;

// One row of scores per frame with 1.0 at the frame's winner.
std::vector<float> one_hot(const std::vector<int>& winners) {
  std::vector<float> v(winners.size() * kVocab, 0.0f);
  // Winners index a row of 8 scores and so must lie in 0..7; winner 5 in frame 4 sets element 4 *
  // 8 + 5 = 37.
  for (size_t j = 0; j < winners.size(); ++j) v[j * kVocab + size_t(winners[j])] = 1.0f;
  return v;
}

using Metadata = std::vector<std::pair<std::string, std::string>>;

ModelBuilder standard_inputs() {
  ModelBuilder b;
  // The frame count T stays symbolic, so one model accepts features of different lengths.
  b.input("speech", Elem::Float, {1, "T", 560})
      .input("speech_lengths", Elem::Int32, {1})
      .input("language", Elem::Int32, {1})
      .input("text_norm", Elem::Int32, {1});
  return b;
}

// Logits are a constant (1, 10, 8) with the given frame winners.
void constant_model(const TempDir& dir, const std::vector<int>& winners, Metadata md,
                    bool nano = false) {
  ModelBuilder b =
      nano ? ModelBuilder().input("speech", Elem::Float, {1, "T", 560}) : standard_inputs();
  // The frame count comes from the winners, not from kFrames, which lets a test build an output
  // that is too short.
  b.output("logits", Elem::Float, {1, int64_t(winners.size()), kVocab})
      .node(constant_floats("logits", {1, int64_t(winners.size()), kVocab}, one_hot(winners)));
  for (auto& [k, v] : md) b.metadata(k, v);
  b.write(dir / "model.onnx");
}

// Logits are row `language` of a table, so the bound language id picks the winners: row i
// makes frame 5 emit token i % 8 (7 for multiples of 8), after four prompt tokens and a blank.
void language_model(const TempDir& dir, Metadata md) {
  std::vector<float> table;
  // Thirteen rows cover ids 0 to 12, the highest id bound by the tests ("ko").
  for (int lang = 0; lang < 13; ++lang) {
    // Token 0 is the blank here, so row 8 with 8 % 8 = 0 would leave only the four prompt tokens
    // and decode to empty text. Token 7 therefore stands for rows 0, 7 and 8 alike.
    auto rows = one_hot({1, 2, 3, 4, 0, lang % 8 == 0 ? 7 : lang % 8, 0, 0, 0, 0});
    table.insert(table.end(), rows.begin(), rows.end());
  }
  ModelBuilder b = standard_inputs();
  // Gather with a one-element index on axis 0 keeps a leading dimension of 1, so the (13, 10, 8)
  // table yields (1, 10, 8).
  b.output("logits", Elem::Float, {1, kFrames, kVocab})
      .initializer(TensorData::floats("table", {13, kFrames, kVocab}, table))
      .node({"Gather", {"table", "language"}, {"logits"}, {Attribute::of_int("axis", 0)}});
  for (auto& [k, v] : md) b.metadata(k, v);
  b.write(dir / "model.onnx");
}

// A model that fails whenever it runs (the features cannot take the shape [7]).
void failing_model(const TempDir& dir) {
  ModelBuilder b = standard_inputs();
  // The features hold T * 560 elements, which is never 7. T is known only at run time, so the
  // model still loads and fails only when it is run.
  b.output("logits", Elem::Float, {7})
      .initializer(TensorData::int64s("shape", {1}, {7}))
      .node({"Reshape", {"speech", "shape"}, {"logits"}, {}})
      .metadata("vocab_size", "8");
  b.write(dir / "model.onnx");
}

std::string tokens_txt() {
  std::string t;
  // Ids 5 and 6 are written here and again below; the later line wins, so they end up as the hello
  // and 's pieces while the others stay "t0", "t1" and so on.
  for (int i = 0; i < 8; ++i) t += "t" + std::to_string(i) + " " + std::to_string(i) + "\n";
  return t + "\u2581hello 5\n's 6\n";
}

TEST(SenseVoice, WorkedExample) {
  TempDir dir;
  // The 7 decoded winners 1 2 3 4 5 5 6 collapse to 1 2 3 4 5 6, and skipping the four prompt
  // tokens leaves 5 and 6.
  constant_model(dir, {1, 2, 3, 4, 5, 5, 6, 0, 0, 0}, {{"vocab_size", "8"}, {"blank_id", "0"}});
  write_file(dir / "tokens.txt", tokens_txt());
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().message();
  // 4,000 samples: 23 filter-bank rows, 3 stacked rows, 7 frames decoded.
  auto r = e->transcribe(std::vector<float>(4000, 0.0f), "en", true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "hello's");
  ASSERT_TRUE(r->segments);
  ASSERT_EQ(r->segments->size(), 2u);
  EXPECT_EQ((*r->segments)[0].text, "\u2581hello");
  EXPECT_FLOAT_EQ((*r->segments)[0].start, 0.0f);
  // A frame lasts 0.06 s and times count from the end of the four prompt frames. Token 6 first
  // wins in frame 6, so (6 - 4) * 0.06 = 0.12 starts its segment and ends the one before.
  EXPECT_FLOAT_EQ((*r->segments)[0].end, 0.12f);
  EXPECT_EQ((*r->segments)[1].text, "'s");
  EXPECT_FLOAT_EQ((*r->segments)[1].start, 0.12f);
  // The last segment ends with the 7 decoded frames: (7 - 4) * 0.06 = 0.18.
  EXPECT_FLOAT_EQ((*r->segments)[1].end, 0.18f);
}

TEST(SenseVoice, TooShortAudioDoesNotRunTheModel) {
  TempDir dir;
  failing_model(dir);
  write_file(dir / "tokens.txt", tokens_txt());
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().message();
  // One sample decides: 1,360 samples give the model a first row of features and 1,359 do not. As
  // this model fails on a run, success with empty text proves that it was not run.
  auto short_audio = e->transcribe(std::vector<float>(1359, 0.1f), "", false);
  ASSERT_TRUE(short_audio) << short_audio.error().message();
  EXPECT_EQ(short_audio->text, "");
  EXPECT_FALSE(short_audio->segments);
  auto ran = e->transcribe(std::vector<float>(1360, 0.1f), "", false);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().message().starts_with("inference error: ")) << ran.error().message();
}

TEST(SenseVoice, LanguageIds) {
  TempDir dir;
  language_model(dir, {{"vocab_size", "8"}, {"lang_auto", "5"}, {"lang_en", "3"}});
  write_file(dir / "tokens.txt", tokens_txt());
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().message();
  const std::vector<float> audio(4000, 0.0f);
  // The empty language is not the same as "auto": it gives t7, whereas the id 5 bound for "auto"
  // selects hello.
  struct Case {
    const char* language;
    const char* text;  // the token row the bound id selected
  } cases[] = {{"", "t7"}, {"auto", "hello"}, {"en", "t3"}};
  for (const auto& c : cases) {
    auto r = e->transcribe(audio, c.language, true);
    ASSERT_TRUE(r) << c.language << ": " << r.error().message();
    EXPECT_EQ(r->text, c.text) << c.language;
  }
  // Names are case-sensitive, and "zh" is refused because language keys in the metadata replace
  // the built-in table.
  for (const char* unknown : {"Auto", "EN", "zh"}) {
    auto r = e->transcribe(audio, unknown, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("config error: Unknown language: ") + unknown);
  }
  // A failed call leaves the engine usable.
  EXPECT_TRUE(e->transcribe(audio, "en", true));

  // Without language keys the built-in table holds: "en" is 4, "ko" 12.
  TempDir builtin;
  language_model(builtin, {{"vocab_size", "8"}});
  write_file(builtin / "tokens.txt", tokens_txt());
  auto b = SenseVoiceEngine::load(builtin.path());
  ASSERT_TRUE(b);
  // Rows 4 and 12 both emit token 4, so the text alone does not tell "en" from "ko".
  EXPECT_EQ(b->transcribe(audio, "en", true)->text, "t4");
  EXPECT_EQ(b->transcribe(audio, "ko", true)->text, "t4");  // 12 % 8
  EXPECT_EQ(b->transcribe(audio, "yue", true)->text, "t7");
}

TEST(SenseVoice, NanoModelReadsBase64TokensAndRunsOnFeaturesAlone) {
  TempDir dir;
  // Token 6 wins in frame 3, the fourth frame, so decoding has to reach past the three stacked
  // rows that 4,000 samples give.
  constant_model(dir, {5, 5, 0, 6, 0, 0, 0, 0, 0, 0},
                 {{"vocab_size", "8"}, {"comment", "FunASR Nano"}}, /*nano=*/true);
  write_file(dir / "tokens.txt",
             crypto::base64_encode("\u2581hello") + " 5\n" + crypto::base64_encode("'s") + " 6\n");
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(e->is_nano());
  // This model has no language input, so a name that the four-input models would refuse is
  // accepted.
  auto r = e->transcribe(std::vector<float>(4000, 0.0f), "anything", true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "hello's");  // no prompt tokens skipped
  // No prompt frames are subtracted here: frame 3 starts at 3 * 0.06 = 0.18.
  EXPECT_FLOAT_EQ((*r->segments)[1].start, 0.18f);
}

TEST(SenseVoice, FourDecodedTokensOrFewerGiveNothing) {
  TempDir dir;
  // The repeated 4 merges into one token, leaving exactly the four that are skipped; counted
  // twice, it would be a fifth token and come out as text.
  constant_model(dir, {1, 2, 3, 4, 4, 0, 0, 0, 0, 0}, {{"vocab_size", "8"}});
  write_file(dir / "tokens.txt", tokens_txt());
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e);
  auto r = e->transcribe(std::vector<float>(4000, 0.0f), "", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "");
  // Segments are absent, not an empty list, even though they were asked for.
  EXPECT_FALSE(r->segments);
}

TEST(SenseVoice, ModelsItCannotUseAreRefused) {
  struct Case {
    const char* name;
    Metadata md;
    int inputs;  // declared inputs
    const char* error;
  } cases[] = {
      {"no vocab_size", {}, 4, "config error: Missing required metadata key: vocab_size"},
      {"three inputs",
       {{"vocab_size", "8"}},
       3,
       "config error: model declares 3 inputs, expected 4"},
      {"window 0",
       {{"vocab_size", "8"}, {"lfr_window_size", "0"}},
       4,
       "config error: invalid low-frame-rate window 0 and shift 6"},
      {"one vector",
       {{"vocab_size", "8"}, {"neg_mean", "1"}},
       4,
       "config error: neg_mean and inv_stddev must both be present or both absent"},
      {"short vectors",
       {{"vocab_size", "8"}, {"neg_mean", "1,2"}, {"inv_stddev", "1,2"}},
       4,
       "config error: neg_mean and inv_stddev need 560 values, got 2 and 2"},
      {"bad integer",
       {{"vocab_size", "8"}, {"blank_id", "x"}},
       4,
       "config error: failed to parse 'blank_id': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ModelBuilder b;
    const char* names[] = {"speech", "speech_lengths", "language", "text_norm"};
    // Inputs are declared in the order of names, which holds four entries, so a case may ask for
    // at most 4. Only the first is a float tensor.
    for (int i = 0; i < c.inputs; ++i)
      b.input(names[i], i ? Elem::Int32 : Elem::Float,
              i ? std::vector<Dim>{1} : std::vector<Dim>{1, "T", 560});
    b.output("logits", Elem::Float, {1, kFrames, kVocab})
        .node(constant_floats("logits", {1, kFrames, kVocab}, one_hot(std::vector<int>(10, 0))));
    for (auto& [k, v] : c.md) b.metadata(k, v);
    b.write(dir / "model.onnx");
    // The token list is valid in each case, so the refusal can only come from the model.
    write_file(dir / "tokens.txt", tokens_txt());
    auto e = SenseVoiceEngine::load(dir.path());
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().message(), c.error) << c.name;
  }
  TempDir empty;
  auto missing = SenseVoiceEngine::load(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model not found: " + (empty / "model.onnx").string());
}

TEST(SenseVoice, OutputShorterThanTheDecodedLengthIsRefused) {
  TempDir dir;
  // Five output frames fall short of the 7 needed, which are 3 stacked rows plus 4 prompt frames.
  // The engine has to report this instead of reading past the logits.
  constant_model(dir, {1, 2, 3, 4, 5}, {{"vocab_size", "8"}});
  write_file(dir / "tokens.txt", tokens_txt());
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e);
  auto r = e->transcribe(std::vector<float>(4000, 0.0f), "", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "inference error: model returned 5 frames, expected at least 7");
}

}  // namespace
}  // namespace vellumio::engines

namespace vellumio::engines {
namespace {

TEST(SenseVoice, OneLanguageKeyGivesOneLanguage) {
  TempDir dir;
  // A single language key is enough to drop the whole built-in table: "en" takes id 3 instead of
  // 4, and "auto" is no longer known.
  language_model(dir, {{"vocab_size", "8"}, {"lang_en", "3"}});
  write_file(dir / "tokens.txt", tokens_txt());
  auto e = SenseVoiceEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().message();
  const std::vector<float> audio(4000, 0.0f);
  EXPECT_EQ(e->transcribe(audio, "en", true)->text, "t3");
  for (const char* other : {"auto", "zh"}) {
    auto r = e->transcribe(audio, other, true);
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().message(), std::string("config error: Unknown language: ") + other);
  }
}

}  // namespace
}  // namespace vellumio::engines
