#include "commands/team_sync/team_sync_commands.h"

#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "auth/service.h"
#include "auth/storage_credentials.h"
#include "portable/portable.h"
#include "settings/providers.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "sync/team_realm/pass/pass.h"

namespace vellumio::commands::team_sync {

namespace tr = vellumio::sync::team_realm;

Status sync_shared_folders_now(app::App& app) {
  auto service = app.try_get<vellumio::sync::SyncService>();
  auto auth = app.try_get<auth::AuthService>();
  if (!auth) return {};
  auto token = auth->access_token();
  if (!token || token->empty()) return {};

  tr::TeamSyncContext context;
  context.api_base = settings::api_base_url();
  context.access_token = std::move(*token);
  if (service) context.client = service->storage_client();
  if (!context.client) {
    auto fresh = auth::fetch_sync_credentials(auth);
    if (!fresh) return fail("{}", fresh.error().message());
    context.client = std::move(*fresh);
  }
  auto scope = portable::user_scope_dir();
  if (!scope) return fail("Failed to resolve app data dir: {}", scope.error().message());
  context.vault = *scope / "vault";
  context.cache = *scope / "cache";
  context.events =
      service && service->events()
          ? service->events()
          : std::static_pointer_cast<EventSink>(std::make_shared<app::AppEventSink>(app));

  // A folder that failed is said: answered as a success, the person's "Sync now" would
  // report nothing while that folder stayed out of step. The other folders have been synced.
  std::vector<std::string> failed;
  context.failed_folders = &failed;
  Status done = tr::team_sync_pass(context);
  if (!done) return fail("{}", done.error().message());
  if (!failed.empty())
    return fail("Failed to sync {} (the others are in step; Sync now tries again): {}",
                failed.size() == 1 ? std::string("1 shared folder")
                                   : fmt::format("{} shared folders", failed.size()),
                fmt::join(failed, "; "));
  return {};
}

void register_team_sync_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("sync_shared_folders_now", {},
                                  [](app::App& app) { return sync_shared_folders_now(app); }));
}

}  // namespace vellumio::commands::team_sync
