#include "stt/session/stem_pass.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_set>

#include "app_handle/app.h"
#include "db/session_updates.h"
#include "managers/processing_progress.h"
#include "managers/transcription/transcription.h"
#include "speech/transcript_filter.h"
#include "stt/cloud/upload_audio.h"
#include "stt/diarization/diarization_dispatch.h"
#include "stt/filters/echo_filter.h"
#include "stt/router.h"
#include "stt/session/session_blocks.h"
#include "stt/session/session_completion.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace fs = std::filesystem;
using vault::markdown::TranscriptSegment;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::session_service"};
constexpr std::string_view kTranscribingStage = "transcribing";
constexpr std::string_view kDiarizingStage = "diarizing";

bool is_mic(const TranscriptSegment& s) { return !s.channel || *s.channel == 0; }

void sort_by_start(std::vector<TranscriptSegment>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.start_time_ms < b.start_time_ms; });
}

// A millisecond time as a 16 kHz sample position: negative times are 0, and positions
// saturate at the largest unsigned 32-bit value.
uint64_t sample_pos(int64_t ms) {
  if (ms <= 0) return 0;
  constexpr int64_t kMaxMs = int64_t(UINT32_MAX) / 16;
  if (ms > kMaxMs) return UINT32_MAX;
  return uint64_t(ms) * 16;
}

// RMS of each whole 160-sample frame.
std::vector<double> frame_envelope(std::span<const float> x) {
  std::vector<double> e(x.size() / kEnvelopeFrame);
  for (size_t k = 0; k < e.size(); ++k) {
    double sum = 0;
    for (size_t i = k * kEnvelopeFrame; i < (k + 1) * kEnvelopeFrame; ++i) {
      sum += double(x[i]) * double(x[i]);
    }
    e[k] = std::sqrt(sum / double(kEnvelopeFrame));
  }
  return e;
}

double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0.0 : s / double(v.size());
}

// Merges the patches into the stored metadata inside one transaction, then sets the status.
Status record_completion(const SessionTranscriptionService& service,
                         const db::MeetingSession& session, const nlohmann::json& transcription,
                         const std::optional<nlohmann::json>& diarization,
                         const std::string& provider) {
  nlohmann::json patch = {{"transcription", transcription}};
  VL_TRY(db::modify_session_metadata(
      service.database, session.id,
      [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        std::string merged = merge_session_metadata(stored, patch);
        if (diarization) merged = merge_session_metadata(merged, *diarization);
        return merged;
      }));
  return db::update_session_status(service.database, session.id, "completed", provider,
                                   std::nullopt);
}

void common_completion(const SessionTranscriptionService& service,
                       const db::MeetingSession& session,
                       const vault::markdown::SpeakerMatches& speakers) {
  emit_session_status(service, session, "completed", std::nullopt);
  refresh_recording_index_md(service, session, speakers);
  set_stage(service, session.id, kTranscribingStage, managers::StageState::kCompleted);
  should_auto_process_session(service, session);
}

// A stem at 16 kHz in an unnamed temporary file, with its 10 ms envelope.
struct Spooled16k {
  std::shared_ptr<std::FILE> file;
  uint64_t size = 0;
  audio::StemEnvelope envelope{kStemPassRate};

  SampleWindows windows() const {
    return {size, [f = file](uint64_t from, uint64_t to) {
              std::vector<float> v(size_t(to - from), 0.0f);
              const auto at = off_t(from * sizeof(float));
              size_t got = 0;
              const size_t want = v.size() * sizeof(float);
              auto* bytes = reinterpret_cast<char*>(v.data());
              while (got < want) {
                const ssize_t r =
                    ::pread(fileno(f.get()), bytes + got, want - got, at + off_t(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;  // what cannot be read stays silent
                got += size_t(r);
              }
              return v;
            }};
  }
};

// read_wav_samples of `path` into a Spooled16k. Errors: read_wav_samples', and the temporary
// file's.
Result<Spooled16k> spool_16k(const fs::path& path) {
  Spooled16k out;
  out.file = std::shared_ptr<std::FILE>(std::tmpfile(), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!out.file)
    return fail("Failed to create a temporary file for '{}': {}", path.string(),
                std::strerror(errno));
  bool written = true;
  out.size = VL_TRY(stream_wav_samples(path, [&](std::span<const float> block) {
    out.envelope.feed(block);
    if (written &&
        std::fwrite(block.data(), sizeof(float), block.size(), out.file.get()) != block.size())
      written = false;
  }));
  if (!written || std::fflush(out.file.get()) != 0)
    return fail("Failed to write the temporary copy of '{}': {}", path.string(),
                std::strerror(errno));
  return out;
}

}  // namespace

// ---- Acoustic leaks
// ------------------------------------------------------------------------------

SampleWindows windows_of(std::span<const float> samples) {
  return {samples.size(), [samples](uint64_t from, uint64_t to) {
            return std::vector<float>(samples.begin() + long(from), samples.begin() + long(to));
          }};
}

std::optional<float> acoustic_leak_score(const TranscriptSegment& line, std::span<const float> mic,
                                         std::span<const float> system, int64_t lag_ms) {
  return acoustic_leak_score(line, windows_of(mic), windows_of(system), lag_ms);
}

std::optional<float> acoustic_leak_score(const TranscriptSegment& line, const SampleWindows& mic,
                                         const SampleWindows& system, int64_t lag_ms) {
  const uint64_t mic_lo = sample_pos(line.start_time_ms);
  const uint64_t mic_hi = std::min<uint64_t>(sample_pos(line.end_time_ms), mic.size);
  const uint64_t sys_lo_unclamped =
      sample_pos(std::max<int64_t>(0, line.start_time_ms + lag_ms - kAcousticSlackMs));
  const uint64_t sys_lo = std::min<uint64_t>(sys_lo_unclamped, system.size);
  const uint64_t sys_hi = std::min<uint64_t>(
      sample_pos(std::max<int64_t>(0, line.end_time_ms + lag_ms + kAcousticSlackMs)), system.size);
  if (mic_hi <= mic_lo || sys_hi <= sys_lo_unclamped) return std::nullopt;

  const auto x = frame_envelope(mic.read(mic_lo, mic_hi));
  const auto s = frame_envelope(system.read(sys_lo, sys_hi));
  if (x.size() < kMinEnvelopeFrames || s.size() < kMinEnvelopeFrames) return std::nullopt;
  const double xm = mean_of(x), sm = mean_of(s);
  if (!(xm > 0) || !(sm > 0)) return std::nullopt;

  const size_t i = x.size(), n = s.size(), common = std::min(i, n);
  const size_t last_lag = n > i ? n - i : 0;
  double best = 0.0;
  bool scored = false;
  for (size_t m = 0; m <= last_lag; ++m) {
    double score = 0.0;
    const size_t pairs = common > m ? common - m : 0;
    if (pairs >= kMinEnvelopeFrames) {
      double sxy = 0, sss = 0, sxx = 0;
      for (size_t t = 0; t < pairs; ++t) {
        const double ds = s[m + t] - sm, dx = x[t] - xm;
        sxy += ds * dx;
        sss += ds * ds;
        sxx += dx * dx;
      }
      score = sss > 0 && sxx > 0 ? sxy / (std::sqrt(sss) * std::sqrt(sxx)) : 0.0;
    }
    if (!scored || score > best) best = score;
    scored = true;
  }
  return std::clamp(float(best), 0.0f, 1.0f);
}

void remove_acoustic_leaks(std::vector<TranscriptSegment>& mic_lines, size_t system_lines,
                           std::span<const float> mic, std::span<const float> system,
                           const std::optional<audio::StemOffsetEstimate>& skew) {
  remove_acoustic_leaks(mic_lines, system_lines, windows_of(mic), windows_of(system), skew);
}

void remove_acoustic_leaks(std::vector<TranscriptSegment>& mic_lines, size_t system_lines,
                           const SampleWindows& mic, const SampleWindows& system,
                           const std::optional<audio::StemOffsetEstimate>& skew) {
  if (!skew) return;
  if (skew->confidence < kMinSkewConfidence) {
    log::info(kTarget,
              "[acoustic-echo] skew confidence {:.2f} below {:.2f}; not judging mic "
              "segments acoustically",
              skew->confidence, kMinSkewConfidence);
    return;
  }
  const int64_t lag_ms = skew->lag * 1000 / int64_t(kStemPassRate);
  log::info(kTarget, "[acoustic-echo] system content trails mic by {} ms (confidence {:.2f})",
            lag_ms, skew->confidence);
  if (system_lines == 0) {
    log::warn(kTarget,
              "[acoustic-echo] system stem produced no text; keeping all mic segments "
              "rather than dropping them as leak with nothing to fall back on");
    return;
  }
  std::unordered_set<std::string> leaks;
  for (const auto& line : mic_lines) {
    if (line.channel != 0) continue;
    if (line.start_time_ms >= line.end_time_ms ||
        line.end_time_ms - line.start_time_ms < kMinAcousticSegmentMs) {
      continue;
    }
    auto corr = acoustic_leak_score(line, mic, system, lag_ms);
    if (!corr || *corr < kLeakCorrelation) continue;
    log::debug(kTarget,
               "[acoustic-echo] dropping mic segment {} ({:.2f}s-{:.2f}s, corr {:.3f}): {}",
               line.id, double(line.start_time_ms) / 1000.0, double(line.end_time_ms) / 1000.0,
               *corr, text::truncate_chars(line.text, 60));
    leaks.insert(line.id);
  }
  const size_t before = mic_lines.size();
  std::erase_if(mic_lines, [&](const auto& l) { return leaks.contains(l.id); });
  log::info(kTarget,
            "[acoustic-echo] dropped {} of {} mic segments as system leak (skew "
            "confidence {:.2f})",
            before - mic_lines.size(), before, skew->confidence);
}

// ---- Alignment and text passes
// -------------------------------------------------------------------

void shift_system_lines(std::vector<TranscriptSegment>& system_lines,
                        const std::optional<audio::StemAlignmentSidecar>& sidecar) {
  if (!sidecar || sidecar->sample_rate == 0) return;
  const int64_t offset_ms =
      int64_t(__int128(sidecar->sys_trails_mic_samples) * 1000 / sidecar->sample_rate);
  if (offset_ms == 0) return;
  log::info(kTarget,
            "Shifting {} system segments by {} ms onto the mic timeline (confidence "
            "{:.2f})",
            system_lines.size(), -offset_ms, sidecar->confidence);
  auto moved = [&](int64_t t) {
    const __int128 v = __int128(t) - offset_ms;
    if (v <= 0) return int64_t(0);
    return v > INT64_MAX ? INT64_MAX : int64_t(v);
  };
  for (auto& s : system_lines) {
    s.start_time_ms = moved(s.start_time_ms);
    s.end_time_ms = moved(s.end_time_ms);
  }
}

std::vector<TranscriptSegment> split_echo_pass(const std::vector<TranscriptSegment>& sorted) {
  EchoFilter filter(kBatchEchoThreshold, kEchoHistoryCapacity, kEchoTimeToleranceMs);
  std::vector<TranscriptSegment> out;
  for (const auto& s : sorted) {
    const auto decision =
        filter.check(s.text, s.start_time_ms, s.end_time_ms, s.channel.value_or(0), s.id);
    switch (decision.kind) {
      case EchoDecision::Kind::Keep:
        out.push_back(s);
        break;
      case EchoDecision::Kind::Drop:
        break;
      case EchoDecision::Kind::ReplaceMic:
        std::erase_if(out, [&](const auto& o) { return o.id == decision.value; });
        out.push_back(s);
        break;
      case EchoDecision::Kind::Trim: {
        TranscriptSegment trimmed = s;
        trimmed.text = decision.value;
        out.push_back(std::move(trimmed));
        break;
      }
    }
  }
  return out;
}

size_t drop_content_word_leaks(std::vector<TranscriptSegment>& lines) {
  struct SystemWords {
    int64_t start, end;
    std::set<std::string> words;
  };
  std::vector<SystemWords> system;
  for (const auto& s : lines) {
    if (s.channel == 1) {
      system.push_back(
          {s.start_time_ms, s.end_time_ms, content_word_set(normalize_echo_text(s.text))});
    }
  }
  std::unordered_set<std::string> marked;
  for (const auto& m : lines) {
    if (!is_mic(m)) continue;
    const auto words = content_word_set(normalize_echo_text(m.text));
    if (words.size() < kMinLeakContentWords) continue;
    std::set<std::string> nearby;
    bool any = false;
    for (const auto& s : system) {
      if (s.end + kContentWordToleranceMs >= m.start_time_ms &&
          m.end_time_ms + kContentWordToleranceMs >= s.start) {
        any = true;
        nearby.insert(s.words.begin(), s.words.end());
      }
    }
    if (!any || nearby.empty()) continue;
    size_t shared = 0;
    for (const auto& w : words) shared += nearby.contains(w) ? 1 : 0;
    if (double(shared) / double(words.size()) >= kContentWordLeakShare) marked.insert(m.id);
  }
  if (marked.empty()) return 0;
  log::info(kTarget, "Split-echo batch pass dropped {} mic segments as leaked echoes",
            marked.size());
  const size_t before = lines.size();
  std::erase_if(lines, [&](const auto& l) { return marked.contains(l.id); });
  return before - lines.size();
}

int64_t batch_coverage_ms(const std::vector<TranscriptSegment>& lines) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& l : lines) {
    if (l.start_time_ms < l.end_time_ms) spans.emplace_back(l.start_time_ms, l.end_time_ms);
  }
  if (spans.empty()) return 0;
  std::sort(spans.begin(), spans.end());
  int64_t total = 0;
  auto [lo, hi] = spans.front();
  for (const auto& [s, e] : spans) {
    if (s > hi) {
      total += hi - lo;
      lo = s;
      hi = e;
    } else {
      hi = std::max(hi, e);
    }
  }
  return total + (hi - lo);
}

bool keep_live_transcript(size_t batch_lines, int64_t batch_coverage, int64_t live_coverage) {
  return batch_lines == 0 || double(live_coverage) * kLiveCoverageShare > double(batch_coverage);
}

// ---- The pass
// ------------------------------------------------------------------------------------

Status transcribe_session_stems(const SessionTranscriptionService& service,
                                const db::MeetingSession& session, const fs::path& mic_stem,
                                const fs::path& system_stem, bool live_segments_exist_at_start,
                                std::optional<float> system_rms) {
  const settings::AppSettings settings = service.current_settings();
  const bool cloud_diarization = settings.diarization_enabled &&
                                 settings.diarization_provider == "cloud" &&
                                 (settings.meeting_stt_provider_id == "deepgram" ||
                                  settings.meeting_stt_provider_id == "deepgram_live");
  StemContext context;
  context.service = &service;
  context.session = &session;
  context.language = managers::normalize_language(settings.selected_language);
  if (auto terms = collect_bias_terms(service, session.id); !terms.empty()) {
    context.bias_terms = std::move(terms);
  }
  context.session_duration_ms = session_duration_ms(session);

  // Acoustic leaks are judged on the stems' own timelines. Each stem at 16 kHz goes to a
  // temporary file (gone when closed, and at a crash) with its envelope measured on the way;
  // the lines' windows are read back from there. The copies depend on nothing the
  // transcription answers, so both are made while the stems are transcribed, each on a
  // thread of its own (joined before any return).
  std::optional<Result<Spooled16k>> mic_spooled, system_spooled;
  std::jthread mic_spooler([&] { mic_spooled = spool_16k(mic_stem); });
  std::jthread system_spooler([&] { system_spooled = spool_16k(system_stem); });
  // The stems are sent one after the other; when they go to a cloud provider, the upload
  // preparation of both begins now, side by side, so the second is ready when its turn comes
  // instead of being converted only then. (A near-silent stem's preparation is dropped unsent.)
  UploadAhead mic_upload, system_upload;
  if (service.router->uploads(stem_request(context, mic_stem, false, 0)))
    mic_upload = UploadAhead::start(mic_stem);
  if (service.router->uploads(stem_request(context, system_stem, cloud_diarization, 1)))
    system_upload = UploadAhead::start(system_stem);

  auto mic_lines = VL_TRY(transcribe_stem(context, mic_stem, 0, "You", false, 0));
  auto system_lines = VL_TRY(
      transcribe_stem(context, system_stem, 1, "SPEAKER_1", cloud_diarization, 1, system_rms));

  mic_spooler.join();
  system_spooler.join();
  mic_upload = UploadAhead();  // a preparation nobody took is removed here
  system_upload = UploadAhead();
  auto mic_audio = std::move(*mic_spooled);
  auto system_audio = mic_audio ? std::move(*system_spooled) : Result<Spooled16k>();
  if (!mic_audio) {
    log::debug(kTarget, "[acoustic-echo] mic load failed: {}", mic_audio.error().message());
  } else if (!system_audio) {
    log::debug(kTarget, "[acoustic-echo] system load failed: {}", system_audio.error().message());
  } else {
    const auto skew =
        audio::estimate_stem_offset(mic_audio->envelope.values(), system_audio->envelope.values(),
                                    kStemPassRate, kStemSkewSearchSeconds);
    remove_acoustic_leaks(mic_lines, system_lines.size(), mic_audio->windows(),
                          system_audio->windows(), skew);
  }
  mic_audio = Result<Spooled16k>();
  system_audio = Result<Spooled16k>();

  shift_system_lines(system_lines, audio::read_stem_alignment_sidecar(system_stem));
  log::info(kTarget, "Per-stem transcription for '{}': {} mic + {} system segments before dedup",
            session.id, mic_lines.size(), system_lines.size());

  std::vector<TranscriptSegment> merged = std::move(mic_lines);
  merged.insert(merged.end(), std::make_move_iterator(system_lines.begin()),
                std::make_move_iterator(system_lines.end()));
  sort_by_start(merged);
  merged = split_echo_pass(merged);
  sort_by_start(merged);
  drop_content_word_leaks(merged);
  log::info(kTarget, "Post-dedup transcript for '{}': {} segments", session.id, merged.size());

  auto [filtered, report] = speech::apply_transcript_filter(std::move(merged), context.language);

  set_stage(service, session.id, kTranscribingStage, managers::StageState::kCompleted);
  set_stage(service, session.id, kDiarizingStage, std::nullopt);
  const DiarizationOutcome outcome =
      dispatch_diarization(service, session, filtered, mic_stem, system_stem);
  set_stage(service, session.id, kDiarizingStage, managers::StageState::kCompleted);
  std::vector<TranscriptSegment> final_lines = merge_adjacent_segments(std::move(filtered));
  const auto diarization = diarization_patch(outcome);

  const int64_t batch_coverage = batch_coverage_ms(final_lines);
  if (live_segments_exist_at_start) {
    const int64_t live_coverage = live_transcript_coverage_ms(service, session.id);
    if (keep_live_transcript(final_lines.size(), batch_coverage, live_coverage)) {
      log::warn(kTarget,
                "Stem-based batch transcription for '{}' covers {}ms vs live {}ms ({} segments); "
                "keeping the live transcript",
                session.id, batch_coverage, live_coverage, final_lines.size());
      const nlohmann::json kept = {{"mode", "stem_based"},
                                   {"batch_empty", final_lines.empty()},
                                   {"batch_coverage_ms", batch_coverage},
                                   {"live_coverage_ms", live_coverage},
                                   {"kept_live_segments", true}};
      label_live_user_lines(service, session.id);
      VL_TRY(record_completion(service, session, kept, diarization, session.stt_provider));
      common_completion(service, session, outcome.speakers);
      return {};
    }
  }

  // The batch replaces the live transcript. One that cannot be cleared stays whole: writing
  // the batch after it would leave both versions in the file.
  if ((!final_lines.empty() || live_segments_exist_at_start) &&
      live_segments_exist(service, session.id)) {
    VL_TRY(clear_live_vault_transcript(service, session.id));
  }
  apply_vocabulary_corrections(service, final_lines);
  // The whole transcript in one write, made durable once, before its lines are announced.
  if (auto root = service.user_data_dir())
    vault::markdown::insert_transcript_segments_with_sidecar(service.database, *root, final_lines);
  for (const auto& line : final_lines) emit_segment_events(service, line);
  const auto on_channel = [&](int64_t c) {
    return std::count_if(final_lines.begin(), final_lines.end(),
                         [&](const auto& l) { return l.channel == c; });
  };
  const nlohmann::json written = {
      {"mode", "stem_based"}, {"mic_segments", on_channel(0)}, {"system_segments", on_channel(1)}};
  VL_TRY(record_completion(service, session, written, diarization, session.stt_provider));
  common_completion(service, session, outcome.speakers);
  return {};
}

}  // namespace vellumio::stt
