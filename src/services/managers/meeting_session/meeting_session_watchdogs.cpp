/*
 * Watches a running meeting from three blocking loops: one checks that captured audio keeps
 * arriving, one ends a meeting left open too long, and one lifts the input volume when it sinks.
 * Each works through the services it is handed, sleeps with their pause and reads its stop flag
 * between sleeps, so a stop takes effect only once the current pause is over. The first two loops
 * report to the front-end as events, while the volume guard only logs. The long-meeting guard
 * alone goes further and asks the session manager to stop the session.
 */
#include <boost/pfr.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "managers/meeting_session/meeting_session.h"
#include "overlay/meeting_windows.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::managers {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};

// Without an app the event is dropped, and the watchdogs carry on as usual.
template <class Payload>
void emit(const MeetingSessionServices& s, std::string_view event, const Payload& payload) {
  if (s.app) s.app->emit(event, wire::to_ordered_json(payload));
}

// A stalled microphone said on the desktop as well when the recorder window, the only window
// that shows the warning, is put away: the meeting goes on "recording" nothing, and the person
// would learn it only from an empty recording at its end.
void say_stall_on_desktop(const MeetingSessionServices& s) {
  if (!s.app) return;
  app::App& app = *s.app;
  // A window that does not exist counts as hidden, so the notification is still shown.
  if (auto w = app.shell().window(overlay::kMeetingRecorderLabel); w && w->visible) return;
  // Off the watchdog's thread: the notification service may be slow to answer.
  (void)app.pool().post([&app] {
    app::Notification n;
    n.title = "The meeting's audio is not being recorded";
    n.body =
        "The microphone's audio is no longer being recorded — check that the microphone is "
        "still connected and that the disk is not full.";
    if (auto shown = app.shell().notify(n); !shown)
      log::warn(kTarget, "stalled microphone not shown on the desktop: {}",
                shown.error().message());
  });
}

// JSON has no NaN or infinity, so such a value becomes an absent one.
std::optional<double> finite_or_null(double v) {
  return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CaptureHealth);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingRunningLong);

// Runs in two phases: one report after the first check window, then a stall watch that lasts until
// the stop flag is set. The second phase needs a microphone.
void capture_health_watchdog(const MeetingSessionServices& s, const CaptureHealthInputs& in) {
  // 1. The first check window, keeping the loudest level seen. A microphone the person muted
  // meanwhile passes silence on purpose, so its quiet is no sign of the wrong device.
  const auto begun = s.clock->monotonic_now();
  float peak = 0.0f;
  bool muted = false;
  while (s.clock->monotonic_now() - begun < kFirstHealthCheck) {
    if (in.stop->load()) return;
    s.pause(kWatchdogPoll);
    if (in.mic) {
      const float level = in.mic->level.load();
      if (!std::isnan(level)) peak = std::max(peak, level);
      // One muted reading is enough: the flag stays set for the rest of the window, even if the
      // microphone is unmuted later.
      muted = muted || in.mic->muted.load();
    }
  }

  // 2.-3. The report.
  std::vector<std::string> issues;
  if (in.mic) {
    // The microphone is dead if it has no start stamp or has written no frames. This is tested
    // first because its peak would also be low, and the two issues exclude each other.
    if (!in.mic->start_stamp.get() || in.mic->frames_written.load() == 0)
      issues.emplace_back("mic_dead");
    else if (peak < kMicSilencePeak && !muted)
      issues.emplace_back("mic_silent");
  }
  // Judged by whether a first frame ever came, not by loudness, so a quiet system is not reported.
  if (in.screen && !in.screen->first_frame_at.get()) issues.emplace_back("system_audio_dead");
  // A healthy first check sends no event and leaves only a debug line.
  if (!issues.empty()) {
    std::string names;
    for (const auto& i : issues) names += (names.empty() ? "\"" : ", \"") + i + "\"";
    log::warn(kTarget, "Capture health issues for '{}' after {}: [{}] (mic peak rms {:.5f})",
              in.session_id, "6s", names, double(peak));
    emit(s, kCaptureHealthEvent, CaptureHealth{issues, in.session_id});
  } else {
    log::debug(kTarget, "Capture health OK for '{}' (mic peak rms {:.4f})", in.session_id,
               double(peak));
  }
  if (!in.mic) return;

  // 4. The stall watch: a frames counter that stops moving means the writer is gone.
  uint64_t frames = in.mic->frames_written.load();
  auto changed_at = s.clock->monotonic_now();
  bool stalled = false;
  while (!in.stop->load()) {
    s.pause(kWatchdogPoll);
    const uint64_t now_frames = in.mic->frames_written.load();
    const auto now = s.clock->monotonic_now();
    // Any movement of the counter restarts the clock. The elapsed time is cut to whole seconds, so
    // 4.9 s frozen counts as 4 and does not reach a limit of 5.
    if (now_frames != frames) {
      if (stalled) {
        log::info(kTarget, "Mic capture resumed for '{}' after a stall", in.session_id);
        // No issue left: the window takes back its warning that nothing is recorded.
        emit(s, kCaptureHealthEvent, CaptureHealth{{}, in.session_id});
      }
      frames = now_frames;
      changed_at = now;
      stalled = false;
    } else if (!stalled &&
               std::chrono::duration_cast<std::chrono::seconds>(now - changed_at) >= kMicStall) {
      log::error(kTarget,
                 "Mic capture stalled for '{}': frame counter frozen at {} for {} — the writer "
                 "worker has most likely exited (disk full or I/O error). Audio is NOT being "
                 "recorded.",
                 in.session_id, frames, "5s");
      emit(s, kCaptureHealthEvent, CaptureHealth{{"mic_stalled"}, in.session_id});
      say_stall_on_desktop(s);
      // Keeps a lasting stall to one event and one notification; the flag clears only when frames
      // move again.
      stalled = true;
    }
  }
}

void runaway_meeting_guard(const MeetingSessionServices& s, const std::string& id,
                           const std::shared_ptr<std::atomic<bool>>& stop,
                           std::chrono::system_clock::time_point started_at) {
  bool warned = false;
  for (;;) {
    s.pause(kRunawayPeriod);
    if (stop->load()) return;
    // Measured on the wall clock because the start is a wall-clock time, so a clock adjustment
    // shifts the result.
    const auto elapsed = s.clock->wall_now() - started_at;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // The clock may have been set back to before the start; the guard then waits for a later round
    // instead of judging.
    if (whole.count() < 0) continue;
    const double hours = std::chrono::duration<double>(elapsed).count() / 3600.0;
    if (whole < kForcedStop) {
      // Warns once per meeting. If the first look already finds the forced-stop limit passed, this
      // branch is skipped and only the stopping event goes out.
      if (whole >= kLongMeeting && !warned) {
        log::info(kTarget, "Meeting '{}' has been recording for {:.1f} h", id, hours);
        emit(s, kRunningLongEvent, MeetingRunningLong{finite_or_null(hours), id, false});
        warned = true;
      }
      continue;
    }

    log::warn(kTarget,
              "Meeting '{}' has been recording for {:.1f} h — stopping it. Nothing bounded this "
              "before, and a session left open keeps accruing duration indefinitely.",
              id, hours);
    emit(s, kRunningLongEvent, MeetingRunningLong{finite_or_null(hours), id, true});
    std::shared_ptr<SessionManager> manager = s.session_manager ? s.session_manager() : nullptr;
    if (!manager) {
      log::error(kTarget, "Runaway-meeting guard has no SessionManager to stop '{}' with", id);
      return;
    }
    // stop_meeting takes no id and would end whichever session is running, so the active one must
    // first prove to be this guard's. A failed request, no session or another id all make it stand
    // down.
    auto active = manager->get_active_recording();
    if (!active || !*active || (*active)->session_id != id) {
      log::info(kTarget,
                "Runaway-meeting guard for '{}' stood down: it is no longer the active "
                "meeting",
                id);
      return;
    }
    if (auto r = manager->stop_meeting(); !r)
      log::info(kTarget, "Runaway-meeting guard could not stop '{}': {}", id, r.error().message());
    return;
  }
}

void input_volume_guard(const MeetingSessionServices& s, const std::string& id,
                        const std::shared_ptr<std::atomic<bool>>& stop) {
  int reraises = 0;
  for (;;) {
    // Waits in short steps so that a stop is noticed within one poll, not after the whole period.
    for (auto waited = std::chrono::milliseconds(0); waited < kVolumeGuardPeriod;
         waited += kWatchdogPoll) {
      if (stop->load()) return;
      s.pause(kWatchdogPoll);
    }
    if (stop->load()) return;
    auto volume = s.read_input_volume();
    // A failed read ends the guard, whereas a successful read without a value only skips this
    // round.
    if (!volume) {
      log::warn(kTarget, "Input-volume guard read failed: {}", volume.error().full_message());
      return;
    }
    if (!*volume || **volume >= kLowInputVolume) continue;
    const float x = **volume;
    // The cap counts re-raises that succeeded: with a cap of 3, the fourth drop is left alone and
    // ends the guard.
    if (reraises >= kVolumeReraiseCap) {
      log::warn(kTarget,
                "Input volume dropped again for '{}' but re-raise cap reached; leaving it alone",
                id);
      return;
    }
    if (auto r = s.set_input_volume(kBoostedInputVolume); !r) {
      log::warn(kTarget, "Input-volume guard re-raise failed: {}", r.error().full_message());
      return;
    }
    ++reraises;
    log::warn(kTarget,
              "Input volume was dragged down to {:.0f}% mid-meeting for '{}'; re-raised ({}/{})",
              double(x) * 100.0, id, reraises, kVolumeReraiseCap);
  }
}

}  // namespace vellumio::managers
