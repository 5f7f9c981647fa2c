/*
 * Reassigns labelled segments by alternating two estimates: a Gaussian model for each speaker from
 * the current responsibilities, then new responsibilities from those models. It works on a
 * standardised matrix with one row per observation, and `obs` maps rows back to segments. Rounds
 * stop when the objective settles or the limit is reached, and labels are written only after that,
 * so the early returns leave the input untouched.
 */
#include "stt/diarization/vbx.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr double kFa = 0.07;
constexpr double kFb = 0.8;
constexpr double kStartLogit = 7.0;
constexpr double kStdFloor = 1e-6;
constexpr double kLn2Pi = 1.8378770664093453;
// Also floors the speaker weights before their logarithm, so a speaker whose weight fades to zero
// gets a very low score instead of minus infinity.
constexpr double kPrecisionFloor = 1e-12;
constexpr double kInvLFloor = 1e-300;
constexpr double kConvergence = 1e-4;
constexpr int kMaxIterations = 20;

}  // namespace

void vbx_resegment(std::vector<EmbeddedSegment>& segments) {
  std::vector<size_t> obs;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].speaker && segments[i].embedding) obs.push_back(i);
  }
  if (obs.size() < 2) return;
  std::map<std::string, size_t> id_of;
  std::vector<std::string> labels;
  std::vector<size_t> start_id;
  // Ids follow the first appearance of each label, so segment order decides them, and with them
  // the tie rule at the end.
  for (size_t i : obs) {
    auto [it, inserted] = id_of.emplace(*segments[i].speaker, labels.size());
    if (inserted) labels.push_back(*segments[i].speaker);
    start_id.push_back(it->second);
  }
  const Eigen::Index N = Eigen::Index(obs.size());
  const Eigen::Index K = Eigen::Index(labels.size());
  const Eigen::Index D = Eigen::Index(segments[obs[0]].embedding->size());
  if (K < 2 || D == 0) return;
  for (size_t i : obs) {
    if (Eigen::Index(segments[i].embedding->size()) != D) return;
  }

  Eigen::MatrixXd X(N, D);
  for (Eigen::Index n = 0; n < N; ++n) {
    const auto& e = *segments[obs[size_t(n)]].embedding;
    for (Eigen::Index j = 0; j < D; ++j) X(n, j) = double(e[size_t(j)]);
  }
  // Each dimension is brought to zero mean and unit variance over these observations. A constant
  // dimension becomes all zeros thanks to the floor and then favours no speaker.
  for (Eigen::Index j = 0; j < D; ++j) {
    const double m = X.col(j).sum() / double(N);
    const double s = std::sqrt((X.col(j).array() - m).square().sum() / double(N));
    X.col(j) = (X.col(j).array() - m) / std::max(s, kStdFloor);
  }
  const Eigen::VectorXd G =
      -0.5 * (X.rowwise().squaredNorm().array() + double(D) * kLn2Pi).matrix();

  // Softmax of a logit of 7 at the starting id and 0 elsewhere.
  const double own = std::exp(kStartLogit);
  // e^7 is about 1096.6, so with three speakers the starting label gets 1096.6 / 1098.6 = 0.998
  // and the other two 0.0009 each.
  const double denom = own + double(K - 1);
  Eigen::MatrixXd gamma = Eigen::MatrixXd::Constant(N, K, 1.0 / denom);
  for (Eigen::Index n = 0; n < N; ++n) gamma(n, Eigen::Index(start_id[size_t(n)])) = own / denom;
  Eigen::VectorXd pi = Eigen::VectorXd::Constant(K, 1.0 / double(K));

  const double fa_fb = kFa / kFb;
  std::vector<double> elbo;
  Eigen::MatrixXd l(N, K);
  for (int t = 1; t <= kMaxIterations; ++t) {
    // Soft number of segments per speaker. With 10 segments the precision is 1 + 0.0875 * 10 =
    // 1.875 and invL is 0.533; a speaker with almost none stays near the prior, with invL close to
    // 1 and alpha close to 0.
    const Eigen::VectorXd Nk = gamma.colwise().sum().transpose();
    // Every dimension has prior weight 1, so the posterior precision is one value a speaker.
    const Eigen::VectorXd invL = (1.0 + fa_fb * Nk.array()).max(kPrecisionFloor).inverse().matrix();
    const Eigen::MatrixXd alpha =
        (invL.array() * fa_fb).matrix().asDiagonal() * (gamma.transpose() * X);
    const Eigen::VectorXd term =
        0.5 * (alpha.rowwise().squaredNorm().array() + double(D) * invL.array()).matrix();
    const Eigen::VectorXd log_pi = pi.array().max(kPrecisionFloor).log().matrix();
    l = X * alpha.transpose();
    for (Eigen::Index n = 0; n < N; ++n) {
      for (Eigen::Index k = 0; k < K; ++k) {
        // kFa scales down the evidence against the speaker weight. G is the same for every
        // speaker, so it shifts the objective but not the responsibilities.
        l(n, k) = log_pi(k) + kFa * (l(n, k) - term(k) + G(n));
      }
    }
    double lp_sum = 0.0;
    for (Eigen::Index n = 0; n < N; ++n) {
      const double mx = l.row(n).maxCoeff();
      if (std::isfinite(mx)) {
        // Subtracting the row maximum first keeps exp from overflowing or turning a whole row into
        // zeros; adding mx back restores the log sum.
        const Eigen::RowVectorXd e = (l.row(n).array() - mx).exp().matrix();
        const double sum = e.sum();
        lp_sum += mx + std::log(sum);
        gamma.row(n) = e / sum;
      } else {
        lp_sum += mx;
        // Without a finite score the row becomes uniform. If that is still so after the last
        // round, the segment goes to the highest id.
        gamma.row(n).setConstant(1.0 / double(K));
      }
    }
    pi = gamma.colwise().sum().transpose() / double(N);
    const double log_invl_sum = double(D) * invL.array().max(kInvLFloor).log().sum();
    const double value = lp_sum + (kFb / 2.0) * (log_invl_sum - double(D) * invL.sum() -
                                                 alpha.squaredNorm() + double(K * D));
    // The first round has nothing to compare with, so at least two are needed to converge.
    const bool converged = !elbo.empty() && std::fabs(value - elbo.back()) < kConvergence;
    elbo.push_back(value);
    if (converged) break;
  }

  std::vector<size_t> new_id(obs.size());
  size_t reassigned = 0;
  std::vector<bool> used(size_t(K), false);
  for (Eigen::Index n = 0; n < N; ++n) {
    Eigen::Index best = 0;
    for (Eigen::Index k = 1; k < K; ++k) {
      if (gamma(n, k) >= gamma(n, best)) best = k;  // the highest id wins a tie
    }
    new_id[size_t(n)] = size_t(best);
    used[size_t(best)] = true;
    if (size_t(best) != start_id[size_t(n)]) ++reassigned;
  }
  // Labels that won no segment disappear from the result, so this can be lower than K.
  const size_t remaining = size_t(std::count(used.begin(), used.end(), true));
  log::info(
      "VBx resegmentation: {} of {} segments reassigned, {} speakers remain (ELBO {:.1f} -> "
      "{:.1f} over {} iters)",
      reassigned, obs.size(), remaining, elbo.front(), elbo.back(), elbo.size());
  for (size_t n = 0; n < obs.size(); ++n) segments[obs[n]].speaker = labels[new_id[n]];
}

}  // namespace vellumio::stt
