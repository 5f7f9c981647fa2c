// The monitor a satellite window opens on: the one under the mouse pointer, else the primary.
#pragma once

#include <optional>

#include "app_handle/shell.h"

namespace vellumio::app {
class App;
}

namespace vellumio::window {

// The first monitor (in the shell's order) whose physical rectangle holds the pointer; the
// primary monitor when there is no input simulator yet, the pointer cannot be read or lies on
// no monitor; none only when not even the primary monitor can be described. The pointer is
// read under the input simulator's lock (it shares the simulator's connection on some systems).
std::optional<app::MonitorInfo> monitor_under_cursor(app::App& app);

}  // namespace vellumio::window
