// Live transcription of a recording meeting: the sink the captures push their audio into, and
// the choice, from the meeting's speech-to-text provider, of what transcribes it live — the
// voice-activity transcriber with the local engine or one cloud batch provider, or Deepgram's
// streaming interface on a thread of its own.
//
// Live transcription is a convenience: when it cannot start, the meeting records anyway and is
// transcribed in batch after it stops, so start_live_transcriber never fails; it logs why and
// returns no sink.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "stt/cloud/cloud_common.h"
#include "stt/live/live_transcriber.h"
#include "stt/provider.h"
#include "util/channel.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::meeting_start {

inline constexpr std::string_view kDefaultDeepgramLiveModel = "nova-3";

// The handle through which the captures feed a running live transcription: the live
// transcriber of session transcription, shared by the microphone and the system-audio capture.
using LiveAudioSink = stt::LiveTranscriber;

// What the voice-activity starter is given besides what it captured when it was made (the
// application, the meetings database, the transcription manager).
struct VadLiveRequest {
  std::string session_id;
  stt::SttProviderPtr cloud_provider;  // null: the local engine
  std::optional<stt::SttOverride> stt_override;
  std::optional<std::vector<std::string>> bias_terms;
};
using VadLiveStarter =
    std::function<Result<std::shared_ptr<LiveAudioSink>>(const VadLiveRequest& request)>;

// What the Deepgram streaming thread owns while it runs.
struct DeepgramLiveRequest {
  std::string session_id;
  std::string api_key;
  std::string model;
  std::optional<std::vector<std::string>> bias_terms;
  Receiver<stt::LiveMessage> audio;
  // Set when the thread ends.
  std::shared_ptr<std::atomic<bool>> finished;
};
// The body of the Deepgram streaming thread; returns when the stream is over.
using DeepgramLiveRunner = std::function<void(DeepgramLiveRequest request)>;

using LiveThreadSpawner = std::function<Status(std::string_view name, std::function<void()> body)>;

// Everything start_live_transcriber reads and starts.
struct LiveTranscriberServices {
  std::function<settings::AppSettings()> settings;
  // The user's vault vocabulary and the words of recent meetings; each gives an empty list
  // when it cannot be read.
  std::function<std::vector<std::string>()> vocabulary;
  std::function<std::vector<std::string>()> recent_meeting_terms;
  // What the cloud batch providers read when they transcribe a chunk.
  stt::CloudServices cloud;
  // Empty: no such transcriber, and live transcription falls back to batch.
  VadLiveStarter start_vad;
  DeepgramLiveRunner run_deepgram_live;
  LiveThreadSpawner spawn;
  // The waits of the Deepgram handle's stop; null: the real ones.
  stt::LiveTiming* timing = nullptr;
};

// The bias terms of every live transcriber: merge_bias_terms of no custom words, the
// vocabulary and the recent meetings' words.
std::optional<std::vector<std::string>> live_bias_terms(const LiveTranscriberServices& services);

// Chooses by `provider_id` (exactly):
//   "local_batch"                                   voice activity, local engine
//   "deepgram", "openai_stt", "groq", "vellumio_cloud"  voice activity, each chunk sent to
//                                                   that cloud provider
//   "deepgram_live"                                 the Deepgram stream on the thread
//                                                   "deepgram-live-<session id>"
//   anything else (also "" and "pending")           two warnings, then voice activity with
//                                                   the local engine
// The override goes to the voice-activity transcriber only. Every failure is one warning and
// no sink. Runs on the caller's thread and does not wait for any connection.
std::shared_ptr<LiveAudioSink> start_live_transcriber(
    const LiveTranscriberServices& services, std::string_view session_id,
    std::string_view provider_id, const std::optional<stt::SttOverride>& stt_override);

// The program's services: settings from the store, the vocabulary and recent meetings of the
// database's user, the account for the cloud providers, the live local transcriber with the
// managed transcription manager, the Deepgram stream to its public endpoint, named detached
// threads.
LiveTranscriberServices live_transcriber_services(app::App& app, const db::MeetingDatabase& db);

}  // namespace vellumio::meeting_start
