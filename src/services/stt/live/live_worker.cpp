/*
 * Turns queued speech chunks into transcript segments, one at a time, inside transcription_worker.
 * handle_vad_chunk takes each through a loudness gate, transcription by the cloud provider or the
 * local function, two echo checks, a repetition and character-rate check, and the write. Channel 0
 * carries the microphone and channel 1 the system audio; both share one echo state, so a later
 * system chunk can withdraw a microphone segment already written. Text that passes the echo checks
 * also feeds the next local prompt. Rejecting steps return early, so their order decides what the
 * echo history and the prompt remember.
 */
#include "stt/live/live_worker.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "audio/wav_stream.h"
#include "db/session_folders.h"
#include "managers/transcription/transcription.h"
#include "settings/store.h"
#include "speech/transcript_filter.h"
#include "util/events.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

namespace {

// Accumulates in double so that many small squares are not lost to float rounding. Samples 0.3 and
// -0.4 give sqrt(0.25 / 2), about 0.354. An empty chunk gives 0, which the caller's loudness gate
// then skips.
double rms_of(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / double(samples.size()));
}

int64_t wall_nanos(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch())
      .count();
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "é" is the two bytes
// C3 A9 and counts as 1. The character-rate check depends on this, since a byte count would
// inflate the rate of non-ASCII speech.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Creates the file only when the name is free, readable by the user alone (the chunk is the
// meeting's speech). `created` tells the caller whether a file of its own is left to remove.
Status write_chunk_wav(const fs::path& path, std::span<const float> samples, bool& created) {
  auto writer = audio::WavStreamWriter::create_new(path, audio::WavStreamFormat{});
  if (!writer) return fail("Failed to create temp WAV writer: {}", writer.error().message());
  // Set as soon as the file exists, before any write can fail, so that the caller removes a
  // half-written file too.
  created = true;
  for (float s : samples) {
    const float clamped = std::clamp(s, -1.0f, 1.0f);
    // Scales by 32767 and cuts towards zero: 0.5 becomes 16383 and -1.0 becomes -32767. The
    // earlier clamp keeps samples beyond ±1 from overflowing the 16-bit cast.
    const auto v = int16_t(std::clamp(std::trunc(clamped * 32767.0f), -32768.0f, 32767.0f));
    if (auto r = writer->write_i16(v); !r) {
      return fail("Failed to write WAV sample: {}", r.error().message());
    }
  }
  if (auto r = writer->finish(); !r)
    return fail("Failed to finalize temp WAV: {}", r.error().message());
  return {};
}

}  // namespace

void extend_live_context(std::string& context, std::string_view text) {
  context += ' ';
  context += text;
  if (context.size() <= kLiveContextMaxBytes) return;
  // With 150 bytes of context and 80 of new text the joined string has 231 bytes, so the cut
  // starts at byte 31 and then moves on past any continuation bytes and to the next space. The
  // prompt therefore normally starts with a whole word.
  size_t at = context.size() - kLiveContextMaxBytes;
  while (at < context.size() && (static_cast<unsigned char>(context[at]) & 0xC0) == 0x80) ++at;
  const size_t space = context.find(' ', at);
  context = space == std::string::npos ? context.substr(at) : context.substr(space + 1);
}

LiveChunkWorker::LiveChunkWorker(LiveWorkerContext context)
    : context_(std::move(context)),
      echo_filter_(kLiveEchoThreshold, kEchoHistoryCapacity, kEchoTimeToleranceMs) {
  // Read from the member, because the `context` parameter has already been moved from. The
  // language is fixed here for the worker's life; a later settings change does not reach it.
  const settings::AppSettings s =
      context_.settings ? context_.settings() : settings::get_settings();
  language_ = managers::normalize_language(s.selected_language);
}

// Joins the recent transcript and the glossary, transcript first, with a newline between them.
// There is no prompt at all only when no term list was given and no text has been kept yet; a list
// that is present, even empty, still goes through the glossary builder.
std::optional<std::string> LiveChunkWorker::local_prompt() const {
  if (!context_.bias_terms) {
    if (context_prompt_.empty()) return std::nullopt;
    return context_prompt_;
  }
  const std::string glossary = managers::build_glossary_prompt(*context_.bias_terms);
  if (context_prompt_.empty()) return glossary;
  return context_prompt_ + "\n" + glossary;
}

// Needs a non-null provider, which transcribe checks first. The chunk travels as a temporary WAV
// file that lives only for the duration of the provider call, and the returned segments are joined
// by spaces into one text because a chunk becomes at most one transcript segment.
Result<std::string> LiveChunkWorker::transcribe_cloud(const VadChunk& chunk) {
  const SttProvider& provider = *context_.provider;
  const fs::path dir = context_.temp_dir.empty() ? fs::temp_directory_path() : context_.temp_dir;
  // The process id tells another instance's start-up sweep that the file is held by a live
  // run (it is open nowhere between its writing and the upload's reading).
  const fs::path path = dir / ("vellumio-vad-chunk-" + std::to_string(wall_nanos(*context_.clock)) +
                               "-" + std::to_string(::getpid()) + ".wav");
  bool created = false;
  if (auto written = write_chunk_wav(path, chunk.samples, created); !written) {
    // Only a file this call created is removed: a name that was taken is not ours.
    if (created) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    return fail("Failed to write temp WAV for cloud STT: {}", written.error().message());
  }
  TranscriptionRequest request;
  request.audio_path = path;
  request.session_id = context_.session_id;
  // Chunks hold 16,000 samples a second, so 24,000 samples are reported as 1.5 s.
  request.duration_seconds = double(chunk.samples.size()) / 16000.0;
  request.stt_override = context_.stt_override;
  request.preferred_provider = provider.id();
  request.language = language_;
  request.bias_terms = context_.bias_terms;
  request.diarize = false;
  auto result = provider.transcribe(request);
  std::error_code ignored;
  // Removed before the result is looked at, so a failed request leaves no speech behind on this
  // path either. The error_code overload keeps a failed removal from throwing and losing the
  // transcription.
  fs::remove(path, ignored);
  if (!result) return fail("Cloud STT ({}) failed: {}", provider.id(), result.error().message());
  std::string text;
  for (const auto& s : result->segments) {
    if (!text.empty()) text += ' ';
    text += s.text;
  }
  log::debug("Cloud STT ({}) returned {} segments for session '{}'", provider.id(),
             result->segments.size(), context_.session_id);
  return text;
}

// A configured provider takes precedence, and its failure is returned as it is, without falling
// back to the local engine. The `local` function is tested because calling an empty std::function
// throws.
Result<std::string> LiveChunkWorker::transcribe(const VadChunk& chunk) {
  if (context_.provider) return transcribe_cloud(chunk);
  if (!context_.local) return fail("Model is not loaded for transcription.");
  return context_.local(chunk.samples, local_prompt());
}

// Deletes one written segment from the session's transcript. `replacement` changes only the
// logging: true when the text filter swaps a microphone segment for the system one, false for an
// acoustic retraction. Failures are not passed back, so the current chunk carries on regardless.
void LiveChunkWorker::remove_segment(const std::string& id, bool replacement) {
  auto root = user_root();
  if (!root) {
    if (replacement) {
      log::warn("Failed to resolve app_data_dir for ReplaceMic removal: {}",
                root.error().message());
    }
    return;
  }
  auto folder = db::session_folder_dir(context_.database, *root, context_.session_id);
  if (!folder || !*folder) return;
  auto removed = retract_transcript_segment(**folder, id);
  if (!removed) {
    if (replacement) {
      log::warn("Failed to remove replaced mic segment '{}': {}", id, removed.error().message());
    } else {
      log::warn("Failed to retract mic segment '{}': {}", id, removed.error().message());
    }
  } else if (!*removed && replacement) {
    log::debug("Echo filter: mic segment '{}' not found in vault transcript", id);
  }
}

// Handles the case where the microphone chunk was processed before the system chunk it echoes.
// Every remembered microphone entry is compared with the new system chunk; matches leave the
// history and their segments are deleted, the rest stay in order.
void LiveChunkWorker::retract_echoed_mic(const VadChunk& chunk) {
  const auto start = int64_t(chunk.start_ms), end = int64_t(chunk.end_ms);
  if (end - start < kEchoMinChunkMs || echo_.recent_mic.empty()) return;
  const std::vector<double> envelope = chunk_envelope(chunk.samples);
  if (envelope.size() < kEchoMinWindows) return;
  // Estimated once before the loop, so lags recorded from matches in this pass influence only
  // later calls, and each entry is judged against the same window.
  const auto [lag, half_width] = estimate_echo_lag(echo_);
  std::vector<std::string> retracted;
  std::deque<LiveEchoEntry> kept;
  for (auto& entry : echo_.recent_mic) {
    // Entries without a segment id or too short to compare reliably are kept untouched rather than
    // judged.
    if (!entry.segment_id || entry.end_ms - entry.start_ms < kEchoMinChunkMs) {
      kept.push_back(std::move(entry));
      continue;
    }
    // The microphone entry is the side that trails: it is aligned against the system chunk.
    const EnvelopeMatch m =
        envelope_correlation(entry.start_ms, entry.envelope, start, envelope, lag, half_width);
    if (!is_acoustic_echo(m.correlation)) {
      kept.push_back(std::move(entry));
      continue;
    }
    retracted.push_back(*entry.segment_id);
    echo_.record_lag(m.lag_ms);
  }
  echo_.recent_mic = std::move(kept);
  for (const auto& id : retracted) {
    log::info(
        "[live-echo] retracting mic segment '{}' — acoustically a re-recording of system audio",
        id);
    remove_segment(id, false);
  }
}

// The counterpart of retract_echoed_mic for system audio that was processed first. It also has a
// side effect: when the chunk is not an echo, its envelope and id are stored so that a system
// chunk arriving later can still retract it. It must therefore run once per microphone chunk.
bool LiveChunkWorker::mic_is_system_audio(const VadChunk& chunk, const std::string& segment_id) {
  const auto start = int64_t(chunk.start_ms), end = int64_t(chunk.end_ms);
  const std::vector<double> envelope = chunk_envelope(chunk.samples);
  if (end - start >= kEchoMinChunkMs && !echo_.recent_system.empty() &&
      envelope.size() >= kEchoMinWindows) {
    const auto [lag, half_width] = estimate_echo_lag(echo_);
    EnvelopeMatch best;
    for (const auto& entry : echo_.recent_system) {
      if (entry.envelope.size() < kEchoMinWindows) continue;
      // The microphone side comes first, as in retract_echoed_mic, so that the lags from both
      // directions have the same sense and can share one history.
      const EnvelopeMatch m =
          envelope_correlation(start, envelope, entry.start_ms, entry.envelope, lag, half_width);
      if (m.correlation > best.correlation) best = m;
    }
    if (is_acoustic_echo(best.correlation)) {
      echo_.record_lag(best.lag_ms);
      log::info("[live-echo] dropping mic chunk ({}ms-{}ms) — acoustically system audio", start,
                end);
      return true;
    }
  }
  // Also reached by chunks too short for the comparison above; retract_echoed_mic applies its own
  // length test to them later.
  if (!envelope.empty()) {
    echo_.recent_mic.push_back({envelope, segment_id, start, end});
    prune_live_echo(echo_, end);
  }
  return false;
}

// Stores the segment and then announces the same data under two event names, so listeners to
// either one get identical content. Times are the chunk's own, while created_at is the wall clock
// at writing.
void LiveChunkWorker::write_segment(const VadChunk& chunk, const std::string& segment_id,
                                    std::string text) {
  vault::markdown::TranscriptSegment segment;
  segment.id = segment_id;
  segment.session_id = context_.session_id;
  segment.speaker = chunk.channel == 0 ? "You" : "SPEAKER_1";
  segment.text = std::move(text);
  segment.start_time_ms = int64_t(chunk.start_ms);
  segment.end_time_ms = int64_t(chunk.end_ms);
  segment.channel = int64_t(chunk.channel);
  segment.is_final = true;
  segment.created_at = time::format_rfc3339_utc_millis(context_.clock->wall_now());
  if (auto root = user_root()) {
    vault::markdown::insert_transcript_segment_with_sidecar(context_.database, *root, segment);
  }
  if (context_.events) {
    const vault::markdown::TranscriptSegmentEvent event{context_.session_id, segment};
    for (auto name : {vault::markdown::kSessionTranscriptEvent,
                      vault::markdown::kMeetingTranscriptSegmentEvent}) {
      (void)vault::markdown::emit_transcript_segment(*context_.events, name, event);
    }
  }
  // Counts writes: a segment that is retracted afterwards stays in the total.
  ++segments_;
}

bool LiveChunkWorker::given_up() {
  // The flag is set from outside this worker, hence the atomic load; a null pointer means that
  // giving up is not possible.
  if (!context_.given_up || !context_.given_up->load()) return false;
  incomplete_ = true;
  // std::exchange returns the old value while setting the flag, so the warning appears once
  // however many chunks are still queued.
  if (!std::exchange(given_up_logged_, true)) {
    log::warn(
        "Live transcription of '{}' was given up when the meeting stopped; its remaining speech "
        "is left to the batch pass",
        context_.session_id);
  }
  return true;
}

void LiveChunkWorker::handle_vad_chunk(const VadChunk& chunk) {
  const auto start = int64_t(chunk.start_ms), end = int64_t(chunk.end_ms);
  const uint32_t ch = chunk.channel;
  if (given_up()) return;

  const double rms = rms_of(chunk.samples);
  // Skipped ahead of the echo steps as well, so near-silent audio never enters the echo history.
  // It does not mark the transcript incomplete.
  if (rms < double(kNearSilentChunkRms)) {
    log::info("[live_local] skipping near-silent ch{} chunk ({}ms-{}ms, RMS {:.5f} < {:.5f})", ch,
              start, end, rms, double(kNearSilentChunkRms));
    return;
  }

  if (ch == 1) {
    // Done before transcription, so the system chunk takes part in echo detection even when its
    // transcription fails or yields no text.
    retract_echoed_mic(chunk);
    std::vector<double> envelope = chunk_envelope(chunk.samples);
    if (!envelope.empty()) {
      echo_.recent_system.push_back({std::move(envelope), std::nullopt, start, end});
      prune_live_echo(echo_, end);
    }
  }

  auto transcribed = transcribe(chunk);
  if (!transcribed) {
    log::error("VAD chunk transcription failed for '{}' (ch{}): {}", context_.session_id, ch,
               transcribed.error().message());
    incomplete_ = true;
    return;
  }
  std::string text(text::trim(*transcribed));
  if (text.empty()) return;
  // The transcript file may be the batch pass's by now.
  if (given_up()) return;

  // Made before the echo checks because both of them remember the segment under this id.
  const std::string segment_id =
      "segment-" + context_.session_id + "-" + std::to_string(wall_nanos(*context_.clock));

  if (ch == 0 && mic_is_system_audio(chunk, segment_id)) return;

  // The text check comes after the acoustic one and sees only what that let through. `value`
  // depends on the kind: the id to delete for ReplaceMic, the remaining text for Trim.
  const EchoDecision decision = echo_filter_.check(text, start, end, int64_t(ch), segment_id);
  switch (decision.kind) {
    case EchoDecision::Kind::Drop:
      log::debug("Echo filter: dropped mic ch{} segment as echo ({}ms-{}ms)", ch, start, end);
      return;
    case EchoDecision::Kind::ReplaceMic:
      log::debug("Echo filter: replacing mic segment '{}' with system segment ({}ms-{}ms)",
                 decision.value, start, end);
      remove_segment(decision.value, true);
      break;
    case EchoDecision::Kind::Trim:
      log::debug("Echo filter: trimmed echoed sentences from mic ch{} segment ({}ms-{}ms)", ch,
                 start, end);
      text = decision.value;
      break;
    case EchoDecision::Kind::Keep:
      break;
  }

  // Only the local engine takes this prompt, so with a provider the context stays empty. Text
  // dropped as echo has already returned and cannot bias later chunks.
  if (!context_.provider) extend_live_context(context_prompt_, text);

  const size_t before = text.size();
  text = speech::collapse_phrase_repetitions(text);
  if (text.size() < before) {
    log::info("[live_local] collapsed runaway repetition in segment ({} → {} chars)", before,
              text.size());
  }

  const double seconds = double(std::max<int64_t>(end - start, 0)) / 1000.0;
  const size_t chars = char_count(text);
  // The length test comes first and also prevents a division by zero, as a reversed or empty time
  // span gives 0 s. 200 characters in 4 s are 50 a second and are dropped; the same text in 2 s is
  // too short to judge and is kept.
  if (seconds >= kCharRateMinSeconds && double(chars) / seconds > kMaxCharRate) {
    log::warn(
        "[live_local] dropping ch{} segment with implausible char-rate {:.1f}/s over {:.1f}s ({} "
        "chars): suspected decoder runaway",
        ch, double(chars) / seconds, seconds, chars);
    return;
  }

  write_segment(chunk, segment_id, std::move(text));
}

// Owns the worker for the whole run, so the summary is read only after the last queued chunk has
// been handled.
LiveStopSummary transcription_worker(LiveWorkerContext context, Receiver<VadChunk> chunks) {
  LiveChunkWorker worker(std::move(context));
  while (auto chunk = chunks.recv()) worker.handle_vad_chunk(*chunk);
  return worker.summary();
}

}  // namespace vellumio::stt
