// What the program's windows share for their placement: the monitor a satellite window opens
// on (the one under the mouse pointer, else the primary), a monitor in logical units, the
// visibility query, and the delayed window jobs (centring, a deferred hide) that tests run in
// virtual time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app_handle/shell.h"

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

// The first monitor (in the shell's order) whose physical rectangle holds the pointer; the
// primary monitor when there is no input simulator yet, the pointer cannot be read or lies on
// no monitor; none only when not even the primary monitor can be described. The pointer is
// read under the input simulator's lock (it shares the simulator's connection on some systems).
std::optional<app::MonitorInfo> monitor_under_cursor(app::App& app);

// A monitor in logical units (physical position and size divided by the scale, once).
struct LogicalMonitor {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double right() const { return left + width; }
};
LogicalMonitor logical(const app::MonitorInfo& m);
// The primary monitor in logical units; none when the shell cannot describe it.
std::optional<LogicalMonitor> primary_logical_monitor(app::App& app);

// Whether the window `label` is shown. The shell answers from its own record of each window,
// which it updates on every show and hide, so the query never waits for the main thread; a
// missing window is not visible.
bool is_window_visible(app::App& app, std::string_view label);

// Runs window jobs after a delay. Managed state: tests put one of their own in place to run the
// jobs in virtual time; without one, run_after waits on a pool task.
class WindowTimer {
 public:
  virtual ~WindowTimer() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
};
// `job` after `delay`: through the managed WindowTimer, else on a pool task that sleeps first
// (the pool, unlike a detached thread, is stopped before the rest of the application goes).
void run_after(app::App& app, std::chrono::milliseconds delay, std::function<void()> job);

}  // namespace vellumio::tray
