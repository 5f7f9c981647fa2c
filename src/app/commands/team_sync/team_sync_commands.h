// The front-end's sync-now action for shared team folders: one run of the team sync pass with
// the personal sync's storage client (or, while personal sync is off, a client of its own from
// fresh storage credentials, used for this run only).
#pragma once

#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::team_sync {

// Null at once when nobody is signed in (nothing requested). Errors: the credential request's
// message, "Failed to resolve app data dir: <e>", the folder list's message.
Status sync_shared_folders_now(app::App& app);

void register_team_sync_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::team_sync
