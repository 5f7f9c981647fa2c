/*
 * Opens a sign-in listener and connects its two hooks to the account service and the front-end.
 * When the listener makes its nonce, the nonce is registered as pending; the hand-off uses it up
 * and forwards the link, and the stop hook withdraws it.
 */
#include "commands/auth/auth_callback.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "tray/tray.h"
#include "util/wire_json.h"

namespace vellumio::commands {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(auth::AuthCallbackInfo);

Status forward_auth_deep_link(app::App& app, std::string_view url) {
  try {
    app.emit("deep-link-url", nlohmann::json(std::string(url)));
  } catch (const std::exception& e) {
    return fail("emit deep-link-url: {}", e.what());
  }
  tray::show_main_window(app);
  return {};
}

Result<auth::AuthCallbackInfo> start_auth_callback(app::App& app,
                                                   const auth::CallbackLimits& limits) {
  auto service = app.try_get<auth::AuthService>();
  auth::CallbackHooks hooks;
  // The hook is used after this function has returned, so the app it holds by reference must
  // outlive the listener.
  hooks.handoff = [&app, service](const auth::HandoffBody& body, const std::string& url) -> Status {
    // The nonce is used up here as it would be by the deep-link intake, so the same link
    // cannot be replayed through the operating system afterwards.
    if (service && !service->consume_pending_sign_in(body.state))
      return fail("sign-in is no longer pending");
    return forward_auth_deep_link(app, url);
  };
  // The stop hook is built before the nonce exists, so both share this string, which the callback
  // below fills in.
  auto nonce = std::make_shared<std::string>();
  hooks.on_stop = [service, nonce] {
    if (service) service->withdraw_pending_sign_in(*nonce);
  };
  auto started = auth::start_auth_callback_listener(
      std::move(hooks),
      [&](const std::string& made) {
        *nonce = made;
        if (service) service->add_pending_sign_in(made, limits.lifetime);
      },
      limits);
  if (!started) return std::unexpected(started.error());
  // Nothing joins the thread: the listener carries on after the command has answered.
  started->thread.detach();
  return started->info;
}

void register_auth_callback_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "start_auth_callback", {},
      [](app::App& app) -> Result<auth::AuthCallbackInfo> { return start_auth_callback(app); }));
}

}  // namespace vellumio::commands
