// The program's side of an auto-record card: its start and its dismissal, and the checks and
// start of autorecord_preflight_start in the program's own forms (the onboarding marks of the
// meetings database, the system's microphone consent, begin_meeting_recording without video
// or a chosen transcription, the application's events). Serves the card commands and the
// session manager's automatic start alike.
#pragma once

#include <string>

#include "autorecord/card.h"
#include "autorecord/preflight.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::autorecord {

PreflightServices preflight_services(app::App& app);
// autorecord_preflight_start with those.
void autorecord_preflight_start(app::App& app, const CardPayload& card, bool title_typed = false);

// Takes the pending card of `token` ("no pending call for token <token>" when there is none;
// the banner then stays), gives it the user's title and folder, hides the meeting banner and
// starts it with autorecord_preflight_start; a title the user changed is marked as theirs.
Status start_pending_card(app::App& app, const std::string& token, std::string title,
                          std::string folder);

// Drops the pending card of `token`, if any, hides the meeting banner and emits
// "autorecord://dismissed" with the token.
void dismiss_pending_card(app::App& app, const std::string& token);

}  // namespace vellumio::autorecord
