// The worker at the far end of the live local transcriber's chunk queue: each speech chunk is
// transcribed (local engine or one batch cloud provider), checked against the echo of the
// system audio (acoustically, live_echo.h, and by text, EchoFilter) and written as one
// transcript segment: appended to the session's "transcript.jsonl" and sent to the front-end.
// It ends when the queue is closed and empty, with the number of segments written and whether
// a chunk's transcription failed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "settings/app_settings.h"
#include "stt/filters/echo_filter.h"
#include "stt/live/live_echo.h"
#include "stt/live/live_transcriber.h"
#include "stt/provider.h"
#include "util/channel.h"
#include "util/clock.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::stt {

// A chunk quieter than this (RMS) is skipped.
inline constexpr float kNearSilentChunkRms = 0.005f;
// The context prompt of the local engine keeps at most this many bytes.
inline constexpr size_t kLiveContextMaxBytes = 200;
// Characters per second above which a chunk of at least 3 s is a decoder runaway.
inline constexpr double kMaxCharRate = 45.0;
inline constexpr double kCharRateMinSeconds = 3.0;

// 16 kHz samples and an optional prompt to text, with the local engine (the transcription
// manager's `transcribe`).
using LocalTranscribeFn = std::function<Result<std::string>(std::vector<float> samples,
                                                            std::optional<std::string> prompt)>;

struct LiveWorkerContext {
  std::string session_id;
  db::MeetingDatabase database;
  // The front-end's events; null sends nothing.
  std::shared_ptr<EventSink> events;
  // The settings, read once at the start (language). Empty: the settings store's.
  std::function<settings::AppSettings()> settings;
  // The cloud provider; null: the local engine through `local`.
  SttProviderPtr provider;
  std::optional<SttOverride> stt_override;
  LocalTranscribeFn local;
  std::optional<std::vector<std::string>> bias_terms;
  // Segment ids and creation times.
  const Clock* clock = &SystemClock::instance();
  // Where cloud chunk files are written; empty: the system's temporary folder.
  std::filesystem::path temp_dir;
  // Set when the meeting's stop gave up waiting for this transcription (the handle's
  // `given_up`): the batch pass then owns the transcript, so a chunk still queued is neither
  // transcribed nor written, and one being transcribed is not written. Null: never.
  std::shared_ptr<const std::atomic<bool>> given_up;
};

// The worker's state across chunks; owned by the worker thread.
class LiveChunkWorker {
 public:
  explicit LiveChunkWorker(LiveWorkerContext context);

  // All the steps for one chunk; problems stay with the chunk.
  void handle_vad_chunk(const VadChunk& chunk);

  LiveStopSummary summary() const { return {segments_, incomplete_}; }
  // Whether the stop gave up on this transcription (logged once).
  bool given_up();
  const std::string& context_prompt() const { return context_prompt_; }
  LiveEchoState& echo_state() { return echo_; }

 private:
  Result<std::string> transcribe(const VadChunk& chunk);
  Result<std::string> transcribe_cloud(const VadChunk& chunk);
  std::optional<std::string> local_prompt() const;
  void retract_echoed_mic(const VadChunk& chunk);
  bool mic_is_system_audio(const VadChunk& chunk, const std::string& segment_id);
  void remove_segment(const std::string& id, bool replacement);
  void extend_context(const std::string& text);
  void write_segment(const VadChunk& chunk, const std::string& segment_id, std::string text);
  Result<std::filesystem::path> user_root() const { return context_.database.user_data_dir(); }

  LiveWorkerContext context_;
  std::optional<std::string> language_;
  std::string context_prompt_;
  EchoFilter echo_filter_;
  LiveEchoState echo_;
  uint64_t segments_ = 0;
  bool incomplete_ = false;
  bool given_up_logged_ = false;
};

// Appends one space and `text` to `context`; past 200 bytes it keeps the tail: from 200 bytes
// before the end (moved forward to a character boundary), after the first space there when one
// follows.
void extend_live_context(std::string& context, std::string_view text);

// The worker thread's body: one chunk at a time until the queue is closed and empty.
LiveStopSummary transcription_worker(LiveWorkerContext context, Receiver<VadChunk> chunks);

}  // namespace vellumio::stt
