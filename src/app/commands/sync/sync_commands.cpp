/*
 * Lets the front-end start a sync at once or check that the cloud storage can be reached. The
 * first goes through the running sync service; the second fetches credentials and talks to storage
 * directly, so it does not need that service. Both are registered as async commands.
 */
#include "commands/sync/sync_commands.h"

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "auth/storage_credentials.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "util/log.h"

namespace vellumio::commands::sync {

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::sync::sync_service"};
}

Status force_sync(app::App& app) {
  auto service = app.try_get<vellumio::sync::SyncService>();
  // The service may be absent or present but stopped; the caller gets the same answer for both.
  if (!service || !service->is_running()) return fail("Sync is not enabled");
  Status done = service->sync_now();
  if (!done) {
    // The log gets the full message, while the caller gets the shorter message() text.
    log::error(kTarget, "Sync: force_sync failed: {}", done.error().full_message());
    return fail("{}", done.error().message());
  }
  return {};
}

Status test_sync_connection(app::App& app) {
  auto client = auth::fetch_sync_credentials(app.try_get<auth::AuthService>());
  if (!client) return fail("{}", client.error().message());
  // A successful listing is the whole test: its contents are ignored, so an empty one passes too.
  auto listing = (*client)->list_objects("meetings/", "/");
  if (!listing) return fail("{}", listing.error().message());
  return {};
}

void register_sync_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("force_sync", {}, [](app::App& app) { return force_sync(app); }));
  registry.add(app::async_command("test_sync_connection", {},
                                  [](app::App& app) { return test_sync_connection(app); }));
}

}  // namespace vellumio::commands::sync
