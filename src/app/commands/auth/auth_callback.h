// The sign-in hand-off inside the program: the command that opens a loopback listener, and the
// step that gives its deep link to the front-end.
#pragma once

#include <string_view>

#include "auth/local_callback.h"
#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands {

// Emits "deep-link-url" with `url` to every window, then shows the main window. Errors read
// "emit deep-link-url: {e}".
Status forward_auth_deep_link(app::App& app, std::string_view url);

// Opens a listener whose nonce is a pending sign-in of the account service for as long as the
// listener lives; its hand-off uses the nonce up and forwards the link.
Result<auth::AuthCallbackInfo> start_auth_callback(app::App& app,
                                                   const auth::CallbackLimits& limits = {});

// start_auth_callback (synchronous, no arguments, answers {"port","state"}).
void register_auth_callback_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
