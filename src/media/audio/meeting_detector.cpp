/*
 * Turns the front-end's dismiss events into text messages on a channel and works them off in the
 * loop that calls run_duties. The listener functions only queue text, so they touch none of the
 * detector's state. run_duties drains the queue through handle_message and then applies the
 * dictation rule, which polls the busy hook and remembers the last answer between calls.
 */
#include "audio/meeting_detector.h"

#include "util/log.h"

namespace vellumio::audio {

namespace {
constexpr log::Target kDetectorTarget{"vellumio_app_lib::audio::meeting_detector"};
constexpr log::Target kSessionTarget{"vellumio_app_lib::managers::session_manager"};
}  // namespace

void on_banner_dismiss_action(const Sender<std::string>& banner) {
  log::info(kSessionTarget, "Received meeting-banner-dismiss-action event");
  (void)banner.send(std::string(kBannerDismissMessage));
}

void on_autorecord_dismissed(std::string_view payload_json, const Sender<std::string>& banner) {
  // The id is a view into the payload, so it is copied into a new string before sending; a payload
  // of "a1" in quotes sends autorecord_dismiss:a1.
  std::string_view id = payload_json;
  while (!id.empty() && id.front() == '"') id.remove_prefix(1);
  while (!id.empty() && id.back() == '"') id.remove_suffix(1);
  log::info(kSessionTarget, "[autorecord] card dismissed: {}", id);
  (void)banner.send(std::string(kAutorecordDismissPrefix) + std::string(id));
}

MeetingDetector::MeetingDetector(Hooks hooks, const Clock& clock)
    : hooks_(std::move(hooks)), clock_(clock) {
  auto [tx, rx] = unbounded_channel<std::string>();
  banner_tx_ = std::move(tx);
  banner_rx_ = std::move(rx);
}

void MeetingDetector::run_duties() {
  while (auto message = banner_rx_.try_recv()) handle_message(*message);
  apply_dictation_rule();
}

void MeetingDetector::handle_message(std::string_view message) {
  if (message == kBannerDismissMessage) {
    log::info(kSessionTarget, "Banner dismiss: setting cooldown on detector");
    // Nothing here detects meetings by application, so no app was ever shown to cool down.
    log::warn(kDetectorTarget, "on_dismissed called without a known last-shown app");
    return;
  }
  // Any other text is ignored.
  if (message.starts_with(kAutorecordDismissPrefix) && hooks_.card_dismissed)
    hooks_.card_dismissed(message.substr(kAutorecordDismissPrefix.size()));
}

void MeetingDetector::apply_dictation_rule() {
  const bool busy = hooks_.dictation_busy && hooks_.dictation_busy();
  if (busy) {
    if (!was_busy_) {
      log::info(kDetectorTarget, "Meeting detector: mic became inactive");
      if (hooks_.hide_banner) hooks_.hide_banner();
    }
    was_busy_ = true;
    // Forgets an earlier release, so the next idle spell starts a full grace of its own.
    released_at_.reset();
    return;
  }
  if (!was_busy_) return;
  const auto now = clock_.monotonic_now();
  if (!released_at_) released_at_ = now;
  // The cast drops fractions: released at 10.0 s, a call at 12.9 s counts 2 s and keeps was_busy_,
  // one at 13.0 s clears it.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *released_at_) >= kDictationGrace) {
    was_busy_ = false;
    released_at_.reset();
  }
}

}  // namespace vellumio::audio
