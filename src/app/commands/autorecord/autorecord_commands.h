// The auto-record card's commands: the pending card the banner asks for, its start and its
// dismissal; and the program's automatic start of a card (the onboarding notice and the
// microphone checked, then the meeting started). Logs under
// "vellumio_app_lib::commands::autorecord".
#pragma once

#include "autorecord/card.h"
#include "autorecord/preflight.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::autorecord {

// The program's checks and start: the onboarding state of the meetings database, the system's
// microphone consent, begin_meeting_recording without video or a chosen transcription, the
// application's events.
vellumio::autorecord::PreflightServices preflight_services(app::App& app);
// autorecord_preflight_start with those.
void autorecord_preflight_start(app::App& app, const vellumio::autorecord::CardPayload& card);

void register_autorecord_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::autorecord
