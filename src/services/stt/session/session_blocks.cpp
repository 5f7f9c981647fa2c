/*
 * Builds transcription requests from stored sessions, sends stems through the router and shapes
 * the returned segments for the transcript. A stem is first measured for silence, then sent with
 * the language and bias terms its session shares, and its segments get a channel, a speaker and an
 * id before they are corrected and merged. The bias terms and the later text correction draw on
 * the same user vocabulary. The gate and the in-flight set hold the state that concurrent sessions
 * share, each behind its own mutex, and the segment counter is one atomic for the process.
 */
#include "stt/session/session_blocks.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "audio/audio_toolkit/text/custom_words.h"
#include "audio/wav_stream.h"
#include "db/session_folders.h"
#include "managers/processing_progress.h"
#include "managers/transcription/transcription.h"
#include "settings/store.h"
#include "stt/router.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/meetings_index.h"
#include "vault/markdown/meeting_file.h"
#include "vault/vocabulary.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

// ---- Service record ----------------------------------------------------------------------------

BatchTranscriptionGate::Permit BatchTranscriptionGate::enter() {
  std::unique_lock lock(mutex_);
  // The predicate is tested again after each wake-up, under the same lock that guards the
  // increment, so two woken callers cannot take the same place.
  cv_.wait(lock, [&] { return running_ < limit_; });
  ++running_;
  // The permit keeps a plain pointer to the gate, so the gate must outlive it. Its destructor
  // calls leave(), which gives the place back on early returns too.
  return Permit(this);
}

size_t BatchTranscriptionGate::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void BatchTranscriptionGate::leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  // One place was freed, so waking one waiter is enough. The lock is released first, so the woken
  // thread does not run straight into a held mutex.
  cv_.notify_one();
}

bool SessionsInFlight::claim(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // Test and insert are one step under the lock, so of two threads claiming the same session
  // exactly one gets true.
  return ids_.insert(session_id).second;
}

void SessionsInFlight::release(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // The set does not know who claimed an id. Only the caller whose claim() returned true may
  // release it, or it would drop the mark of a run still going on.
  ids_.erase(session_id);
}

bool SessionsInFlight::contains(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  // The answer can be out of date as soon as the lock is released, so use claim() to decide
  // whether to start a run.
  return ids_.contains(session_id);
}

settings::AppSettings SessionTranscriptionService::current_settings() const {
  return settings ? settings() : settings::get_settings();
}

// ---- WAV probes --------------------------------------------------------------------------------

std::optional<double> wav_duration_secs(const fs::path& path) {
  auto header = audio::read_wav_header(path);
  if (!header || header->channels == 0 || header->sample_rate == 0) return std::nullopt;
  // The count covers all channels together: 96,000 samples in stereo are 48,000 frames, which at
  // 48,000 Hz is 1.0 second. The integer division drops an incomplete last frame.
  const uint64_t frames = header->sample_count() / header->channels;
  return double(frames) / double(header->sample_rate);
}

Result<float> max_windowed_rms(const fs::path& path) {
  const auto header = VL_TRY(audio::read_wav_header(path));
  if (header.channels == 0 || header.sample_rate == 0) {
    return fail("invalid WAV spec for {}", path.string());
  }
  auto reader = VL_TRY(audio::WavSampleReader::open(path));
  // One second across all channels, for example 48,000 Hz in stereo gives 96,000 samples. Widening
  // before the multiplication keeps the product from overflowing 32 bits.
  const uint64_t window = uint64_t(header.sample_rate) * header.channels;
  const bool is_float = header.is_float;
  const uint16_t bits = header.bits_per_sample;
  // Brings integer samples to the range of -1 to 1, so the silence limit means the same at each
  // bit depth: at 16 bits the factor is 1/32768. Float samples are used unscaled.
  const double scale = 1.0 / std::ldexp(1.0, int(bits) - 1);

  double best = 0;
  double sum = 0;
  uint64_t filled = 0;
  auto add = [&](double x) {
    sum += x * x;
    if (++filled == window) {
      // Windows are compared by their mean square. The square root does not change which is
      // largest, so it is taken once at the end.
      best = std::max(best, sum / double(window));
      sum = 0;
      filled = 0;
    }
  };
  // Read in blocks: the per-sample calls cost more than the sums.
  constexpr size_t kBlock = 16384;
  if (is_float) {
    std::vector<float> block(kBlock);
    // A read of 0 samples ends the loop, while a read error leaves the function through VL_TRY, so
    // a partly read file yields no level.
    while (const size_t n = VL_TRY(reader.next_floats(block)))
      for (size_t i = 0; i < n; ++i) add(double(block[i]));
  } else {
    std::vector<int32_t> block(kBlock);
    while (const size_t n = VL_TRY(reader.next_ints(block)))
      // 8-bit samples are stored unsigned around 128.
      for (size_t i = 0; i < n; ++i) add(double(bits <= 8 ? block[i] - 128 : block[i]) * scale);
  }
  if (filled > 0) best = std::max(best, sum / double(filled));
  return float(std::sqrt(best));
}

// ---- Requests and stems ----------------------------------------------------------------------

namespace {

// The request fields a session request and a stem request share.
TranscriptionRequest base_request(const db::MeetingSession& session, const fs::path& audio_file) {
  TranscriptionRequest r;
  r.audio_path = audio_file;
  r.session_id = session.id;
  r.session_kind = session.kind;
  r.capture_mode = session.capture_mode;
  r.provider_policy = session.provider_policy;
  r.duration_seconds = session.duration_seconds;
  // "pending" is a placeholder, not a provider id. Left unset, the manual policy goes straight to
  // the local provider instead of failing on an unknown key first.
  if (!session.stt_provider.empty() && session.stt_provider != "pending") {
    r.preferred_provider = session.stt_provider;
  }
  r.stt_override = resolve_stt_override(session.metadata, session.stt_provider);
  return r;
}

}  // namespace

TranscriptionRequest build_session_request(const SessionTranscriptionService& service,
                                           const db::MeetingSession& session,
                                           const fs::path& audio_file) {
  // Read once, so the language and the diarization fields below come from the same state of the
  // settings.
  const auto settings = service.current_settings();
  TranscriptionRequest r = base_request(session, audio_file);
  r.language = managers::normalize_language(settings.selected_language);
  // An empty list leaves the field unset, so a provider sees either no terms or at least one.
  if (auto terms = collect_bias_terms(service, session.id); !terms.empty()) {
    r.bias_terms = std::move(terms);
  }
  r.progress = session_progress_sink(*service.app, session.id);
  // Cloud diarization happens only where the provider does it in the same request.
  r.diarize = settings.diarization_enabled && settings.diarization_provider == "cloud" &&
              (settings.meeting_stt_provider_id == "deepgram" ||
               settings.meeting_stt_provider_id == "deepgram_live");
  return r;
}

TranscriptionRequest stem_request(const StemContext& context, const fs::path& stem, bool diarize,
                                  uint32_t stem_index) {
  // The context's `session` and `service` are dereferenced unchecked, so both must be set and
  // outlive the call. Language and terms are copied from the context, so they are not collected
  // again for each stem.
  TranscriptionRequest request = base_request(*context.session, stem);
  request.language = context.language;
  request.bias_terms = context.bias_terms;
  request.progress = stem_progress_sink(*context.service->app, context.session->id, stem_index);
  request.diarize = diarize;
  return request;
}

Result<std::vector<vault::markdown::TranscriptSegment>> transcribe_stem(
    const StemContext& context, const fs::path& stem, uint32_t channel,
    std::string_view default_speaker, bool diarize, uint32_t stem_index,
    std::optional<float> known_rms) {
  const auto& service = *context.service;
  const auto& session = *context.session;
  // A known level saves a second pass over the file. A failed measurement does not stop the stem,
  // since it says nothing about whether there is speech in it.
  if (auto rms = known_rms ? Result<float>(*known_rms) : max_windowed_rms(stem); !rms) {
    log::debug("[batch-prep] RMS probe failed for {} ({}); transcribing anyway", stem.string(),
               rms.error().message());
  } else if (*rms < kSilentStemRms) {
    log::info("[batch-prep] skipping near-silent stem {} (max windowed RMS {:.5f} < {:.5f})",
              stem.string(), *rms, kSilentStemRms);
    // An empty list is a success, so a silent stem does not fail its session.
    return std::vector<vault::markdown::TranscriptSegment>{};
  }

  const TranscriptionRequest request = stem_request(context, stem, diarize, stem_index);
  auto transcript = service.router->route(request);
  if (!transcript) {
    // The file's name is enough to tell the stems apart; the folder is the meeting's own.
    return fail("Transcription of {} failed: {}", stem.filename().string(),
                transcript.error().message());
  }
  std::vector<vault::markdown::TranscriptSegment> out;
  out.reserve(transcript->segments.size());
  for (auto seg : transcript->segments) {
    // The caller's channel replaces whatever the provider reported, because a stem holds a single
    // source. A speaker label from the provider is kept, and only missing ones get the default.
    seg.channel = channel;
    if (!seg.speaker) seg.speaker = std::string(default_speaker);
    out.push_back(
        build_transcript_segment(session.id, seg, context.session_duration_ms, *service.clock));
  }
  return out;
}

// ---- Progress ----------------------------------------------------------------------------------

void report_transcription_progress(app::App& app, std::string_view session_id, uint32_t done,
                                   uint32_t total) {
  if (auto registry = app.try_get<managers::ProcessingRegistry>()) {
    registry->report_transcription_progress(session_id, done, total);
  }
}

std::pair<uint32_t, uint32_t> stem_progress(uint32_t stem_index, uint32_t done, uint32_t total) {
  const uint32_t t = total == 0 ? 1 : total;
  // With 30 of 60 seconds done, stem 0 gives 30 / 2 = 15 of 60 and stem 1 gives (30 + 60) / 2 = 45
  // of 60.
  return {uint32_t(done + t * stem_index) / 2, t};
}

std::shared_ptr<const ProgressFn> session_progress_sink(app::App& app, std::string session_id) {
  // The callback owns its copy of the id but holds `app` by reference, so the application must
  // outlive each request that carries this sink.
  return std::make_shared<const ProgressFn>(
      [&app, id = std::move(session_id)](uint32_t done, uint32_t total) {
        report_transcription_progress(app, id, done, total);
      });
}

std::shared_ptr<const ProgressFn> stem_progress_sink(app::App& app, std::string session_id,
                                                     uint32_t stem_index) {
  return std::make_shared<const ProgressFn>(
      [&app, id = std::move(session_id), stem_index](uint32_t done, uint32_t total) {
        const auto [d, t] = stem_progress(stem_index, done, total);
        report_transcription_progress(app, id, d, t);
      });
}

// ---- Override and bias terms -------------------------------------------------------------------

std::optional<SttOverride> resolve_stt_override(const std::optional<std::string>& metadata,
                                                std::string_view session_stt_provider) {
  // A field of the wrong type counts as missing, and without a model there is no override at all.
  // For example {"model": " m1 ", "provider": ""} under "stt_override" in a session stored with
  // "groq" gives provider "groq" and model "m1".
  if (!metadata) return std::nullopt;
  auto parsed = json::parse(*metadata);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("stt_override");
  if (it == parsed->end() || !it->is_object()) return std::nullopt;
  auto model = it->find("model");
  if (model == it->end() || !model->is_string()) return std::nullopt;
  const auto trimmed_model = text::trim(model->get_ref<const std::string&>());
  if (trimmed_model.empty()) return std::nullopt;
  std::string provider;
  if (auto p = it->find("provider"); p != it->end() && p->is_string()) {
    provider = std::string(text::trim(p->get_ref<const std::string&>()));
  }
  if (provider.empty()) provider = std::string(session_stt_provider);
  if (provider.empty()) return std::nullopt;
  return SttOverride{std::move(provider), std::string(trimmed_model)};
}

namespace {

// The names of the attendees of the session's meeting file; nothing when any step fails.
std::vector<std::string> meeting_attendee_names(const SessionTranscriptionService& service,
                                                std::string_view session_id) {
  auto root = service.user_data_dir();
  if (!root) return {};
  auto folder = db::session_folder_dir(service.database, *root, session_id);
  // Two separate cases: the lookup failed, or it worked and the session has no folder.
  if (!folder || !*folder) return {};
  auto file = db::find_meeting_file(**folder);
  if (!file) return {};
  auto meeting = vault::markdown::read_meeting_file(*file);
  if (!meeting) return {};
  std::vector<std::string> names;
  for (const auto& a : meeting->frontmatter.attendees) {
    // Attendees without a name are skipped, and repeated names are kept at this point.
    if (a.name) names.push_back(*a.name);
  }
  return names;
}

// The terms of the user's vault vocabulary with the custom words not yet carried into it; only
// those words when the vault cannot be found.
std::vector<std::string> user_vocabulary(const SessionTranscriptionService& service) {
  // Used for both the bias terms and the correction, so the words hinted to a provider are also
  // those its text is corrected towards.
  auto root = service.user_data_dir();
  return vault::with_setting_words(
      root ? vault::load_vocabulary(*root / "vault") : std::vector<std::string>{},
      service.current_settings().custom_words);
}

}  // namespace

std::vector<std::string> collect_bias_terms(const SessionTranscriptionService& service,
                                            std::string_view session_id) {
  // The merge may yield none, which becomes an empty list, so callers have only one empty case to
  // handle.
  return managers::merge_bias_terms(meeting_attendee_names(service, session_id),
                                    user_vocabulary(service), recent_attendee_names(service))
      .value_or(std::vector<std::string>{});
}

std::vector<std::string> recent_attendee_names(const SessionTranscriptionService& service) {
  constexpr size_t kRecentMeetings = 10;
  auto root = service.user_data_dir();
  if (!root) return {};
  auto index = vault::cache::read_meetings_index(*root / "cache");
  if (!index || !*index) return {};
  std::vector<std::string> names;
  const auto& meetings = (*index)->meetings;
  // The limit counts meetings, not names: one without named attendees still uses up one of the ten
  // places.
  for (size_t i = 0; i < meetings.size() && i < kRecentMeetings; ++i) {
    for (const auto& n : meetings[i].attendee_names) {
      if (n) names.push_back(*n);
    }
  }
  return names;
}

// ---- Segments ----------------------------------------------------------------------------------

namespace {
// One counter for every segment built in this process, across sessions and threads.
std::atomic<uint64_t> g_segment_counter{0};
}  // namespace

vault::markdown::TranscriptSegment build_transcript_segment(std::string_view session_id,
                                                            const SttSegment& segment,
                                                            int64_t end_fallback_ms,
                                                            const Clock& clock) {
  const auto now = clock.wall_now();
  vault::markdown::TranscriptSegment out;
  // The counter keeps ids apart when segments are built within the same millisecond, such as
  // "segment-s1-1000-0" and "segment-s1-1000-1". Relaxed order is enough, because only the
  // uniqueness of the number matters.
  out.id = fmt::format("segment-{}-{}-{}", session_id, time::to_unix_millis(now),
                       g_segment_counter.fetch_add(1, std::memory_order_relaxed));
  out.session_id = std::string(session_id);
  out.speaker = segment.speaker;
  out.text = segment.text;
  out.start_time_ms = segment.start_ms;
  // An end of 0 is taken as unknown: in a session of 60,000 ms the segment then ends at 60000.
  // With a fallback of 0 or less the 0 stays.
  out.end_time_ms = segment.end_ms == 0 && end_fallback_ms > 0 ? end_fallback_ms : segment.end_ms;
  out.confidence = segment.confidence;
  if (segment.channel) out.channel = int64_t(*segment.channel);
  out.is_final = segment.is_final;
  out.created_at = time::format_rfc3339_utc_millis(now);
  out.words = segment.words;
  return out;
}

void apply_vocabulary_corrections(const SessionTranscriptionService& service,
                                  std::vector<vault::markdown::TranscriptSegment>& segments) {
  const auto terms = user_vocabulary(service);
  if (terms.empty()) return;
  const double threshold = service.current_settings().word_correction_threshold;
  // Only the text is rewritten; the word timings keep the provider's own spelling.
  for (auto& s : segments) s.text = audio::apply_custom_words(s.text, terms, threshold);
}

std::vector<vault::markdown::TranscriptSegment> merge_adjacent_segments(
    std::vector<vault::markdown::TranscriptSegment> segments) {
  if (segments.size() < 2) return segments;
  // The joining below looks only at the previous output segment, so it relies on this order.
  // Segments with equal starts stay in the order the caller passed them.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.start_time_ms < b.start_time_ms; });
  std::vector<vault::markdown::TranscriptSegment> out;
  for (auto& seg : segments) {
    if (!out.empty()) {
      // Fetched anew on each pass, because push_back may move the elements. Since only the last
      // segment is a candidate, speakers A, B, A stay three segments however close they are.
      auto& last = out.back();
      // After a segment of 0 to 40,000 ms, one of 41,000 to 44,000 joins: gap 1,000, span 44,000.
      // If it ended at 46,000, the span would be over the limit and it would start a new segment.
      // Overlapping segments have a negative gap and pass that test.
      const bool joins =
          seg.speaker == last.speaker && seg.channel == last.channel &&
          std::max(seg.end_time_ms, last.end_time_ms) - last.start_time_ms <= kMergeMaxSpanMs &&
          seg.start_time_ms - last.end_time_ms <= kMergeMaxGapMs;
      if (joins) {
        const auto piece = text::trim(seg.text);
        // A blank piece adds no text and no stray space, but its time still extends the segment
        // below.
        if (!piece.empty()) {
          if (!last.text.empty() && !last.text.ends_with(' ')) last.text += ' ';
          last.text += piece;
        }
        // The later segment may lie wholly inside the earlier one, so its end must not pull the
        // joined end back.
        last.end_time_ms = std::max(last.end_time_ms, seg.end_time_ms);
        last.is_final = last.is_final && seg.is_final;
        // A list from only one side would cover part of the joined text, so it is dropped. Once
        // dropped it stays so for later joins to this segment.
        if (last.words && seg.words) {
          last.words->insert(last.words->end(), seg.words->begin(), seg.words->end());
        } else {
          last.words.reset();
        }
        continue;
      }
    }
    out.push_back(std::move(seg));
  }
  return out;
}

int64_t session_duration_ms(const db::MeetingSession& session) {
  if (!session.duration_seconds) return 0;
  const double ms = std::round(*session.duration_seconds * 1000.0);
  // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
  if (std::isnan(ms)) return 0;
  // This is 2 to the power of 63, one above INT64_MAX. Converting a double outside the range of
  // int64_t is undefined, so the limits are applied before the cast.
  if (ms >= 9.2233720368547758e18) return INT64_MAX;
  if (ms <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(ms);
}

void set_stage(const SessionTranscriptionService& service, std::string_view id,
               std::string_view stage, std::optional<managers::StageState> state) {
  // Looked up on each call, as for the progress reports, so a registry registered later is still
  // picked up.
  auto registry = service.app->try_get<managers::ProcessingRegistry>();
  if (!registry) return;
  if (state) {
    registry->update_processing_state(id, stage, *state, std::nullopt);
  } else {
    registry->set_stage(id, stage);
  }
}

}  // namespace vellumio::stt
