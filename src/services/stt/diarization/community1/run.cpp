/*
 * Runs the diarization from samples to labelled turns. One index ties the steps together: chunk x
 * kLocalSpeakers + local speaker addresses the embedding table, the requests and the cluster
 * labels alike. Segmentation supplies activity flags and a speaker count per frame; the flags
 * choose what is embedded and later vote for global speakers, while the counts decide how many of
 * them each frame keeps. An error from segmentation or from a batch returns at once.
 */
#include "stt/diarization/community1/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <set>
#include <string>

#include "stt/diarization/community1/embeddings.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kCommunity1Target{"vellumio_app_lib::stt::community1"};
constexpr log::Target kDiarizeTarget{"vellumio_app_lib::stt::diarization"};

constexpr double kFrameSeconds = 0.016875;
constexpr double kFrameCentre = 0.03096875;

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Time of a frame's centre, rounded to whole milliseconds: frame 0 gives 30.96875, so 31; frame 1
// gives 47.84375, so 48.
uint64_t frame_ms(uint64_t frame) {
  const double ms = std::round((double(frame) * kFrameSeconds + kFrameCentre) * 1000.0);
  return ms > 0 ? uint64_t(ms) : 0;
}

std::string speaker_label(size_t c) { return "speaker_" + std::to_string(c); }

}  // namespace

CountTarget count_target(const std::optional<ExpectedSpeakers>& expected) {
  if (!expected) return CountTarget::none();
  if (expected->kind == ExpectedSpeakers::Kind::Exactly) return CountTarget::exact(expected->count);
  return CountTarget::at_most(expected->count);
}

// Works in three passes: chunks vote for global speakers per frame, each frame keeps its
// highest-voted ones, and runs of kept frames become turns.
std::vector<EmbeddedSegment> reconstruct_turns(const ChunkSegmentation& seg,
                                               std::span<const int32_t> labels,
                                               size_t centroid_count, std::optional<uint64_t> cap) {
  const size_t F = seg.speaker_count.size();
  const size_t W = seg.starts.size();
  int32_t top = -1;
  for (int32_t l : labels) top = std::max(top, l);
  const size_t K = top >= 0 ? size_t(top) + 1 : 0;
  uint8_t most = 0;
  for (uint8_t c : seg.speaker_count) most = std::max(most, c);
  // Wide enough for the busiest frame even when clustering found fewer speakers. With labels up to
  // 1 and a frame counting 3, C is 3, and column 2 can be chosen with no votes at all.
  const size_t C = std::max<size_t>(K, most);

  // Activations: per global frame and speaker, summed over the chunks covering the frame.
  std::vector<double> A(F * C, 0.0);
  for (size_t w = 0; w < W; ++w) {
    const uint64_t g0 = chunk_first_frame(seg.starts[w]);
    const uint8_t* act = seg.activity.data() + w * kFramesPerChunk * kLocalSpeakers;
    const int32_t* lab = labels.data() + w * kLocalSpeakers;
    for (size_t k = 0; k < kLocalSpeakers; ++k) {
      const int32_t c = lab[k];
      // Covers kNoSpeaker; a negative label must not reach the column index below.
      if (c < 0) continue;
      // A global speaker held by several local speakers of the chunk is counted once per
      // frame, at the largest of their flags: handled by the first of them.
      bool first = true;
      for (size_t j = 0; j < k; ++j) first &= lab[j] != c;
      if (!first) continue;
      for (size_t j = 0; j < kFramesPerChunk && g0 + j < F; ++j) {
        const uint8_t* fl = act + j * kLocalSpeakers;
        uint8_t flag = 0;
        // Starting at k is enough, since an earlier holder of the same label would have handled
        // it. With labels {4, 4, -2}, k = 0 takes the larger of flags 0 and 1, and k = 1 is
        // skipped.
        for (size_t m = k; m < kLocalSpeakers; ++m) {
          if (lab[m] == c) flag = std::max(flag, fl[m]);
        }
        // The sum is not divided by the number of covering chunks: only the ranking within one
        // frame is used, and that divisor would be the same for all its speakers.
        A[(g0 + j) * C + size_t(c)] += double(flag);
      }
    }
  }

  // Active speakers per frame: the m most active, equal activations in ascending index.
  std::vector<uint8_t> active(F * C, 0);
  std::vector<size_t> order(C);
  for (size_t g = 0; g < F; ++g) {
    uint64_t m = seg.speaker_count[g];
    // A stated count of 2 trims a frame counted at 3 to its two strongest speakers; a count of 0
    // leaves the frame empty.
    if (cap && *cap < m) m = *cap;
    if (m == 0) continue;
    const double* a = A.data() + g * C;
    // Refilled for every frame, because ties would otherwise follow the order left by the previous
    // frame. Activations {2, 5, 5} sort to 1, 2, 0, so m = 1 keeps speaker 1.
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [a](size_t x, size_t y) { return a[x] > a[y]; });
    for (size_t i = 0; i < std::min<uint64_t>(m, C); ++i) active[g * C + order[i]] = 1;
  }

  std::vector<EmbeddedSegment> turns;
  const size_t speakers = std::max(C, centroid_count);
  for (size_t c = 0; c < std::min(speakers, C); ++c) {
    for (size_t g = 0; g < F;) {
      if (!active[g * C + c]) {
        ++g;
        continue;
      }
      size_t b = g;
      while (b + 1 < F && active[(b + 1) * C + c]) ++b;
      EmbeddedSegment t;
      t.speaker = speaker_label(c);
      t.start_ms = frame_ms(g);
      // A turn ends at the centre of the first frame after its run, or of the last frame when the
      // run reaches the grid's end. Frames 10 to 12 give 200 to 250 ms, but 200 to 233 ms if the
      // grid has 13 frames.
      t.end_ms = b + 1 < F ? frame_ms(b + 1) : frame_ms(F - 1);
      turns.push_back(std::move(t));
      g = b + 1;
    }
  }
  // Drops a run made of the last frame alone, whose start and end are the same centre.
  std::erase_if(turns, [](const EmbeddedSegment& s) { return s.start_ms >= s.end_ms; });
  // Turns were added speaker by speaker, so a stable sort leaves those with equal times in
  // ascending speaker index.
  std::stable_sort(
      turns.begin(), turns.end(), [](const EmbeddedSegment& x, const EmbeddedSegment& y) {
        return x.start_ms != y.start_ms ? x.start_ms < y.start_ms : x.end_ms < y.end_ms;
      });
  return turns;
}

Result<DiarizationResult> run_community1(const DiarizationEngine& engine,
                                         std::span<const float> samples,
                                         std::optional<ExpectedSpeakers> expected,
                                         Community1Times* times) {
  Community1Times local_times;
  Community1Times& tm = times ? *times : local_times;
  // Clears figures of an earlier run, so phases not reached after an error or without speech read
  // zero.
  tm = {};
  const Clock::time_point start = Clock::now();
  const CountTarget target = count_target(expected);
  const MaskedEmbedder& model = *engine.community1_embedding();

  ChunkSegmentation seg = VL_TRY(segment_chunks(engine, samples));
  const Clock::time_point segmented = Clock::now();
  tm.segmentation = seconds_between(start, segmented);

  DiarizationResult result;
  const bool speech = std::any_of(seg.speaker_count.begin(), seg.speaker_count.end(),
                                  [](uint8_t c) { return c != 0; });
  if (speech) {
    const size_t W = seg.starts.size();
    EmbeddingTable table(W * kLocalSpeakers);
    std::vector<EmbeddingRequest> batch;
    batch.reserve(kMaskedBatch);
    for (size_t w = 0; w < W; ++w) {
      const auto act =
          std::span(seg.activity)
              .subspan(w * kFramesPerChunk * kLocalSpeakers, kFramesPerChunk * kLocalSpeakers);
      // Filled at the chunk's first active speaker, so a silent chunk costs no feature
      // computation.
      std::shared_ptr<const std::vector<float>> features;
      for (size_t k = 0; k < kLocalSpeakers; ++k) {
        bool any = false;
        for (size_t f = 0; f < kFramesPerChunk && !any; ++f) any = act[f * kLocalSpeakers + k];
        if (!any) continue;
        if (!features) features = chunk_features(samples, seg.starts[w]);
        // The request copies the shared pointer, so the features outlive this loop pass when a
        // batch boundary splits a chunk. If every chunk has three active speakers, chunk 5 puts
        // its first in one batch and the other two in the next.
        batch.push_back({features, w * kLocalSpeakers + k, speaker_weights(act, k)});
        // Success empties the batch, which keeps it within the reserved size.
        if (batch.size() == kMaskedBatch) VL_TRY(embed_community1_batch(model, batch, table));
      }
    }
    // Sends the remainder; nothing is left when the request count is a multiple of kMaskedBatch.
    VL_TRY(embed_community1_batch(model, batch, table));
    const Clock::time_point embedded = Clock::now();
    tm.embeddings = seconds_between(segmented, embedded);

    const Community1Clustering cl = community1_cluster(table, seg.activity, W, target);
    const Clock::time_point clustered = Clock::now();
    tm.clustering = seconds_between(embedded, clustered);

    // Any stated count limits the speakers of a frame, whatever its kind; an exact count of 1
    // therefore removes all overlap from the turns.
    std::optional<uint64_t> cap;
    if (expected) cap = expected->count;
    result.segments = reconstruct_turns(seg, cl.labels, cl.centroids.size(), cap);
    const Clock::time_point rebuilt = Clock::now();
    tm.reconstruction = seconds_between(clustered, rebuilt);

    // Labels that own at least one turn. A cluster without turns gets no centroid in the result,
    // and a label beyond the clusters is counted without having one.
    std::set<std::string> present;
    for (const auto& s : result.segments) present.insert(*s.speaker);
    for (size_t i = 0; i < cl.centroids.size(); ++i) {
      std::string label = speaker_label(i);
      if (!present.count(label)) continue;
      const std::vector<double>& c = cl.centroids[i];
      double sq = 0;
      for (double x : c) sq += x * x;
      const double len = std::sqrt(sq);
      std::vector<float> v(c.size());
      // Scaled to unit length in double, then narrowed: {3, 4} becomes {0.6, 0.8}. A zero vector
      // is copied as it is, avoiding a division by zero.
      for (size_t d = 0; d < c.size(); ++d) v[d] = float(len > 0 ? c[d] / len : c[d]);
      result.centroids.emplace(std::move(label), std::move(v));
    }
    result.speaker_count = present.size();
    log::info(kCommunity1Target,
              "[community1] timing: segmentation {:.1f}s, embeddings {:.1f}s, clustering {:.1f}s, "
              "reconstruction {:.1f}s",
              tm.segmentation, tm.embeddings, tm.clustering, tm.reconstruction);
  }

  size_t voiced = 0, overlapped = 0;
  for (uint8_t c : seg.speaker_count) {
    voiced += c >= 1;
    overlapped += c >= 2;
  }
  // Share of voiced frames with two or more speakers, from the segmentation's counts before any
  // cap: counts {0, 1, 2, 3} give 2/3. Without voiced frames the divisor 1 yields 0.
  result.overlap_ratio = float(overlapped) / float(voiced ? voiced : 1);

  log::info(kDiarizeTarget,
            "[diarize] community-1: {} speaker(s), {} segment(s), expected {}, {:.1f}s",
            result.speaker_count, result.segments.size(), debug_form(expected),
            seconds_between(start, Clock::now()));
  // A mismatch is only logged and the result is returned unchanged. Audio without speech gets here
  // too, with 0 speakers.
  if (expected && expected->kind == ExpectedSpeakers::Kind::Exactly &&
      result.speaker_count != expected->count) {
    log::warn(kDiarizeTarget, "[diarize] community-1 produced {} speaker(s) for a stated {}",
              result.speaker_count, expected->count);
  }
  return result;
}

}  // namespace vellumio::stt
