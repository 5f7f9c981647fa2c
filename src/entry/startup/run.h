// The desktop program's run function: logging, the shell's plugins, the first managed state, the
// dispatcher, the generated context and the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "startup/cli_args.h"
#include "startup/setup_app.h"
#include "util/error.h"

namespace vellumio::app {
class App;
class Shell;
}  // namespace vellumio::app

namespace vellumio::startup {

// The shell plugins in the order they are registered (the front-end calls their commands as
// "plugin:<id>|<command>").
inline const std::vector<std::string> kPluginIds = {"dialog",
                                                    "log",
                                                    "single-instance",
                                                    "fs",
                                                    "process",
                                                    "updater",
                                                    "os",
                                                    "clipboard-manager",
                                                    "macos-permissions",
                                                    "opener",
                                                    "deep-link",
                                                    "store",
                                                    "notification",
                                                    "global-shortcut",
                                                    "autostart"};

// What tests replace.
struct RunHooks {
  // The shell; null: the one VELLUMIO_SHELL chooses ("headless": on standard input and output;
  // otherwise the windowed shell, or the exit status 1 without a display).
  std::shared_ptr<app::Shell> shell;
  // The set-up step; empty: setup_app.
  std::function<Status(app::App&, const SetupFlags&)> setup;
  // Called after set-up, before the event loop.
  std::function<void(app::App&)> before_loop;
};

// Runs the program and returns the event loop's exit status. A set-up step that fails ends it
// with "Failed to setup app: <error>" on standard error and status 1.
int run(const CliArgs& args, RunHooks hooks = {});

}  // namespace vellumio::startup
