/*
 * Checks how speech segments with voice embeddings are grouped into speakers: by nearest centroid,
 * to a stated count, by a similarity threshold, by a sweep over thresholds, and by dropping
 * speakers with too little speech. The inputs are mostly vectors along separate axes, so the
 * similarities are known in advance. The passes write their labels into the segments they are
 * given and return the speaker count and centroids separately, which is why tests compare both and
 * work on fresh copies. The last test replaces hand-made vectors with noisy random voices and
 * compares the sweep with threshold clustering run anew at each step.
 */
#include "stt/diarization/clustering.h"

#include <gtest/gtest.h>

#include <random>

#include "stt/diarization_support.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using Labels = std::vector<std::optional<std::string>>;

// Scales a vector to length 1. A vector of zeros would be divided by zero and turn into NaN, so
// callers must pass at least one non-zero value.
std::vector<float> unit(std::vector<float> v) {
  float n = 0.0f;
  for (float x : v) n += x * x;
  n = std::sqrt(n);
  for (float& x : v) x /= n;
  return v;
}

// Adds element by element over the length of the first vector, so the second must be at least as
// long. The sum is not of unit length; callers that need that wrap it in unit().
std::vector<float> plus(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> v(a.size());
  for (size_t i = 0; i < a.size(); ++i) v[i] = a[i] + b[i];
  return v;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  // A failed ASSERT leaves this helper but not the calling test. It has to come before the loop,
  // which indexes both vectors by the length of the first.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

TEST(Diarization, SegmentDurationNeverWraps) {
  // The end lies before the start, and an unsigned subtraction would give a huge duration. The
  // result must be 0.
  EXPECT_EQ(seg(5000, 2000, std::nullopt).duration_ms(), 0u);
  EXPECT_EQ(seg(2000, 5000, std::nullopt).duration_ms(), 3000u);
  EXPECT_EQ(DiarizationResult{}, (DiarizationResult{{}, {}, 0, 0.0f}));
}

TEST(CosineSimilarity, ShorterLengthDotOverFullNorms) {
  EXPECT_FLOAT_EQ(cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0}), 1.0f);
  // Dot over the first two values, norms over all three: 1 / (1 · √2).
  EXPECT_FLOAT_EQ(cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0, 1}),
                  1.0f / std::sqrt(2.0f));
  // A vector of zeros has no direction. The answer is 0, where dividing by its norm would give
  // NaN.
  EXPECT_EQ(cosine_similarity(std::vector<float>{0, 0}, std::vector<float>{1, 0}), 0.0f);
  // Both values point the same way, so the plain formula would give 1. A norm as small as 1e-12 is
  // treated like zero instead.
  EXPECT_EQ(cosine_similarity(std::vector<float>{1e-12f}, std::vector<float>{1}), 0.0f);
}

TEST(AssignToNearestCentroid, OnlyUnlabelledEmbeddedSegmentsAndFirstLabelOnTies) {
  std::vector<EmbeddedSegment> s = {
      turn(0, 1000, basis(1)), turn(1, 1000, basis(0), "speaker_9"), turn(2, 1000, std::nullopt),
      // Equally close to both centroids: the first label in byte order.
      turn(3, 1000, unit(plus(basis(0), basis(1))))};
  // The centroids are listed with "speaker_1" first, yet the tie goes to "speaker_0", so the order
  // of labels decides and not the order of writing. The first turn matches basis(1) and therefore
  // also becomes "speaker_0". "speaker_9" stays although no centroid has that name.
  assign_to_nearest_centroid(s, {{"speaker_1", basis(0)}, {"speaker_0", basis(1)}});
  EXPECT_EQ(labels(s), (Labels{"speaker_0", "speaker_9", std::nullopt, "speaker_0"}));
}

TEST(LabelSingleSpeaker, EverySegmentAndTheMeanOf256ValueEmbeddings) {
  // One turn already has a label, one has no embedding and one has an embedding of only ten
  // values. All get the same label, but only the two full-length embeddings enter the mean.
  std::vector<EmbeddedSegment> s = {turn(0, 1000, basis(0)), turn(1, 1000, basis(1), "x"),
                                    turn(2, 1000, std::nullopt),
                                    turn(3, 1000, std::vector<float>(10, 5.0f))};
  ClusteringResult r = label_single_speaker(s);
  EXPECT_EQ(labels(s), Labels(4, "speaker_0"));
  ASSERT_EQ(r.speaker_count, 1u);
  // The mean is scaled back to unit length, so the two axes end up at about 0.707 each.
  expect_near(r.centroids.at("speaker_0"), unit(plus(basis(0), basis(1))));

  std::vector<EmbeddedSegment> none = {turn(0, 1000, std::nullopt)};
  // Without a usable embedding the speaker still gets a centroid, made of 256 zeros, so a lookup
  // by label does not fail.
  EXPECT_EQ(label_single_speaker(none).centroids.at("speaker_0"), std::vector<float>(256, 0.0f));
}

struct StatedCase {
  const char* name;
  std::vector<EmbeddedSegment> segments;
  uint64_t stated;
  // Pairs of positions in the segment list that must not share a speaker unless the stated count
  // can be reached in no other way.
  CannotLink cannot_link;
  // True asks for exactly the stated number of speakers. False takes it as an upper bound, so
  // attendees who hardly spoke need not become speakers.
  bool exact;
  Labels want;
  uint64_t count;
  // Text that must appear in the captured log. An empty string means that the log is not checked
  // for this case.
  std::string log;
};

TEST(ClusterToStatedCount, Table) {
  const auto A = basis(0), B = basis(1), C = basis(2), D = basis(3);
  // Each variant leans on its voice's main axis and has a second axis of its own. Variants of one
  // voice are therefore alike without being equal, and variants of different voices share nothing.
  const auto A2 = at_cosine(0, 10, 0.9f), B2 = at_cosine(1, 11, 0.9f);
  const auto A3 = at_cosine(0, 12, 0.85f), B3 = at_cosine(1, 13, 0.85f);
  // In the forced cut, A and A2 join first because they are alike. That leaves four groups with no
  // similarity between them, and three are wanted, so the earliest pair is merged and B ends up
  // with the A voices. In the last case two turns can form no more than two groups, so a stated 3
  // gives 2 and a log line instead of an invented speaker.
  StatedCase cases[] = {
      {"stated 0",
       {turn(0, 20000, A), turn(1, 500, std::nullopt, "speaker_4")},
       0,
       {},
       true,
       {"speaker_0", "speaker_0"},
       1,
       ""},
      {"stated 1",
       {turn(0, 20000, A), turn(1, 20000, B)},
       1,
       {},
       true,
       {"speaker_0", "speaker_0"},
       1,
       ""},
      {"no embedding leaves labels",
       {turn(0, 20000, std::nullopt, "speaker_3"), turn(1, 20000, std::nullopt)},
       2,
       {},
       true,
       {"speaker_3", std::nullopt},
       0,
       ""},
      // Only two long segments for two speakers: the short ones are clustered too, and the
      // short B turn, too short to be substantial, joins B by nearest centroid.
      {"exactly stated long segments",
       {turn(0, 16000, A), turn(1, 16000, B), turn(2, 1000, A2), turn(3, 1000, B2),
        turn(4, 1000, std::nullopt, "speaker_7")},
       2,
       {},
       true,
       {"speaker_0", "speaker_1", "speaker_0", "speaker_1", std::nullopt},
       2,
       "[diarize] clustered to the stated 2 speaker(s) (cut with every speaker substantial)"},
      {"cannot-link relaxed at the last merge",
       {turn(0, 16000, A), turn(1, 16000, A)},
       2,
       {{0, 1}},
       true,
       {"speaker_0", "speaker_1"},
       2,
       "[diarize] cannot-link relaxed to reach the stated 2 speaker(s)"},
      {"exact 3, forced cut",
       {turn(0, 3000, A), turn(1, 3000, A2), turn(2, 3000, B), turn(3, 3000, C), turn(4, 3000, D)},
       3,
       {},
       true,
       {"speaker_0", "speaker_0", "speaker_0", "speaker_1", "speaker_2"},
       3,
       "[diarize] clustered to the stated 3 speaker(s) (forced cut, no level had exactly that "
       "many substantial speakers)"},
      // Two voices with 18 s each and two with a few seconds: the first turn's voice (B) is
      // "speaker_0"; the short voices join their nearest substantial speaker.
      {"attended 4 with two substantial",
       {turn(0, 6000, B), turn(1, 6000, A), turn(2, 6000, B2), turn(3, 6000, A2), turn(4, 6000, B3),
        turn(5, 6000, A3), turn(6, 3000, unit(plus(C, at_cosine(0, 20, 0.3f)))),
        turn(7, 2500, unit(plus(D, at_cosine(1, 21, 0.3f))))},
       4,
       {},
       false,
       {"speaker_0", "speaker_1", "speaker_0", "speaker_1", "speaker_0", "speaker_1", "speaker_1",
        "speaker_0"},
       2,
       "[diarize] 2 of the 4 attendee(s) spoke enough to be told apart"},
      {"exact count that cannot be met",
       {turn(0, 16000, A), turn(1, 16000, A)},
       3,
       {},
       true,
       {"speaker_0", "speaker_1"},
       2,
       "[diarize] the stated 3 speaker(s) could not all be separated: only 2 embeddable turn "
       "group(s) exist in the audio"},
  };
  for (auto& c : cases) {
    // Made anew for each case, so a message logged by an earlier case cannot satisfy this one.
    log::CaptureSink capture;
    ClusteringResult r = cluster_to_stated_count(c.segments, c.stated, c.cannot_link, c.exact);
    EXPECT_EQ(labels(c.segments), c.want) << c.name;
    EXPECT_EQ(r.speaker_count, c.count) << c.name;
    // Count and centroids must agree. Without any embedding both are 0, even though a segment may
    // still carry an old label.
    EXPECT_EQ(r.centroids.size(), c.count) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.contains(c.log)) << c.name;
    }
  }
}

TEST(ClusterToStatedCount, CentroidsSumEveryClusteredMember) {
  const auto A = basis(0), B = basis(1), A2 = at_cosine(0, 10, 0.9f);
  std::vector<EmbeddedSegment> s = {turn(0, 16000, A), turn(1, 16000, B), turn(2, 1000, A2)};
  ClusteringResult r = cluster_to_stated_count(s, 2, {}, true);
  // The 1-second turn weighs as much as the 16-second one: the embeddings are added without regard
  // to duration and the sum is then scaled to unit length.
  expect_near(r.centroids.at("speaker_0"), unit(plus(A, A2)));
  expect_near(r.centroids.at("speaker_1"), B);
}

// Clusters are first merged while their similarity reaches the threshold. Then those whose
// centroids pass a slightly lower bar are given one label. The second step does not renumber, so
// labels can have gaps and must not be derived from the count.
TEST(ClusterByThreshold, Table) {
  struct Case {
    const char* name;
    std::vector<EmbeddedSegment> segments;
    float threshold;
    CannotLink cannot_link;
    Labels want;
    // Counts the labels found on the segments, including one that a short segment brought along,
    // as with "speaker_9". When nothing has an embedding the pass stops early and reports 0,
    // although the old label stays.
    uint64_t count;
  } cases[] = {
      // 0.66 > 0.7 - 0.05: the centroid merge joins what merging left apart, and the label of
      // the third cluster keeps its number (a gap).
      {"centroid merge with a gap",
       {turn(0, 3000, basis(0)), turn(1, 3000, at_cosine(0, 1, 0.66f)), turn(2, 3000, basis(5))},
       0.7f,
       {},
       {"speaker_0", "speaker_0", "speaker_2"},
       2},
      // At threshold 0.3 the bar is the 0.3 floor, not 0.25.
      {"centroid merge floor",
       {turn(0, 3000, basis(0)), turn(1, 3000, at_cosine(0, 1, 0.28f))},
       0.3f,
       {},
       {"speaker_0", "speaker_1"},
       2},
      {"merged above the threshold",
       {turn(0, 3000, basis(0)), turn(1, 3000, at_cosine(0, 1, 0.8f))},
       0.7f,
       {},
       {"speaker_0", "speaker_0"},
       1},
      {"cannot-linked twins stay apart",
       {turn(0, 3000, basis(0)), turn(1, 3000, basis(0))},
       0.7f,
       {{0, 1}},
       {"speaker_0", "speaker_1"},
       2},
      // 1 merges into 0 first; 0 then carries 1's constraint against 2.
      {"constraints carried through merges",
       {turn(0, 3000, basis(0)), turn(1, 3000, basis(0)), turn(2, 3000, at_cosine(0, 1, 0.99f))},
       0.7f,
       {{1, 2}},
       {"speaker_0", "speaker_0", "speaker_1"},
       2},
      // Short segments are left alone while a long one exists; labels they carry are counted.
      {"long segments only",
       {turn(0, 3000, basis(0)), turn(1, 1000, basis(0), "speaker_9"), turn(2, 1000, std::nullopt)},
       0.7f,
       {},
       {"speaker_0", "speaker_9", std::nullopt},
       2},
      {"short segments when no long one",
       {turn(0, 1000, basis(0)), turn(1, 1000, basis(0))},
       0.7f,
       {},
       {"speaker_0", "speaker_0"},
       1},
      {"no embedding", {turn(0, 3000, std::nullopt, "speaker_2")}, 0.7f, {}, {"speaker_2"}, 0},
  };
  for (auto& c : cases) {
    ClusteringResult r = cluster_by_threshold(c.segments, c.threshold, c.cannot_link);
    EXPECT_EQ(labels(c.segments), c.want) << c.name;
    EXPECT_EQ(r.speaker_count, c.count) << c.name;
  }
}

TEST(ClusterByThreshold, TwentyVoicesMergeOnBelowTheThresholdToFifteen) {
  std::vector<EmbeddedSegment> s;
  for (size_t i = 0; i < 20; ++i) s.push_back(turn(i, 3000, basis(i)));
  // Unrelated voices are far below a threshold of 0.9, yet five merges still happen, because
  // clustering goes on until fifteen clusters remain.
  ClusteringResult r = cluster_by_threshold(s, 0.9f, {});
  EXPECT_EQ(r.speaker_count, 15u);
  EXPECT_EQ(r.centroids.size(), 15u);
  // All similarities are 0, so the first cluster absorbs the next five in scan order.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s[i].speaker, "speaker_0") << i;
  // The six voices 0 to 5 share the first label, so the numbering is shifted by five: voice 6 is
  // "speaker_1" and voice 19 is "speaker_14".
  for (size_t i = 6; i < 20; ++i) EXPECT_EQ(s[i].speaker, "speaker_" + std::to_string(i - 5));

  // Pairwise cannot-linked voices are never merged, however many clusters remain.
  std::vector<EmbeddedSegment> twins;
  CannotLink all;
  // All the embeddings are equal, so only the constraints can keep the voices apart. Each pair is
  // listed once, 17 × 16 / 2 = 136 in all, and the result of 17 shows that a constraint outranks
  // the limit of fifteen.
  for (size_t i = 0; i < 17; ++i) {
    twins.push_back(turn(i, 3000, basis(0)));
    for (size_t j = i + 1; j < 17; ++j) all.emplace_back(i, j);
  }
  EXPECT_EQ(cluster_by_threshold(twins, 0.7f, all).speaker_count, 17u);
}

TEST(ClusterByThreshold, CentroidsOfTheLowestClusterOfEachLabel) {
  std::vector<EmbeddedSegment> s = {turn(0, 3000, basis(0)), turn(1, 3000, at_cosine(0, 1, 0.66f)),
                                    turn(2, 3000, basis(5))};
  ClusteringResult r = cluster_by_threshold(s, 0.7f, {});
  ASSERT_EQ(r.centroids.size(), 2u);
  // Two clusters share this label after the centroid merge, at a similarity of 0.66. The centroid
  // returned belongs to the lower-numbered one alone and is not a mean of both.
  expect_near(r.centroids.at("speaker_0"), basis(0));
  // Two centroids exist, but the second is found under "speaker_2". Look them up by label and not
  // by counting.
  expect_near(r.centroids.at("speaker_2"), basis(5));
}

// Three voices X, Y, Z: X·Y = 0.315, X·Z = Y·Z = 0.25, so the centroid of X and Y lies 0.308
// from Z. At 0.30 and 0.31 X and Y merge and their centroid joins Z: one cluster. From 0.32 on
// X and Y join only by the centroid merge and Z stays apart: two clusters, and from 0.36 on
// three.
std::vector<EmbeddedSegment> triples(size_t count) {
  std::vector<EmbeddedSegment> s;
  for (size_t t = 0; t < count; ++t) {
    // Each triple has three axes to itself, so voices from different triples have a similarity of
    // 0 and the triples do not influence one another.
    const size_t o = 3 * t;
    std::vector<float> x = basis(o), y(256, 0.0f), z(256, 0.0f);
    y[o] = 0.315f;
    // Fills the vector up to unit length, so that dot products between the voices are their
    // cosines.
    y[o + 1] = std::sqrt(1.0f - 0.315f * 0.315f);
    z[o] = 0.25f;
    // Solves Y·Z = 0.25 for this value: the first axis already gives 0.315 × 0.25 = 0.07875, and
    // the remaining 0.17125 divided by about 0.949 is about 0.180.
    z[o + 1] = (0.25f - 0.315f * 0.25f) / y[o + 1];
    z[o + 2] = std::sqrt(1.0f - z[o] * z[o] - z[o + 1] * z[o + 1]);
    // The order X, Y, Z matters, since labels follow the order of the turns and the tests compare
    // them position by position.
    for (auto& e : {x, y, z}) s.push_back(turn(s.size(), 3000, e));
  }
  return s;
}

TEST(SweepToExpectedCount, SettlesForTheBestUnderCountAsACeiling) {
  log::CaptureSink capture;
  auto s = triples(2);
  // Two equal triples break up in step, so the count goes from 2 to 4 to 6 as the threshold rises.
  // 3 does not occur, and 2 is the best count below it.
  ClusteringResult r = sweep_to_expected_count(s, 3, false);
  EXPECT_EQ(r.speaker_count, 2u);
  // The second triple is "speaker_2" because each triple still has two clusters before the
  // centroid merge: X with Y, then Z. Cluster 1 joins 0, cluster 3 joins 2, and the numbers stay.
  EXPECT_EQ(labels(s),
            (Labels{"speaker_0", "speaker_0", "speaker_0", "speaker_2", "speaker_2", "speaker_2"}));
  EXPECT_TRUE(capture.contains(
      log::Level::warn,
      "[diarize] no threshold in 0.30..=0.90 produced 3 cluster(s); settling for 2 — the "
      "expected count is treated as a ceiling, so an under-count is preferred over an "
      "over-count"));
}

TEST(SweepToExpectedCount, HitFallbackSingleAndExact) {
  {
    log::CaptureSink capture;
    auto s = triples(2);
    // The sweep goes upwards and stops at the first threshold with the wanted count, so the log
    // names 0.32 although somewhat higher values give four as well.
    EXPECT_EQ(sweep_to_expected_count(s, 4, false).speaker_count, 4u);
    EXPECT_TRUE(capture.contains(log::Level::info,
                                 "[diarize] sweep hit the expected speaker count: 4 cluster(s) at "
                                 "threshold 0.32"));
  }
  {
    // Three unrelated voices and a ceiling of two: every threshold over-counts.
    log::CaptureSink capture;
    std::vector<EmbeddedSegment> s = {turn(0, 3000, basis(0)), turn(1, 3000, basis(1)),
                                      turn(2, 3000, basis(2))};
    // With no candidate at or below the ceiling, the default threshold decides, and its three
    // speakers are returned even though only two were expected.
    EXPECT_EQ(sweep_to_expected_count(s, 2, false).speaker_count, 3u);
    EXPECT_EQ(labels(s), (Labels{"speaker_0", "speaker_1", "speaker_2"}));
    EXPECT_TRUE(capture.contains(log::Level::warn,
                                 "[diarize] sweep produced no candidate at or below 2 "
                                 "cluster(s); falling back to the default threshold 0.70"));
  }
  {
    std::vector<EmbeddedSegment> s = {turn(0, 3000, basis(0)), turn(1, 3000, basis(1))};
    // The two voices are unrelated, so no similarity would join them. An expected count of one
    // puts everything under a single label regardless.
    EXPECT_EQ(sweep_to_expected_count(s, 1, false).speaker_count, 1u);
    EXPECT_EQ(labels(s), Labels(2, "speaker_0"));
  }
  {
    std::vector<EmbeddedSegment> s = {turn(0, 16000, basis(0)), turn(1, 16000, basis(0)),
                                      turn(2, 16000, basis(1))};
    // The last argument asks for an exact count here. Two turns of one voice and one of another
    // give two speakers, numbered by first appearance.
    EXPECT_EQ(sweep_to_expected_count(s, 2, true).speaker_count, 2u);
    EXPECT_EQ(labels(s), (Labels{"speaker_0", "speaker_0", "speaker_1"}));
  }
}

// A speaker is kept with at least 3,000 ms of speech, measured as time covered and not as a sum of
// turns. In the first case the turns add up to 3,500 ms but cover only 2,500, so the speaker goes.
// In the second, 500 ms more makes exactly 3,000, which is enough. A centroid whose label has no
// segment counts as having no speech and is removed as well.
TEST(DropShortSpeakers, Table) {
  const auto A = basis(0), B = basis(1), C = basis(2);
  struct Case {
    const char* name;
    std::vector<EmbeddedSegment> segments;
    CentroidMap centroids;
    Labels want;
    std::vector<std::string> kept;
  } cases[] = {
      // Overlapping 0-2000 and 1000-2500: 2,500 ms; dropped, and joins the one kept speaker.
      {"overlap counts once",
       {seg(0, 2000, A, "speaker_0"), seg(1000, 2500, A, "speaker_0"),
        seg(5000, 9000, B, "speaker_1")},
       {{"speaker_0", A}, {"speaker_1", B}},
       {"speaker_1", "speaker_1", "speaker_1"},
       {"speaker_1"}},
      {"touching interval reaches 3000 ms",
       {seg(0, 2000, A, "speaker_0"), seg(1000, 2500, A, "speaker_0"),
        seg(2500, 3000, A, "speaker_0"), seg(5000, 9000, B, "speaker_1")},
       {{"speaker_0", A}, {"speaker_1", B}},
       {"speaker_0", "speaker_0", "speaker_0", "speaker_1"},
       {"speaker_0", "speaker_1"}},
      // With two kept speakers a dropped turn goes to the closer one; on a tie to the last in
      // byte order; without embedding it loses its label; unlabelled segments are ignored.
      {"nearest kept speaker",
       {seg(0, 5000, A, "speaker_0"), seg(6000, 11000, B, "speaker_1"),
        seg(12000, 12500, at_cosine(1, 5, 0.9f), "speaker_2"),
        seg(14000, 14500, unit(plus(A, B)), "speaker_2"),
        seg(16000, 16500, std::nullopt, "speaker_2"), seg(18000, 19000, C)},
       {{"speaker_0", A}, {"speaker_1", B}, {"speaker_2", C}},
       {"speaker_0", "speaker_1", "speaker_1", "speaker_1", std::nullopt, std::nullopt},
       {"speaker_0", "speaker_1"}},
      {"centroid of a label no segment carries",
       {seg(0, 5000, A, "speaker_0")},
       {{"speaker_0", A}, {"speaker_5", B}},
       {"speaker_0"},
       {"speaker_0"}},
  };
  for (auto& c : cases) {
    // The input is put together the way an earlier clustering pass would return it, with a count
    // that matches the centroids.
    ClusteringResult r = drop_short_speakers(c.segments, {c.centroids.size(), c.centroids});
    EXPECT_EQ(labels(c.segments), c.want) << c.name;
    EXPECT_EQ(r.speaker_count, c.kept.size()) << c.name;
    std::vector<std::string> kept;
    // The map is ordered by label, so the names come out sorted and can be compared with the
    // expected list directly.
    for (const auto& [name, centroid] : r.centroids) kept.push_back(name);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

// If every speaker is short there is nobody to join, so the labels stay as they are. "speaker_0"
// has 1,000 + 500 + 500 = 2,000 ms, which is below the limit.
TEST(DropShortSpeakers, EverySpeakerShortKeepsLabelsAndRawFirstEmbeddings) {
  std::vector<EmbeddedSegment> s = {
      seg(0, 1000, std::nullopt, "speaker_0"), seg(1000, 1500, basis(0, 3.0f), "speaker_0"),
      seg(2000, 2500, basis(0, 5.0f), "speaker_0"), seg(3000, 4000, basis(1, 2.0f), "speaker_1"),
      seg(4000, 5000, std::nullopt, "speaker_2")};
  // Taken before the call, because the pass may change the labels in place.
  const auto before = labels(s);
  ClusteringResult r =
      drop_short_speakers(s, {2, {{"speaker_0", basis(0)}, {"speaker_1", basis(1)}}});
  EXPECT_EQ(labels(s), before);
  // Three labels remain, but "speaker_2" has no embedding and so gets no centroid. The count
  // follows the centroids.
  EXPECT_EQ(r.speaker_count, 2u);
  // The centroids passed in are replaced by the first embedding found for each label, unscaled:
  // 3.0 and not 1.0 or 5.0. The first turn of "speaker_0" has none and is skipped.
  EXPECT_EQ(r.centroids,
            (CentroidMap{{"speaker_0", basis(0, 3.0f)}, {"speaker_1", basis(1, 2.0f)}}));
}

}  // namespace
}  // namespace vellumio::stt

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;

// The sweep replays one merge sequence; it must give what threshold clustering gives when
// tried afresh at each threshold.
TEST(SweepToExpectedCount, EqualsThresholdClusteringTriedAtEachThreshold) {
  // The fixed seed makes a failure repeatable. No expected numbers depend on the values drawn,
  // since two computed results are compared with each other.
  std::mt19937 rng(23);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<std::vector<float>> voices(5, std::vector<float>(256));
  for (auto& v : voices) {
    for (float& x : v) x = gauss(rng);
  }
  std::vector<EmbeddedSegment> base;
  for (size_t i = 0; i < 120; ++i) {
    std::vector<float> e = voices[rng() % voices.size()];
    // The noise is a little stronger than the voice itself. Two turns of one voice then have a
    // similarity near 1 / (1 + 1.44) = 0.41, inside the range swept, so the cluster count really
    // changes from step to step.
    for (float& x : e) x += 1.2f * gauss(rng);
    // Some turns too short for the long-turn pass, a few without embedding.
    base.push_back(turn(i, 1000 + (rng() % 5000), i % 17 == 0 ? std::nullopt : std::optional(e)));
  }
  // 40 is out of reach, since merging goes on until at most fifteen clusters remain when there are
  // no constraints. It therefore exercises the choice of the best count below the target.
  for (uint64_t expected : {2u, 3u, 4u, 6u, 40u}) {
    // The reference: threshold clustering afresh at 0.30, 0.31, … 0.90.
    std::vector<EmbeddedSegment> want = base;
    ClusteringResult want_r;
    std::optional<std::pair<std::vector<EmbeddedSegment>, ClusteringResult>> candidate;
    bool hit = false;
    // 61 steps cover 0.30 to 0.90 with both ends included, and the loop ends at the first hit.
    for (int step = 0; step < 61 && !hit; ++step) {
      std::vector<EmbeddedSegment> copy = base;
      // Computed from the step number and not by repeated addition, which would gather rounding
      // errors and could move a borderline merge to another step.
      ClusteringResult r = cluster_by_threshold(copy, float(step) * 0.01f + 0.3f, {});
      if (r.speaker_count == expected) {
        want = std::move(copy);
        want_r = std::move(r);
        hit = true;
      } else if (r.speaker_count < expected &&
                 (!candidate || r.speaker_count > candidate->second.speaker_count)) {
        // Only a strictly larger count replaces the candidate, so among equal counts the lowest
        // threshold stays.
        candidate.emplace(std::move(copy), std::move(r));
      }
    }
    if (!hit && candidate) {
      want = std::move(candidate->first);
      want_r = std::move(candidate->second);
    } else if (!hit) {
      // Nothing came out at or below the target. The segments are still the untouched copy of the
      // input here, as the default threshold requires.
      want_r = cluster_by_threshold(want, kDefaultClusterThreshold, {});
    }
    std::vector<EmbeddedSegment> got = base;
    log::CaptureSink quiet;
    const ClusteringResult got_r = sweep_to_expected_count(got, expected, false);
    // Compares the whole result and not just the count, so the replayed merges must lead to the
    // same centroids as a fresh run.
    EXPECT_EQ(got_r, want_r) << expected;
    EXPECT_EQ(labels(got), labels(want)) << expected;
  }
}

}  // namespace
}  // namespace vellumio::stt
