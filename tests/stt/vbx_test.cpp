/*
 * Feeds small sets of synthetic turns to vbx_resegment() and checks the labels it writes back into
 * them and what it logs. voice() draws a random direction and cloud() scatters noisy turns around
 * it, both from one seeded generator, so the order of these calls fixes the data a test sees.
 * reference_vbx() takes the same embeddings with dense start ids and yields the ELBO after each
 * iteration, from which one test builds the exact log line it expects. The log sink has to exist
 * before the call under test, or its line is not captured.
 */
#include "stt/diarization/vbx.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <random>

#include "stt/diarization_support.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using Labels = std::vector<std::optional<std::string>>;

// The resegmentation read literally, in plain loops, for the ELBO figures of the log line.
struct Reference {
  std::vector<double> elbo;
  std::vector<size_t> ids;
};

// Needs at least one embedding, since D is taken from emb[0]; rows must all have that length, and
// `start` must hold one id below K for each row.
Reference reference_vbx(const std::vector<std::vector<float>>& emb, std::vector<size_t> start,
                        size_t K) {
  const size_t N = emb.size(), D = emb[0].size();
  std::vector<std::vector<double>> X(N, std::vector<double>(D));
  for (size_t j = 0; j < D; ++j) {
    double m = 0, v = 0;
    for (size_t n = 0; n < N; ++n) m += emb[n][j];
    m /= double(N);
    for (size_t n = 0; n < N; ++n) v += (emb[n][j] - m) * (emb[n][j] - m);
    // The deviation divides by N, not N - 1. The floor keeps a dimension with the same value in
    // all rows from dividing by zero; its entries become 0.
    const double s = std::max(std::sqrt(v / double(N)), 1e-6);
    for (size_t n = 0; n < N; ++n) X[n][j] = (emb[n][j] - m) / s;
  }
  std::vector<double> G(N);
  for (size_t n = 0; n < N; ++n) {
    double q = 0;
    for (double x : X[n]) q += x * x;
    // This term is the same for every id of a row, so it cancels out of gamma, but it still counts
    // in the row's log-likelihood and therefore in the ELBO.
    G[n] = -0.5 * (q + double(D) * 1.8378770664093453);
  }
  std::vector<std::vector<double>> gamma(N, std::vector<double>(K));
  for (size_t n = 0; n < N; ++n) {
    double z = 0;
    // A soft start: with K = 2 the starting id gets e^7 / (e^7 + 1), about 0.999, and the other
    // keeps about 0.001, so a row is still able to move.
    for (size_t k = 0; k < K; ++k) z += std::exp(k == start[n] ? 7.0 : 0.0);
    for (size_t k = 0; k < K; ++k) gamma[n][k] = std::exp(k == start[n] ? 7.0 : 0.0) / z;
  }
  std::vector<double> pi(K, 1.0 / double(K));
  const double Fa = 0.07, Fb = 0.8;
  Reference r;
  for (int t = 0; t < 20; ++t) {
    std::vector<double> invL(K);
    std::vector<std::vector<double>> alpha(K, std::vector<double>(D, 0.0));
    std::vector<double> term(K);
    for (size_t k = 0; k < K; ++k) {
      double Nk = 0;
      for (size_t n = 0; n < N; ++n) Nk += gamma[n][k];
      // More weight on an id shrinks this value: Nk = 6 gives 1 / (1 + 0.0875 * 6), about 0.656.
      // An id that has lost all its weight gets 1, and its alpha falls to 0.
      invL[k] = 1.0 / std::max(1.0 + Fa / Fb * Nk, 1e-12);
      for (size_t j = 0; j < D; ++j) {
        for (size_t n = 0; n < N; ++n) alpha[k][j] += gamma[n][k] * X[n][j];
        alpha[k][j] *= invL[k] * (Fa / Fb);
      }
      term[k] = 0.0;
      for (size_t j = 0; j < D; ++j) term[k] += alpha[k][j] * alpha[k][j] + invL[k];
      term[k] *= 0.5;
    }
    double lp = 0;
    for (size_t n = 0; n < N; ++n) {
      std::vector<double> l(K);
      for (size_t k = 0; k < K; ++k) {
        double dot = 0;
        for (size_t j = 0; j < D; ++j) dot += X[n][j] * alpha[k][j];
        l[k] = std::log(std::max(pi[k], 1e-12)) + Fa * (dot - term[k] + G[n]);
      }
      // Taking the largest score out before exp() makes the biggest summand exactly 1, so `sum`
      // cannot underflow to 0 and the division for gamma stays valid. Adding mx back gives the
      // true log of the sum.
      const double mx = *std::max_element(l.begin(), l.end());
      double sum = 0;
      for (double v : l) sum += std::exp(v - mx);
      lp += mx + std::log(sum);
      for (size_t k = 0; k < K; ++k) gamma[n][k] = std::exp(l[k] - mx) / sum;
    }
    // pi is renewed only after all rows are done, so each row of an iteration sees the same priors
    // and the new ones first count in the next iteration.
    for (size_t k = 0; k < K; ++k) {
      pi[k] = 0;
      for (size_t n = 0; n < N; ++n) pi[k] += gamma[n][k];
      pi[k] /= double(N);
    }
    double a = 0;
    for (size_t k = 0; k < K; ++k) {
      for (size_t j = 0; j < D; ++j) {
        a += std::log(std::max(invL[k], 1e-300)) - invL[k] - alpha[k][j] * alpha[k][j];
      }
    }
    // Combines lp with the invL and alpha that produced it, not with values recomputed from the
    // new gamma.
    const double elbo = lp + Fb / 2 * (a + double(K * D));
    const bool stop = !r.elbo.empty() && std::fabs(elbo - r.elbo.back()) < 1e-4;
    // Stored before the break, so the value that met the stop rule is the last entry and the size
    // equals the number of iterations run.
    r.elbo.push_back(elbo);
    if (stop) break;
  }
  for (size_t n = 0; n < N; ++n) {
    size_t best = 0;
    for (size_t k = 1; k < K; ++k) {
      // With >=, equal weights go to the later id.
      if (gamma[n][k] >= gamma[n][best]) best = k;
    }
    r.ids.push_back(best);
  }
  return r;
}

// A voice: a random direction in all 256 dimensions, as real embeddings differ.
std::vector<float> voice(std::mt19937& rng) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> v(256);
  for (float& x : v) x = g(rng);
  return v;
}

// `count` turns of one voice, each with its own noise.
std::vector<std::vector<float>> cloud(const std::vector<float>& v, size_t count,
                                      std::mt19937& rng) {
  // Against a spread of 1.0 between voices this is small: over 256 dimensions two turns of one
  // voice differ by a squared distance of about 82, turns of two voices by about 594.
  std::normal_distribution<float> noise(0.0f, 0.4f);
  std::vector<std::vector<float>> out;
  for (size_t i = 0; i < count; ++i) {
    std::vector<float> e = v;
    for (float& x : e) x += noise(rng);
    out.push_back(std::move(e));
  }
  return out;
}

TEST(Vbx, UnusableInputChangesNothingAndLogsNothing) {
  // The last case still has two speakers without its 10-value embedding, so the expected silence
  // means that mixed lengths stop the whole run, not just that one turn.
  const std::vector<std::vector<EmbeddedSegment>> cases = {
      {},
      {turn(0, 1000, basis(0), "speaker_0"), turn(1, 1000, basis(1))},
      {turn(0, 1000, basis(0), "speaker_0"), turn(1, 1000, basis(1), "speaker_0")},
      {turn(0, 1000, std::vector<float>{}, "speaker_0"), turn(1, 1000, basis(1), "speaker_1")},
      {turn(0, 1000, basis(0), "speaker_0"),
       turn(1, 1000, std::vector<float>(10, 1.0f), "speaker_1"),
       turn(2, 1000, basis(2), "speaker_1")},
  };
  // Iterates by copy because vbx_resegment() changes the segments in place.
  for (auto segments : cases) {
    log::CaptureSink capture;
    const auto before = segments;
    vbx_resegment(segments);
    EXPECT_EQ(segments, before);
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(Vbx, SeparatedSpeakersKeepTheirLabelsAndStopEarly) {
  std::mt19937 rng(11);
  auto a = cloud(voice(rng), 6, rng), b = cloud(voice(rng), 6, rng);
  std::vector<EmbeddedSegment> s;
  std::vector<std::vector<float>> emb;
  std::vector<size_t> start;
  for (size_t i = 0; i < 6; ++i) {
    s.push_back(turn(s.size(), 3000, a[i], "speaker_0"));
    s.push_back(turn(s.size(), 3000, b[i], "speaker_3"));
    emb.insert(emb.end(), {a[i], b[i]});
    // Ids are dense and follow first appearance: speaker_0 is 0 and speaker_3 is 1.
    start.insert(start.end(), {0, 1});
  }
  // Has no embedding, so the log line below counts 12 segments although 13 are passed.
  s.push_back(turn(s.size(), 3000, std::nullopt, "speaker_9"));
  const auto before = labels(s);
  Reference ref = reference_vbx(emb, start, 2);
  // Shows that the stop rule fired before the cap of 20, so the iteration count in the log line
  // tests convergence.
  ASSERT_LT(ref.elbo.size(), 20u);

  log::CaptureSink capture;
  vbx_resegment(s);
  EXPECT_EQ(labels(s), before);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            fmt::format("VBx resegmentation: 0 of 12 segments reassigned, 2 speakers remain (ELBO "
                        "{:.1f} -> {:.1f} over {} iters)",
                        ref.elbo.front(), ref.elbo.back(), ref.elbo.size()));
}

TEST(Vbx, ALoneObservationBesideAnotherSpeakersCloudMoves) {
  std::mt19937 rng(5);
  const auto va = voice(rng), vb = voice(rng);
  auto a = cloud(va, 8, rng), b = cloud(vb, 8, rng), stray = cloud(va, 1, rng);
  std::vector<EmbeddedSegment> s;
  for (size_t i = 0; i < 8; ++i) {
    s.push_back(turn(s.size(), 3000, a[i], "speaker_0"));
    s.push_back(turn(s.size(), 3000, b[i], "speaker_1"));
  }
  // Drawn from the voice behind speaker_0 but labelled as a third speaker, so the right outcome is
  // a move to speaker_0.
  s.push_back(turn(s.size(), 3000, stray[0], "speaker_2"));
  // Not an observation: keeps its label although that label vanishes.
  s.push_back(turn(s.size(), 3000, std::nullopt, "speaker_2"));
  log::CaptureSink capture;
  vbx_resegment(s);
  EXPECT_EQ(s[16].speaker, "speaker_0");
  EXPECT_EQ(s[17].speaker, "speaker_2");
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(s[i].speaker, i % 2 ? "speaker_1" : "speaker_0");
  EXPECT_TRUE(
      capture.contains("VBx resegmentation: 1 of 17 segments reassigned, 2 speakers remain"));
}

TEST(Vbx, AUniformRowGoesToTheHighestId) {
  // Identical embeddings standardise to zero: every id is equally likely.
  std::vector<EmbeddedSegment> s = {turn(0, 1000, basis(0), "speaker_1"),
                                    turn(1, 1000, basis(0), "speaker_0")};
  vbx_resegment(s);
  // Ids follow first appearance, so speaker_1 is 0 and speaker_0 is 1, the highest. Numbering by
  // sorted label would give speaker_1 here.
  EXPECT_EQ(labels(s), (Labels{"speaker_0", "speaker_0"}));
}

}  // namespace
}  // namespace vellumio::stt
