/*
 * Gives the local speakers of a recording's windows labels that hold across the whole recording,
 * with one centroid per label. community1_cluster drives the work: it selects embeddings with
 * enough overlap-free frames, groups them with agglomerative_labels, lets vbx_refine reweight
 * those groups until some may fade out, and averages the rest into centroids. If the resulting
 * count conflicts with the target, kmeans_labels regroups the same embeddings instead. Each window
 * is then scored against the centroids and labelled. Grouping uses unit-length vectors, while
 * centroids average the raw ones. Speaker s of window w sits at slot w * kLocalSpeakers + s
 * throughout.
 */
#include "stt/diarization/community1/clustering.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "stt/diarization/segmentation.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::community1"};

// Inclusive: 118 overlap-free frames qualify a chunk speaker for training, 117 do not.
constexpr size_t kMinCleanFrames = 118;
// Compared with a plain Euclidean distance, not the squared distances the merge loop caches.
// Between two single unit vectors, 0.6 corresponds to a cosine of 1 - 0.36 / 2 = 0.82.
constexpr double kAhcThreshold = 0.6;
constexpr double kFa = 0.07;
constexpr double kFb = 0.8;
constexpr double kInitialSmoothing = 7.0;
constexpr int kMaxVbxIterations = 20;
constexpr double kVbxTolerance = 1e-4;
constexpr double kStdFloor = 1e-6;
constexpr double kLn2Pi = 1.8378770664093453;
// Added inside the logarithm, so a speaker whose weight has fallen to 0 scores very low but stays
// finite.
constexpr double kPiFloor = 1e-8;
constexpr double kMinSpeakerWeight = 1e-7;
constexpr int kKmeansRuns = 3;
constexpr int kMaxKmeansPasses = 100;
constexpr double kInf = std::numeric_limits<double>::infinity();

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Points = std::vector<std::vector<double>>;

// Points as the columns of a matrix (all of the first point's length).
MatrixXd columns_of(const Points& p) {
  const size_t D = p.empty() ? 0 : p[0].size();
  MatrixXd m(D, p.size());
  for (size_t t = 0; t < p.size(); ++t)
    m.col(Eigen::Index(t)) = Eigen::Map<const VectorXd>(p[t].data(), Eigen::Index(D));
  return m;
}

// The vector divided by its Euclidean length; unchanged when its squared length is 0.
std::vector<double> normalised(std::vector<double> v) {
  double sq = 0;
  for (double x : v) sq += x * x;
  if (sq > 0) {
    const double len = std::sqrt(sq);
    for (double& x : v) x /= len;
  }
  return v;
}

// For unit-length inputs of equal size this is their cosine; a zero vector gives 0.
double dot_over_shorter(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Activity is laid out window, then frame, then speaker, so one speaker's flags lie kLocalSpeakers
// bytes apart.
bool chunk_speaker_active(std::span<const uint8_t> activity, size_t w, size_t s) {
  const uint8_t* a = activity.data() + w * kFramesPerChunk * kLocalSpeakers;
  for (size_t f = 0; f < kFramesPerChunk; ++f) {
    if (a[f * kLocalSpeakers + s]) return true;
  }
  return false;
}

// Counts frames where s speaks alone. The sum test relies on flags being 0 or 1 and on there being
// three local speakers.
size_t clean_frames(std::span<const uint8_t> activity, size_t w, size_t s) {
  const uint8_t* a = activity.data() + w * kFramesPerChunk * kLocalSpeakers;
  size_t n = 0;
  for (size_t f = 0; f < kFramesPerChunk; ++f) {
    const uint8_t* fl = a + f * kLocalSpeakers;
    if (fl[s] && fl[0] + fl[1] + fl[2] == 1) ++n;
  }
  return n;
}

// The best assignment of the window's three speakers to distinct clusters with exactly
// min(C, 3) of them assigned; depth first, the first of equal sums wins.
void search_assignment(const std::vector<std::vector<double>>& rows, size_t C, size_t speaker,
                       std::vector<int32_t>& current, std::vector<char>& used, size_t assigned,
                       double sum, double& best_sum, std::vector<int32_t>& best) {
  if (speaker == kLocalSpeakers) {
    // With C = 2 one speaker has to stay out, and leaves with fewer than two assigned are rejected
    // here whatever their sum.
    if (assigned == std::min<size_t>(C, kLocalSpeakers) && sum > best_sum) {
      best_sum = sum;
      best = current;
    }
    return;
  }
  for (size_t k = 0; k < C; ++k) {
    if (used[k]) continue;
    used[k] = 1;
    current[speaker] = int32_t(k);
    search_assignment(rows, C, speaker + 1, current, used, assigned + 1, sum + rows[speaker][k],
                      best_sum, best);
    // Releasing the cluster leaves `used` all zero when the outermost call returns; the caller
    // reuses the vector for the next window without clearing it.
    used[k] = 0;
  }
  // With three or more clusters, skipping a speaker could never reach the required three, so that
  // branch is not explored. C = 5 then means 5 * 4 * 3 = 60 complete assignments.
  if (C < kLocalSpeakers) {
    current[speaker] = kNoSpeaker;
    search_assignment(rows, C, speaker + 1, current, used, assigned, sum, best_sum, best);
  }
  current[speaker] = kNoSpeaker;
}

}  // namespace

// Centroid-linkage clustering: repeatedly merges the two clusters with the closest centroids,
// records the merges as a tree, then cuts the tree at kAhcThreshold. Labels are dense from 0,
// which lets the caller take the maximum plus one as the cluster count.
std::vector<size_t> agglomerative_labels(const Points& unit) {
  const size_t T = unit.size();
  if (T < 2) return std::vector<size_t>(T, 0);
  MatrixXd c = columns_of(unit);
  std::vector<double> size(T, 1.0);
  std::vector<size_t> id(T), nn(T, SIZE_MAX);
  std::vector<double> nnd(T, kInf);
  std::vector<char> live(T, 1);
  for (size_t t = 0; t < T; ++t) id[t] = t;

  auto distances = [&](size_t i) -> VectorXd {
    return (c.colwise() - c.col(Eigen::Index(i))).colwise().squaredNorm().transpose();
  };
  // Caches i's closest live cluster and its squared distance, so that finding the next merge takes
  // one scan over the clusters instead of over all pairs. The lowest index wins ties.
  auto nearest_from = [&](size_t i, const VectorXd& d) {
    nn[i] = SIZE_MAX;
    nnd[i] = kInf;
    for (size_t j = 0; j < T; ++j) {
      if (j == i || !live[j]) continue;
      if (nn[i] == SIZE_MAX || d[Eigen::Index(j)] < nnd[i]) {
        nn[i] = j;
        nnd[i] = d[Eigen::Index(j)];
      }
    }
  };
  for (size_t i = 0; i < T; ++i) nearest_from(i, distances(i));

  // Merge m joins nodes left[m] < right[m] into node T + m at height[T + m].
  std::vector<size_t> left(T - 1), right(T - 1);
  std::vector<double> height(2 * T - 1, 0.0);
  for (size_t m = 0; m + 1 < T; ++m) {
    size_t a = SIZE_MAX;
    for (size_t i = 0; i < T; ++i) {
      if (live[i] && nn[i] != SIZE_MAX && (a == SIZE_MAX || nnd[i] < nnd[a])) a = i;
    }
    if (a == SIZE_MAX) {
      // Cannot happen with two or more live clusters; keep what was merged so far.
      log::error(kTarget, "[community1] internal error: at least two live clusters");
      break;
    }
    const size_t b = nn[a];
    const double d = nnd[a];
    // Slot a takes over the merged cluster as the size-weighted mean, and slot b dies. The mean
    // must be computed before size[a] grows.
    c.col(Eigen::Index(a)) =
        (c.col(Eigen::Index(a)) * size[a] + c.col(Eigen::Index(b)) * size[b]) / (size[a] + size[b]);
    size[a] += size[b];
    live[b] = 0;
    left[m] = std::min(id[a], id[b]);
    right[m] = std::max(id[a], id[b]);
    // A merged centroid can lie closer to a third cluster than its two parts were to each other.
    // Taking the maximum with the children's heights keeps heights from falling towards the root,
    // so a node under the threshold has its whole subtree under it.
    height[T + m] = std::max({std::sqrt(d), height[left[m]], height[right[m]]});
    id[a] = T + m;

    const VectorXd da = distances(a);
    for (size_t i = 0; i < T; ++i) {
      if (i == a || !live[i]) continue;
      // A cached neighbour a has moved and b is gone, so the stored distance is void and needs a
      // full rescan. For other clusters only the new centroid can be closer.
      if (nn[i] == a || nn[i] == b) {
        nearest_from(i, distances(i));
      } else if (da[Eigen::Index(i)] < nnd[i]) {
        nn[i] = a;
        nnd[i] = da[Eigen::Index(i)];
      }
    }
    nearest_from(a, da);
  }

  std::vector<size_t> labels(T, 0);
  size_t next = 0;
  // Nodes below T are points and the root is T + (T - 2) = 2T - 2. The walk descends from there
  // and gives a whole subtree one label at the first node whose height is within the threshold.
  std::vector<size_t> stack{2 * T - 2}, leaves;
  while (!stack.empty()) {
    const size_t node = stack.back();
    stack.pop_back();
    if (node >= T && height[node] > kAhcThreshold) {
      stack.push_back(right[node - T]);
      stack.push_back(left[node - T]);
      continue;
    }
    leaves.assign(1, node);
    while (!leaves.empty()) {
      const size_t x = leaves.back();
      leaves.pop_back();
      if (x < T) {
        labels[x] = next;
      } else {
        leaves.push_back(left[x - T]);
        leaves.push_back(right[x - T]);
      }
    }
    ++next;
  }
  return labels;
}

// Variational refinement of a hard clustering into soft speaker weights. `initial` needs an entry
// below K for each point. In the result, gamma[t][k] is the share of point t given to speaker k,
// and pi[k] is the speaker's overall weight.
VbxRefinement vbx_refine(const Points& unit, const std::vector<size_t>& initial, size_t K) {
  const Eigen::Index T = Eigen::Index(unit.size());
  const Eigen::Index D = unit.empty() ? 0 : Eigen::Index(unit[0].size());
  const Eigen::Index Kx = Eigen::Index(K);
  const MatrixXd X = columns_of(unit).transpose();  // T x D
  const Eigen::RowVectorXd mu = X.colwise().mean();
  Eigen::RowVectorXd sigma =
      ((X.rowwise() - mu).array().square().colwise().sum() / double(std::max<Eigen::Index>(T, 1)))
          .sqrt();
  // A dimension with the same value in all points has zero deviation; the floor prevents a
  // division by zero below.
  sigma = sigma.cwiseMax(kStdFloor);
  // The between-speaker variance is 1 in every dimension, so rho is the standardised x.
  const MatrixXd rho = ((X.rowwise() - mu).array().rowwise() / sigma.array()).matrix();
  const VectorXd G = -0.5 * (rho.rowwise().squaredNorm().array() + double(D) * kLn2Pi).matrix();

  // The starting cluster gets 1 and the others exp(-7), about 0.0009, before the row is scaled to
  // sum to 1. The small remainder lets points move between speakers.
  MatrixXd gamma = MatrixXd::Constant(T, Kx, std::exp(-kInitialSmoothing));
  for (Eigen::Index t = 0; t < T; ++t) {
    gamma(t, Eigen::Index(initial[size_t(t)])) = 1.0;
    gamma.row(t) /= gamma.row(t).sum();
  }
  Eigen::RowVectorXd pi = Eigen::RowVectorXd::Constant(Kx, K ? 1.0 / double(K) : 0.0);

  VbxRefinement out;
  const double ratio = kFa / kFb;
  for (int it = 1; it <= kMaxVbxIterations; ++it) {
    const Eigen::RowVectorXd N = gamma.colwise().sum();
    // Posterior variance per speaker, one scalar because it is equal in all dimensions. With N =
    // 10 it is 1 / (1 + 0.0875 * 10) = 0.533, and alpha becomes 0.875 * 0.533 = 0.467 of the
    // speaker's mean, so thinly supported speakers are pulled towards 0.
    const Eigen::RowVectorXd invL = (1.0 + ratio * N.array()).inverse().matrix();
    const MatrixXd alpha = (ratio * invL.transpose()).asDiagonal() * (gamma.transpose() * rho);
    const Eigen::RowVectorXd alpha_sq = alpha.rowwise().squaredNorm().transpose();
    const Eigen::RowVectorXd cst = 0.5 * (double(D) * invL + alpha_sq);
    MatrixXd ell = kFa * (((rho * alpha.transpose()).rowwise() - cst).colwise() + G);
    ell.rowwise() += (pi.array() + kPiFloor).log().matrix();
    VectorXd L(T);
    for (Eigen::Index t = 0; t < T; ++t) {
      // Subtracting the row maximum before exponentiating keeps at least one term at 1, so the sum
      // cannot underflow to 0 for very negative scores.
      const double mx = ell.row(t).maxCoeff();
      L(t) = mx + std::log((ell.row(t).array() - mx).exp().sum());
    }
    gamma = (ell.colwise() - L).array().exp().matrix();
    const Eigen::RowVectorXd Nn = gamma.colwise().sum();
    pi = Nn / Nn.sum();
    double elbo = L.sum();
    if (K > 0 && D > 0) {
      // The penalty for speaker models that depart from the prior. A speaker without any weight
      // has invL = 1 and alpha = 0 and adds nothing.
      elbo += kFb / 2 *
              (double(D) * (invL.array().log() - invL.array() + 1.0) - alpha_sq.array()).sum();
    }
    out.elbo.push_back(elbo);
    out.iterations = it;
    // Needs a previous value, hence the second iteration at the earliest. A drop in the bound also
    // stops the loop, and the values of that last iteration are kept.
    if (it >= 2 && elbo - out.elbo[out.elbo.size() - 2] < kVbxTolerance) break;
  }

  out.gamma.assign(size_t(T), std::vector<double>(K));
  for (Eigen::Index t = 0; t < T; ++t) {
    for (Eigen::Index k = 0; k < Kx; ++k) out.gamma[size_t(t)][size_t(k)] = gamma(t, k);
  }
  out.pi.assign(pi.data(), pi.data() + Kx);
  return out;
}

// Deterministic k-means: three runs with fixed starting points, keeping the lowest total squared
// distance. Labels lie below n, but some may go unused.
std::vector<size_t> kmeans_labels(const Points& unit, size_t n) {
  const size_t T = unit.size();
  if (T == 0 || n == 0) return std::vector<size_t>(T, 0);
  const MatrixXd P = columns_of(unit);
  std::vector<size_t> best;
  double best_inertia = kInf;
  for (int r = 0; r < kKmeansRuns; ++r) {
    // Runs start at points 0, T/3 and 2T/3 rounded down, for example 0, 3 and 6 for T = 10.
    // Further seeds are the points farthest from the seeds so far.
    std::vector<size_t> seeds{size_t(r) * T / 3};
    VectorXd md = (P.colwise() - P.col(Eigen::Index(seeds[0]))).colwise().squaredNorm().transpose();
    while (seeds.size() < n) {
      size_t far = 0;
      for (size_t t = 1; t < T; ++t) {
        // On equal distances the later point wins, which affects the seeds and thus the labels.
        if (md[Eigen::Index(t)] >= md[Eigen::Index(far)]) far = t;
      }
      seeds.push_back(far);
      md =
          md.cwiseMin((P.colwise() - P.col(Eigen::Index(far))).colwise().squaredNorm().transpose());
    }
    MatrixXd cent(P.rows(), Eigen::Index(n));
    for (size_t j = 0; j < n; ++j) cent.col(Eigen::Index(j)) = P.col(Eigen::Index(seeds[j]));

    std::vector<size_t> labels(T, 0);
    for (int pass = 0; pass < kMaxKmeansPasses; ++pass) {
      bool changed = false;
      for (size_t t = 0; t < T; ++t) {
        size_t lab = 0;
        if (n >= 2) {
          const VectorXd d =
              (cent.colwise() - P.col(Eigen::Index(t))).colwise().squaredNorm().transpose();
          Eigen::Index k;
          d.minCoeff(&k);  // the first minimum: the lowest index on ties
          lab = size_t(k);
        }
        if (lab != labels[t]) changed = true;
        labels[t] = lab;
      }
      MatrixXd sum = MatrixXd::Zero(P.rows(), Eigen::Index(n));
      std::vector<size_t> members(n, 0);
      for (size_t t = 0; t < T; ++t) {
        sum.col(Eigen::Index(labels[t])) += P.col(Eigen::Index(t));
        ++members[labels[t]];
      }
      for (size_t j = 0; j < n; ++j) {
        // A cluster that lost its members keeps its previous centre, which avoids dividing by 0
        // and lets it win points back.
        if (members[j]) cent.col(Eigen::Index(j)) = sum.col(Eigen::Index(j)) / double(members[j]);
      }
      if (!changed) break;
    }
    double inertia = 0;
    for (size_t t = 0; t < T; ++t)
      inertia += (P.col(Eigen::Index(t)) - cent.col(Eigen::Index(labels[t]))).squaredNorm();
    // Strictly smaller, so the earliest of equal runs wins. The empty check guarantees a result
    // even when no inertia compares below infinity.
    if (inertia < best_inertia || best.empty()) {
      best_inertia = inertia;
      best = std::move(labels);
    }
  }
  return best;
}

Community1Clustering community1_cluster(const EmbeddingTable& table,
                                        std::span<const uint8_t> activity, size_t W,
                                        CountTarget target) {
  const size_t slots = W * kLocalSpeakers;
  Community1Clustering out;

  // Training selection: chunk speakers with enough speech free of overlap.
  std::vector<size_t> train;
  for (size_t w = 0; w < W; ++w) {
    for (size_t s = 0; s < kLocalSpeakers; ++s) {
      const size_t slot = w * kLocalSpeakers + s;
      if (table[slot] && clean_frames(activity, w, s) >= kMinCleanFrames) train.push_back(slot);
    }
  }
  const size_t T = train.size();
  Points raw, unit;
  for (size_t slot : train) {
    raw.emplace_back(table[slot]->begin(), table[slot]->end());
    unit.push_back(normalised(raw.back()));
  }
  // Nothing to cluster with fewer than two training embeddings: all slots get label 0, and the
  // sole centroid is that one embedding or an empty vector.
  if (T < 2) {
    out.labels.assign(slots, 0);
    out.centroids.push_back(T == 1 ? raw[0] : std::vector<double>{});
    return out;
  }
  const size_t D = raw[0].size();

  const std::vector<size_t> ahc = agglomerative_labels(unit);
  const size_t K = *std::max_element(ahc.begin(), ahc.end()) + 1;
  const VbxRefinement vbx = vbx_refine(unit, ahc, K);
  std::vector<std::vector<double>> centroids;
  for (size_t k = 0; k < K; ++k) {
    // Drops speakers whose weight the refinement has drained. Written as a negation, so a NaN
    // weight is dropped too; the division by `weight` below thus has a positive divisor.
    if (!(vbx.pi[k] > kMinSpeakerWeight)) continue;
    std::vector<double> c(D, 0.0);
    double weight = 0;
    for (size_t t = 0; t < T; ++t) {
      const double g = vbx.gamma[t][k];
      weight += g;
      for (size_t d = 0; d < D; ++d) c[d] += g * raw[t][d];
    }
    for (double& x : c) x /= weight;
    centroids.push_back(std::move(c));
  }
  const size_t V = centroids.size();

  // The count target.
  bool replace = false;
  const uint64_t n = target.count;
  switch (target.kind) {
    case CountTarget::Kind::NoTarget:
      break;
    case CountTarget::Kind::ExactCount:
      // An exact count replaces the result in both directions, whereas a maximum does so only when
      // too many speakers were found.
      replace = n != V;
      break;
    case CountTarget::Kind::MaxCount:
      replace = n < V;
      break;
  }
  if (replace) {
    std::vector<size_t> labels(T);
    if (n < T) {
      labels = kmeans_labels(unit, size_t(n));
    } else {
      // With at least as many speakers as points, each point becomes its own cluster and the
      // surplus centroids stay zero: T = 2 and n = 4 leaves centroids 2 and 3 at zero.
      for (size_t t = 0; t < T; ++t) labels[t] = t;
    }
    centroids.assign(size_t(n), std::vector<double>(D, 0.0));
    std::vector<size_t> members(size_t(n), 0);
    for (size_t t = 0; t < T; ++t) {
      // For n = 0 kmeans_labels still returns label 0, which must not index the empty centroid
      // list.
      if (labels[t] >= n) continue;
      ++members[labels[t]];
      for (size_t d = 0; d < D; ++d) centroids[labels[t]][d] += raw[t][d];
    }
    for (size_t j = 0; j < n; ++j) {
      if (members[j]) {
        for (double& x : centroids[j]) x /= double(members[j]);
      }
    }
  }
  log::info(kTarget, "[community1] {} train embedding(s), {} AHC cluster(s), {} after VBx{}", T, K,
            V, replace ? fmt::format(", k-means to {}", n) : std::string());

  // Scores: 1 + cosine of the chunk speaker's embedding with each speaker centroid.
  const size_t C = centroids.size();
  std::vector<std::vector<double>> unit_centroids;
  unit_centroids.reserve(C);
  for (const auto& c : centroids) unit_centroids.push_back(normalised(c));

  out.labels.assign(slots, kNoSpeaker);
  std::vector<std::vector<double>> rows(kLocalSpeakers, std::vector<double>(C));
  std::vector<int32_t> current(kLocalSpeakers, kNoSpeaker), best(kLocalSpeakers, kNoSpeaker);
  std::vector<char> used(C, 0);
  for (size_t w = 0; w < W; ++w) {
    bool active[kLocalSpeakers];
    for (size_t s = 0; s < kLocalSpeakers; ++s) {
      active[s] = chunk_speaker_active(activity, w, s);
      const auto& e = table[w * kLocalSpeakers + s];
      if (!e) {
        // NaN marks a speaker without an embedding; both labelling branches below test for it with
        // isfinite.
        std::fill(rows[s].begin(), rows[s].end(), std::numeric_limits<double>::quiet_NaN());
        continue;
      }
      const std::vector<double> v = normalised(std::vector<double>(e->begin(), e->end()));
      for (size_t k = 0; k < C; ++k) rows[s][k] = 1.0 + dot_over_shorter(v, unit_centroids[k]);
    }

    int32_t* labels = out.labels.data() + w * kLocalSpeakers;
    if (!replace) {
      // The window's lowest real score, from which neutral fill values are derived. Without any
      // real score it stays infinite, all sums tie, and the first assignment found wins.
      double m = kInf;
      for (const auto& row : rows) {
        for (double x : row) {
          if (std::isfinite(x)) m = std::min(m, x);
        }
      }
      for (size_t s = 0; s < kLocalSpeakers; ++s) {
        for (double& x : rows[s]) {
          if (!active[s]) {
            // One below the lowest score and equal for all clusters, so an inactive speaker never
            // displaces an active one and takes part only to fill up the required number.
            x = m - 1;
          } else if (!std::isfinite(x)) {
            // An active speaker without an embedding has no preference and receives whichever
            // cluster suits the others least.
            x = m;
          }
        }
      }
      std::fill(best.begin(), best.end(), kNoSpeaker);
      double best_sum = -kInf;
      search_assignment(rows, C, 0, current, used, 0, 0.0, best_sum, best);
      std::copy(best.begin(), best.end(), labels);
    } else {
      // With a replaced clustering each speaker takes its best centroid independently, so two in
      // one window may share a label. The last cluster wins ties, and a speaker without an
      // embedding gets 0.
      for (size_t s = 0; s < kLocalSpeakers; ++s) {
        int32_t label = 0;
        double top = -kInf;
        bool any = false;
        for (size_t k = 0; k < C; ++k) {
          const double x = rows[s][k];
          if (!std::isfinite(x)) continue;
          if (!any || x >= top) {
            top = x;
            label = int32_t(k);
            any = true;
          }
        }
        labels[s] = label;
      }
    }
    // Both branches can label inactive speakers, so their labels are cleared last.
    for (size_t s = 0; s < kLocalSpeakers; ++s) {
      if (!active[s]) labels[s] = kNoSpeaker;
    }
  }
  out.centroids = std::move(centroids);
  return out;
}

}  // namespace vellumio::stt
