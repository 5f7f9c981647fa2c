// The meeting detector: the part of the session-manager thread that reacts to the meeting
// banner's dismiss actions and to dictation taking the microphone. The front-end's dismiss
// events reach it as text messages on a small channel (the listeners below send them); its
// duties run at the start of every iteration of the session-manager loop, on that thread.
//
// Messages: "dismiss", and "autorecord_dismiss:" followed by the dismissed card's id.
//
// Dictation rule: while dictation is busy the banner is hidden once, on the first iteration
// that sees it busy. Once dictation is idle again a 3 s grace starts; dictation that comes
// back within the grace does not hide the banner again, dictation after it does.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/channel.h"
#include "util/clock.h"

namespace vellumio::audio {

inline constexpr std::string_view kBannerDismissMessage = "dismiss";
inline constexpr std::string_view kAutorecordDismissPrefix = "autorecord_dismiss:";
inline constexpr std::string_view kBannerDismissEvent = "meeting-banner-dismiss-action";
inline constexpr std::string_view kAutorecordDismissedEvent = "autorecord://dismissed";
inline constexpr std::chrono::seconds kDictationGrace{3};

// Listener bodies for the two front-end events. A send that fails (the loop has ended) is
// ignored.
// "meeting-banner-dismiss-action" (any payload): logs "Received meeting-banner-dismiss-action
// event" and sends "dismiss".
void on_banner_dismiss_action(const Sender<std::string>& banner);
// "autorecord://dismissed": the payload text with every leading and trailing '"' removed is the
// card's id; logs "[autorecord] card dismissed: <id>" and sends "autorecord_dismiss:<id>".
void on_autorecord_dismissed(std::string_view payload_json, const Sender<std::string>& banner);

class MeetingDetector {
 public:
  struct Hooks {
    // True while dictation records or processes a recording; empty: never busy.
    std::function<bool()> dictation_busy;
    // Hides the meeting banner; empty: nothing.
    std::function<void()> hide_banner;
    // A card was dismissed ("autorecord_dismiss:<token>"), with its token; empty: nothing.
    std::function<void(std::string_view token)> card_dismissed;
  };

  MeetingDetector(Hooks hooks, const Clock& clock);
  MeetingDetector(const MeetingDetector&) = delete;
  MeetingDetector& operator=(const MeetingDetector&) = delete;

  // A sending end of the banner-event channel, for a listener.
  Sender<std::string> banner_sender() const { return banner_tx_; }

  // One iteration's duties: every queued message in arrival order, then the dictation rule.
  void run_duties();

 private:
  void handle_message(std::string_view message);
  void apply_dictation_rule();

  Hooks hooks_;
  const Clock& clock_;
  Sender<std::string> banner_tx_;
  Receiver<std::string> banner_rx_;
  bool was_busy_ = false;
  std::optional<Clock::Monotonic> released_at_;
};

}  // namespace vellumio::audio
