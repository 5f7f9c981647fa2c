// The two meeting satellite windows: the meeting banner ("meeting_banner"), a card that offers
// or announces a recording, and the meeting recorder ("meeting_recorder"), the pill or panel
// shown while a meeting records. The windows area creates both hidden at start-up; the session
// manager shows the banner with a card, and it and a few commands hide them.
//
// All may be called from any thread: the shell forwards the request to its event loop and
// neither waits for the window to disappear. Neither checks visibility first (hiding a hidden
// window is harmless), and neither reports anything to its caller.
#pragma once

#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::overlay {

inline constexpr std::string_view kMeetingBannerLabel = "meeting_banner";
inline constexpr std::string_view kMeetingRecorderLabel = "meeting_recorder";
inline constexpr std::string_view kShowCardEvent = "autorecord://show-card";

// Shows the banner, then sends it "autorecord://show-card" with `card_json`, the card's JSON
// text (the event is sent even when the show fails, logged at warning, so that a banner already
// shown still takes the card).
void show_meeting_banner(app::App& app, std::string_view card_json);

// Hides the banner and logs "Meeting banner: hidden" (a failed hide is dropped, the line is
// still logged). Without a banner window: nothing, and nothing logged.
void hide_meeting_banner(app::App& app);

// Hides the recorder window; logs nothing. Without that window: nothing.
void hide_meeting_recorder_window(app::App& app);

}  // namespace vellumio::overlay
