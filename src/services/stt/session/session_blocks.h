// The pieces a session's batch transcription is assembled from: the service record with its
// batch gate, the single-file request, two streaming probes of a WAV file, the transcription
// of one stem, progress reports, the per-meeting override, the bias terms, the conversion of
// provider segments into transcript segments, vocabulary correction, the merge of adjacent
// segments and the test for a made-up speaker label.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "managers/processing_progress.h"
#include "settings/app_settings.h"
#include "stt/provider.h"
#include "util/clock.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::app {
class App;
}
namespace vellumio {
class EventSink;
}

namespace vellumio::stt {

class SttRouter;

// At most this many sessions are transcribed in batch at once.
inline constexpr size_t kBatchTranscriptionLimit = 2;

// Counts the running batch transcriptions; a caller beyond the limit waits. Thread-safe.
class BatchTranscriptionGate {
 public:
  explicit BatchTranscriptionGate(size_t limit = kBatchTranscriptionLimit) : limit_(limit) {}
  BatchTranscriptionGate(const BatchTranscriptionGate&) = delete;
  BatchTranscriptionGate& operator=(const BatchTranscriptionGate&) = delete;

  // Holds one place until dropped.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (gate_) gate_->leave();
    }

   private:
    friend class BatchTranscriptionGate;
    explicit Permit(BatchTranscriptionGate* gate) : gate_(gate) {}
    BatchTranscriptionGate* gate_;
  };

  // Waits until fewer than the limit run, then counts the caller in.
  Permit enter();
  size_t running() const;

 private:
  void leave();

  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  size_t running_ = 0;  // guarded by mutex_
};

// The sessions whose batch transcription has started and not ended (waiting for the gate
// included). Two runs of one session would both clear and append its transcript. Thread-safe.
class SessionsInFlight {
 public:
  // False when `session_id` is already in flight; else records it.
  bool claim(const std::string& session_id);
  void release(const std::string& session_id);
  bool contains(const std::string& session_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;  // guarded by mutex_
};

// The automatic processing other areas run after a transcription; each blocks until done and
// reports its own failures. An empty entry runs nothing.
struct AutoProcessingEntries {
  // Meetings and every other kind but recordings.
  std::function<void(const std::string& session_id)> run_auto_processing;
  std::function<void(const std::string& session_id)> auto_process_recording;
};

// The session transcription service's record, built once at start-up and shared: every user
// holds a copy of the same handles.
struct SessionTranscriptionService {
  // The application handle: the worker pool, the processing registry and the model catalogue.
  // REQUIRES: not null, and alive as long as the service.
  app::App* app = nullptr;
  db::MeetingDatabase database;
  std::shared_ptr<const SttRouter> router;
  std::shared_ptr<BatchTranscriptionGate> gate = std::make_shared<BatchTranscriptionGate>();
  std::shared_ptr<SessionsInFlight> in_flight = std::make_shared<SessionsInFlight>();
  // The front-end's events; null sends nothing.
  std::shared_ptr<EventSink> events;
  // The current settings, read afresh on every use (the settings store's get_settings).
  std::function<settings::AppSettings()> settings;
  AutoProcessingEntries auto_processing;
  // Segment times and ids.
  const Clock* clock = &SystemClock::instance();
  // Starts the named worker thread of a hand-off; empty: managers::spawn_named_thread. Tests
  // put in one that fails or records.
  std::function<Status(std::string_view name, std::function<void()> body)> spawn_thread;

  settings::AppSettings current_settings() const;
  // The whole batch transcription of one finished session (session_service.cpp). Blocks the
  // calling worker thread; every outcome is recorded in the sessions row, the metadata, the
  // processing registry, events and the log.
  void transcribe_session(const db::MeetingSession& session) const;
  // Closes a stopped session without a second pass when the live transcript of `live_provider`
  // already covers it, else starts transcribe_session on a thread "session-stt-<id>" of its
  // own and returns at once (session_service.cpp). Reports nothing to the caller.
  void complete_session_transcription(const db::MeetingSession& session,
                                      const std::optional<std::string>& live_provider) const;
  // The per-user data folder (the folder holding the meetings database).
  Result<std::filesystem::path> user_data_dir() const { return database.user_data_dir(); }
};

// ---- WAV probes (one pass through an 8 KiB buffer) ----------------------------------------------

// Sample frames / sample rate; none when the file or its header cannot be read, or it
// announces 0 channels or 0 Hz.
// The session's `duration_seconds` in whole milliseconds, halves away from zero, saturating;
// 0 when unset or not a number.
int64_t session_duration_ms(const db::MeetingSession& session);

// Moves the session's processing stage in the managed registry (no state: only names the
// current stage); nothing when no registry is registered.
void set_stage(const SessionTranscriptionService& service, std::string_view id,
               std::string_view stage, std::optional<managers::StageState> state);

std::optional<double> wav_duration_secs(const std::filesystem::path& path);
// The RMS of the loudest one-second window of interleaved samples (a shorter last window
// counts over its own length); 0 for no samples. Errors: the reader's, and "invalid WAV spec
// for <path>" for 0 channels or 0 Hz.
Result<float> max_windowed_rms(const std::filesystem::path& path);

// ---- Requests and stems ----------------------------------------------------------------------

// The single-file request of a session (see the .cpp for each field).
TranscriptionRequest build_session_request(const SessionTranscriptionService& service,
                                           const db::MeetingSession& session,
                                           const std::filesystem::path& audio_file);

// What the stems of one session share.
struct StemContext {
  const SessionTranscriptionService* service = nullptr;
  const db::MeetingSession* session = nullptr;
  std::optional<std::string> language;
  std::optional<std::vector<std::string>> bias_terms;
  int64_t session_duration_ms = 0;  // the end of a segment that ends at 0
};

// A stem whose loudest window stays below this is not sent.
inline constexpr float kSilentStemRms = 0.005f;

// The request transcribe_stem sends for `stem`.
TranscriptionRequest stem_request(const StemContext& context, const std::filesystem::path& stem,
                                  bool diarize, uint32_t stem_index);

// Transcribes one stem: nothing for a near-silent one (no request), else the router's segments
// on `channel`, speakerless ones labelled `default_speaker`. `rms`: the stem's max_windowed_rms
// when it is known already (otherwise it is measured here). Failure: "Transcription of <stem
// file name> failed: <error>" (the name only: the folder is the meeting's own).
Result<std::vector<vault::markdown::TranscriptSegment>> transcribe_stem(
    const StemContext& context, const std::filesystem::path& stem, uint32_t channel,
    std::string_view default_speaker, bool diarize, uint32_t stem_index,
    std::optional<float> rms = std::nullopt);

// ---- Progress ----------------------------------------------------------------------------------

// Sets the "transcribing" stage's units; the registry emits at most every 250 ms per session
// unless done ≥ total. No registry, run or stage: nothing.
void report_transcription_progress(app::App& app, std::string_view session_id, uint32_t done,
                                   uint32_t total);
// A stem's (done, total) on the session's one scale: the microphone stem (index 0) fills the
// first half, the system stem (index 1) the second; a total of 0 counts as 1. Unsigned 32-bit.
std::pair<uint32_t, uint32_t> stem_progress(uint32_t stem_index, uint32_t done, uint32_t total);
// The progress callbacks of a session request and of a stem request.
std::shared_ptr<const ProgressFn> session_progress_sink(app::App& app, std::string session_id);
std::shared_ptr<const ProgressFn> stem_progress_sink(app::App& app, std::string session_id,
                                                     uint32_t stem_index);

// ---- Override and bias terms -------------------------------------------------------------------

// The metadata's `stt_override` {provider, model}: the model trimmed and not blank; the provider
// trimmed, or `session_stt_provider` as stored when blank or missing; none when that is empty
// too, or the metadata is missing, unparsable or not shaped so.
std::optional<SttOverride> resolve_stt_override(const std::optional<std::string>& metadata,
                                                std::string_view session_stt_provider);
// merge_bias_terms of the session meeting file's attendee names, the vault vocabulary (with
// the `custom_words` not yet carried into it) and recent_attendee_names. Never fails: what cannot
// be read adds nothing.
std::vector<std::string> collect_bias_terms(const SessionTranscriptionService& service,
                                            std::string_view session_id);
// The attendee names of the first ten meetings of the cached meetings index, in index order.
std::vector<std::string> recent_attendee_names(const SessionTranscriptionService& service);

// ---- Segments ----------------------------------------------------------------------------------

// A transcript segment from a provider segment: id "segment-<session>-<unix ms>-<counter>" (one
// process-wide counter), created_at in RFC 3339 with milliseconds, both from one reading of
// `clock`; an end of 0 becomes `end_fallback_ms` when that is above 0.
vault::markdown::TranscriptSegment build_transcript_segment(
    std::string_view session_id, const SttSegment& segment, int64_t end_fallback_ms,
    const Clock& clock = SystemClock::instance());
// Every text through apply_custom_words with the vault vocabulary (with the `custom_words` not
// yet carried into it) and the setting `word_correction_threshold`; nothing when there are no
// terms.
void apply_vocabulary_corrections(const SessionTranscriptionService& service,
                                  std::vector<vault::markdown::TranscriptSegment>& segments);

inline constexpr int64_t kMergeMaxSpanMs = 45'000;
inline constexpr int64_t kMergeMaxGapMs = 3'000;
// Sorted by start (stable); a segment joins the one before when speaker and channel agree,
// the gap is at most 3 s and the joined span at most 45 s.
std::vector<vault::markdown::TranscriptSegment> merge_adjacent_segments(
    std::vector<vault::markdown::TranscriptSegment> segments);

using vault::markdown::is_generic_speaker_label;

}  // namespace vellumio::stt
