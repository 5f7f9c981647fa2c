/*
 * Groups speech segments by the similarity of their voice embeddings and writes a speaker label
 * into each one it can place. Clusters are built by average linkage, where the two most similar
 * clusters merge again and again while cannot-link pairs are held apart. A stated speaker count
 * records the complete merge sequence and picks a level to cut it at; a threshold stops merging
 * early, and the sweep replays one sequence at many thresholds. Each route returns the speaker
 * count with one centroid per label, which drop_short_speakers can then thin out. Work inside a
 * clustering uses positions in the chosen list, which are mapped back to segment indices only when
 * labels and centroids are made.
 */
#include "stt/diarization/clustering.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>

#include "util/log.h"

namespace vellumio::stt {
namespace {

// Vectors shorter than this count as zero: their similarity to anything is 0, and normalise leaves
// them as they are instead of dividing by almost nothing.
constexpr float kNormGuard = 1e-10f;
constexpr size_t kEmbeddingWidth = 256;
// Merging goes on below the threshold while this many clusters remain: a meeting with that
// many distinct voices is far likelier to be one voice split up.
constexpr size_t kClusterCap = 16;
// The bar for joining finished clusters is the threshold less this margin, but at least the floor:
// a threshold of 0.5 gives 0.45, one of 0.32 gives 0.3.
constexpr float kCentroidMergeMargin = 0.05f;
constexpr float kCentroidMergeFloor = 0.3f;
// Levels of a merge sequence are tried in order of how close their merge similarity lies to
// this reference; the uncut level gets a fixed key.
constexpr float kLevelReference = 0.7f;
// Places the uncut level after those whose merge similarity lies between about 0.4 and 1.0, and
// before those further from the reference.
constexpr float kUncutLevelKey = 0.3f;
constexpr float kSweepStart = 0.3f;
constexpr float kSweepStep = 0.01f;
// Steps 0 to 60 cover the thresholds from 0.30 to 0.90, both ends included.
constexpr int kSweepSteps = 61;

std::string label(size_t k) { return "speaker_" + std::to_string(k); }

float norm(std::span<const float> v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

// Stops at the shorter length, so vectors of unequal width are never read past their end.
float dot(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  float d = 0.0f;
  for (size_t i = 0; i < n; ++i) d += a[i] * b[i];
  return d;
}

void normalise(std::vector<float>& v) {
  const float n = norm(v);
  if (n > kNormGuard) {
    for (float& x : v) x /= n;
  }
}

// Element-wise sum of the members' embeddings over the first member's length.
std::vector<float> embedding_sum(const std::vector<EmbeddedSegment>& segments,
                                 const std::vector<size_t>& members) {
  // The members must not be empty and each must have an embedding; embedded_indices sees to the
  // second. Elements beyond the first member's width are left out.
  std::vector<float> sum(segments[members.front()].embedding->size(), 0.0f);
  for (size_t m : members) {
    const auto& e = *segments[m].embedding;
    const size_t n = std::min(e.size(), sum.size());
    for (size_t j = 0; j < n; ++j) sum[j] += e[j];
  }
  return sum;
}

// Two positions with a < b; in a merge a survives and b is absorbed.
struct Pair {
  size_t a = 0;
  size_t b = 0;
  float sim = 0.0f;
};

// The pairwise state of one average-linkage clustering over `chosen` segment indices:
// similarities and cannot-link flags between positions, active flags and member counts.
class Linkage {
 public:
  Linkage(const std::vector<EmbeddedSegment>& segments, const std::vector<size_t>& chosen,
          const CannotLink& cannot_link)
      : d_(chosen.size()), sim_(d_ * d_, 0.0f), linked_(d_ * d_, 0), active_(d_, 1), count_(d_, 1) {
    // The norms once per embedding; each pair then needs only its dot product (the same
    // operations as cosine_similarity, so the same values).
    std::vector<float> norms(d_);
    for (size_t a = 0; a < d_; ++a) norms[a] = norm(*segments[chosen[a]].embedding);
    for (size_t a = 0; a < d_; ++a) {
      const std::vector<float>& ea = *segments[chosen[a]].embedding;
      for (size_t b = a + 1; b < d_; ++b) {
        const std::vector<float>& eb = *segments[chosen[b]].embedding;
        float s = 0.0f;
        // The same guard as in cosine_similarity: a near-zero embedding keeps similarity 0 to all
        // others.
        if (norms[a] >= kNormGuard && norms[b] >= kNormGuard) {
          s = dot(ea, eb) / (norms[a] * norms[b]);
        }
        sim_[a * d_ + b] = sim_[b * d_ + a] = s;
      }
    }
    // Translates segment indices to positions, with d_ marking a segment that was not chosen.
    // Pairs that are out of range or touch an unchosen segment are ignored.
    std::vector<size_t> position(segments.size(), d_);
    for (size_t p = 0; p < d_; ++p) position[chosen[p]] = p;
    for (auto [i, j] : cannot_link) {
      if (i >= segments.size() || j >= segments.size()) continue;
      const size_t a = position[i], b = position[j];
      if (a == d_ || b == d_) continue;
      linked_[a * d_ + b] = linked_[b * d_ + a] = 1;
    }
    for (auto& rows : best_) rows.assign(d_, RowBest{});
    // Needs the similarities and the link flags complete, as both decide which cache a pair
    // belongs to.
    for (size_t a = 0; a < d_; ++a) recompute_row(a);
  }

  size_t size() const { return d_; }
  float sim(size_t a, size_t b) const { return sim_[a * d_ + b]; }
  bool linked(size_t a, size_t b) const { return linked_[a * d_ + b] != 0; }
  bool active(size_t a) const { return active_[a] != 0; }
  size_t active_count() const { return size_t(std::count(active_.begin(), active_.end(), 1)); }

  // The pair a flat scan over (a, b), a < b, a ascending then b ascending, would pick when a
  // later pair replaces the best only when strictly greater: among pairs that are
  // cannot-linked (`linked`) or not, the first pair with the highest similarity.
  std::optional<Pair> best_pair(bool linked) const {
    std::optional<Pair> best;
    const auto& rows = best_[linked ? 1 : 0];
    for (size_t a = 0; a < d_; ++a) {
      // Caches of absorbed rows are not refreshed after a merge, so the active check has to come
      // first.
      if (!active_[a] || rows[a].b == kNone) continue;
      if (!best || rows[a].sim > best->sim) best = Pair{a, rows[a].b, rows[a].sim};
    }
    return best;
  }

  // Merges b into a (a < b): size-weighted average linkage, b's constraints carried over.
  void merge(size_t a, size_t b) {
    // A cluster of 3 with similarity 0.6 to x and one of 1 with 0.2 give (0.2 * 1 + 0.6 * 3) / 4 =
    // 0.5. The result is the mean over all member pairs, whatever the merge order.
    const float na = float(count_[a]);
    const float nb = float(count_[b]);
    for (size_t x = 0; x < d_; ++x) {
      if (!active_[x] || x == a || x == b) continue;
      const float v = (sim(b, x) * nb + sim(a, x) * na) / (na + nb);
      // Both halves of the matrix are written, since sim and linked are read with their arguments
      // in either order.
      sim_[a * d_ + x] = sim_[x * d_ + a] = v;
      if (linked(b, x)) linked_[a * d_ + x] = linked_[x * d_ + a] = 1;
    }
    count_[a] += count_[b];
    // Cleared before the rescans, because recompute_row skips inactive positions; otherwise a
    // could pick b as its best partner again.
    active_[b] = 0;

    // Each row caches its best pair, so a merge rescans only the rows whose best it touched.
    recompute_row(a);
    // A row holds only columns above its own number, so rows from b on contain neither a nor b and
    // need no look.
    for (size_t x = 0; x < b; ++x) {
      if (!active_[x] || x == a) continue;
      bool stale = false;
      // Both caches are checked: a constraint inherited from b can move the pair (x, a) from the
      // allowed cache to the cannot-linked one.
      for (const auto& rows : best_) stale |= rows[x].b == a || rows[x].b == b;
      if (stale) {
        recompute_row(x);
      } else if (x < a) {
        // Column a changed in this row: it may now be the row's best, on a tie only when it
        // comes before the current best.
        RowBest& r = best_[linked(x, a) ? 1 : 0][x];
        const float s = sim(x, a);
        if (r.b == kNone || s > r.sim || (s == r.sim && a < r.b)) r = RowBest{a, s};
      }
    }
  }

 private:
  static constexpr size_t kNone = size_t(-1);
  // The similarity means something only when b is not kNone.
  struct RowBest {
    size_t b = kNone;
    float sim = 0.0f;
  };

  // Looks only at columns above a, so each pair is cached once, in its lower row. The strict
  // comparison keeps the lowest b on a tie, which best_pair relies on for its order.
  void recompute_row(size_t a) {
    for (auto& rows : best_) rows[a] = RowBest{};
    for (size_t b = a + 1; b < d_; ++b) {
      if (!active_[b]) continue;
      RowBest& r = best_[linked(a, b) ? 1 : 0][a];
      const float s = sim(a, b);
      if (r.b == kNone || s > r.sim) r = RowBest{b, s};
    }
  }

  size_t d_;
  std::vector<float> sim_;
  std::vector<uint8_t> linked_;
  std::vector<uint8_t> active_;
  // Segments merged into each active position, used as weights in merge; the entry of an absorbed
  // position is no longer read.
  std::vector<uint64_t> count_;
  // Per row a, the best pair (a, b > a) among allowed [0] and cannot-linked [1] pairs.
  std::array<std::vector<RowBest>, 2> best_;
};

// Union-find over positions where the absorbed root joins the surviving root.
struct Forest {
  explicit Forest(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
  // Halves the path while climbing: in the chain 3 -> 2 -> 1 -> 0, find(3) points 3 at 1, moves
  // there and then reaches 0.
  size_t find(size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  std::vector<size_t> parent;
};

// The indices come out in ascending order, so a lower position is an earlier entry in the
// segments.
std::vector<size_t> embedded_indices(const std::vector<EmbeddedSegment>& segments, bool long_only) {
  std::vector<size_t> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].embedding) continue;
    if (long_only && segments[i].duration_ms() < kMinClusterSegmentMs) continue;
    out.push_back(i);
  }
  return out;
}

}  // namespace

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const float na = norm(a);
  const float nb = norm(b);
  if (na < kNormGuard || nb < kNormGuard) return 0.0f;
  return dot(a, b) / (na * nb);
}

// Fills gaps only: a segment that already has a label keeps it, and one without an embedding stays
// unlabelled. On a tie the centroid met first wins. Even a negative similarity gives a label, as
// there is no minimum.
void assign_to_nearest_centroid(std::vector<EmbeddedSegment>& segments,
                                const CentroidMap& centroids) {
  if (centroids.empty()) return;
  for (auto& s : segments) {
    if (s.speaker || !s.embedding) continue;
    const std::string* best = nullptr;
    float best_sim = 0.0f;
    for (const auto& [name, centroid] : centroids) {
      const float sim = cosine_similarity(*s.embedding, centroid);
      if (!best || sim > best_sim) {
        best = &name;
        best_sim = sim;
      }
    }
    s.speaker = *best;
  }
}

// Labels every segment, with or without an embedding. The centroid averages only embeddings of the
// expected width; when there are none it stays a zero vector, and the count is still 1.
ClusteringResult label_single_speaker(std::vector<EmbeddedSegment>& segments) {
  std::vector<float> mean(kEmbeddingWidth, 0.0f);
  size_t used = 0;
  for (auto& s : segments) {
    s.speaker = label(0);
    if (!s.embedding || s.embedding->size() != kEmbeddingWidth) continue;
    for (size_t j = 0; j < kEmbeddingWidth; ++j) mean[j] += (*s.embedding)[j];
    ++used;
  }
  if (used > 0) {
    for (float& x : mean) x /= float(used);
    normalise(mean);
  }
  ClusteringResult r;
  r.speaker_count = 1;
  r.centroids.emplace(label(0), std::move(mean));
  return r;
}

// Builds the full merge sequence, counts the speakers with enough speech at each level, chooses a
// level and replays the merges up to it. With `exact` the count outweighs the amount of speech;
// without it the count is a ceiling that may be missed.
ClusteringResult cluster_to_stated_count(std::vector<EmbeddedSegment>& segments, uint64_t stated,
                                         const CannotLink& cannot_link, bool exact) {
  if (stated < 2) return label_single_speaker(segments);

  std::vector<size_t> chosen = embedded_indices(segments, true);
  // Too few long turns to leave a choice of cuts, so the short ones are brought in as well.
  if (chosen.size() <= stated) chosen = embedded_indices(segments, false);
  if (chosen.empty()) return {};
  const size_t d = chosen.size();

  // The complete merge sequence, down to one cluster.
  Linkage link(segments, chosen, cannot_link);
  std::vector<Pair> merges;
  merges.reserve(d - 1);
  bool relaxed = false;
  for (size_t step = 0; step + 1 < d; ++step) {
    const std::optional<Pair> allowed = link.best_pair(false);
    // A cannot-linked pair is taken only when no allowed one is left. While two clusters are
    // active the pair between them is in one of the two caches, so one of these results is always
    // set.
    const std::optional<Pair> forbidden = allowed ? std::nullopt : link.best_pair(true);
    Pair m = allowed ? *allowed : *forbidden;
    if (!allowed) relaxed = true;
    link.merge(m.a, m.b);
    merges.push_back(m);
  }
  if (relaxed) log::info("[diarize] cannot-link relaxed to reach the stated {} speaker(s)", stated);

  // Substantial speakers at every level of the sequence.
  std::vector<uint64_t> duration(d);
  for (size_t p = 0; p < d; ++p) duration[p] = segments[chosen[p]].duration_ms();
  auto substantial = [](uint64_t ms) { return ms >= kSubstantialSpeakerMs ? 1 : 0; };
  // S[k] is the number of substantial clusters after the first k merges.
  std::vector<int64_t> S(d, 0);
  {
    std::vector<uint64_t> D = duration;
    Forest forest(d);
    for (size_t p = 0; p < d; ++p) S[0] += substantial(D[p]);
    for (size_t k = 1; k <= merges.size(); ++k) {
      const size_t ra = forest.find(merges[k - 1].a);
      const size_t rb = forest.find(merges[k - 1].b);
      forest.parent[rb] = ra;
      // Merging two substantial clusters lowers the count by one, while two that reach the bar
      // only together raise it by one. The count can therefore go both ways along the sequence,
      // and each level has to be looked at.
      S[k] = S[k - 1] - substantial(D[ra]) - substantial(D[rb]) + substantial(D[ra] + D[rb]);
      D[ra] += D[rb];
    }
  }

  // Level choice, trying levels whose merge similarity lies closest to the reference first.
  const size_t M = d - 1;
  // Each merge removes one cluster, so this level leaves exactly the stated number: 10 turns and 3
  // speakers allow 7 merges. Past it there are too few clusters to reach the count.
  const size_t maxlevel = std::min<size_t>(M, d > stated ? size_t(d - stated) : 0);
  auto key = [&](size_t L) {
    return L == 0 ? kUncutLevelKey : std::fabs(merges[L - 1].sim - kLevelReference);
  };
  auto in_key_order = [&](size_t last) {
    std::vector<size_t> levels(last + 1);
    std::iota(levels.begin(), levels.end(), size_t(0));
    // The stable sort lets the level with fewer merges win when two keys are equal.
    std::stable_sort(levels.begin(), levels.end(),
                     [&](size_t x, size_t y) { return key(x) < key(y); });
    return levels;
  };
  const int64_t want = int64_t(stated);
  std::optional<size_t> level;
  bool substantial_cut = true;
  for (size_t L : in_key_order(maxlevel)) {
    if (S[L] == want) {
      level = L;
      break;
    }
  }
  // Forces the stated number of clusters, even if some of them hold little speech; the filter on
  // short groups is switched off to match.
  if (!level && exact) {
    level = maxlevel;
    substantial_cut = false;
  }
  if (!level) {
    int64_t c = 0;
    // Finds the largest substantial count below the wanted one over the whole sequence, including
    // levels past maxlevel. When each level has either none or too many, the cut is forced at
    // maxlevel.
    for (size_t L = 0; L <= M; ++L) {
      if (S[L] > 0 && S[L] < want) c = std::max(c, S[L]);
    }
    if (c > 0) {
      for (size_t L : in_key_order(M)) {
        if (S[L] == c) {
          level = L;
          break;
        }
      }
    } else {
      level = maxlevel;
      substantial_cut = false;
    }
  }

  // The cut: replay the chosen number of merges; each root with its members is one group.
  Forest forest(d);
  // Speech per root is summed again, because the filter below needs the totals at the chosen level
  // and not at the end of the sequence.
  std::vector<uint64_t> D = duration;
  for (size_t k = 0; k < *level; ++k) {
    const size_t ra = forest.find(merges[k].a);
    const size_t rb = forest.find(merges[k].b);
    forest.parent[rb] = ra;
    D[ra] += D[rb];
  }
  // The lower position survives each merge, so a root is its group's earliest member and labels
  // are numbered in order of first appearance among the chosen turns.
  std::vector<std::vector<size_t>> groups(d);
  for (size_t p = 0; p < d; ++p) groups[forest.find(p)].push_back(p);

  // Labels from before are cleared, since assign_to_nearest_centroid would leave them in place.
  for (auto& s : segments) s.speaker.reset();
  ClusteringResult result;
  for (size_t root = 0; root < d; ++root) {
    if (groups[root].empty()) continue;
    // Members of a skipped group stay unlabelled for now and go to the nearest kept speaker below.
    if (substantial_cut && D[root] < kSubstantialSpeakerMs) continue;
    std::vector<size_t> members;
    for (size_t p : groups[root]) members.push_back(chosen[p]);
    const std::string name = label(result.speaker_count);
    std::vector<float> centroid = embedding_sum(segments, members);
    normalise(centroid);
    for (size_t m : members) segments[m].speaker = name;
    result.centroids.emplace(name, std::move(centroid));
    ++result.speaker_count;
  }
  // Also reaches the short segments that took no part in clustering.
  assign_to_nearest_centroid(segments, result.centroids);

  if (result.speaker_count < stated && exact) {
    log::warn(
        "[diarize] the stated {} speaker(s) could not all be separated: only {} embeddable turn "
        "group(s) exist in the audio",
        stated, result.speaker_count);
  } else if (result.speaker_count < stated) {
    log::info("[diarize] {} of the {} attendee(s) spoke enough to be told apart",
              result.speaker_count, stated);
  } else {
    log::info("[diarize] clustered to the stated {} speaker(s) ({})", stated,
              substantial_cut ? "cut with every speaker substantial"
                              : "forced cut, no level had exactly that many substantial speakers");
  }
  return result;
}

namespace {

// Whether the threshold merge loop stops before merging `best` while `active` clusters remain:
// it goes on below the threshold while kClusterCap or more clusters are left.
bool threshold_stops(float best_sim, float threshold, size_t active) {
  // With 16 clusters left and a best similarity below the threshold one more merge is made; at 15
  // the loop stops.
  return best_sim < threshold && active < kClusterCap;
}

// Labels the clusters a threshold merge loop left over `chosen` (members[p] for each active
// position p, in merge order), then joins clusters whose centroids stayed close unless any two
// of their positions are cannot-linked.
template <class Linked>
ClusteringResult label_threshold_clusters(std::vector<EmbeddedSegment>& segments,
                                          const std::vector<size_t>& chosen,
                                          const std::vector<std::vector<size_t>>& members,
                                          const std::vector<uint8_t>& active, float threshold,
                                          Linked linked) {
  const size_t d = chosen.size();
  // Clusters in ascending surviving position.
  std::vector<size_t> cluster_position;
  std::vector<std::vector<float>> centroids;
  for (size_t p = 0; p < d; ++p) {
    if (!active[p]) continue;
    std::vector<size_t> seg;
    for (size_t m : members[p]) seg.push_back(chosen[m]);
    std::vector<float> c = embedding_sum(segments, seg);
    // Each centroid is a mean scaled to unit length, so a cluster with many turns carries no more
    // weight in the comparison below.
    for (float& x : c) x /= float(seg.size());
    normalise(c);
    for (size_t i : seg) segments[i].speaker = label(cluster_position.size());
    cluster_position.push_back(p);
    centroids.push_back(std::move(c));
  }
  const size_t K = cluster_position.size();

  const float bar = std::max(threshold - kCentroidMergeMargin, kCentroidMergeFloor);
  Forest forest(K);
  std::vector<std::vector<size_t>> group(K);
  for (size_t k = 0; k < K; ++k) group[k] = {k};
  for (size_t a = 0; a < K; ++a) {
    for (size_t b = a + 1; b < K; ++b) {
      // The centroids are not updated as groups join, so joins can chain: if A is close to B and B
      // to C, all three end up together even when A and C are not close.
      if (!(cosine_similarity(centroids[a], centroids[b]) > bar)) continue;
      const size_t ra = forest.find(a), rb = forest.find(b);
      if (ra == rb) continue;
      bool blocked = false;
      // Checking the surviving positions is enough, because a merge hands the constraints of the
      // absorbed position on to the survivor.
      for (size_t x : group[ra]) {
        for (size_t y : group[rb]) {
          if (linked(cluster_position[x], cluster_position[y])) blocked = true;
        }
      }
      if (blocked) continue;
      forest.parent[rb] = ra;
      group[ra].insert(group[ra].end(), group[rb].begin(), group[rb].end());
      group[rb].clear();
    }
  }

  ClusteringResult result;
  std::map<std::string, std::string> relabel;
  // Numbers are not closed up after a join: when cluster 1 of three joins cluster 0, the labels
  // are speaker_0 and speaker_2 with a count of 2. A label cannot be derived from the count.
  for (size_t k = 0; k < K; ++k) {
    const std::string final_label = label(forest.find(k));
    relabel.emplace(label(k), final_label);
    result.centroids.emplace(final_label, centroids[k]);  // keeps the lowest cluster's
  }
  // The count comes from the labels the segments really carry. Segments left out of the clustering
  // are given no label in this function.
  std::set<std::string> carried;
  for (auto& s : segments) {
    if (s.speaker) {
      auto it = relabel.find(*s.speaker);
      if (it != relabel.end()) s.speaker = it->second;
      carried.insert(*s.speaker);
    }
  }
  result.speaker_count = carried.size();
  return result;
}

// Threshold clustering without cannot-link pairs at many thresholds. Without constraints the
// merge order does not depend on the threshold, so each threshold's loop is a prefix of one
// complete merge sequence: computed once, replayed per threshold.
class ThresholdSweep {
 public:
  // Merges until a single cluster is left and keeps only the list of merges; the similarity matrix
  // is freed when the constructor ends. Without constraints every pair is allowed, so the loop
  // ends only when no pair remains.
  explicit ThresholdSweep(const std::vector<EmbeddedSegment>& segments) {
    chosen_ = embedded_indices(segments, true);
    if (chosen_.empty()) chosen_ = embedded_indices(segments, false);
    if (chosen_.empty()) return;
    Linkage link(segments, chosen_, {});
    while (const std::optional<Pair> best = link.best_pair(false)) {
      merges_.push_back(*best);
      link.merge(best->a, best->b);
    }
  }

  // What cluster_by_threshold(segments, threshold, {}) gives, on the same segments.
  ClusteringResult cluster(std::vector<EmbeddedSegment>& segments, float threshold) const {
    if (chosen_.empty()) return {};
    const size_t d = chosen_.size();
    std::vector<std::vector<size_t>> members(d);
    for (size_t p = 0; p < d; ++p) members[p] = {p};
    std::vector<uint8_t> active(d, 1);
    for (size_t k = 0; k < merges_.size(); ++k) {
      // Before merge k there are d - k clusters, the number cluster_by_threshold would read from
      // active_count at the same point.
      if (threshold_stops(merges_[k].sim, threshold, d - k)) break;
      auto& absorbed = members[merges_[k].b];
      // Members are appended in the same order as in cluster_by_threshold, so the floating-point
      // sums behind the centroids come out the same.
      members[merges_[k].a].insert(members[merges_[k].a].end(), absorbed.begin(), absorbed.end());
      absorbed.clear();
      active[merges_[k].b] = 0;
    }
    return label_threshold_clusters(segments, chosen_, members, active, threshold,
                                    [](size_t, size_t) { return false; });
  }

 private:
  std::vector<size_t> chosen_;
  std::vector<Pair> merges_;
};

}  // namespace

// Merges the best allowed pair until its similarity falls below the threshold or no allowed pair
// is left. Cannot-link pairs are never relaxed here, unlike in cluster_to_stated_count, so
// constraints can leave more clusters than the cap.
ClusteringResult cluster_by_threshold(std::vector<EmbeddedSegment>& segments, float threshold,
                                      const CannotLink& cannot_link) {
  std::vector<size_t> chosen = embedded_indices(segments, true);
  if (chosen.empty()) chosen = embedded_indices(segments, false);
  if (chosen.empty()) return {};
  const size_t d = chosen.size();

  Linkage link(segments, chosen, cannot_link);
  std::vector<std::vector<size_t>> members(d);
  for (size_t p = 0; p < d; ++p) members[p] = {p};
  for (;;) {
    const std::optional<Pair> best = link.best_pair(false);
    if (!best) break;
    if (threshold_stops(best->sim, threshold, link.active_count())) break;
    link.merge(best->a, best->b);
    auto& absorbed = members[best->b];
    members[best->a].insert(members[best->a].end(), absorbed.begin(), absorbed.end());
    absorbed.clear();
  }
  std::vector<uint8_t> active(d);
  for (size_t p = 0; p < d; ++p) active[p] = link.active(p) ? 1 : 0;
  return label_threshold_clusters(segments, chosen, members, active, threshold,
                                  [&](size_t x, size_t y) { return link.linked(x, y); });
}

// Tries thresholds from low to high and takes the first that gives the expected count. An expected
// count of 1 or an exact one needs no sweep and is handed on.
ClusteringResult sweep_to_expected_count(std::vector<EmbeddedSegment>& segments, uint64_t expected,
                                         bool exact) {
  if (expected == 1) return label_single_speaker(segments);
  if (exact) return cluster_to_stated_count(segments, expected, {}, true);

  const ThresholdSweep sweep(segments);
  std::optional<std::pair<std::vector<EmbeddedSegment>, ClusteringResult>> candidate;
  for (int step = 0; step < kSweepSteps; ++step) {
    const float threshold = float(step) * kSweepStep + kSweepStart;
    // Clustering writes labels, so each threshold works on a copy; the caller's segments change
    // only once a result is chosen.
    std::vector<EmbeddedSegment> copy = segments;
    ClusteringResult r = sweep.cluster(copy, threshold);
    const uint64_t c = r.speaker_count;
    if (c == expected) {
      segments = std::move(copy);
      log::info("[diarize] sweep hit the expected speaker count: {} cluster(s) at threshold {:.2f}",
                c, threshold);
      return r;
    }
    // Keeps the highest count below the expected one, and on equal counts the result of the lower
    // threshold. With 5 expected and counts of 2, 4, 4 and 7, the first 4 is kept.
    if (c < expected && (!candidate || c > candidate->second.speaker_count)) {
      candidate.emplace(std::move(copy), std::move(r));
    }
  }
  if (!candidate) {
    log::warn(
        "[diarize] sweep produced no candidate at or below {} cluster(s); falling back to the "
        "default threshold {:.2f}",
        expected, kDefaultClusterThreshold);
    // Reached when each threshold gave more clusters than expected, so this result may exceed the
    // expected count.
    return sweep.cluster(segments, kDefaultClusterThreshold);
  }
  segments = std::move(candidate->first);
  log::warn(
      "[diarize] no threshold in {:.2f}..={:.2f} produced {} cluster(s); settling for {} — the "
      "expected count is treated as a ceiling, so an under-count is preferred over an "
      "over-count",
      kSweepStart, float(kSweepSteps - 1) * kSweepStep + kSweepStart, expected,
      candidate->second.speaker_count);
  return std::move(candidate->second);
}

// Measures how long each speaker talks and gives the segments of those below the minimum to the
// nearest remaining speaker. Segments that come in without a label stay without one.
ClusteringResult drop_short_speakers(std::vector<EmbeddedSegment>& segments,
                                     ClusteringResult clustering) {
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> intervals;
  for (const auto& s : segments) {
    if (s.speaker) intervals[*s.speaker].emplace_back(s.start_ms, s.end_ms);
  }
  std::map<std::string, uint64_t> speech;
  for (auto& [name, list] : intervals) {
    // Sorting by start lets overlapping turns be joined in one pass, so shared time counts once:
    // 0-1000, 500-1500 and 2000-2500 ms give 1500 + 500 = 2000 ms.
    std::sort(list.begin(), list.end());
    uint64_t total = 0;
    auto [start, end] = list.front();
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].first > end) {
        total += end > start ? end - start : 0;
        start = list[i].first;
        end = list[i].second;
      } else {
        end = std::max(end, list[i].second);
      }
    }
    // Adds the last run, which no later interval closes. A run whose end is not after its start
    // adds nothing.
    total += end > start ? end - start : 0;
    speech[name] = total;
  }

  CentroidMap kept;
  for (auto& [name, centroid] : clustering.centroids) {
    auto it = speech.find(name);
    if (it != speech.end() && it->second >= kMinSpeakerSpeechMs) {
      kept.emplace(name, std::move(centroid));
    }
  }

  ClusteringResult result;
  if (kept.empty()) {
    // Nobody spoke long enough: keep the labels and describe each by its first embedding.
    for (const auto& s : segments) {
      if (s.speaker && s.embedding) result.centroids.emplace(*s.speaker, *s.embedding);
    }
    // Labels carried only by segments without an embedding get no centroid and are not counted.
    result.speaker_count = result.centroids.size();
    return result;
  }
  for (auto& s : segments) {
    if (!s.speaker || kept.count(*s.speaker)) continue;
    // Without an embedding there is nothing to compare, so the label is removed, even when only
    // one speaker is kept.
    if (!s.embedding) {
      s.speaker.reset();
    } else if (kept.size() == 1) {
      s.speaker = kept.begin()->first;
    } else {
      const std::string* best = nullptr;
      float best_sim = 0.0f;
      for (const auto& [name, centroid] : kept) {
        const float sim = cosine_similarity(*s.embedding, centroid);
        // On a tie the later centroid wins here, while assign_to_nearest_centroid keeps the
        // earlier one.
        if (!best || sim >= best_sim) {
          best = &name;
          best_sim = sim;
        }
      }
      s.speaker = *best;
    }
  }
  // The count is read before the map is moved from.
  result.speaker_count = kept.size();
  result.centroids = std::move(kept);
  return result;
}

}  // namespace vellumio::stt
