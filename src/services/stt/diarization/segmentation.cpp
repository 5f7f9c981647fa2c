/*
 * Runs the segmentation model over zero-padded 10-second stretches of audio, in two independent
 * forms. run_segmentation goes window by window: it decodes frames into local tracks, smooths
 * them, joins close runs and copies out the audio of each resulting segment. segment_chunks sends
 * batches, keeps the unsmoothed flags and averages them onto one frame grid that starts at sample
 * 0. Both read powerset classes through the same flag table and return the first model failure at
 * once, discarding what was gathered. A track number has meaning within its own window or chunk
 * only; matching tracks between stretches is left to the caller.
 */
#include "stt/diarization/segmentation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::diarization"};
// Equals kFrameStep / kSampleRate, 270 / 16000. The two have to change together, or the global
// frame grid drifts away from the sample positions.
constexpr double kFrameSeconds = 0.016875;
constexpr double kSampleRate = 16000.0;
// Five frames are about 84 ms.
constexpr size_t kSmoothRun = 5;  // interior runs shorter than this flip
constexpr size_t kMergeGap = 31;  // runs closer than this (in frames) join
constexpr uint64_t kMinSegmentMs = 500;

// Speaker flags of each powerset class.
constexpr std::array<std::array<uint8_t, kLocalSpeakers>, kPowersetClasses> kPowerset = {{
    {0, 0, 0},
    {1, 0, 0},
    {0, 1, 0},
    {0, 0, 1},
    {1, 1, 0},
    {1, 0, 1},
    {0, 1, 1},
}};

// Halves go to the even neighbour, which std::round does not do: 2.5 gives 2.0 * round(1.25) = 2,
// and 3.5 gives 2.0 * round(1.75) = 4. Grid positions and speaker counts both depend on this rule.
double round_half_even(double x) {
  const double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

// The step names of one form's failure messages.
struct StepTexts {
  std::string_view input, tensor, inference, output;
};
constexpr StepTexts kWindowTexts{"segmentation input shape: ", "segmentation input tensor: ",
                                 "segmentation inference: ", "segmentation output: "};
constexpr StepTexts kChunkTexts{"segmentation input: ", "segmentation tensor: ",
                                "segmentation inference: ", "segmentation output: "};

Error model_error(const StepTexts& texts, const ModelFailure& f) {
  // Starting from the inference prefix keeps the message well formed for a step value outside the
  // switch.
  std::string_view prefix = texts.inference;
  switch (f.step) {
    case ModelStep::Input:
      prefix = texts.input;
      break;
    case ModelStep::Tensor:
      prefix = texts.tensor;
      break;
    case ModelStep::Inference:
      prefix = texts.inference;
      break;
    case ModelStep::Output:
      prefix = texts.output;
      break;
  }
  return Error(fmt::format("{}{}", prefix, f.text));
}

// Fills `row` with samples[start .. start + window) and zeros past the end.
void fill_row(std::span<const float> samples, uint64_t start, std::span<float> row) {
  const uint64_t n = samples.size();
  const uint64_t end = std::min<uint64_t>(start + row.size(), n);
  const size_t have = start < end ? size_t(end - start) : 0;
  // Clamping the offset keeps the iterator inside the span when start lies past the end; `have` is
  // then 0 and the whole row becomes silence.
  std::copy_n(samples.begin() + std::ptrdiff_t(std::min(start, n)), have, row.begin());
  std::fill(row.begin() + std::ptrdiff_t(have), row.end(), 0.0f);
}

// Interior runs shorter than kSmoothRun frames flip; run boundaries are those of the input.
void smooth(std::vector<uint8_t>& flags) {
  std::vector<std::pair<size_t, size_t>> runs;  // [begin, end)
  for (size_t i = 0; i < flags.size();) {
    size_t j = i;
    while (j < flags.size() && flags[j] == flags[i]) ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  // The first and last runs are left alone whatever their length, since the stretch may have cut
  // them. Because the runs were collected beforehand, neighbouring short runs each flip: lengths
  // 10 on, 2 off, 2 on, 10 off become 12 on, 12 off.
  for (size_t r = 1; r + 1 < runs.size(); ++r) {
    auto [b, e] = runs[r];
    if (e - b < kSmoothRun) {
      for (size_t i = b; i < e; ++i) flags[i] = flags[i] ? 0 : 1;
    }
  }
}

double percent(uint64_t part, uint64_t total) {
  return total == 0 ? 0.0 : double(part) / double(total) * 100.0;
}

}  // namespace

// Every sample ends up in some chunk: a remainder past the last full chunk adds one more, which is
// zero-padded. For n = 170000, k is 0 and 10000 samples remain, so the starts are 0 and 16000.
// Audio shorter than a window, even empty audio, still gives the one start 0.
std::vector<uint64_t> chunk_starts(uint64_t n) {
  if (n < kSegmentationWindow) return {0};
  const uint64_t k = (n - kSegmentationWindow) / kChunkStep;
  std::vector<uint64_t> starts;
  for (uint64_t i = 0; i <= k; ++i) starts.push_back(i * kChunkStep);
  if ((n - kSegmentationWindow) % kChunkStep != 0) starts.push_back((k + 1) * kChunkStep);
  return starts;
}

// A start of 16000 samples is 1 s, or 59.26 frames, and maps to frame 59; 32000 is 118.52 and maps
// to 119. Chunk origins are therefore 59 or 60 frames apart, not a fixed step.
uint64_t chunk_first_frame(uint64_t start_sample) {
  return uint64_t(round_half_even(double(start_sample) / kSampleRate / kFrameSeconds));
}

// The 10.0 is the window length in seconds. A single chunk at 0 gives round(592.59) + 1 = 594
// frames, five more than the model's 589, so the tail of the grid can lie outside every chunk.
uint64_t global_frame_count(uint64_t last_start) {
  return uint64_t(round_half_even((double(last_start) / kSampleRate + 10.0) / kFrameSeconds)) + 1;
}

Result<SegmentationOutput> run_segmentation(const DiarizationEngine& engine,
                                            std::span<const float> samples) {
  const uint64_t n = samples.size();
  SegmentationOutput out;
  if (n == 0) return out;
  // One window for each step that begins inside the audio: 32000 samples give one, 32001 give two.
  // The n == 0 return above must come first, as n - 1 would wrap around.
  const uint64_t windows = (n - 1) / kSegmentationStep + 1;
  std::vector<float> input(kSegmentationWindow);
  uint64_t total_frames = 0, overlap_frames = 0, speaker_frames = 0;

  for (uint64_t j = 0; j < windows; ++j) {
    const uint64_t s = j * kSegmentationStep;
    fill_row(samples, s, input);
    const uint64_t starts[] = {s};
    auto r = engine.segmentation().run(input, starts);
    if (!r) return fail(model_error(kWindowTexts, r.error()));
    const ModelOutput& o = *r;
    size_t R = 0, C = 0;
    if (o.shape.size() >= 3) {
      R = size_t(std::max<int64_t>(o.shape[1], 0));
      C = size_t(std::max<int64_t>(o.shape[2], 0));
    } else if (o.shape.size() == 2) {
      R = size_t(std::max<int64_t>(o.shape[1], 0));
      C = 1;
    }
    auto value = [&](size_t f, size_t k) {
      // A value missing from the output reads as minus infinity, so it cannot beat an earlier
      // class and a short output never causes a read past its end.
      const size_t at = f * C + k;
      return at < o.values.size() ? o.values[at] : -std::numeric_limits<float>::infinity();
    };
    // With fewer than seven classes the output is read as one track, where class 0 means silence
    // and any other class means speech.
    const bool powerset = C >= kPowersetClasses;
    const size_t tracks = powerset ? kLocalSpeakers : 1;
    std::vector<std::vector<uint8_t>> flags(tracks);
    auto pos = [&](uint64_t f) { return s + kFirstFrameOffset + kFrameStep * f; };
    // Frames whose position falls in the zero padding are not decoded, so they count in no
    // statistic and yield no segment.
    for (size_t f = 0; f < R && pos(f) < n; ++f) {
      if (powerset) {
        size_t best = 0;
        for (size_t k = 1; k < kPowersetClasses; ++k) {
          // The strict comparison leaves a tie with the lowest class, so undecided frames lean
          // towards silence. segment_chunks resolves ties the other way.
          if (value(f, k) > value(f, best)) best = k;
        }
        // Classes 4 to 6 are the two-speaker rows of kPowerset. Overlap is counted here, before
        // smoothing, while speaker frames are counted after it.
        if (best >= 4) ++overlap_frames;
        for (size_t t = 0; t < tracks; ++t) flags[t].push_back(kPowerset[best][t]);
      } else {
        size_t best = 0;
        for (size_t k = 1; k < C; ++k) {
          if (value(f, k) > value(f, best)) best = k;
        }
        flags[0].push_back(best != 0 ? 1 : 0);
      }
      ++total_frames;
    }

    for (size_t t = 0; t < tracks; ++t) {
      std::vector<uint8_t>& fl = flags[t];
      smooth(fl);
      speaker_frames += uint64_t(std::count(fl.begin(), fl.end(), uint8_t(1)));
      // Runs of active frames, inclusive, merged across short gaps.
      std::vector<std::pair<uint64_t, uint64_t>> kept;
      for (size_t i = 0; i < fl.size();) {
        if (!fl[i]) {
          ++i;
          continue;
        }
        size_t e = i;
        while (e + 1 < fl.size() && fl[e + 1]) ++e;
        // `second` is the last active frame, so the difference is one more than the number of
        // silent frames between. A run ending at 100 absorbs one starting at 130 (29 silent
        // frames) but not one starting at 131.
        if (!kept.empty() && (i > kept.back().second ? i - kept.back().second : 0) < kMergeGap) {
          kept.back().second = e;
        } else {
          kept.emplace_back(i, e);
        }
        i = e + 1;
      }
      for (auto [first, last] : kept) {
        const uint64_t start = pos(first);
        // The last frame counts for its full step, capped at the end of the audio. Frames 0 to 29
        // of window 0 span samples 721 to 8821, or 45 to 551 ms, and pass the 500 ms minimum; one
        // frame fewer gives 489 ms and is dropped below.
        const uint64_t end = std::min<uint64_t>(pos(last) + kFrameStep, n);
        if (start >= end) continue;
        LocalSegment seg;
        seg.samples.assign(samples.begin() + std::ptrdiff_t(start),
                           samples.begin() + std::ptrdiff_t(end));
        seg.start_ms = start / 16;
        seg.end_ms = end / 16;
        seg.window = size_t(j);
        seg.track = t;
        out.segments.push_back(std::move(seg));
      }
    }
  }

  log::info(kTarget,
            "Segmentation overlap: {} of {} frames have 2+ speakers active ({:.1f}% of all frames)",
            overlap_frames, total_frames, percent(overlap_frames, total_frames));
  // Speaker frames add up over the tracks, so their percentage can exceed 100. The track count
  // still includes the segments that the length filter is about to remove.
  log::info(kTarget, "Segmentation: {} total frames, {} speaker-frames ({:.1f}%), {} local tracks",
            total_frames, speaker_frames, percent(speaker_frames, total_frames),
            out.segments.size());

  std::erase_if(out.segments, [](const LocalSegment& s) {
    return (s.end_ms > s.start_ms ? s.end_ms - s.start_ms : 0) < kMinSegmentMs;
  });
  // Stability matters for equal starts: those segments keep window order, then track order.
  std::stable_sort(
      out.segments.begin(), out.segments.end(),
      [](const LocalSegment& a, const LocalSegment& b) { return a.start_ms < b.start_ms; });
  // Windows overlap, so a moment covered by several windows is counted once in each, in both
  // numerator and denominator.
  out.overlap_ratio = total_frames == 0 ? 0.0f : float(overlap_frames) / float(total_frames);
  return out;
}

Result<ChunkSegmentation> segment_chunks(const DiarizationEngine& engine,
                                         std::span<const float> samples) {
  const uint64_t n = samples.size();
  ChunkSegmentation out;
  out.starts = chunk_starts(n);
  const size_t W = out.starts.size();
  constexpr size_t kRowValues = kFramesPerChunk * kPowersetClasses;
  out.activity.reserve(W * kFramesPerChunk * kLocalSpeakers);

  for (size_t first = 0; first < W; first += kChunksPerCall) {
    const size_t B = std::min(kChunksPerCall, W - first);
    const std::span<const uint64_t> starts(out.starts.data() + first, B);
    std::vector<float> batch(B * kSegmentationWindow);
    for (size_t b = 0; b < B; ++b) {
      fill_row(samples, starts[b],
               std::span(batch).subspan(b * kSegmentationWindow, kSegmentationWindow));
    }
    auto r = engine.segmentation().run(batch, starts);
    batch = {};
    if (!r) return fail(model_error(kChunkTexts, r.error()));
    const ModelOutput& o = *r;
    // The value count protects the row reads below, which trust B rather than the reported batch
    // dimension.
    if (o.shape.size() < 3 || o.shape[1] != int64_t(kFramesPerChunk) ||
        o.shape[2] != int64_t(kPowersetClasses) || o.values.size() < B * kRowValues) {
      return fail("unexpected segmentation output shape [{}]", fmt::join(o.shape, ", "));
    }
    for (size_t b = 0; b < B; ++b) {
      const float* row = o.values.data() + b * kRowValues;
      for (size_t f = 0; f < kFramesPerChunk; ++f) {
        const float* v = row + f * kPowersetClasses;
        size_t best = 0;
        for (size_t k = 1; k < kPowersetClasses; ++k) {
          // `>=` hands a tie to the highest class, unlike run_segmentation; seven equal values
          // decode as class 6, speakers 1 and 2 together.
          if (v[k] >= v[best]) best = k;
        }
        out.activity.insert(out.activity.end(), kPowerset[best].begin(), kPowerset[best].end());
      }
    }
  }

  const uint64_t F = global_frame_count(out.starts.back());
  std::vector<double> sum(F, 0.0), cover(F, 0.0);
  for (size_t w = 0; w < W; ++w) {
    const uint64_t g0 = chunk_first_frame(out.starts[w]);
    const uint8_t* act = out.activity.data() + w * kFramesPerChunk * kLocalSpeakers;
    for (size_t j = 0; j < kFramesPerChunk && g0 + j < F; ++j) {
      const uint8_t* fl = act + j * kLocalSpeakers;
      sum[g0 + j] += double(fl[0] + fl[1] + fl[2]);
      cover[g0 + j] += 1.0;
    }
  }
  out.speaker_count.resize(F);
  for (uint64_t g = 0; g < F; ++g) {
    // Grid frames that no chunk reaches, such as the last five for a single chunk, count as
    // silent.
    if (cover[g] == 0.0) {
      out.speaker_count[g] = 0;
      continue;
    }
    // Mean number of active speakers over the covering chunks, with halves going to even. Two
    // chunks with 3 flags in total give 1.5, so 2; with 1 flag they give 0.5, so 0.
    const double c = round_half_even(sum[g] / std::max(cover[g], 1e-12));
    out.speaker_count[g] = uint8_t(std::clamp(c, 0.0, 255.0));
  }
  return out;
}

}  // namespace vellumio::stt
