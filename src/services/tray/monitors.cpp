#include "tray/monitors.h"

#include <mutex>
#include <thread>

#include "app_handle/app.h"
#include "platform/key_simulator/key_simulator.h"

namespace vellumio::tray {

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

LogicalMonitor logical(const app::MonitorInfo& m) {
  return LogicalMonitor{m.x / m.scale, m.y / m.scale, m.width / m.scale, m.height / m.scale};
}

std::optional<LogicalMonitor> primary_logical_monitor(app::App& app) {
  const app::MonitorInfo m = app.shell().primary_monitor();
  if (m.width <= 0 || m.height <= 0 || m.scale <= 0) return std::nullopt;
  return logical(m);
}

bool is_window_visible(app::App& app, std::string_view label) {
  auto w = app.shell().window(label);
  return w && w->visible;
}

void run_after(app::App& app, std::chrono::milliseconds delay, std::function<void()> job) {
  if (auto timer = app.try_get<WindowTimer>()) {
    timer->after(delay, std::move(job));
    return;
  }
  (void)app.pool().post([delay, job = std::move(job)] {
    std::this_thread::sleep_for(delay);
    job();
  });
}

}  // namespace vellumio::tray
