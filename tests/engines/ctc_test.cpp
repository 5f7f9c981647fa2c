#include "engines/decode/ctc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vellumio::engines {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Rows of scores where each frame's winner is given; every other score is 0.
std::vector<float> one_hot(const std::vector<int>& winners, size_t vocab) {
  std::vector<float> v(winners.size() * vocab, 0.0f);
  for (size_t j = 0; j < winners.size(); ++j) v[j * vocab + size_t(winners[j])] = 1.0f;
  return v;
}

TEST(CtcGreedy, CollapsesRepeatsAndBlanks) {
  struct Case {
    std::vector<int> winners;
    size_t length;
    std::vector<int64_t> tokens;
    std::vector<uint32_t> frames;
  } cases[] = {
      {{5, 5, 0, 5, 7, 7}, 6, {5, 5, 7}, {0, 3, 4}},
      {{5, 5, 0, 5, 7, 7}, 0, {}, {}},
      {{0, 0, 0}, 3, {}, {}},
      {{3, 3, 3}, 3, {3}, {0}},
      {{5, 5, 0, 5, 7, 7}, 3, {5}, {0}},               // only the leading frames
      {{5, 5, 0, 5, 7, 7}, 99, {5, 5, 7}, {0, 3, 4}},  // cut to the frames there are
  };
  for (const auto& c : cases) {
    auto data = one_hot(c.winners, 8);
    auto view = ArrayView3::contiguous(data.data(), 1, c.winners.size(), 8);
    size_t len = c.length;
    auto out = ctc_greedy_decode(view, std::span(&len, 1), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tokens, c.tokens);
    EXPECT_EQ(out[0].frames, c.frames);
  }
}

TEST(CtcGreedy, ArgmaxRules) {
  struct Case {
    std::vector<float> row;
    int64_t blank;
    int64_t want;  // the token emitted, -1 for none
  } cases[] = {
      {{0, 0, 0, 2, 0, 0, 0, 0, 0, 2}, 0, 3},  // tie: lowest id
      {{kNan, 0, 0, 0, 1, 0}, -5, 4},          // NaN never wins
      {{-kInf, -kInf, -kInf}, -5, 0},          // nothing beats −∞: id 0
      {{kNan, kNan}, -5, 0},
      {{-3, -1, -2}, 0, 1},  // raw scores, no softmax
  };
  for (const auto& c : cases) {
    auto view = ArrayView3::contiguous(c.row.data(), 1, 1, c.row.size());
    size_t len = 1;
    auto out = ctc_greedy_decode(view, std::span(&len, 1), c.blank);
    if (c.want < 0) {
      EXPECT_TRUE(out[0].tokens.empty());
    } else {
      EXPECT_EQ(out[0].tokens, std::vector<int64_t>{c.want});
    }
  }
}

TEST(CtcGreedy, EachBatchItemHasItsOwnLengthAndStridedViewsWork) {
  // Two items of 4 frames over 3 ids, stored (vocab, frames, batch): the view's strides
  // walk it as (batch, frames, vocab) without a copy.
  const std::vector<std::vector<int>> winners{{1, 1, 2, 0}, {2, 0, 2, 1}};
  std::vector<float> store(3 * 4 * 2, 0.0f);
  for (size_t b = 0; b < 2; ++b)
    for (size_t j = 0; j < 4; ++j) store[size_t(winners[b][j]) * 8 + j * 2 + b] = 1.0f;
  ArrayView3 view{store.data(), {2, 4, 3}, {1, 2, 8}};
  const size_t lengths[] = {4, 3};
  auto out = ctc_greedy_decode(view, lengths, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].tokens, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(out[0].frames, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(out[1].tokens, (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(out[1].frames, (std::vector<uint32_t>{0, 2}));
  // An item without a length decodes nothing.
  auto fewer = ctc_greedy_decode(view, std::span(lengths, 1), 0);
  ASSERT_EQ(fewer.size(), 2u);
  EXPECT_TRUE(fewer[1].tokens.empty());
}

TEST(PieceToText, ReplacesEveryWordMarker) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u2581hello", " hello"},  {"\u2581", " "}, {"hello", "hello"},
      {"a\u2581b\u2581", "a b "}, {"", ""},        {"\u2580\u2582", "\u2580\u2582"},
  };
  for (const auto& c : cases) EXPECT_EQ(piece_to_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vellumio::engines
