// What stands between the shell and the dispatcher: the plugin router (origin and window
// capability checks, the shell plugins' commands) and the asset server of the pages and local
// files, managed as shell::AssetServer for the windowed shell's scheme handlers.
#pragma once

#include "app/dispatcher.h"
#include "app_handle/shell.h"
#include "startup/shell_config/generated_context.h"

namespace vellumio::app {
class App;
class HeadlessShell;
}  // namespace vellumio::app

namespace vellumio::startup {

// Returns the handler the shell's event loop is run with: the router in front of `dispatcher`.
// The pages come from the embedded table, or from VELLUMIO_PAGES_DIR when that is set (for
// development). The asset protocol serves the data root, the signed-in user's vault (and what
// its top-level folder links lead to) and recordings, the resource folder and dialog picks.
// Under the headless shell the input line {"fetch":{"uri":<uri>,"range":<Range value>}} asks
// the asset server and is answered {"shell":"fetch","uri":…,"status":…,"headers":{…},
// "length":<body bytes>,"body":<text, up to 64 KiB, else absent>}.
app::RequestHandler install_shell_plugins(app::App& app,
                                          const startup::shell_config::ShellConfig& config,
                                          app::RequestHandler dispatcher,
                                          app::HeadlessShell* headless);

}  // namespace vellumio::startup
