#include "tray/main_window_geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_handle/app.h"
#include "tray/monitors.h"
#include "tray/tray.h"
#include "util/atomic.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kAppTarget{"vellumio_app_lib"};

// Managed once a restore gave the window its remembered geometry; the first application-layout
// resize of the run takes the flag and keeps that geometry.
struct RestoredGeometry {
  std::atomic<bool> pending{true};
};

double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

std::optional<WindowGeometry> parse_window_state(std::string_view text) {
  auto j = json::parse(text);
  if (!j || !j->is_object() || !j->contains("main") || !(*j)["main"].is_object())
    return std::nullopt;
  const auto& m = (*j)["main"];
  WindowGeometry g;
  for (auto [key, out] : {std::pair{"x", &g.x}, std::pair{"y", &g.y}, std::pair{"width", &g.width},
                          std::pair{"height", &g.height}}) {
    if (!m.contains(key) || !m[key].is_number()) return std::nullopt;
    *out = m[key].get<double>();
    if (!std::isfinite(*out)) return std::nullopt;
  }
  if (g.width < 1 || g.height < 1) return std::nullopt;
  return g;
}

std::string window_state_json(const WindowGeometry& g) {
  json::OrderedJson main;
  main["x"] = std::round(g.x);
  main["y"] = std::round(g.y);
  main["width"] = std::round(g.width);
  main["height"] = std::round(g.height);
  json::OrderedJson out;
  out["main"] = main;
  return json::dump(out, 2) + "\n";
}

std::optional<WindowGeometry> fit_to_monitors(WindowGeometry g,
                                              const std::vector<app::MonitorInfo>& monitors,
                                              double min_width, double min_height) {
  std::vector<LogicalMonitor> screens;
  for (const auto& m : monitors)
    if (m.width > 0 && m.height > 0 && m.scale > 0) screens.push_back(logical(m));
  if (screens.empty()) return std::nullopt;

  const double cx = g.x + g.width / 2, cy = g.y + g.height / 2;
  const LogicalMonitor* on = nullptr;
  for (const auto& s : screens)
    if (cx >= s.left && cx < s.right() && cy >= s.top && cy < s.top + s.height) {
      on = &s;
      break;
    }
  if (on == nullptr) {
    double best = 0;
    for (const auto& s : screens) {
      const double area = overlap(g.x, g.x + g.width, s.left, s.right()) *
                          overlap(g.y, g.y + g.height, s.top, s.top + s.height);
      if (area > best) best = area, on = &s;
    }
  }
  if (on == nullptr) on = &screens.front();

  WindowGeometry out = g;
  out.width = std::min(std::max(g.width, min_width), on->width);
  out.height = std::min(std::max(g.height, min_height), on->height);
  out.x = std::clamp(g.x, on->left, on->right() - out.width);
  out.y = std::clamp(g.y, on->top, on->top + on->height - out.height);
  return out;
}

void restore_main_window_geometry(app::App& app, const std::filesystem::path& dir) {
  std::ifstream in(dir / kWindowStateFile, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto saved = parse_window_state(text.str());
  if (!saved) {
    log::warn(kAppTarget, "Ignoring an unreadable {}", kWindowStateFile);
    return;
  }
  app::Shell& shell = app.shell();
  auto main = shell.window(kMainWindowLabel);
  if (!main) return;
  auto fitted = fit_to_monitors(*saved, shell.monitors(), main->config.min_width.value_or(0),
                                main->config.min_height.value_or(0));
  if (!fitted) return;
  if (auto s = shell.set_size(kMainWindowLabel, fitted->width, fitted->height); !s) {
    log::warn(kAppTarget, "Remembered main window size not applied: {}", s.error().message());
    return;
  }
  (void)shell.set_position(kMainWindowLabel, fitted->x, fitted->y);
  if (!app.try_get<RestoredGeometry>()) app.manage(std::make_shared<RestoredGeometry>());
  log::debug(kAppTarget, "Main window restored to {}x{} at {},{}", fitted->width, fitted->height,
             fitted->x, fitted->y);
}

void remember_main_window_geometry(app::App& app, const std::filesystem::path& dir) {
  auto main = app.shell().window(kMainWindowLabel);
  if (!main || !main->x || !main->y) return;
  const WindowGeometry g{*main->x, *main->y, main->config.width, main->config.height};
  if (!std::isfinite(g.x) || !std::isfinite(g.y) || g.width < 1 || g.height < 1) return;
  if (auto s = atomic_write(dir / kWindowStateFile, window_state_json(g)); !s)
    log::warn(kAppTarget, "Main window size and place not remembered: {}", s.error().message());
}

bool take_restored_geometry(app::App& app) {
  auto r = app.try_get<RestoredGeometry>();
  return r && r->pending.exchange(false);
}

}  // namespace vellumio::tray
