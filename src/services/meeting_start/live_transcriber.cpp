/*
 * Turns a meeting's provider id into a running live transcriber, or into a warning and a null
 * sink. start_live_transcriber() gathers the bias terms and takes one of three ways: the local
 * voice-activity transcriber, the same one with a cloud provider attached, or a Deepgram stream.
 * For the stream, a channel links the handle given to the captures with a thread that owns the
 * receiving end. What gets started comes through the callbacks of LiveTranscriberServices, which
 * live_transcriber_services() binds to the application and its database.
 */
#include "meeting_start/live_transcriber.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include "actions/dictation_stt.h"
#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "auth/account.h"
#include "db/meeting_database.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/transcription/transcription.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "stt/cloud/cloud_common.h"
#include "stt/cloud/deepgram.h"
#include "stt/cloud/groq.h"
#include "stt/cloud/openai_stt.h"
#include "stt/cloud/vellumio_cloud.h"
#include "stt/live/deepgram_live.h"
#include "stt/live/live_local.h"
#include "stt/session/session_blocks.h"
#include "util/log.h"
#include "vault/vocabulary.h"

namespace vellumio::meeting_start {
namespace {

constexpr log::Target kLog{"vellumio_app_lib::commands::meeting"};
constexpr std::string_view kDeepgramKeyMissing = "Deepgram API key is not configured";
constexpr std::string_view kDeepgramUnavailable =
    "Deepgram live streaming is not available in this build";
constexpr std::string_view kVadUnavailable = "voice-activity live transcription is not available";

// The cloud batch provider of `provider_id`, null for any other id.
stt::SttProviderPtr cloud_provider(std::string_view provider_id,
                                   const stt::CloudServices& services) {
  if (provider_id == "deepgram") return std::make_shared<stt::DeepgramProvider>(services);
  if (provider_id == "openai_stt") return std::make_shared<stt::OpenAiSttProvider>(services);
  if (provider_id == "groq") return std::make_shared<stt::GroqProvider>(services);
  if (provider_id == "vellumio_cloud")
    return std::make_shared<stt::VellumioCloudProvider>(services);
  return nullptr;
}

// An empty starter becomes an ordinary error, so the caller logs it and falls back to batch as for
// any other failed start.
Result<std::shared_ptr<LiveAudioSink>> start_vad(const LiveTranscriberServices& services,
                                                 VadLiveRequest request) {
  if (!services.start_vad) return fail("{}", kVadUnavailable);
  return services.start_vad(request);
}

// The model of the stream: the meeting model set for "deepgram_live", else the one for
// "deepgram", else "nova-3".
std::string deepgram_live_model(const settings::AppSettings& settings) {
  if (auto m = stt::stt_model_override(settings, false, stt::kDeepgramLiveProviderId)) return *m;
  if (auto m = stt::stt_model_override(settings, false, "deepgram")) return *m;
  return std::string(kDefaultDeepgramLiveModel);
}

Result<std::shared_ptr<LiveAudioSink>> start_deepgram_live(
    const LiveTranscriberServices& services, std::string_view session_id,
    std::optional<std::vector<std::string>> bias_terms) {
  const settings::AppSettings settings = services.settings();
  // The stream has no key of its own: it uses the one stored for the batch provider "deepgram".
  // Key and runner are checked before the channel and the thread are made, so these failures leave
  // nothing to undo.
  auto key = stt::cloud_api_key(settings, "deepgram");
  if (!key) return fail("{}", kDeepgramKeyMissing);
  if (!services.run_deepgram_live) return fail("{}", kDeepgramUnavailable);

  auto [sender, receiver] = unbounded_channel<stt::LiveMessage>();
  // Owned by the thread once it runs; released here when it cannot start.
  auto request = std::make_shared<DeepgramLiveRequest>(DeepgramLiveRequest{
      std::string(session_id), std::move(*key), deepgram_live_model(settings),
      std::move(bias_terms), std::move(receiver), std::make_shared<std::atomic<bool>>(false)});
  // std::function needs a copyable body, hence the shared pointer around the request. The body
  // holds a copy of the runner, not a reference to `services`, which may be gone while the thread
  // runs. It can run only once, because it moves the request out; `finished` is copied first, as
  // the move empties the request's own pointer.
  auto body = [run = services.run_deepgram_live, request] {
    auto finished = request->finished;
    run(std::move(*request));
    finished->store(true);
  };
  const std::string thread_name = "deepgram-live-" + std::string(session_id);
  if (auto spawned = services.spawn(thread_name, std::move(body)); !spawned) {
    return fail("Failed to spawn Deepgram live transcriber: {}", spawned.error().message());
  }
  // The sending end goes to the handle while the thread's request holds the receiving end, so
  // audio pushed by the captures crosses to the thread through the channel.
  return std::shared_ptr<LiveAudioSink>(
      stt::make_deepgram_live_handle(std::move(sender), services.timing));
}

}  // namespace

// An empty callback counts as an empty list, so either source may be left out.
std::optional<std::vector<std::string>> live_bias_terms(const LiveTranscriberServices& services) {
  std::vector<std::string> vocabulary =
      services.vocabulary ? services.vocabulary() : std::vector<std::string>{};
  std::vector<std::string> recent =
      services.recent_meeting_terms ? services.recent_meeting_terms() : std::vector<std::string>{};
  return managers::merge_bias_terms({}, vocabulary, recent);
}

std::shared_ptr<LiveAudioSink> start_live_transcriber(
    const LiveTranscriberServices& services, std::string_view session_id,
    std::string_view provider_id, const std::optional<stt::SttOverride>& stt_override) {
  auto bias_terms = live_bias_terms(services);
  // Takes a copy of the bias terms because the Deepgram branch moves the original away. The null
  // provider stands for the local engine until the cloud branch sets another.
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

  if (provider_id == stt::kDeepgramLiveProviderId) {
    auto sink = start_deepgram_live(services, session_id, std::move(bias_terms));
    if (!sink) {
      log::warn(kLog, "Failed to create Deepgram live transcriber, falling back to batch: {}",
                sink.error().full_message());
      return nullptr;
    }
    return *sink;
  }

  // An unknown id leaves the provider null, which is just what selects the local engine. So after
  // the two warnings the same call below serves both cases: "groq" gets its provider, "pending"
  // gets local transcription.
  vad.cloud_provider = cloud_provider(provider_id, services.cloud);
  if (!vad.cloud_provider) {
    log::warn(kLog, "Unknown cloud STT provider '{}' for live transcription", provider_id);
    log::warn(kLog, "No cloud provider available for '{}', falling back to local VAD transcription",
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

// The callbacks hold `app` by reference and the database by value, so `app` must outlive the
// services and the threads they start, while the caller's `db` need not.
LiveTranscriberServices live_transcriber_services(app::App& app, const db::MeetingDatabase& db) {
  LiveTranscriberServices s;
  s.settings = [] { return settings::get_settings(); };
  s.vocabulary = [db]() -> std::vector<std::string> {
    auto root = db.user_data_dir();
    // Vault words and settings words are joined here. If the user's folder cannot be resolved, the
    // vault part is empty and the custom words still count.
    return vault::with_setting_words(
        root ? vault::load_vocabulary(*root / "vault") : std::vector<std::string>{},
        settings::get_settings().custom_words);
  };
  s.recent_meeting_terms = [db] {
    stt::SessionTranscriptionService reader;
    reader.database = db;
    return stt::recent_attendee_names(reader);
  };
  // Settings and account are looked up when a provider asks for them, not now, so a change made
  // during a meeting can reach later chunks.
  s.cloud = stt::CloudServices{[] { return settings::get_settings(); },
                               [&app] { return app.try_get<auth::Account>(); }};
  // The transcription manager is fetched at the moment of the start, so one registered after these
  // services were built is still found.
  s.start_vad = [&app, db](const VadLiveRequest& r) -> Result<std::shared_ptr<LiveAudioSink>> {
    auto handle = VL_TRY(stt::start_vad_live_transcriber(
        app, db, app.try_get<managers::TranscriptionManager>(), r.session_id, r.cloud_provider,
        r.stt_override, r.bias_terms));
    return std::shared_ptr<LiveAudioSink>(std::move(handle));
  };
  // Runs on the thread made by start_deepgram_live() above and takes over the request's contents.
  // `finished` is not passed on, because the thread's body sets it once this returns.
  s.run_deepgram_live = [&app, db](DeepgramLiveRequest r) {
    stt::DeepgramLiveInputs in;
    in.session_id = std::move(r.session_id);
    in.api_key = std::move(r.api_key);
    in.model = std::move(r.model);
    in.bias_terms = std::move(r.bias_terms);
    in.messages = std::move(r.audio);
    in.database = db;
    in.events = std::make_shared<app::AppEventSink>(app);
    stt::start_deepgram_live(std::move(in));
  };
  s.spawn = managers::spawn_named_thread;
  return s;
}

}  // namespace vellumio::meeting_start
