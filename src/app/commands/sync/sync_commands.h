// The front-end's personal sync commands: the pull pass on request and the check that the
// object store answers. Logs under "vellumio_app_lib::sync::sync_service".
#pragma once

#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::sync {

// Runs one pull pass of the managed sync service and waits for it. "Sync is not enabled" while
// the service is stopped (nothing logged, no status change); a failed pass is logged with its
// whole chain and answered with its own message.
Status force_sync(app::App& app);

// Fetches fresh storage credentials into a client of its own (whether sync runs or not) and
// lists the meeting folders once; the first failure's own message, nothing logged.
Status test_sync_connection(app::App& app);

void register_sync_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::sync
