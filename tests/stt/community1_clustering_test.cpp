// Community-1 clustering: training selection, agglomerative start, VBx, count target, scoring
// and assignment, on hand-made embeddings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stt/diarization/community1/clustering.h"
#include "stt/diarization/segmentation.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr size_t kDim = 8;

std::vector<float> axis(size_t i, float scale = 1.0f) {
  std::vector<float> v(kDim, 0.0f);
  v[i] = scale;
  return v;
}

// Chunks of activity and embeddings, built speaker by speaker.
struct Chunks {
  size_t W;
  EmbeddingTable table;
  std::vector<uint8_t> activity;
  explicit Chunks(size_t w) : W(w), table(w * 3), activity(w * kFramesPerChunk * 3, 0) {}
  // Speaker s of chunk w active on frames [from, from + count).
  Chunks& speak(size_t w, size_t s, size_t from, size_t count,
                std::optional<std::vector<float>> e) {
    for (size_t f = from; f < from + count; ++f) activity[(w * kFramesPerChunk + f) * 3 + s] = 1;
    table[w * 3 + s] = std::move(e);
    return *this;
  }
  Community1Clustering cluster(CountTarget t) const {
    return community1_cluster(table, activity, W, t);
  }
  std::vector<int32_t> chunk_labels(const Community1Clustering& c, size_t w) const {
    return {c.labels.begin() + std::ptrdiff_t(w * 3), c.labels.begin() + std::ptrdiff_t(w * 3 + 3)};
  }
};

std::vector<double> as_double(const std::vector<float>& v) { return {v.begin(), v.end()}; }

TEST(Community1Cluster, FewerThanTwoTrainingEmbeddingsLabelEverySlotZero) {
  // T = 0: speakers with 117 clean frames, or many frames but no embedding, or overlap.
  Chunks none(2);
  none.speak(0, 0, 0, 117, axis(0));
  none.speak(0, 1, 200, 300, std::nullopt);
  none.speak(1, 0, 0, 300, axis(1)).speak(1, 1, 0, 183, axis(2));  // 117 clean of speaker 0
  log::CaptureSink capture;
  auto c = none.cluster(CountTarget::none());
  EXPECT_EQ(c.labels, std::vector<int32_t>(6, 0));
  ASSERT_EQ(c.centroids.size(), 1u);
  EXPECT_TRUE(c.centroids[0].empty());
  EXPECT_FALSE(capture.contains("train embedding(s)"));

  // T = 1: 118 clean frames; inactive and empty slots are labelled 0 too.
  Chunks one(2);
  one.speak(0, 0, 0, 118, axis(0)).speak(1, 2, 0, 50, std::nullopt);
  c = one.cluster(CountTarget::exact(2));
  EXPECT_EQ(c.labels, std::vector<int32_t>(6, 0));
  ASSERT_EQ(c.centroids.size(), 1u);
  EXPECT_EQ(c.centroids[0], as_double(axis(0)));
}

TEST(Community1Cluster, TrainingNeedsOneHundredEighteenCleanFrames) {
  for (size_t clean : {117u, 118u}) {
    SCOPED_TRACE(clean);
    Chunks c(2);
    c.speak(0, 0, 0, 300, axis(0)).speak(1, 0, 0, clean, axis(0, 2.0f));
    log::CaptureSink capture;
    auto r = c.cluster(CountTarget::none());
    if (clean == 117) {
      EXPECT_FALSE(capture.contains("train embedding(s)"));
      EXPECT_EQ(r.centroids[0], as_double(axis(0)));
    } else {
      EXPECT_TRUE(capture.contains(
          log::Level::info, "[community1] 2 train embedding(s), 1 AHC cluster(s), 1 after VBx"));
      // The VBx centroid is the mean of the raw embeddings.
      ASSERT_EQ(r.centroids.size(), 1u);
      EXPECT_NEAR(r.centroids[0][0], 1.5, 1e-9);
    }
  }
}

TEST(AgglomerativeLabels, MergesUpToZeroPointSixAndLabelsInWalkOrder) {
  // Two unit vectors at Euclidean distance d: (cos, sin) with 2 - 2 cos = d².
  auto pair_at = [](double d) {
    const double cos = 1.0 - d * d / 2.0;
    return std::vector<std::vector<double>>{{1.0, 0.0}, {cos, std::sqrt(1.0 - cos * cos)}};
  };
  EXPECT_EQ(agglomerative_labels(pair_at(0.6)), (std::vector<size_t>{0, 0}));
  EXPECT_EQ(agglomerative_labels(pair_at(0.61)), (std::vector<size_t>{0, 1}));
  // Two groups; the later group's merge has the smaller node id, so it is labelled first.
  const std::vector<std::vector<double>> four = {
      {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.999, 0.0447, 0.0}, {0.0, 0.9999, 0.01}};
  EXPECT_EQ(agglomerative_labels(four), (std::vector<size_t>{1, 0, 1, 0}));
}

std::vector<std::vector<double>> noisy_groups(size_t groups, size_t per_group, double noise,
                                              uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<std::vector<double>> out;
  for (size_t k = 0; k < groups; ++k) {
    for (size_t i = 0; i < per_group; ++i) {
      std::vector<double> v(kDim, 0.0);
      v[k % kDim] = 1.0;
      for (double& x : v) x += noise * g(rng);
      double s = 0;
      for (double x : v) s += x * x;
      for (double& x : v) x /= std::sqrt(s);
      out.push_back(v);
    }
  }
  return out;
}

TEST(VbxRefine, RunsTwoToTwentyIterationsWithFiniteResponsibilities) {
  struct Case {
    size_t groups, per_group;
    double noise;
    size_t K;  // starting clusters: labels t % K
  };
  const Case cases[] = {{2, 10, 0.05, 2}, {3, 30, 0.6, 7}, {4, 50, 1.5, 12}, {1, 3, 0.0, 1}};
  for (const Case& c : cases) {
    auto unit = noisy_groups(c.groups, c.per_group, c.noise, 5);
    std::vector<size_t> start(unit.size());
    for (size_t t = 0; t < start.size(); ++t) start[t] = t % c.K;
    const VbxRefinement r = vbx_refine(unit, start, c.K);
    EXPECT_GE(r.iterations, 2);  // the first iteration never stops
    EXPECT_LE(r.iterations, 20);
    EXPECT_EQ(r.elbo.size(), size_t(r.iterations));
    for (size_t i = 1; i + 1 < r.elbo.size(); ++i) EXPECT_GE(r.elbo[i] - r.elbo[i - 1], 1e-4);
    double pi_sum = 0;
    for (double p : r.pi) pi_sum += p;
    EXPECT_NEAR(pi_sum, 1.0, 1e-9);
    for (const auto& row : r.gamma) {
      for (double x : row) EXPECT_TRUE(std::isfinite(x));
    }
  }
}

TEST(VbxRefine, StopsAtTheTwentiethIterationWhileStillGaining) {
  // 60 random directions in 64 dimensions dealt round-robin into 5 clusters: the bound keeps
  // rising by more than the tolerance, so only the cap ends the loop.
  std::mt19937 rng(60 * 5 + 64);
  std::normal_distribution<double> g;
  std::vector<std::vector<double>> unit(60, std::vector<double>(64));
  for (auto& v : unit) {
    double s = 0;
    for (double& x : v) {
      x = g(rng);
      s += x * x;
    }
    for (double& x : v) x /= std::sqrt(s);
  }
  std::vector<size_t> start(60);
  for (size_t t = 0; t < 60; ++t) start[t] = t % 5;
  const VbxRefinement r = vbx_refine(unit, start, 5);
  EXPECT_EQ(r.iterations, 20);
  for (size_t i = 1; i < r.elbo.size(); ++i) EXPECT_GE(r.elbo[i] - r.elbo[i - 1], 1e-4) << i;
}

TEST(VbxRefine, ADimensionAllVectorsAgreeOnIsDividedByTheFloor) {
  // Dimension 2 is 0.0 everywhere: standardised by 1e-6 instead of 0 (0 / 0 would make every
  // responsibility NaN).
  const std::vector<std::vector<double>> unit = {
      {1.0, 0.0, 0.0}, {0.99, 0.141, 0.0}, {0.0, 1.0, 0.0}, {0.141, 0.99, 0.0}};
  const VbxRefinement r = vbx_refine(unit, {0, 0, 1, 1}, 2);
  for (double e : r.elbo) EXPECT_TRUE(std::isfinite(e));
  for (const auto& row : r.gamma) {
    EXPECT_TRUE(std::isfinite(row[0]) && std::isfinite(row[1]));
    EXPECT_NEAR(row[0] + row[1], 1.0, 1e-9);
  }
}

TEST(KmeansLabels, OneClusterTakesEverythingAndTwoSplitTheGroups) {
  const auto unit = noisy_groups(2, 5, 0.05, 9);
  EXPECT_EQ(kmeans_labels(unit, 1), std::vector<size_t>(10, 0));
  const auto two = kmeans_labels(unit, 2);
  for (size_t t = 1; t < 5; ++t) EXPECT_EQ(two[t], two[0]);
  for (size_t t = 6; t < 10; ++t) EXPECT_EQ(two[t], two[5]);
  EXPECT_NE(two[0], two[5]);
}

// Two voices (axes 0 and 1), each trained in two chunks; chunk 4 is the one under test.
Chunks two_voices() {
  Chunks c(5);
  c.speak(0, 0, 0, 300, axis(0)).speak(1, 0, 0, 300, axis(0, 1.1f));
  c.speak(2, 1, 0, 300, axis(1)).speak(3, 1, 0, 300, axis(1, 0.9f));
  return c;
}

TEST(Community1Cluster, TheCountTargetDecidesBetweenVbxSpeakersAndKmeans) {
  struct Case {
    const char* name;
    CountTarget target;
    const char* log;
    size_t centroids;
  };
  const Case cases[] = {
      {"no target", CountTarget::none(), "4 train embedding(s), 2 AHC cluster(s), 2 after VBx", 2},
      {"exact V", CountTarget::exact(2), "2 after VBx", 2},
      {"max above V", CountTarget::at_most(5), "2 after VBx", 2},
      {"max below V", CountTarget::at_most(1), "2 after VBx, k-means to 1", 1},
      {"exact at T", CountTarget::exact(4), "2 after VBx, k-means to 4", 4},
      {"exact above T", CountTarget::exact(6), "2 after VBx, k-means to 6", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink capture;
    auto r = two_voices().cluster(c.target);
    EXPECT_TRUE(capture.contains(log::Level::info, c.log));
    if (std::string_view(c.log).find("k-means") == std::string_view::npos) {
      EXPECT_FALSE(capture.contains("k-means"));
    }
    EXPECT_EQ(r.centroids.size(), c.centroids);
  }
  // k-means to 1: the centroid is the mean of the raw training embeddings.
  auto one = two_voices().cluster(CountTarget::at_most(1));
  EXPECT_NEAR(one.centroids[0][0], 2.1 / 4, 1e-6);
  EXPECT_NEAR(one.centroids[0][1], 1.9 / 4, 1e-6);
  // A count at or above T: each training embedding its own cluster, the rest zero vectors.
  auto six = two_voices().cluster(CountTarget::exact(6));
  EXPECT_EQ(six.centroids[1], as_double(axis(0, 1.1f)));
  EXPECT_EQ(six.centroids[4], std::vector<double>(kDim, 0.0));
}

TEST(Community1Cluster, ConstrainedAssignmentGivesDistinctClustersToTheBestScores) {
  // Chunk 4: three active local speakers (none trains: 100 frames each).
  auto c = two_voices();
  c.speak(4, 0, 0, 100, axis(1)).speak(4, 1, 100, 100, axis(0)).speak(4, 2, 200, 100, axis(2));
  auto r = c.cluster(CountTarget::none());
  ASSERT_EQ(r.centroids.size(), 2u);
  const int32_t a = r.labels[0], b = r.labels[7];  // the voices' clusters
  ASSERT_NE(a, b);
  EXPECT_EQ(c.chunk_labels(r, 4), (std::vector<int32_t>{b, a, kNoSpeaker}));

  // C = 1: one voice only; the best of three active speakers takes it.
  Chunks one(3);
  one.speak(0, 0, 0, 300, axis(0)).speak(1, 0, 0, 300, axis(0));
  std::vector<float> close = axis(0);
  close[1] = 0.2f;
  one.speak(2, 0, 0, 100, axis(1)).speak(2, 1, 100, 100, close).speak(2, 2, 200, 100, axis(2));
  auto r1 = one.cluster(CountTarget::none());
  ASSERT_EQ(r1.centroids.size(), 1u);
  EXPECT_EQ(one.chunk_labels(r1, 2), (std::vector<int32_t>{kNoSpeaker, 0, kNoSpeaker}));
}

TEST(Community1Cluster, EmptySlotsAndInactiveSpeakersInBothModes) {
  // Chunk 4: speaker 0 speaks voice 0, speaker 1 is active without an embedding, speaker 2 has
  // an embedding but no active frame.
  auto c = two_voices();
  c.speak(4, 0, 0, 100, axis(0)).speak(4, 1, 100, 100, std::nullopt);
  c.table[4 * 3 + 2] = axis(1);
  auto constrained = c.cluster(CountTarget::exact(2));
  const int32_t a = constrained.labels[0], b = constrained.labels[7];
  // The empty row takes the chunk's smallest score and gets the cluster left over.
  EXPECT_EQ(c.chunk_labels(constrained, 4), (std::vector<int32_t>{a, b, kNoSpeaker}));

  // Unconstrained (a count above T): the empty slot gets 0, the inactive speaker still -2.
  auto c2 = two_voices();
  c2.speak(4, 0, 0, 100, axis(1)).speak(4, 1, 100, 100, std::nullopt);
  c2.table[4 * 3 + 2] = axis(1);
  std::vector<float> opposite(kDim, 0.0f);
  opposite[0] = opposite[1] = -1.0f;
  c2.speak(4, 2, 0, 0, opposite);  // still inactive
  auto unconstrained = c2.cluster(CountTarget::exact(5));
  // Voice 1's own training clusters are 2 and 3 (equal scores: the higher index wins).
  EXPECT_EQ(c2.chunk_labels(unconstrained, 4), (std::vector<int32_t>{3, 0, kNoSpeaker}));
  // Every inactive slot of the earlier chunks is -2 too.
  EXPECT_EQ(c2.chunk_labels(unconstrained, 0)[1], kNoSpeaker);
}

TEST(Community1Cluster, AZeroCentroidScoresOneAgainstEveryEmbedding) {
  auto c = two_voices();
  std::vector<float> opposite(kDim, 0.0f);
  opposite[0] = opposite[1] = -1.0f;
  c.speak(4, 0, 0, 100, opposite);
  auto r = c.cluster(CountTarget::exact(5));
  // Cosines -0.7 against both voices: the zero centroid (index 4, score 1) wins.
  EXPECT_EQ(r.labels[12], 4);
}

}  // namespace
}  // namespace vellumio::stt
