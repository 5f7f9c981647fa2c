/*
 * Runs the session-manager thread: each pass does the detector's duties, polls for calls and
 * checks the running capture, then waits up to one tick for a command. A command is handled on
 * this same thread, which alone works on the session slot, so the slot has no lock. When the wait
 * runs out with a session in the slot, the pass sends levels and counts towards the next duration
 * checkpoint instead. Start and stop go through the lifecycle, which fills or empties the slot;
 * the shared flag and the tray are brought into line afterwards. Event listeners and the device
 * watch run outside this order, so they only pass on a message or set a flag for a later pass.
 */
#include "managers/meeting_session/session_manager_loop.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/input_volume.h"
#include "audio/wasapi_loopback.h"
#include "autorecord/pending_cards.h"
#include "calendar/calendar_cache.h"
#include "db/meeting_database.h"
#include "overlay/meeting_windows.h"
#include "platform/audio_host/audio_host.h"
#include "settings/store.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::managers {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};
constexpr log::Target kMicCaptureTarget{"vellumio_app_lib::audio::mic_capture"};

// Gives a reference, not a copy: a clock supplied in the services must outlive the loop.
const Clock& clock_of(const SessionLoopServices& s) {
  return s.clock ? *s.clock : SystemClock::instance();
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SystemAudioLost);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MicMuteChanged);

// Three outcomes: a command; neither command nor `closed` after a plain time-out; `closed` once
// the senders are gone and the queue is empty.
NextCommand wait_for_command(Receiver<SessionCommand>& commands, std::chrono::milliseconds tick) {
  if (auto c = commands.recv_for(tick)) return {std::move(c), false};
  // The order matters: once the senders are gone nothing more can be queued, so the second look at
  // the queue is final. Looking first and asking about the senders afterwards could miss a command
  // sent in between.
  if (!commands.senders_gone()) return {};
  // The last sender may have queued a command just before it went away.
  if (auto c = commands.try_recv()) return {std::move(c), false};
  return {std::nullopt, true};
}

// The context refers to this object's own members, and a detector hook holds `this`, so the loop
// must stay at one address for its whole life. The parameters are already moved from when the
// later members are built, which is why those read `services_` and `inputs_` instead.
SessionManagerLoop::SessionManagerLoop(Receiver<SessionCommand> commands,
                                       Sender<PostProcessJob> post_process,
                                       SessionThreadInputs inputs,
                                       std::shared_ptr<std::atomic<bool>> meeting_active,
                                       SessionLoopServices services)
    : commands_(std::move(commands)),
      post_process_(std::move(post_process)),
      inputs_(std::move(inputs)),
      meeting_active_(std::move(meeting_active)),
      services_(std::move(services)),
      clock_(clock_of(services_)),
      ctx_{services_.app, inputs_, post_process_, clock_},
      detector_(audio::MeetingDetector::Hooks{
                    services_.dictation_busy,
                    [app = services_.app] {
                      if (app) overlay::hide_meeting_banner(*app);
                    },
                    [this](std::string_view token) { on_card_dismissed(token); }},
                clock_) {}

// Takes back what listen() registered, so the app must still exist when the loop is destroyed.
SessionManagerLoop::~SessionManagerLoop() {
  if (services_.app)
    for (app::ListenerId id : listeners_) services_.app->unlisten(id);
}

void SessionManagerLoop::listen() {
  // A second call does nothing, so one event never reaches the detector twice through doubled
  // listeners.
  if (std::exchange(listening_, true)) return;
  if (app::App* app = services_.app) {
    // Both listeners hold a banner sender, not the loop: whichever thread emits the event, only a
    // message crosses over and the loop's own state stays untouched.
    listeners_.push_back(app->listen(std::string(audio::kBannerDismissEvent),
                                     [tx = detector_.banner_sender()](std::string_view) {
                                       audio::on_banner_dismiss_action(tx);
                                     }));
    listeners_.push_back(app->listen(std::string(audio::kAutorecordDismissedEvent),
                                     [tx = detector_.banner_sender()](std::string_view payload) {
                                       audio::on_autorecord_dismissed(payload, tx);
                                     }));
  }
}

void SessionManagerLoop::start() {
  listen();
  log::info(kTarget, "Session manager loop started — meeting detection active");
}

// Answers false only for a closed channel. The checks before the wait run on every pass, even when
// commands follow each other closely; the timed duties run only after a wait that brought no
// command.
bool SessionManagerLoop::iterate() {
  detector_.run_duties();
  call_checks();
  if (slot_ && slot_->system_audio) session_checks();
  // Called without a session too, because that is when it lets go of the previous session's watch.
  follow_default_input();

  NextCommand next = services_.wait ? services_.wait(commands_, kSessionLoopTick)
                                    : wait_for_command(commands_, kSessionLoopTick);
  if (next.command) {
    handle(std::move(*next.command));
    return true;
  }
  if (next.closed) return false;
  if (slot_) timeout_duties();
  return true;
}

// Takes at most one detected call a pass and turns it into an automatic start, a prompt or
// nothing. The settings are read anew for each call, so a change counts from the next one.
void SessionManagerLoop::call_checks() {
  if (!services_.call_detector) return;
  std::optional<DetectedCall> call = services_.call_detector->poll();
  if (!call) return;
  const settings::AppSettings settings =
      services_.settings ? services_.settings() : settings::get_settings();
  std::vector<calendar::CalendarEvent> cached;
  // The cached events are loaded only for a call tied to a calendar event; otherwise, or when the
  // cache cannot be read, the decision is made with an empty list.
  if (call->calendar_event_id) {
    if (services_.cached_calendar_events) {
      cached = services_.cached_calendar_events();
    } else if (auto path = calendar::calendar_cache_path()) {
      if (auto file = calendar::load_calendar_cache(*path)) cached = std::move(file->events);
    }
  }
  const time_t now = std::chrono::system_clock::to_time_t(clock_.wall_now());
  std::tm at{};
  ::localtime_r(&now, &at);
  std::optional<CallDecision> decision =
      decide_call(*call, settings, cached, at, crypto::uuid_v4());
  if (!decision) return;
  autorecord::CardPayload& card = decision->card;
  const std::string_view platform =
      card.platform ? autorecord::to_word(*card.platform) : std::string_view("unknown");
  if (decision->automatic) {
    log::info(kTarget, "[autorecord] auto-starting {} ({}, card {})",
              text::debug_quoted(card.title), platform, card.token);
    // The card is moved away here, so the log line that reads it has to come first and nothing
    // below may use it.
    if (services_.autorecord_start) services_.autorecord_start(std::move(card));
    return;
  }
  log::info(kTarget, "[autorecord] prompting for {} ({}, card {})", text::debug_quoted(card.title),
            platform, card.token);
  app::App* app = services_.app;
  if (!app) return;
  // The call and its pending card are recorded before the banner appears, so a quick dismissal
  // already finds its entry.
  prompted_calls_.insert_or_assign(card.token, card.call_key);
  if (auto cards = app->try_get<autorecord::PendingCards>()) cards->insert(card);
  overlay::show_meeting_banner(*app, wire::dump(card));
}

// A token with no entry is ignored, so dismissing the same card twice is harmless.
void SessionManagerLoop::on_card_dismissed(std::string_view token) {
  auto it = prompted_calls_.find(token);
  if (it == prompted_calls_.end()) return;
  log::debug(kTarget, "[autorecord] prompted call of card {} dismissed", token);
  prompted_calls_.erase(it);
}

// Reports lost system audio once per silent stretch, not on every pass.
void SessionManagerLoop::session_checks() {
  ActiveMeetingSession& s = *slot_;
  const audio::LoopbackCapture& loopback = *s.system_audio;
  const auto& status = loopback.status();
  if (!status) return;

  // A rate of 0 skips the comparison with the output device, and with it the need for an audio
  // host.
  if (status->stream_rate.load() != 0) {
    if (platform::AudioHost* host = audio_host()) audio::check_output_rate_change(*host, *status);
  }

  const uint64_t last_packet_ms = status->last_audible_ms.load();
  if (last_packet_ms == 0) return;  // nothing ever arrived: not starved, only quiet
  // Both times count from the start of the capture. With 42,000 ms elapsed and the last audible
  // packet at 30,000 ms, the silence is 12,000 ms, or 12.0 s. A packet stamped just after the
  // clock was read would give a negative number, which the next line raises to 0.
  const int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 clock_.monotonic_now() - loopback.started_at())
                                 .count();
  const int64_t silent_ms = std::max<int64_t>(elapsed_ms - int64_t(last_packet_ms), 0);
  const double silent_s = double(silent_ms) / 1000.0;
  const bool starved = silent_s > kStarvationSeconds;
  // Stores the new state and returns the old one, so only the change from heard to starved goes on
  // to the event. When sound returns the state falls back to false, and a later silence is
  // reported again.
  const bool was_starved = std::exchange(s.system_audio_silent, starved);
  if (!starved || was_starved) return;

  log::warn(kTarget,
            "[session-manager] System audio silent for {:.1f}s on session '{}'; emitting "
            "system-audio-lost (starved, inferred)",
            silent_s, s.session.id);
  if (services_.app) {
    const SystemAudioLost lost{
        s.session.id, std::isfinite(silent_s) ? std::optional(silent_s) : std::nullopt, "starved"};
    services_.app->emit(kSystemAudioLostEvent, wire::to_ordered_json(lost));
  }
}

// Keeps one device watch per session with a microphone, and moves the capture when the watch has
// seen the default input change.
void SessionManagerLoop::follow_default_input() {
  if (!slot_ || !slot_->mic_capture) {
    default_input_watch_.reset();
    default_input_watched_.clear();
    return;
  }
  // A new session gets a new watch. The flag is cleared after the old watch is dropped and before
  // the new one exists, so a change from the previous session is not acted on and one seen by the
  // new watch is not wiped out. Without a host the watch stays empty and this branch is simply
  // taken again on the next pass.
  if (!default_input_watch_ || default_input_watched_ != slot_->session.id) {
    default_input_watch_.reset();
    default_input_watched_ = slot_->session.id;
    default_input_moved_->store(false);
    if (platform::AudioHost* host = audio_host())
      default_input_watch_ =
          host->on_default_device_changed([moved = default_input_moved_] { moved->store(true); });
    return;
  }
  // Several changes between two passes become one switch. The flag is taken before the switch
  // starts, so a change that arrives during it is kept for the next pass.
  if (!default_input_moved_->exchange(false)) return;

  // The capture records the system's default input: when that changes, the recording goes
  // with it. A device that went away delivers nothing more, so staying on it would lose the
  // rest of the meeting's microphone. The worker keeps its stream when the default is the
  // device it already records.
  auto [reply, replied] = OneShot<Status>::make();
  // This text stands for two cases: the worker's channel refuses the request, or the worker drops
  // the reply unanswered. Only a time-out replaces it.
  Status switched = fail("the microphone stream thread has ended");
  if (slot_->mic_capture->requests.send(
          audio::mic_stream::SwitchToDefaultDevice{std::move(reply)})) {
    // This wait holds up the whole loop: commands that arrive meanwhile stay queued until the
    // worker answers or the time runs out.
    if (auto r = replied.wait_for(kMicSwitchTimeout))
      switched = std::move(*r);
    else if (r.error() == OneShotError::timed_out)
      switched = fail("the microphone did not answer within 15s");
  }
  if (!switched)
    log::warn(kTarget,
              "[session-manager] The microphone of session '{}' could not follow the new default "
              "input device: {}",
              slot_->session.id, switched.error().full_message());
}

// Needs a session in the slot, which iterate() checks. Without a usable microphone the levels
// still go out, with the microphone level left empty.
void SessionManagerLoop::timeout_duties() {
  ActiveMeetingSession& s = *slot_;
  std::optional<float> mic_level;
  if (s.mic_capture && s.mic_capture->cells) mic_level = s.mic_capture->level();

  if (services_.app) {
    SessionLevels levels;
    levels.session_id = s.session.id;
    levels.microphone_level = mic_level;
    levels.available = true;
    levels.emitted_at = time::format_rfc3339_utc_millis(clock_.wall_now());
    emit_session_levels(*services_.app, levels);
  }
  // The overlay gets the capped value while the event above carries the raw one: a level of 1.3 is
  // sent there as 1.3 and here as 1.0.
  if (mic_level && services_.emit_mic_level) services_.emit_mic_level(std::min(*mic_level, 1.0f));

  if (++checkpoint_ticks_ >= kCheckpointTicks) {
    checkpoint_duration();
    // Reset whether or not the write succeeded, so a failing database is tried once per interval
    // and not on every tick.
    checkpoint_ticks_ = 0;
  }
}

// Works out the whole duration from the start time on each call instead of adding up ticks, so a
// missed checkpoint is made good by the next one. Fractions are cut off: 61.9 s is stored as 61.
// Failures are only logged, and the recording goes on.
void SessionManagerLoop::checkpoint_duration() {
  const db::MeetingSession& row = slot_->session;
  auto started = time::parse_rfc3339(row.started_at);
  if (!started) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now() - *started).count();
  if (!inputs_.meetings) {
    log::warn(kTarget, "Failed to checkpoint session duration: {}",
              "the meetings database is not available");
    return;
  }
  auto conn = inputs_.meetings->get_connection();
  if (!conn) {
    log::warn(kTarget, "Failed to checkpoint session duration: {}", conn.error().full_message());
    return;
  }
  if (auto r = conn->execute(
          "UPDATE sessions SET duration_seconds = ?1, updated_at = datetime('now') WHERE id = ?2",
          double(seconds), row.id);
      !r) {
    log::warn(kTarget, "Failed to checkpoint session duration: {}", r.error().full_message());
  }
}

// Picks the overload by the command's type. A new command type needs its own overload: without one
// it would convert back to SessionCommand and call this function without end.
void SessionManagerLoop::handle(SessionCommand command) {
  std::visit([this](auto&& c) { handle(std::move(c)); }, std::move(command));
}

void SessionManagerLoop::handle(session_command::StartMeetingWithCapture command) {
  log::info(kTarget, "[session-manager] StartMeetingWithCapture received: session_id={}",
            command.request.session_id);
  Result<db::MeetingSession> reply =
      services_.lifecycle
          ? services_.lifecycle->register_meeting_session(ctx_, slot_, std::move(command.request))
          : fail(Error(std::string(kStartUnavailable)));
  // Kept apart because the reply is moved away before the result is needed again.
  const bool registered = reply.has_value();
  if (registered) {
    // Set before the reply goes out, so a caller holding the new row already sees the meeting as
    // active.
    meeting_active_->store(true);
    if (services_.app) overlay::hide_meeting_banner(*services_.app);
    recompute_tray();
    checkpoint_ticks_ = 0;
  }
  // A send that fails means the caller has stopped waiting. A refused start has nothing to undo,
  // so only a registered session goes on to the rollback.
  if (command.reply.send(std::move(reply)) || !registered) return;

  // The caller gave up before the answer: nobody knows this session runs, so it must not.
  log::warn(kTarget,
            "[session-manager] StartMeetingWithCapture caller timed out; rolling back zombie "
            "session");
  if (auto r = finalize(FinalizeMode::kRollback); r) {
    log::info(kTarget, "[session-manager] zombie session rolled back cleanly");
  } else {
    log::error(kTarget, "[session-manager] zombie session rollback failed: {}",
               r.error().full_message());
  }
  // Follows the slot and not the rollback's result: if the rollback failed and left the session
  // there, the flag stays true.
  settle_meeting_flag();
}

void SessionManagerLoop::handle(session_command::StopMeeting command) {
  log::info(kTarget, "[session-manager] StopMeeting received");
  Result<db::MeetingSession> reply = finalize();
  // A failed finalize may still have taken the session out of the slot; the flag follows the
  // slot so that the tray never shows a meeting that is gone.
  meeting_active_->store(slot_.has_value());
  (void)command.reply.send(std::move(reply));
  // Done after the reply, so the caller does not wait for the window or the tray, and done for a
  // failed stop as well.
  if (services_.app) overlay::hide_meeting_recorder_window(*services_.app);
  recompute_tray();
}

void SessionManagerLoop::handle(session_command::GetActiveRecording command) {
  std::optional<ActiveMeetingRecording> snapshot;
  if (slot_) snapshot = ActiveMeetingRecording::from_active_session(*slot_);
  (void)command.reply.send(std::move(snapshot));
}

void SessionManagerLoop::handle(session_command::ToggleMicMute command) {
  if (!slot_) {
    (void)command.reply.send(fail(Error(std::string(kNoActiveSession))));
    return;
  }
  if (!slot_->mic_capture || !slot_->mic_capture->cells) {
    (void)command.reply.send(fail(Error(std::string(kMicrophoneUnavailable))));
    return;
  }
  audio::SharedMicCapture& mic = *slot_->mic_capture;
  // Reading and then setting is enough because toggles run one at a time on this thread: two quick
  // requests on an open microphone mute it and open it again.
  const bool muted = !mic.cells->muted.load();
  mic.set_muted(muted);
  log::info(kMicCaptureTarget, "Mic capture mute state: {}", muted ? "muted" : "unmuted");
  if (services_.app) {
    services_.app->emit(kMicMuteChangedEvent, wire::to_ordered_json(MicMuteChanged{muted}));
  }
  (void)command.reply.send(muted);
}

// Puts back the input volume from before the boost and answers that value.
void SessionManagerLoop::handle(session_command::UndoInputVolumeBoost command) {
  if (!slot_) {
    (void)command.reply.send(fail(Error(std::string(kNoActiveSession))));
    return;
  }
  VolumeBoost& boost = slot_->volume_boost;
  if (!boost.boosted) {
    (void)command.reply.send(fail(Error(std::string(kNoBoostToUndo))));
    return;
  }
  const float before = boost.before;
  // Cleared first: the stop then finds no boost to restore, and the guard no longer fights the
  // user's choice.
  boost = VolumeBoost{};
  if (slot_->input_volume_guard_stop) slot_->input_volume_guard_stop->store(true);
  // From here on the boost is already forgotten, so after a failure below a second undo is
  // answered with kNoBoostToUndo.
  platform::AudioHost* host = audio_host();
  if (!host) {
    (void)command.reply.send(fail(Error("No audio host to restore the input volume")));
    return;
  }
  if (auto r = audio::set_input_volume(*host, before); !r) {
    (void)command.reply.send(fail(std::move(r.error())));
    return;
  }
  (void)command.reply.send(before);
}

Result<db::MeetingSession> SessionManagerLoop::finalize(FinalizeMode mode) {
  if (!services_.lifecycle) {
    // Without the session code no session can have been registered.
    return fail(Error(std::string(kNoSessionToStop)));
  }
  return services_.lifecycle->finalize_meeting_session(ctx_, slot_, mode);
}

void SessionManagerLoop::settle_meeting_flag() {
  meeting_active_->store(slot_.has_value());
  recompute_tray();
}

void SessionManagerLoop::recompute_tray() {
  if (services_.recompute_tray) services_.recompute_tray();
}

// Asks for the host on first use and remembers the outcome, a failure too: later calls then return
// null without asking or logging again. The loop keeps ownership; callers only borrow the pointer.
platform::AudioHost* SessionManagerLoop::audio_host() {
  if (!host_asked_) {
    host_asked_ = true;
    if (services_.audio_host) {
      if (auto h = services_.audio_host(); h) {
        host_ = std::move(*h);
      } else {
        log::warn(kTarget, "[session-manager] audio host unavailable: {}",
                  h.error().full_message());
      }
    }
  }
  return host_.get();
}

void session_manager_loop(Receiver<SessionCommand> commands, Sender<PostProcessJob> post_process,
                          SessionThreadInputs inputs,
                          std::shared_ptr<std::atomic<bool>> meeting_active,
                          SessionLoopServices services) {
  // The loop object lives on this thread's stack, so its listeners are removed here as soon as the
  // channel has closed.
  SessionManagerLoop loop(std::move(commands), std::move(post_process), std::move(inputs),
                          std::move(meeting_active), std::move(services));
  loop.start();
  while (loop.iterate()) {
  }
}

}  // namespace vellumio::managers
