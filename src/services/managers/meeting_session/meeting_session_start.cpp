/*
 * Turns a start request into the running session. The captures come first, because the volume
 * check, the health watchdog and the row's fields depend on which of them run. The database row
 * follows as the last step that can refuse the start, and after it come the runtime entry, the
 * remaining threads, the slot and the announcements. A failed volume call or thread start is only
 * logged, and the session goes on without it. The worker threads share the services and their stop
 * flags with the session, and the flags go into the slot for the stop to set.
 */
#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "llm/live_summary.h"
#include "managers/meeting_session/meeting_session.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::managers {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};

// Matching against these is exact once the override is trimmed, case included: " groq " is known,
// "Groq" is not.
constexpr std::array<std::string_view, 6> kKnownProviders = {
    "groq", "deepgram", "openai_stt", "local_batch", "deepgram_live", "vellumio_cloud"};

// JSON has no NaN or infinity, so a reading that is not finite goes out as null.
std::optional<double> volume_json(float v) {
  return std::isfinite(v) ? std::optional(double(v)) : std::nullopt;
}

template <class Payload>
void emit(const MeetingSessionServices& s, std::string_view event, const Payload& payload) {
  if (s.app) s.app->emit(event, wire::to_ordered_json(payload));
}

void emit_health(const MeetingSessionServices& s, std::string_view id, std::string_view issue) {
  emit(s, kCaptureHealthEvent, CaptureHealth{{std::string(issue)}, std::string(id)});
}

// Stops what a refused start still holds, discarding what the stops report.
void release_captures(const MeetingSessionServices& s,
                      std::optional<audio::WindowsScreenCapture>& screen,
                      std::optional<audio::LoopbackCapture>& loopback,
                      std::optional<audio::SharedMicCapture>& mic) {
  // The exchange empties each optional before its capture is stopped, since moving out of an
  // optional leaves it engaged. A second call therefore finds nothing left to stop.
  if (screen) (void)s.stop_screen(std::move(*std::exchange(screen, std::nullopt)));
  if (loopback) (void)s.stop_loopback(std::move(*std::exchange(loopback, std::nullopt)));
  if (mic) (void)s.stop_mic(std::move(*std::exchange(mic, std::nullopt)));
}

// A boost applied by a start that then failed goes back by the stop's rule: the old value,
// unless the volume moved by more than the tolerance since.
void undo_failed_start_boost(const MeetingSessionServices& s, const VolumeBoost& boost) {
  if (!boost.boosted) return;
  auto current = s.read_input_volume();
  // The comparison is with the volume read back after the boost. With before 0.30 and after 0.85,
  // a current 0.88 is 0.03 away and goes back to 0.30, while 0.70 is 0.15 away and stays. A failed
  // read or a device without a volume control also leaves it alone.
  if (!current || !*current || std::fabs(**current - boost.after) > kVolumeRestoreTolerance) return;
  if (auto r = s.set_input_volume(boost.before); !r)
    log::warn(kTarget, "Failed to restore input volume after a failed start: {}",
              r.error().full_message());
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MicVolumeBoosted);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MicVolumeLow);

void MeetingSessionServices::pause(std::chrono::milliseconds d) const {
  if (sleep)
    sleep(d);
  else
    std::this_thread::sleep_for(d);
}

// A missing or blank override means the configured provider and is not logged; only a non-blank
// unknown one is warned about. `configured` is returned as it stands, without a check against the
// known list.
std::string resolve_meeting_stt_override(const std::optional<std::string>& override_id,
                                         std::string_view configured) {
  if (!override_id) return std::string(configured);
  const std::string_view trimmed = text::trim(*override_id);
  if (trimmed.empty()) return std::string(configured);
  if (std::ranges::find(kKnownProviders, trimmed) != kKnownProviders.end())
    return std::string(trimmed);
  log::warn(kTarget,
            "[stt] ignoring unknown per-meeting STT provider '{}'; recording with the configured "
            "provider '{}' instead",
            *override_id, configured);
  return std::string(configured);
}

std::chrono::seconds live_summary_interval(uint32_t minutes) {
  // 0 to 5 minutes give 5, 6 to 60 stay as they are, and 90 gives 60, which is 3600 seconds.
  const uint32_t m = minutes < 6 ? 5 : std::min<uint32_t>(minutes, 60);
  return std::chrono::seconds(int64_t(m) * 60);
}

std::string start_metadata_json(const StartMetadataFacts& f) {
  // nlohmann::json keeps its keys sorted, which is the order asked for.
  nlohmann::json m;
  // A screen capture decides the label even when system audio runs beside it.
  m["capture_backend"] = f.screen_capture ? kBackendScreen
                         : f.system_audio ? kBackendSystemAudio
                                          : kBackendMicOnly;
  m["capture_mode"] = "dual";
  m["capture_scope"] = f.screen_capture ? "unified" : "audio_only";
  m["mic_path"] = f.mic_path;
  if (f.override_model)
    m["stt_override"] = nlohmann::json{{"model", *f.override_model}, {"provider", f.provider}};
  m["transcription_provider"] = f.provider;
  // By default dump throws on text that is not valid UTF-8, which a path can contain. The replace
  // handler writes a substitute character instead, so an odd path cannot abort the start.
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<db::MeetingSession> register_meeting_session(
    const std::shared_ptr<const MeetingSessionServices>& services, const db::MeetingDatabase& db,
    SessionRuntimeTable& runtime, std::optional<ActiveMeetingSession>& slot,
    MeetingStartRequest request) {
  const MeetingSessionServices& s = *services;
  std::optional<audio::SharedMicCapture> mic;
  std::optional<audio::LoopbackCapture> loopback = std::move(request.system_audio);
  // A moved-from optional still reports a value, so each move out of the request is followed by a
  // reset.
  request.system_audio.reset();
  std::optional<audio::WindowsScreenCapture> screen = std::move(request.screen_capture);
  request.screen_capture.reset();

  // The captures taken from the request belong to this call now, so a refusal has to stop them.
  // The session already in the slot is not touched.
  if (slot) {
    release_captures(s, screen, loopback, mic);
    return fail(Error(std::string(kSessionAlreadyActive)));
  }
  // Deferred system audio counts as a source although it has yet to be started. The microphone
  // does not count, so a request with nothing else is refused before any device is opened.
  if (!screen && !loopback && !request.deferred_system_audio) {
    return fail(Error(std::string(kNoCaptureSource)));
  }
  // This refers into `request`, so the request must not be moved as a whole below; only its other
  // fields are moved out.
  const std::string& id = request.session_id;

  // 3. Time, settings, provider.
  const std::string started_at = time::format_rfc3339_utc_millis(s.clock->wall_now());
  const settings::AppSettings settings = s.settings();
  const std::string provider =
      resolve_meeting_stt_override(request.stt_provider_override, settings.meeting_stt_provider_id);
  // True when the override was the provider chosen, which is the condition for using its model.
  // With an unknown override "foo" and "deepgram" configured, the provider is "deepgram" and a
  // model meant for "foo" is dropped.
  const bool override_matches = request.stt_provider_override &&
                                !text::trim(*request.stt_provider_override).empty() &&
                                text::trim(*request.stt_provider_override) == provider;

  // 4. Microphone: its failure degrades the session to system audio only.
  if (auto m = s.start_mic(request.mic_path, request.mic_sink); m) {
    mic.emplace(std::move(*m));
  } else {
    log::error(kTarget,
               "Microphone capture unavailable for '{}' — continuing system-audio-only: {}", id,
               m.error().full_message());
    emit_health(s, id, "mic_capture_failed");
  }

  // 5. System audio started here.
  if (request.deferred_system_audio) {
    log::info(kTarget, "[register_meeting_session] phase=catap_start_deferred session_id={}", id);
    audio::DeferredSystemAudio deferred = std::move(*request.deferred_system_audio);
    auto started = s.start_loopback(deferred.path, std::move(deferred.sink));
    // With no microphone either, the start is refused even if the request brought another capture,
    // and that capture is stopped too. No volume, thread or row has been touched yet, so releasing
    // the captures is the whole undo.
    if (!started && !mic) {
      release_captures(s, screen, loopback, mic);
      return fail("Neither microphone nor system audio could be started: {}",
                  started.error().message());
    }
    if (!started) {
      log::error(kTarget, "System audio tap unavailable for '{}' — continuing mic-only: {}", id,
                 started.error().full_message());
      emit_health(s, id, "system_tap_failed");
    } else {
      loopback.reset();  // a capture from the request gives way to the one started here
      loopback.emplace(std::move(*started));
    }
  }

  // 6. Input volume, only with a running microphone.
  VolumeBoost boost;
  // Made even when no guard thread will run, so that the roll-back and the slot have a flag to use
  // in every case.
  auto volume_guard_stop = std::make_shared<std::atomic<bool>>(false);
  if (mic) {
    // The outer result says whether the read worked, the inner optional whether the device has a
    // volume control. Exactly 0.5 is not low.
    auto volume = s.read_input_volume();
    if (!volume) {
      log::warn(kTarget, "Could not read input device volume: {}", volume.error().full_message());
    } else if (*volume && **volume < kLowInputVolume) {
      const float x = **volume;
      log::warn(kTarget, "Default input device volume is low ({:.0f}%) at meeting start for '{}'",
                double(x) * 100.0, id);
      bool boosted = false;
      if (settings.auto_boost_mic_input_volume) {
        if (auto set = s.set_input_volume(kBoostedInputVolume); !set) {
          log::warn(kTarget, "Auto-boost of input volume failed: {}", set.error().full_message());
        } else {
          boosted = true;
          // The device may settle on a value other than the one requested, so the volume is read
          // back. That reading is what later decides whether the user moved it; if the read fails,
          // the requested value stands in.
          float y = kBoostedInputVolume;
          if (auto again = s.read_input_volume(); again && *again) y = **again;
          log::info(kTarget, "Auto-boosted input volume {:.0f}% -> {:.0f}% for '{}'",
                    double(x) * 100.0, double(y) * 100.0, id);
          emit(s, kVolumeBoostedEvent, MicVolumeBoosted{volume_json(x), id, volume_json(y)});
          boost = VolumeBoost{true, x, y};
          // The lambda copies `id`, because the string it refers to dies with `request` when this
          // function returns, and it holds `services` so they outlive the thread.
          if (auto r = s.spawn("input-volume-guard-" + id,
                               [services, id, stop = volume_guard_stop] {
                                 input_volume_guard(*services, id, stop);
                               });
              !r) {
            log::warn(kTarget, "Failed to spawn input-volume guard: {}", r.error().full_message());
          }
        }
      }
      // Reached when boosting is switched off or the set call failed, so a low volume is reported
      // by either this event or the boosted one, not both.
      if (!boosted) emit(s, kVolumeLowEvent, MicVolumeLow{id, volume_json(x)});
    }
  }

  // 7. Capture-health watchdog.
  auto health_stop = std::make_shared<std::atomic<bool>>(false);
  if (mic || screen) {
    // The watchdog gets shared pointers to the status cells, not the captures themselves, which
    // move into the slot later while the thread runs.
    CaptureHealthInputs in{id, health_stop, mic ? mic->cells : nullptr,
                           screen ? screen->status() : nullptr};
    if (auto r =
            s.spawn("capture-health-" + id,
                    [services, in = std::move(in)] { capture_health_watchdog(*services, in); });
        !r) {
      log::warn(kTarget, "Failed to spawn capture health watchdog: {}", r.error().full_message());
    }
  }

  // The flags are set first so that the threads can stop on their own; nothing waits for them
  // here. The boost is undone last. This may run only while the locals still own the captures, so
  // not once the slot is filled.
  auto roll_back = [&] {
    health_stop->store(true);
    volume_guard_stop->store(true);
    release_captures(s, screen, loopback, mic);
    undo_failed_start_boost(s, boost);
  };

  // 8. The row.
  db::MeetingSession row;
  row.id = id;
  row.kind = request.kind;
  row.title = request.title;
  row.capture_mode = db::CaptureMode::kDual;
  row.provider_policy =
      provider == "local_batch" ? db::ProviderPolicy::kLocalOnly : db::ProviderPolicy::kManual;
  row.started_at = started_at;
  row.created_at = started_at;
  row.updated_at = started_at;
  row.status = "recording";
  row.audio_path = request.audio_path;
  row.system_audio_path = request.audio_path;
  row.audio_format = "wav";
  row.sample_rate = 48000;
  row.channels = 1;
  // Only the file name goes into the row, and only if the microphone runs; the metadata holds the
  // full path in either case.
  if (mic) row.mic_audio_path = request.mic_path.filename().string();
  row.video_path = request.video_path;
  if (request.video_path) row.video_format = "mp4";
  if (screen) row.video_codec = screen->codec() == platform::VideoCodec::Hevc ? "hevc" : "h264";
  row.stt_provider = provider;
  row.content_type = std::string(db::to_word(request.kind));
  row.folder_id = request.folder_id;
  std::optional<std::string> model;
  if (request.stt_model_override && !text::trim(*request.stt_model_override).empty() &&
      override_matches)
    model = std::string(text::trim(*request.stt_model_override));
  // The two has_value() calls describe what really started, after any fallback, and must come
  // before the captures move into the slot.
  row.metadata = start_metadata_json(
      {screen.has_value(), loopback.has_value(), request.mic_path.string(), provider, model});
  // From here on nothing returns an error, which is why the roll-back is not needed further down.
  if (auto r = db.insert_session(row); !r) {
    roll_back();
    return fail(std::move(r.error()));
  }

  // 9. Runtime entry.
  runtime.with([&](auto& entries) {
    entries[id] = SessionRuntimeEntry{id,
                                      started_at,
                                      row.title,
                                      db::SessionRuntimeState::kActive,
                                      db::CaptureMode::kDual,
                                      row.kind,
                                      row.provider_policy};
  });

  // 10.-11. Capture source, live summary.
  const audio::CaptureSource source = screen ? screen->source() : audio::CaptureSource{};
  std::shared_ptr<std::atomic<bool>> summary_stop;
  // Settings are read again because starting the captures can block for a while, and a switch
  // changed meanwhile should count for the summary.
  const settings::AppSettings now = s.settings();
  if (request.kind != db::SessionKind::kRecording && now.live_meeting_summary_enabled) {
    summary_stop = std::make_shared<std::atomic<bool>>(false);
    llm::LiveSummaryInputs in;
    in.session_id = id;
    in.meeting_folder =
        request.mic_path.has_parent_path() ? request.mic_path.parent_path() : request.mic_path;
    in.interval = live_summary_interval(now.live_meeting_summary_interval_minutes);
    in.stop = summary_stop;
    // A missing runner becomes an ordinary failure, so it takes the same warning path as a failed
    // spawn and the meeting still records.
    Status r = s.live_summary
                   ? s.spawn("live-summary-" + id,
                             [services, in = std::move(in)] { services->live_summary(in); })
                   : Status(fail("no live-summary runner"));
    if (!r) log::warn(kTarget, "Failed to spawn live-summary thread: {}", r.error().full_message());
  }

  // 12. Runaway guard.
  auto runaway_stop = std::make_shared<std::atomic<bool>>(false);
  // The time is parsed back from the stored text, so the guard counts from the same millisecond
  // value as the row, which the stop also uses for the duration.
  if (auto t = time::parse_rfc3339(started_at); t) {
    if (auto r = s.spawn("runaway-guard-" + id,
                         [services, id, runaway_stop, at = *t] {
                           runaway_meeting_guard(*services, id, runaway_stop, at);
                         });
        !r) {
      log::warn(kTarget, "Failed to spawn runaway-meeting guard for '{}': {}", id,
                r.error().full_message());
    }
  } else {
    log::warn(kTarget, "Runaway-meeting guard not armed for '{}': unparseable started_at '{}'", id,
              started_at);
  }

  // 13. The slot.
  ActiveMeetingSession& a = slot.emplace();
  // A copy, since `row` is still read for the announcements and returned to the caller.
  a.session = row;
  // Moving the optionals leaves the locals engaged but hollow, so release_captures must not be
  // called on them after this point.
  a.mic_capture = std::move(mic);
  a.system_audio = std::move(loopback);
  a.screen_capture = std::move(screen);
  a.capture_source = source;
  a.input_volume_guard_stop = volume_guard_stop;
  a.runaway_guard_stop = runaway_stop;
  a.capture_health_stop = health_stop;
  a.live_summary_stop = summary_stop;
  // start_mic was given its own copy of this sink; the original moves here and reaches
  // post-processing through the stop.
  a.mic_sink = std::move(request.mic_sink);
  a.live_transcriber = std::move(request.live_transcriber);
  a.prepared_row = std::move(request.prepared_row);
  a.volume_boost = boost;
  a.system_audio_silent = false;

  // 14. Announce.
  if (s.app) {
    // Sent only once the slot is complete, because the state is built from the session it holds.
    emit_meeting_recording_state(*s.app, &a);
    db::SessionLifecyclePayload p{
        id,          row.kind,   db::CaptureMode::kDual, db::SessionRuntimeState::kActive,
        "recording", started_at, std::nullopt,           std::nullopt};
    s.app->emit_json(db::kSessionLifecycleEvent, db::lifecycle_payload_json(p));
    emit_session_levels_availability(*s.app, id, true, *s.clock);
  }
  if (s.event_log) {
    // A session without a title logs an explicit null, so the key is present in each entry.
    const nlohmann::json data{{"title", row.title ? nlohmann::json(*row.title) : nlohmann::json()}};
    s.event_log("RecordingStarted", id, &data);
  }
  return row;
}

}  // namespace vellumio::managers
