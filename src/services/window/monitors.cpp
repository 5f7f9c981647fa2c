/*
 * Tests the pointer against each monitor's rectangle and falls back to a usable primary one.
 */
#include "window/monitors.h"

#include <mutex>

#include "app_handle/app.h"
#include "platform/key_simulator/key_simulator.h"

namespace vellumio::window {

std::optional<app::MonitorInfo> monitor_under_cursor(app::App& app) {
  app::Shell& shell = app.shell();
  if (auto state = app.try_get<platform::KeyboardSimulationState>()) {
    std::optional<app::PhysicalPoint> cursor;
    {
      std::lock_guard lock(state->m);
      cursor = shell.cursor_position();
    }
    if (cursor) {
      for (const app::MonitorInfo& m : shell.monitors()) {
        // Right and bottom edges are exclusive: with monitors 1920 wide at x 0 and 1920, a pointer
        // at x 1920 is on the second only.
        if (cursor->x >= m.x && cursor->x < m.x + m.width && cursor->y >= m.y &&
            cursor->y < m.y + m.height)
          return m;
      }
    }
  }
  app::MonitorInfo primary = shell.primary_monitor();
  if (primary.width <= 0 || primary.height <= 0 || primary.scale <= 0) return std::nullopt;
  return primary;
}

}  // namespace vellumio::window
