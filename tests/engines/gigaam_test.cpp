/*
 * Checks what GigaAmEngine makes of small model directories written for each test. The model.onnx
 * in them gives a fixed output whatever the audio, with a short vocab.txt beside it, so the
 * expected text follows from the chosen winners alone. Where a test looks past loading, it
 * transcribes a flat clip, and RunLog shows which shapes reached the model.
 */
#include "engines/onnx/gigaam.h"

#include <gtest/gtest.h>

#include "run_log.h"
#include "support/onnx_builder.h"
#include "support/temp_dir.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Ids run from 0 to 8 with the blank last. The table below leaves out 2, 4 and 6, so a token's id
// is its second column and not its line number.
constexpr int64_t kVocab = 9;
const char* kVocabTxt = "a 0\nb 1\n<unk> 3\n\u2581it 5\n\u2581's 7\n<blk> 8\n";

// The model's log-probabilities are a constant with one winner per frame.
void write_model(const TempDir& dir, const std::vector<int>& winners,
                 std::vector<int64_t> dims = {}, const char* vocab = kVocabTxt) {
  // Given dims must still hold winners.size() * kVocab values: {2, 9} and {2, 1, 9} both fit two
  // winners, 18 values.
  if (dims.empty()) dims = {1, int64_t(winners.size()), kVocab};
  std::vector<float> v(winners.size() * kVocab, -5.0f);
  for (size_t t = 0; t < winners.size(); ++t) v[t * kVocab + size_t(winners[t])] = 0.0f;
  std::vector<Dim> out_dims(dims.begin(), dims.end());
  ModelBuilder()
      .input("features", Elem::Float, {1, 64, "T"})
      .input("feature_lengths", Elem::Int64, {1})
      .output("log_probs", Elem::Float, out_dims)
      .node(constant_floats("log_probs", dims, v))
      .write(dir / "model.onnx");
  write_file(dir / "vocab.txt", vocab);
}

TEST(GigaAm, DecodesTheConstantOutput) {
  TempDir dir;
  write_model(dir, {5, 5, 8, 5, 3, 7, 7});
  auto e = GigaAmEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->blank_id(), 8);
  // 5, 5 → 5; blank; 5; <unk> leaves no trace; 7, 7 → 7.
  auto r = e->transcribe(std::vector<float>(16'000, 0.1f));
  ASSERT_TRUE(r) << r.error().message();
  // The word mark of the last piece adds no space before its apostrophe, hence "it's" and not "it
  // 's".
  EXPECT_EQ(r->text, "it it's");
  EXPECT_FALSE(r->segments);
}

TEST(GigaAm, FeatureFrames) {
  TempDir dir;
  write_model(dir, {5});
  auto e = GigaAmEngine::load(dir.path());
  ASSERT_TRUE(e);
  struct Case {
    // The counts fit a window of 320 samples moved by 160: 16'000 gives 1 + 15'680 / 160 = 99,
    // while 319 fills no window and gives empty text, not an error.
    size_t samples;
    int64_t frames;  // 0: no run
  } cases[] = {{319, 0}, {320, 1}, {16'000, 99}};
  for (const auto& c : cases) {
    RunLog log;
    auto r = e->transcribe(std::vector<float>(c.samples, 0.1f));
    ASSERT_TRUE(r) << r.error().message();
    const auto runs = log.of("model.onnx");
    if (c.frames == 0) {
      EXPECT_TRUE(runs.empty());
      EXPECT_EQ(r->text, "");
      continue;
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].shapes[0], (std::vector<int64_t>{1, 64, c.frames}));
    EXPECT_EQ(runs[0].shapes[1], (std::vector<int64_t>{1}));
  }
}

TEST(GigaAm, OutputsItCannotRead) {
  struct Case {
    std::vector<int64_t> dims;
    const char* error;
  } cases[] = {
      {{2, kVocab}, "inference error: ShapeError/IncompatibleShape: incompatible shapes"},
      {{2, 1, kVocab}, "inference error: Model returned 2 batch entries, expected 1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_model(dir, {5, 5}, c.dims);
    auto e = GigaAmEngine::load(dir.path());
    ASSERT_TRUE(e);
    auto r = e->transcribe(std::vector<float>(1'000, 0.1f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(GigaAm, Loading) {
  TempDir no_blank;
  write_model(no_blank, {5}, {}, "a 0\nb 1\n");
  auto e = GigaAmEngine::load(no_blank.path());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->blank_id(), 2);  // the table's length
  for (const char* removed : {"model.onnx", "vocab.txt"}) {
    TempDir dir;
    write_model(dir, {5});
    std::filesystem::remove(dir / removed);
    auto r = GigaAmEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "model not found: " + (dir / removed).string());
  }
}

}  // namespace
}  // namespace vellumio::engines
