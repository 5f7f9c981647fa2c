/*
 * Runs a whole diarization: segmentation finds speech segments, each long enough one gets an
 * embedding, clustering gives the segments speaker labels, and resegmentation may revise them.
 * Because the analysis windows overlap, the same speech appears in several segments, so a vote on
 * a 10 ms grid finally merges them into one set of turns. An engine with a community-1 embedder
 * takes a separate pipeline instead. The steps work in place on one vector of segments whose
 * positions must stay stable until the vote, since embeddings, cannot-link pairs and saved labels
 * all refer to segments by index.
 */
#include "stt/diarization/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "stt/diarization/clustering.h"
#include "stt/diarization/community1/run.h"
#include "stt/diarization/span_embedding.h"
#include "stt/diarization/vbx.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::diarization"};
constexpr uint64_t kCellMs = 10;
constexpr uint64_t kSamplesPerCell = 160;
constexpr uint64_t kWindowMs = 10000;
// Windows of 10 s that start every 2 s overlap, so a moment well inside the recording lies in five
// of them.
constexpr uint64_t kWindowStepMs = 2000;

using Clock = std::chrono::steady_clock;

// Moves `mark` to now as it measures, so successive calls time adjoining stages without a gap.
double seconds_since(Clock::time_point& mark) {
  const Clock::time_point now = Clock::now();
  const double s = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return s;
}

bool count_is_known(const std::optional<ExpectedSpeakers>& e) {
  return e && (e->kind == ExpectedSpeakers::Kind::Exactly ||
               e->kind == ExpectedSpeakers::Kind::Attended);
}

size_t distinct_labels(const std::vector<EmbeddedSegment>& segments) {
  // The views point into the segments' own strings, so they hold only while the labels stay
  // untouched; the set does not outlive this function.
  std::set<std::string_view> labels;
  for (const auto& s : segments) {
    if (s.speaker) labels.insert(*s.speaker);
  }
  return labels.size();
}

// Largest absolute sample, NaN ignored.
float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (float x : samples) {
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

// The embeddings of the turn groups: up to 3 s from the middle of every segment of at least
// 1.5 s. A failed embedding is logged and leaves the group without one.
void embed_segments(const DiarizationEngine& engine, const std::vector<LocalSegment>& local,
                    std::vector<EmbeddedSegment>& groups) {
  size_t extracted = 0, failed = 0, too_short = 0;
  for (size_t i = 0; i < local.size(); ++i) {
    const std::vector<float>& x = local[i].samples;
    const size_t m = x.size();
    if (m < kMinEmbeddingSamples) {
      ++too_short;
      continue;
    }
    // `local` and `groups` run in parallel, index for index. Taking the middle of a long segment:
    // with a 3 s limit, 80000 samples give len 48000 and start 40000 - 24000 = 16000. If the
    // segment begins at 2000 ms, the first sample is 32000 + 16000 = 48000 and the span runs from
    // 3000 to 6000 ms.
    const size_t len = std::min(m, kMaxEmbeddingSamples);
    const size_t half = m / 2 >= len / 2 ? m / 2 - len / 2 : 0;
    const size_t start = std::min(m - len, half);
    const uint64_t first_sample = local[i].start_ms * 16 + start;
    const SpanTimes times{first_sample / 16, (first_sample + len) / 16};
    auto e = embed_audio_span(engine, std::span(x).subspan(start, len), times);
    if (e) {
      groups[i].embedding = std::move(*e);
      ++extracted;
    } else {
      log::warn(kTarget, "Embedding extraction failed for segment: {}", e.error().message());
      ++failed;
    }
  }
  log::info(kTarget, "Embeddings: {} extracted, {} failed, {} too short (min {} samples)",
            extracted, failed, too_short, kMinEmbeddingSamples);
}

// Picks the clustering by how firmly the count is known. Without a count, a distance threshold
// decides and short speakers are dropped afterwards. Attended and Exactly both go to
// cluster_to_stated_count and differ only in its last argument, while AtMost sweeps without using
// the cannot-link pairs.
ClusteringResult cluster(std::vector<EmbeddedSegment>& segments, const CannotLink& cannot_link,
                         const std::optional<ExpectedSpeakers>& expected) {
  ClusteringResult r;
  if (!expected) {
    ClusteringResult r1 = cluster_by_threshold(segments, kDefaultClusterThreshold, cannot_link);
    assign_to_nearest_centroid(segments, r1.centroids);
    // Read before r1 is moved from, because the log line below still needs it.
    const uint64_t first_count = r1.speaker_count;
    r = drop_short_speakers(segments, std::move(r1));
    log::info(kTarget,
              "[diarize] no stated count: {} cluster(s) at threshold {:.2f}, {} after dropping "
              "clusters under {} ms of speech",
              first_count, kDefaultClusterThreshold, r.speaker_count, kMinSpeakerSpeechMs);
  } else {
    switch (expected->kind) {
      case ExpectedSpeakers::Kind::Attended:
        r = cluster_to_stated_count(segments, expected->count, cannot_link, false);
        break;
      case ExpectedSpeakers::Kind::Exactly:
        r = cluster_to_stated_count(segments, expected->count, cannot_link, true);
        break;
      case ExpectedSpeakers::Kind::AtMost:
        r = sweep_to_expected_count(segments, expected->count, false);
        break;
    }
  }
  // Runs for every branch, so the labels are matched against the centroids that are returned.
  assign_to_nearest_centroid(segments, r.centroids);
  return r;
}

}  // namespace

// Two segments of one window on different tracks are different speakers, so they become a pair.
// Tracks are compared only within a window; equal track numbers in two windows say nothing here.
CannotLink cannot_link_pairs(const std::vector<LocalSegment>& segments) {
  // Segments of one window lie close together in start order, but not necessarily next to
  // each other; grouping by window keeps the scan linear in the pairs that exist.
  std::map<size_t, std::vector<size_t>> by_window;
  for (size_t i = 0; i < segments.size(); ++i) by_window[segments[i].window].push_back(i);
  CannotLink pairs;
  for (const auto& [window, members] : by_window) {
    for (size_t a = 0; a < members.size(); ++a) {
      for (size_t b = a + 1; b < members.size(); ++b) {
        if (segments[members[a]].track != segments[members[b]].track)
          pairs.emplace_back(members[a], members[b]);
      }
    }
  }
  // Windows interleave in segment order, so the pairs come out grouped by window. If window 0
  // holds segments 0, 2 and 5 and window 1 holds 1 and 4, all on different tracks, (1, 4) is added
  // after (2, 5) and has to be sorted before it.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Lets `resegment` relabel freely unless the count is known; then a result with a different number
// of speakers is undone. The comparison is with the count clustering reached, not the stated one.
// If clustering found 3 speakers and 2 remain, all old labels return; if 3 remain, the new labels
// stay, even where they moved. Labels are restored by position, so `resegment` must not add,
// remove or reorder segments.
void resegment_keeping_count(std::vector<EmbeddedSegment>& segments,
                             const std::optional<ExpectedSpeakers>& expected,
                             uint64_t clustered_count,
                             const std::function<void(std::vector<EmbeddedSegment>&)>& resegment) {
  if (!count_is_known(expected)) {
    resegment(segments);
    return;
  }
  std::vector<std::optional<std::string>> before;
  before.reserve(segments.size());
  for (const auto& s : segments) before.push_back(s.speaker);
  resegment(segments);
  const size_t now = distinct_labels(segments);
  if (now == clustered_count) return;
  log::info(kTarget, "VBx would change the stated speaker count {} -> {}; keeping the clustering",
            clustered_count, now);
  for (size_t i = 0; i < segments.size(); ++i) segments[i].speaker = std::move(before[i]);
}

// Gives each unlabelled segment the label of the labelled one whose midpoint is nearest. With a
// midpoint of 4500 ms and labelled midpoints at 3000 and 7000, the distances are 1500 and 2500, so
// the first wins; a tie goes to the lower index. Without a single label nothing changes.
void fill_label_gaps(std::vector<EmbeddedSegment>& segments) {
  // Collected before any gap is filled, so a label filled in here never serves as a source for
  // another gap.
  std::vector<size_t> labelled;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].speaker) labelled.push_back(i);
  }
  if (labelled.empty()) return;
  auto mid = [&](size_t i) { return (segments[i].start_ms + segments[i].end_ms) / 2; };
  for (auto& s : segments) {
    if (s.speaker) continue;
    const uint64_t m = (s.start_ms + s.end_ms) / 2;
    size_t best = labelled.front();
    uint64_t best_d = UINT64_MAX;
    for (size_t j : labelled) {
      const uint64_t mj = mid(j);
      const uint64_t d = m > mj ? m - mj : mj - m;
      if (d < best_d) {
        best_d = d;
        best = j;
      }
    }
    s.speaker = segments[best].speaker;
  }
}

// Counts the window starts s, multiples of 2000 ms up to the last one used, with s <= t < s +
// 10000. For t = 12340 ms in a long recording, hi is 12000, and lo is 2341 rounded up to 4000,
// which gives 5 windows. Near the start fewer fit: at t = 0 there is one. The result is at least
// 1.
uint64_t covering_windows(uint64_t cell, uint64_t n) {
  const uint64_t dur = n / 16;
  const uint64_t laststart = dur > 0 ? ((dur - 1) / kWindowStepMs) * kWindowStepMs : 0;
  const uint64_t t = kCellMs * cell;
  const uint64_t hi = std::min(laststart, t - t % kWindowStepMs);
  const uint64_t from = t - std::min(t, kWindowMs - 1);
  const uint64_t lo = (from + kWindowStepMs - 1) / kWindowStepMs * kWindowStepMs;
  return hi < lo ? 1 : (hi - lo) / kWindowStepMs + 1;
}

// Each labelled segment votes for its speaker in the 10 ms cells it touches, and a speaker holds a
// cell when at least half of the windows covering it agree. Speakers are judged independently, so
// two may hold the same cell and overlapping speech survives. Unlabelled segments bypass the vote
// and are passed on as they are.
std::vector<EmbeddedSegment> consolidate_by_majority(
    const std::vector<EmbeddedSegment>& segments, uint64_t n,
    const std::optional<ExpectedSpeakers>& expected) {
  const uint64_t lastcell = n / kSamplesPerCell;
  const size_t cells = size_t(lastcell) + 1;

  std::vector<EmbeddedSegment> out;
  std::map<std::string, std::vector<uint32_t>> votes;
  for (const auto& s : segments) {
    if (!s.speaker) {
      out.push_back(s);
      continue;
    }
    std::vector<uint32_t>& v = votes[*s.speaker];
    if (v.empty()) v.assign(cells, 0);
    const uint64_t first = s.start_ms / kCellMs;
    // Clamped to the grid, so a segment that runs past the recording cannot write beyond the
    // votes; one that starts past it casts none.
    const uint64_t last = std::min(s.end_ms / kCellMs, lastcell);
    for (uint64_t c = first; c <= last; ++c) ++v[c];
  }

  std::vector<uint64_t> windows(cells);
  for (size_t c = 0; c < cells; ++c) windows[c] = covering_windows(c, n);

  std::vector<uint8_t> active(cells);
  for (const auto& [label, v] : votes) {
    bool holds_any = false;
    for (size_t c = 0; c < cells; ++c) {
      // Exactly half is enough: of 5 windows 3 must agree, of 2 windows one will do.
      active[c] = 2 * uint64_t(v[c]) >= windows[c] && v[c] > 0 ? 1 : 0;
      holds_any |= active[c] != 0;
    }
    // With a known count, losing a speaker to the vote would contradict it, so one that holds no
    // cell at all keeps each cell with a vote. A speaker that holds even one cell gets no such
    // relief.
    if (!holds_any && count_is_known(expected)) {
      for (size_t c = 0; c < cells; ++c) active[c] = v[c] >= 1 ? 1 : 0;
      log::info(kTarget,
                "[diarize] '{}' never held a majority of windows; keeping its spans because the "
                "speaker count is known",
                label);
    }
    for (size_t c = 0; c < cells;) {
      if (!active[c]) {
        ++c;
        continue;
      }
      // Joins neighbouring held cells into one turn: cells 100 to 149 become 1000 to 1500 ms.
      size_t b = c;
      while (b + 1 < cells && active[b + 1]) ++b;
      EmbeddedSegment span;
      span.speaker = label;
      span.start_ms = kCellMs * c;
      span.end_ms = kCellMs * (b + 1);
      out.push_back(std::move(span));
      c = b + 1;
    }
  }

  std::erase_if(out, [](const EmbeddedSegment& s) { return s.start_ms >= s.end_ms; });
  // Segments with equal times keep the order they were added in: unlabelled ones first, then by
  // label, as `votes` is iterated. That makes the output repeatable.
  std::stable_sort(out.begin(), out.end(), [](const EmbeddedSegment& a, const EmbeddedSegment& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  return out;
}

Result<DiarizationResult> run_diarization(const DiarizationEngine& engine,
                                          std::span<const float> samples,
                                          std::optional<ExpectedSpeakers> expected,
                                          DiarizationStageTimes* times) {
  DiarizationStageTimes local_times;
  DiarizationStageTimes& t = times ? *times : local_times;
  // Cleared up front, so stages that an early return skips read as zero and nothing from an
  // earlier run remains.
  t = {};
  if (engine.community1_embedding()) {
    Community1Times c;
    auto r = run_community1(engine, samples, std::move(expected), &c);
    // Copied whether or not the run succeeded. `resegmentation` stays zero on this path.
    t.segmentation = c.segmentation;
    t.embeddings = c.embeddings;
    t.clustering = c.clustering;
    t.consolidation = c.reconstruction;
    return r;
  }
  Clock::time_point mark = Clock::now();

  const uint64_t n = samples.size();
  if (n == 0) return DiarizationResult{};

  SegmentationOutput seg = VL_TRY(run_segmentation(engine, samples));
  if (seg.segments.empty()) {
    const float peak = peak_of(samples);
    // All-zero audio has peak 0 and is not retried, which also avoids dividing by zero. Audio at
    // or above kRetryPeak is left alone too, so the gain is always above 1.
    if (peak > 0.0f && peak < kRetryPeak) {
      const float gain = kRetryPeak / peak;
      log::info(kTarget,
                "Segmentation found no speech (peak={:.4f}). Normalizing with gain {:.1f}x and "
                "retrying.",
                peak, gain);
      // The caller's samples are read-only, so the gain is applied to a copy.
      std::vector<float> scaled(samples.begin(), samples.end());
      for (float& x : scaled) x = std::clamp(x * gain, -1.0f, 1.0f);
      seg = VL_TRY(run_segmentation(engine, scaled));
    }
  }
  t.segmentation = seconds_since(mark);
  if (seg.segments.empty()) return DiarizationResult{};

  std::vector<EmbeddedSegment> groups(seg.segments.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    groups[i].start_ms = seg.segments[i].start_ms;
    groups[i].end_ms = seg.segments[i].end_ms;
  }
  embed_segments(engine, seg.segments, groups);
  // The pairs and the overlap ratio are taken from `seg` before its segments are released below.
  const CannotLink pairs = cannot_link_pairs(seg.segments);
  const float overlap_ratio = seg.overlap_ratio;
  seg.segments = {};  // the audio copies are no longer needed
  t.embeddings = seconds_since(mark);

  const ClusteringResult r = cluster(groups, pairs, expected);
  t.clustering = seconds_since(mark);

  resegment_keeping_count(groups, expected, r.speaker_count, vbx_resegment);
  t.resegmentation = seconds_since(mark);

  // Gaps are filled before the vote, because an unlabelled segment casts none and its speech would
  // count for nobody.
  fill_label_gaps(groups);
  DiarizationResult result;
  result.segments = consolidate_by_majority(groups, n, expected);
  // Counted again from the final turns, since resegmentation or the vote can remove a speaker that
  // clustering found.
  result.speaker_count = distinct_labels(result.segments);
  if (result.speaker_count != r.speaker_count) {
    log::info(kTarget,
              "Speaker count corrected {} -> {} after resegmentation (clusters merged or revived)",
              r.speaker_count, result.speaker_count);
  }
  std::set<std::string_view> present;
  for (const auto& s : result.segments) {
    if (s.speaker) present.insert(*s.speaker);
  }
  // Only labels still in use keep their centroid. One that clustering gave no centroid stays
  // without an entry, so the map can be smaller than the speaker count.
  for (const auto& [label, centroid] : r.centroids) {
    if (present.count(label)) result.centroids.emplace(label, centroid);
  }
  result.overlap_ratio = overlap_ratio;
  t.consolidation = seconds_since(mark);
  return result;
}

}  // namespace vellumio::stt
