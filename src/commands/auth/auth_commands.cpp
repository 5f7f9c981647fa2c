#include "commands/auth/auth_commands.h"

#include "app/app.h"
#include "app/command.h"
#include "app/command_registry.h"
#include "auth/service.h"
#include "commands/auth/auth_callback.h"

namespace vellumio::commands {

void register_auth_commands(app::CommandRegistry& registry) {
  // The front-end asks at its start when its own client lost the session, so that it adopts
  // the back end's copy instead of showing the sign-in screen.
  registry.add(app::sync_command("get_auth_session", {}, [](app::App& app) -> Result<app::RawJson> {
    auto service = app.try_get<auth::AuthService>();
    auto session = service ? service->session() : std::nullopt;
    if (!session) return app::RawJson{"null"};
    return app::RawJson{json::dump(auth::auth_session_json(*session))};
  }));
  registry.add(app::sync_command("is_authenticated", {}, [](app::App& app) -> Result<bool> {
    auto service = app.try_get<auth::AuthService>();
    return service && service->is_authenticated();
  }));
  register_auth_callback_commands(registry);
}

}  // namespace vellumio::commands
