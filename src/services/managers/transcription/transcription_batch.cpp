// The transcription manager's timed runs over whole recorded files, and the pure steps they
// are made of.
#include "managers/transcription/transcription_batch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engines/decode/ctc.h"
#include "managers/transcription/engine_dispatch.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/transcription/vad_chunker.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::managers {

namespace {

constexpr float kSampleRate = 16000.0f;
constexpr double kSampleRateD = 16000.0;
// A tightened segment keeps at least this length, counted from its start.
constexpr size_t kMinTightenedMs = 200;
// Counted from the start of the last voiced 10 ms frame, so 120 ms remain after that frame ends.
constexpr int64_t kVoicedTailMs = 130;

constexpr std::string_view kNotLoadedForSegments =
    "Model is not loaded for transcription. The meeting model must be loaded via "
    "stt::local::ensure_local_model_loaded before segment transcription is requested.";

// RMS of each 10 ms frame, the last one possibly shorter; single precision throughout.
std::vector<float> frame_rms(std::span<const float> samples) {
  std::vector<float> out;
  // Rounds the division up so that a partial last frame has its place.
  out.reserve((samples.size() + kAnalysisFrameSamples - 1) / kAnalysisFrameSamples);
  for (size_t at = 0; at < samples.size(); at += kAnalysisFrameSamples) {
    const size_t len = std::min(kAnalysisFrameSamples, samples.size() - at);
    float sum = 0.0f;
    for (size_t i = at; i < at + len; ++i) sum += samples[i] * samples[i];
    // Divides by the frame's real length, so a short last frame is not made to look quieter than
    // it is.
    out.push_back(std::sqrt(sum / static_cast<float>(len)));
  }
  return out;
}

bool ends_sentence(std::string_view piece) {
  const std::string_view t = text::trim_end(piece);
  return !t.empty() && (t.back() == '.' || t.back() == '!' || t.back() == '?');
}

// Negative times become 0 before the cast to unsigned, and NaN becomes 0 inside round_to_i64. For
// example, 0.25 s gives 250.
uint64_t ms_of_seconds(float seconds) {
  return static_cast<uint64_t>(round_to_i64(std::max(static_cast<double>(seconds), 0.0) * 1000.0));
}

// Turns the pending pieces of one sentence into a segment (none when all are blank).
void flush_sentence(std::vector<const engines::EngineSegment*>& pending,
                    std::vector<TimedSegment>& out) {
  if (pending.empty()) return;
  TimedSegment seg;
  for (const auto* piece : pending) {
    const std::string_view t = text::trim(piece->text);
    // A blank piece adds neither text nor a word, but it still counts for the segment's start or
    // end when it is first or last in `pending`.
    if (t.empty()) continue;
    if (!seg.text.empty()) seg.text += ' ';
    seg.text += t;
    seg.words.push_back({std::string(t), ms_of_seconds(piece->start), ms_of_seconds(piece->end)});
  }
  if (!seg.text.empty()) {
    seg.start = pending.front()->start;
    seg.end = pending.back()->end;
    out.push_back(std::move(seg));
  }
  // Cleared even when nothing was emitted, so blank pieces do not leak into the next sentence.
  pending.clear();
}

}  // namespace

// Converting an out-of-range double to an integer is undefined behaviour, so the limits are tested
// first. Halves round away from zero: 2.5 gives 3, while negatives and NaN give 0.
uint32_t round_to_u32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= 0.0) return 0;
  if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

int64_t round_to_i64(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Saturates at both ends instead of wrapping: 100 shifted by -250 gives 0.
uint64_t shift_ms(uint64_t ms, int64_t delta_ms) {
  if (delta_ms >= 0) {
    const auto d = static_cast<uint64_t>(delta_ms);
    return ms > std::numeric_limits<uint64_t>::max() - d ? std::numeric_limits<uint64_t>::max()
                                                         : ms + d;
  }
  // Negating the smallest int64_t would overflow, so 1 is added before the negation and again
  // after it: -5 gives 4, then 5.
  const uint64_t d = static_cast<uint64_t>(-(delta_ms + 1)) + 1;
  return ms > d ? ms - d : 0;
}

// Finds the first and last frames that reach the speech floor and widens that range by the
// padding. No result means there is nothing to decode, either because the input is empty or
// because no frame is loud enough.
std::optional<SpeechSpan> trim_to_speech_span(std::span<const float> samples) {
  const size_t n = samples.size();
  if (n == 0) return std::nullopt;
  const std::vector<float> rms = frame_rms(samples);
  // Written as a negated >= so that a NaN frame counts as below the floor.
  size_t a = 0;
  while (a < rms.size() && !(rms[a] >= kSpeechFloorRms)) ++a;
  if (a == rms.size()) return std::nullopt;
  size_t b = rms.size() - 1;
  while (b > a && !(rms[b] >= kSpeechFloorRms)) --b;

  const size_t first = a * kAnalysisFrameSamples;
  // One past the last speech frame, plus padding; it may exceed the buffer and is cut to `n`
  // below. The uncut value is still needed for the `whole` test.
  const size_t padded_end = (b + 1) * kAnalysisFrameSamples + kSpeechSpanPaddingSamples;
  SpeechSpan span;
  // The comparison guards the unsigned subtraction, which would wrap for speech close to the
  // start.
  span.start = first >= kSpeechSpanPaddingSamples ? first - kSpeechSpanPaddingSamples : 0;
  span.end = std::min(padded_end, n);
  // Set when the quiet head and tail are no longer than the padding, so cutting would gain
  // nothing. Callers then keep the original buffer and skip all time shifting.
  span.whole = a <= kSpeechSpanPaddingSamples / kAnalysisFrameSamples && padded_end >= n;
  if (span.whole) {
    span.start = 0;
    span.end = n;
  }
  return span;
}

// Maps progress on a trimmed buffer back to the full recording. The total reported by the inner
// run is ignored. With a 5 s head and a total of 60, a report of 10 becomes 15 and one of 58 is
// capped at 60. `inner` must be callable.
BatchProgress offset_progress(BatchProgress inner, double head_seconds, double total_seconds) {
  // Held in 64 bits so that adding `processed` cannot wrap before the cap applies.
  const uint64_t head = round_to_u32(head_seconds);
  const uint32_t total = round_to_u32(total_seconds);
  return [inner = std::move(inner), head, total](uint32_t processed, uint32_t) {
    inner(static_cast<uint32_t>(std::min<uint64_t>(head + processed, total)), total);
  };
}

// Short audio passes for any engine, even when none is known to be loaded; the longer limit
// applies to Parakeet alone.
bool takes_single_pass(float seconds, std::optional<EngineType> loaded_family) {
  if (seconds <= kSinglePassLimitSeconds) return true;
  return loaded_family == EngineType::Parakeet && seconds <= kNativeSinglePassLimitSeconds;
}

// For these families the segments are joined into sentences and their times are trusted as given.
// Other families, and an unknown one, get their times clipped to the detected speech by
// place_chunk_segments.
bool is_natively_segmenting(std::optional<EngineType> family) {
  return family == EngineType::Whisper || family == EngineType::Parakeet;
}

float chunk_level_dbfs(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  const double mean = samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
  // Ten times the logarithm of the mean square equals the RMS level in decibels. The floor of
  // 1e-12 keeps log10 away from zero, so digital silence and an empty span both give -120.
  return static_cast<float>(10.0 * std::log10(std::max(mean, 1e-12)));
}

std::vector<TimedSegment> build_timed_segments(const engines::EngineTranscript& transcript,
                                               bool natively_segmenting, size_t sample_count) {
  std::vector<TimedSegment> out;
  // Without segments the whole text becomes one segment spanning the entire buffer. Its text may
  // be empty; place_chunk_segments skips such segments.
  if (!transcript.segments || transcript.segments->empty()) {
    out.push_back({std::string(text::trim(transcript.text)),
                   {},
                   0.0f,
                   static_cast<float>(sample_count) / kSampleRate});
    return out;
  }
  const auto& pieces = *transcript.segments;
  if (natively_segmenting) {
    // Holds pointers into the transcript's own segments, so the transcript must not change while
    // they are pending. "Hello", "there.", "Bye" gives "Hello there." and "Bye".
    std::vector<const engines::EngineSegment*> pending;
    for (const auto& piece : pieces) {
      pending.push_back(&piece);
      if (ends_sentence(piece.text)) flush_sentence(pending, out);
    }
    // Emits trailing text that never reached a sentence mark.
    flush_sentence(pending, out);
    return out;
  }
  for (const auto& piece : pieces) {
    // Sub-word engines hand out pieces with their raw word marker; a transcript must never
    // show it.
    const std::string spaced = engines::piece_to_text(piece.text);
    const std::string_view t = text::trim(spaced);
    if (t.empty()) continue;
    out.push_back({std::string(t), {}, piece.start, piece.end});
  }
  return out;
}

// Moves segments from chunk time to whole-buffer time and appends them to `out`. The speech bounds
// are relative to the chunk, so clipping must come before the offset is added. A segment of 0 to
// 20 s with speech from 2 to 15 s and an offset of 30 s ends up at 32 to 45 s.
void place_chunk_segments(std::vector<TimedSegment> segments, float offset, float speech_start,
                          float speech_end, bool natively_segmenting,
                          std::vector<TimedSegment>& out) {
  const int64_t offset_ms = round_to_i64(static_cast<double>(offset) * 1000.0);
  for (auto& seg : segments) {
    if (seg.text.empty()) continue;
    if (!natively_segmenting) {
      // One segment for a whole chunk would otherwise claim the chunk's silence too.
      seg.start = std::max(seg.start, speech_start);
      // The outer max keeps the end from falling before the start when the segment lies outside
      // the speech range.
      seg.end = std::max(std::min(seg.end, speech_end), seg.start);
    }
    for (auto& w : seg.words) {
      w.start_ms = shift_ms(w.start_ms, offset_ms);
      w.end_ms = shift_ms(w.end_ms, offset_ms);
    }
    seg.start += offset;
    seg.end += offset;
    out.push_back(std::move(seg));
  }
}

// Pulls each segment's end back to shortly after its last voiced frame. Segment times must be
// relative to the start of `samples`, because they index its frames directly. Starts and word
// times are left alone, and an end is not moved later, apart from rounding to whole milliseconds.
void tighten_segment_ends(std::vector<TimedSegment>& segments, std::span<const float> samples) {
  if (segments.empty()) return;
  const std::vector<float> rms = frame_rms(samples);
  std::vector<float> positive;
  positive.reserve(rms.size());
  for (float r : rms)
    if (r > 0.0f) positive.push_back(r);
  // Used as is when every frame is pure silence; no frame then reaches it and the ends stay where
  // they are.
  float threshold = 0.008f;
  if (!positive.empty()) {
    std::sort(positive.begin(), positive.end());
    const size_t k = positive.size();
    // Index of the 75th percentile among non-silent frames: five values give round(4 * 0.75) = 3,
    // the fourth smallest.
    const size_t at =
        std::min(static_cast<size_t>(std::round(static_cast<double>(k - 1) * 0.75)), k - 1);
    // The threshold follows the recording's loudness within fixed bounds. A percentile of 0.02
    // gives 0.006, while 0.1 would give 0.03 and is capped at 0.008.
    threshold = std::min(std::max(0.3f * positive[at], 0.0005f), 0.008f);
  }
  const auto frames = static_cast<int64_t>(rms.size());
  for (auto& seg : segments) {
    const int64_t s = round_to_i64(static_cast<double>(seg.start) * 1000.0);
    int64_t e = round_to_i64(static_cast<double>(seg.end) * 1000.0);
    if (s < e && frames > 0) {
      // The end is exclusive, hence the minus one: 1000 ms maps to frame 99, which covers 990 to
      // 1000 ms. The second bound keeps the index inside the buffer.
      const int64_t hi = std::min((e - 1) / 10, frames - 1);
      const int64_t lo = std::max<int64_t>(s, 0) / 10;
      std::optional<int64_t> voiced;
      // Scans backwards, so the first hit is the last voiced frame of the segment.
      for (int64_t f = hi; f >= lo; --f) {
        if (rms[static_cast<size_t>(f)] >= threshold) {
          voiced = f;
          break;
        }
      }
      const int64_t floor_ms = s + static_cast<int64_t>(kMinTightenedMs);
      // Segments of 200 ms or less, or without a voiced frame, keep their end.
      if (voiced && floor_ms < e) {
        const int64_t c = *voiced * 10 + kVoicedTailMs;
        // For a segment from 1000 to 3000 ms, a last voiced frame of 214 gives 2140 + 130 = 2270.
        // Frame 101 would give 1140, which is raised to the minimum of 1200.
        e = c < floor_ms ? floor_ms : std::min(c, e);
      }
    }
    seg.end = static_cast<float>(e) / 1000.0f;
  }
}

// ---- The manager's operations

std::optional<EngineType> TranscriptionManager::loaded_engine_family() {
  std::unique_lock loading(loading_mutex_);
  // An engine out on another run is still the loaded one: wait for it rather than taking an
  // empty slot for "nothing loaded".
  loading_done_.wait(loading, [this] { return !is_loading_ && checked_out_ == 0; });
  // Taken while loading_mutex_ is still held. Code that needs both locks must take them in this
  // order, or two threads could deadlock.
  std::lock_guard slot(engine_mutex_);
  if (!engine_) return std::nullopt;
  return engine_type_of(*engine_);
}

Result<std::vector<TimedSegment>> TranscriptionManager::transcribe_segments(
    std::vector<float> samples, bool unload_after, std::optional<std::string> prompt) {
  return run_segments(samples, unload_after, prompt);
}

Result<std::vector<TimedSegment>> TranscriptionManager::run_segments(
    std::span<const float> samples, bool unload_after, const std::optional<std::string>& prompt) {
  record_activity();
  if (samples.empty()) {
    // Empty input reaches this step whatever `unload_after` says.
    maybe_unload_after_use("empty audio");
    return std::vector<TimedSegment>{};
  }
  // Read once, so language and translation choices stay consistent for the run even if the
  // settings change meanwhile.
  const settings::AppSettings s = settings::get_settings();
  // Never loads: the caller chose the model. A model that is loaded but out on another run
  // (a dictation, another file) is waited for.
  std::optional<EngineLease> lease = wait_and_check_out_engine();
  if (!lease) return fail(Error(std::string(kNotLoadedForSegments)));
  // Must be read while the lease is held, since the engine is needed to tell its family and the
  // lease is given up before the segments are built.
  const bool native = is_natively_segmenting(engine_type_of(lease->engine()));

  const EngineRunSettings run{s.selected_language, s.app_language, s.translate_to_english};
  auto transcript =
      run_loaded_engine(lease->engine(), samples, EngineRunKind::kSegments, run, prompt);
  lease.reset();  // back into the slot, also after a failed run
  if (!transcript) return std::unexpected(std::move(transcript.error()));

  // The sample count supplies the end time when the engine returned no segments.
  std::vector<TimedSegment> segments = build_timed_segments(*transcript, native, samples.size());
  log::info("Transcription produced {} segments", segments.size());
  if (unload_after) maybe_unload_after_use("transcription");
  return segments;
}

// Chooses between one pass and separate chunks. In the chunked path each chunk carries its offset
// in the full buffer through filtering and trimming, so the segments can be put back on one time
// line at the end.
Result<std::vector<TimedSegment>> TranscriptionManager::transcribe_long_audio(
    std::vector<float> samples, std::optional<std::string> prompt, BatchProgress progress) {
  if (samples.empty()) return run_segments(samples, true, prompt);
  const float d = static_cast<float>(samples.size()) / kSampleRate;

  auto single_pass = [&]() -> Result<std::vector<TimedSegment>> {
    auto segments = VL_TRY(run_segments(samples, true, prompt));
    tighten_segment_ends(segments, samples);
    return segments;
  };
  // Tested before asking for the engine family, because that call can wait for another run to
  // finish.
  if (d <= kSinglePassLimitSeconds) return single_pass();

  const std::optional<EngineType> family = loaded_engine_family();
  if (family == EngineType::Parakeet) {
    if (takes_single_pass(d, family)) return single_pass();
    log::info(
        "Batch audio is {:.1f}s (> {:.0f}s cap for a natively-segmenting engine); routing "
        "through VAD-chunked transcription",
        d, kNativeSinglePassLimitSeconds);
  } else {
    log::info("Batch audio is {:.1f}s ({}); routing through VAD-chunked transcription", d,
              family == EngineType::Whisper ? "Whisper — isolating decoder state per chunk"
                                            : "non-segmenting engine");
  }
  // An engine can segment natively and still be sent through chunks, as Whisper is here, so this
  // flag is about how times are placed and not about the route taken.
  const bool native = is_natively_segmenting(family);

  auto made = vad_chunk_audio(samples);
  if (!made) {
    log::warn("VAD chunking failed ({}); falling back to single-shot batch transcription",
              made.error().message());
    return run_segments(samples, true, prompt);
  }
  log::info("Split long batch audio into {} chunks", made->size());

  struct Placed {
    VadChunk chunk;
    size_t offset = 0;  // samples before the chunk in the whole buffer
  };
  std::vector<Placed> chunks;
  size_t offset = 0;
  size_t silent = 0;
  const size_t made_count = made->size();
  for (auto& c : *made) {
    // Read before the move below, which leaves the chunk's sample vector without dependable
    // contents.
    const size_t len = c.samples.size();
    // Both signs of silence are required: a chunk in which the detector found no speech is still
    // transcribed if it is loud enough.
    if (!c.has_speech && (c.samples.empty() || chunk_level_dbfs(c.samples) < kSilentChunkDbfs)) {
      ++silent;
    } else {
      chunks.push_back({std::move(c), offset});
    }
    // Skipped chunks advance the offset too. With lengths of 160000, 80000 (silent) and 160000
    // samples, the third chunk starts at 240000, or 15 s. This relies on the chunks following each
    // other without gaps.
    offset += len;
  }
  if (silent > 0) {
    log::info("Skipping {} silent chunk(s) of {} (no VAD speech, RMS < {} dBFS)", silent,
              made_count, kSilentChunkDbfs);
  }

  size_t below_floor = 0;
  double removed_seconds = 0.0;
  std::vector<Placed> kept;
  kept.reserve(chunks.size());
  for (auto& p : chunks) {
    // A chunk that passed the level test can still lack a single frame above the speech floor; it
    // is dropped here without reaching the engine.
    auto span = trim_to_speech_span(p.chunk.samples);
    if (!span) {
      ++below_floor;
      continue;
    }
    if (!span->whole) {
      const float head = static_cast<float>(span->start) / kSampleRate;
      // Uses the old sample count, so it has to run before the samples are replaced.
      removed_seconds +=
          static_cast<double>(span->start + (p.chunk.samples.size() - span->end)) / kSampleRateD;
      p.chunk.samples =
          std::vector<float>(p.chunk.samples.begin() + static_cast<std::ptrdiff_t>(span->start),
                             p.chunk.samples.begin() + static_cast<std::ptrdiff_t>(span->end));
      // Cutting the head moves the chunk's start later and its speech bounds earlier by the same
      // time. A cut of 16000 samples turns offset 240000 into 256000 and a speech start of 3 s
      // into 2 s, so the position in the recording is unchanged.
      p.offset += span->start;
      p.chunk.speech_start = std::max(p.chunk.speech_start - head, 0.0f);
      p.chunk.speech_end = std::max(p.chunk.speech_end - head, 0.0f);
    }
    kept.push_back(std::move(p));
  }
  if (below_floor > 0 || removed_seconds > 0.0) {
    log::info(
        "Chunk speech-span trim: dropped {} chunk(s) with no audio above the floor, removed "
        "{:.1f}s of silence from the rest",
        below_floor, removed_seconds);
  }

  const uint32_t total = round_to_u32(static_cast<double>(d));
  if (progress) progress(0, total);
  std::vector<TimedSegment> result;
  // When no chunk is left the loop does not run: the result is empty and progress goes from 0
  // straight to the total.
  const size_t n = kept.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& p = kept[i];
    // Divided in double precision and narrowed afterwards, because a float cannot hold every
    // sample index of a long recording exactly.
    const float chunk_offset = static_cast<float>(static_cast<double>(p.offset) / kSampleRateD);
    log::debug(
        "Transcribing batch chunk {}/{} ({:.1f}s, offset={:.1f}s, speech=[{:.2f}s..{:.2f}s])",
        i + 1, n, static_cast<float>(p.chunk.samples.size()) / kSampleRate, chunk_offset,
        p.chunk.speech_start, p.chunk.speech_end);
    // Reports where the chunk starts, before decoding it, so progress shows finished audio and not
    // the chunk in work.
    if (progress) progress(std::min(round_to_u32(static_cast<double>(chunk_offset)), total), total);
    // Unloading is requested with the last chunk only; earlier it would take away the engine the
    // next chunk needs.
    auto segments = VL_TRY(run_segments(p.chunk.samples, i + 1 == n, prompt));
    place_chunk_segments(std::move(segments), chunk_offset, p.chunk.speech_start,
                         p.chunk.speech_end, native, result);
  }
  if (progress) progress(total, total);
  log::info("Batch produced {} segments across {} chunks", result.size(), n);
  // Runs after placement, when segment times refer to the whole buffer, and therefore takes
  // `samples` and not a chunk.
  tighten_segment_ends(result, samples);
  return result;
}

// Cuts quiet audio off both ends before the long-audio path runs, then shifts the results back to
// the recording's own time line.
Result<std::vector<TimedSegment>> TranscriptionManager::transcribe_batch(
    std::vector<float> samples, std::optional<std::string> prompt, BatchProgress progress) {
  if (samples.empty()) return run_segments(samples, true, prompt);
  const auto span = trim_to_speech_span(samples);
  const double total = static_cast<double>(samples.size()) / kSampleRateD;
  if (!span) {
    log::info("Batch audio ({:.1f}s) is entirely below the speech floor; nothing to decode", total);
    return std::vector<TimedSegment>{};
  }
  // Nothing was cut, so the times are already right and the callback needs no wrapping.
  if (span->whole) {
    return transcribe_long_audio(std::move(samples), std::move(prompt), std::move(progress));
  }
  const double head = static_cast<double>(span->start) / kSampleRateD;
  const double tail = static_cast<double>(samples.size() - span->end) / kSampleRateD;
  log::info(
      "Trimming batch audio to its speech span: {:.1f}s -> {:.1f}s (head {:.1f}s, tail {:.1f}s "
      "below the floor)",
      total, static_cast<double>(span->end - span->start) / kSampleRateD, head, tail);
  std::vector<float> kept(samples.begin() + static_cast<std::ptrdiff_t>(span->start),
                          samples.begin() + static_cast<std::ptrdiff_t>(span->end));
  samples = {};
  // Stays empty when there is no callback. Wrapping an empty one would pass the `if (progress)`
  // tests further down and then fail when called.
  BatchProgress wrapped;
  if (progress) wrapped = offset_progress(std::move(progress), head, total);

  auto segments =
      VL_TRY(transcribe_long_audio(std::move(kept), std::move(prompt), std::move(wrapped)));
  const float head_f = static_cast<float>(head);
  // Converted from the double value, so word times do not pick up the rounding of `head_f`.
  const int64_t head_ms = round_to_i64(head * 1000.0);
  // Returned times are relative to the trimmed buffer. With a head of 4.5 s, a segment from 1 to 2
  // s becomes 5.5 to 6.5 s, and a word at 1000 ms moves to 5500 ms.
  for (auto& seg : segments) {
    seg.start += head_f;
    seg.end += head_f;
    for (auto& w : seg.words) {
      w.start_ms = shift_ms(w.start_ms, head_ms);
      w.end_ms = shift_ms(w.end_ms, head_ms);
    }
  }
  return segments;
}

}  // namespace vellumio::managers
