// The front-end's team folder commands: the folders shared within the user's team, sharing and
// unsharing a vault folder, the team roster and one member's right on a shared folder. Each is
// a thin asynchronous handler over one call of the team API client: it forms the team API
// context, runs the call and answers its result or its error text. None touches a local file,
// the team sync state, the settings or a database, emits an event or logs; the local copy of a
// shared folder changes only through the team sync pass.
#pragma once

#include "sync/team_realm/model.h"
#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::team_folders {

// The cloud's base address (api_base_url) and the signed-in user's current access token, read
// afresh on every call (a token close to its expiry is used as it is while the auth service
// asks for a refresh). "Not signed in" when there is no auth service or no session.
Result<vellumio::sync::team_realm::TeamApiContext> team_api_context(app::App& app);

void register_team_folder_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::team_folders
