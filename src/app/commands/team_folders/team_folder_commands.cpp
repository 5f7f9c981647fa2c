#include "commands/team_folders/team_folder_commands.h"

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "settings/providers.h"
#include "sync/team_realm/fetch.h"
#include "sync/team_realm/manage.h"
#include "util/wire_json.h"

namespace vellumio::commands::team_folders {

namespace tr = vellumio::sync::team_realm;

Result<tr::TeamApiContext> team_api_context(app::App& app) {
  auto auth = app.try_get<auth::AuthService>();
  if (!auth) return fail("Not signed in");
  auto token = auth->current_access_token();
  if (!token) return fail("Not signed in");
  return tr::TeamApiContext{settings::api_base_url(), std::move(*token)};
}

void register_team_folder_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("get_team_shared_folders", {},
                                  [](app::App& app) -> Result<std::vector<tr::SharedFolder>> {
                                    auto ctx = VL_TRY(team_api_context(app));
                                    return tr::fetch_shared_folders(ctx.api_base, ctx.access_token);
                                  }));
  registry.add(app::async_command("share_folder", {"folderPath", "scope", "permission"},
                                  [](app::App& app, std::string folder_path, std::string scope,
                                     std::string permission) -> Result<tr::SharedFolder> {
                                    auto ctx = VL_TRY(team_api_context(app));
                                    return tr::create_shared_folder(ctx.api_base, ctx.access_token,
                                                                    folder_path, scope, permission);
                                  }));
  registry.add(app::async_command(
      "unshare_folder", {"folderId"}, [](app::App& app, std::string folder_id) -> Status {
        auto ctx = VL_TRY(team_api_context(app));
        return tr::delete_shared_folder(ctx.api_base, ctx.access_token, folder_id);
      }));
  registry.add(app::async_command("get_team_roster", {},
                                  [](app::App& app) -> Result<std::vector<tr::TeamMember>> {
                                    auto ctx = VL_TRY(team_api_context(app));
                                    return tr::fetch_team_roster(ctx.api_base, ctx.access_token);
                                  }));
  registry.add(app::async_command(
      "set_folder_member_permission", {"folderId", "userId", "permission"},
      [](app::App& app, std::string folder_id, std::string user_id,
         std::optional<std::string> permission) -> Status {
        auto ctx = VL_TRY(team_api_context(app));
        std::optional<std::string_view> right;
        if (permission) right = *permission;
        return tr::set_member_permission(ctx.api_base, ctx.access_token, folder_id, user_id, right);
      }));
}

}  // namespace vellumio::commands::team_folders
