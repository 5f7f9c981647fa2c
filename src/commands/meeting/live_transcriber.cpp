/*
 * Picks and starts the live transcriber for a meeting and connects the audio captures to it.
 * start_live_transcriber gathers the bias terms, then branches on the provider id to the injected
 * voice-activity starter or to a Deepgram thread, and turns a failed start into a warning and a
 * null sink. For Deepgram, audio and the final stop request share one channel: the sink holds the
 * sending end and the thread owns the receiving end. live_transcriber_services binds the injected
 * functions to the real settings, database and account.
 */
#include "commands/meeting/live_transcriber.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include "actions/dictation_stt.h"
#include "app/app.h"
#include "auth/account.h"
#include "db/meeting_database.h"
#include "managers/session_manager.h"
#include "managers/transcription.h"
#include "settings/store.h"
#include "stt/deepgram.h"
#include "stt/groq.h"
#include "stt/openai_stt.h"
#include "stt/session_blocks.h"
#include "stt/vellumio_cloud.h"
#include "util/log.h"
#include "vault/vocabulary.h"

namespace vellumio::commands::meeting {
namespace {

constexpr log::Target kLog{"vellumio_app_lib::commands::meeting"};
// The stop's wait looks at the clock this often.
constexpr std::chrono::milliseconds kStopPollSlice{20};

constexpr std::string_view kDeepgramKeyMissing = "Deepgram API key is not configured";
constexpr std::string_view kDeepgramUnavailable =
    "Deepgram live streaming is not available in this build";
constexpr std::string_view kVadUnavailable =
    "voice-activity live transcription is not available in this build";

// The cloud batch provider of `provider_id`, null for any other id.
std::shared_ptr<stt::SttProvider> cloud_provider(std::string_view provider_id,
                                                 const stt::CloudServices& services) {
  if (provider_id == "deepgram") return std::make_shared<stt::DeepgramProvider>(services);
  if (provider_id == "openai_stt") return std::make_shared<stt::OpenAiSttProvider>(services);
  if (provider_id == "groq") return std::make_shared<stt::GroqProvider>(services);
  if (provider_id == "vellumio_cloud")
    return std::make_shared<stt::VellumioCloudProvider>(services);
  return nullptr;
}

Result<std::shared_ptr<LiveAudioSink>> start_vad(const LiveTranscriberServices& services,
                                                 VadLiveRequest request) {
  // Calling an empty std::function would throw, so an absent starter becomes an ordinary error
  // that the caller logs.
  if (!services.start_vad) return fail("{}", kVadUnavailable);
  return services.start_vad(request);
}

// The model of the stream: the meeting model set for "deepgram_live", else the one for
// "deepgram", else "nova-3".
std::string deepgram_live_model(const settings::AppSettings& settings) {
  if (auto m = actions::stt_model_override(settings, false, kDeepgramLiveProviderId)) return *m;
  if (auto m = actions::stt_model_override(settings, false, "deepgram")) return *m;
  return std::string(kDefaultDeepgramLiveModel);
}

Result<std::shared_ptr<LiveAudioSink>> start_deepgram_live(
    const LiveTranscriberServices& services, std::string_view session_id,
    std::optional<std::vector<std::string>> bias_terms) {
  // One snapshot serves both the key and the model, so a settings change in between cannot mix old
  // and new values. The key is looked up under "deepgram", not under the live provider's id.
  const settings::AppSettings settings = services.settings();
  auto key = stt::cloud_api_key(settings, "deepgram");
  if (!key) return fail("{}", kDeepgramKeyMissing);
  if (!services.run_deepgram_live) return fail("{}", kDeepgramUnavailable);

  // Audio can be queued as soon as the channel exists, so blocks pushed before the thread begins
  // to read wait in it. Everything that can be refused without a channel has been checked by now.
  auto [sender, receiver] = unbounded_channel<LiveMessage>();
  // Owned by the thread once it runs; released here when it cannot start.
  auto request = std::make_shared<DeepgramLiveRequest>(
      DeepgramLiveRequest{std::string(session_id), std::move(*key), deepgram_live_model(settings),
                          std::move(bias_terms), std::move(receiver),
                          std::make_shared<std::atomic<bool>>(false)});
  // std::function needs a copyable callable; capturing a shared pointer meets that without copying
  // the request and its receiver.
  auto body = [run = services.run_deepgram_live, request] {
    // Taken before the request is moved into run, because the move leaves request->finished null
    // and the store below would dereference it.
    auto finished = request->finished;
    run(std::move(*request));
    finished->store(true);
  };
  const std::string thread_name = "deepgram-live-" + std::string(session_id);
  if (auto spawned = services.spawn(thread_name, std::move(body)); !spawned) {
    return fail("Failed to spawn Deepgram live transcriber: {}", spawned.error().message());
  }
  // The sink is built only after the thread has started, so a failed spawn never hands out a sink
  // without a worker. The false withholds the microphone rate, which makes push_mic_samples send
  // 0.
  return std::make_shared<ChannelLiveAudioSink>(
      std::move(sender),
      ChannelLiveAudioSink::Options{std::string(kDeepgramLiveProviderId), kDeepgramStopTexts,
                                    false, services.clock});
}

}  // namespace

ChannelLiveAudioSink::ChannelLiveAudioSink(Sender<LiveMessage> worker, Options options)
    : worker_(std::move(worker)), options_(std::move(options)) {}

void ChannelLiveAudioSink::push_system_samples(std::span<const float> samples) {
  if (samples.empty()) return;
  (void)worker_.send(LiveSystemSamples{{samples.begin(), samples.end()}});
}

void ChannelLiveAudioSink::push_mic_samples(std::span<const float> samples,
                                            uint32_t sample_rate) {
  if (samples.empty()) return;
  (void)worker_.send(LiveMicSamples{{samples.begin(), samples.end()},
                                    options_.forward_mic_rate ? sample_rate : 0u});
}

Result<LiveStopSummary> ChannelLiveAudioSink::stop() {
  const LiveStopTexts& texts = options_.stop_texts;
  auto [reply, answer] = OneShot<Result<LiveStopSummary>>::make();
  // A failed send means that the worker's receiving end is gone, so there is no answer to wait
  // for.
  if (!worker_.send(LiveStop{std::move(reply)})) return fail("{}", texts.unavailable);
  const Clock& clock = *options_.clock;
  const Clock::Monotonic deadline = clock.monotonic_now() + kLiveStopTimeout;
  // Waiting in short slices lets the injected clock decide the timeout while wait_for sleeps in
  // real time. The deadline is tested after the wait, so an answer that arrives during the last
  // slice is still returned; with the system clock a silent worker is given up after about 30 s
  // plus at most one 20 ms slice.
  for (;;) {
    auto value = answer.wait_for(kStopPollSlice);
    if (value) return std::move(*value);
    if (value.error() == OneShotError::sender_dropped) return fail("{}", texts.dropped);
    if (clock.monotonic_now() >= deadline) return fail("{}", texts.timed_out);
  }
}

// A source that is not set counts as an empty list, so a caller may supply either, both or
// neither.
std::optional<std::vector<std::string>> live_bias_terms(const LiveTranscriberServices& services) {
  std::vector<std::string> vocabulary = services.vocabulary ? services.vocabulary()
                                                            : std::vector<std::string>{};
  std::vector<std::string> recent = services.recent_meeting_terms ? services.recent_meeting_terms()
                                                                  : std::vector<std::string>{};
  return managers::merge_bias_terms({}, vocabulary, recent);
}

std::shared_ptr<LiveAudioSink> start_live_transcriber(
    const LiveTranscriberServices& services, std::string_view session_id,
    std::string_view provider_id, const std::optional<stt::SttOverride>& stt_override) {
  auto bias_terms = live_bias_terms(services);
  // bias_terms is copied here, not moved, because the Deepgram branch below hands over its own
  // copy. The provider starts as null, which selects the local engine, and the local branch leaves
  // it so.
  VadLiveRequest vad{std::string(session_id), nullptr, stt_override, bias_terms};

  if (provider_id == stt::kLocalProviderId) {
    auto sink = start_vad(services, std::move(vad));
    if (!sink) {
      log::warn(kLog, "Failed to create VAD live transcriber, falling back to batch: {}",
                sink.error().full_message());
      return nullptr;
    }
    return *sink;
  }

  if (provider_id == kDeepgramLiveProviderId) {
    auto sink = start_deepgram_live(services, session_id, std::move(bias_terms));
    if (!sink) {
      log::warn(kLog, "Failed to create Deepgram live transcriber, falling back to batch: {}",
                sink.error().full_message());
      return nullptr;
    }
    return *sink;
  }

  // Reached for every id other than the two handled above. An unknown id such as "pending" leaves
  // the provider null, so after the warnings the same start_vad call runs with the local engine.
  vad.cloud_provider = cloud_provider(provider_id, services.cloud);
  if (!vad.cloud_provider) {
    log::warn(kLog, "Unknown cloud STT provider '{}' for live transcription", provider_id);
    log::warn(kLog,
              "No cloud provider available for '{}', falling back to local VAD transcription",
              provider_id);
  }
  auto sink = start_vad(services, std::move(vad));
  if (!sink) {
    log::warn(kLog, "Failed to create VAD live transcriber for '{}', falling back to batch: {}",
              provider_id, sink.error().full_message());
    return nullptr;
  }
  return *sink;
}

LiveTranscriberServices live_transcriber_services(app::App& app, const db::MeetingDatabase& db) {
  LiveTranscriberServices s;
  s.settings = [] { return settings::get_settings(); };
  // The database handle is captured by value because these functions run after this call has
  // returned, when the caller's reference may no longer be valid.
  s.vocabulary = [db]() -> std::vector<std::string> {
    auto root = db.user_data_dir();
    if (!root) return {};
    return vault::load_vocabulary(*root / "vault");
  };
  s.recent_meeting_terms = [db] {
    stt::SessionTranscriptionService reader;
    reader.database = db;
    return stt::recent_attendee_names(reader);
  };
  // Settings and account are looked up at each call, so a later sign-in or settings change is
  // seen. `app` is captured by reference and must outlive the services and whatever copies their
  // cloud member, including the providers built from it.
  s.cloud = stt::CloudServices{[] { return settings::get_settings(); },
                               [&app] { return app.try_get<auth::Account>(); }};
  s.spawn = managers::spawn_named_thread;
  return s;
}

}  // namespace vellumio::commands::meeting
