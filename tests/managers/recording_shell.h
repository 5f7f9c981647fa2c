// A shell that records what the program asks of it: every event emitted (name and payload
// text) and every window hidden. Windows exist only when a test adds them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_handle/app.h"
#include "app_handle/shell.h"

namespace vellumio::testing {

// One mutex guards all recorded data, so events may arrive from other threads while a test reads.
// The getters hand out copies, which later calls don't change. Operations that are not recorded
// simply report success.
class RecordingShell final : public app::Shell {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
  };

  // Takes the lock itself, so a caller must not hold it: std::mutex is not recursive. The label is
  // copied into the config before it is moved into the key, and adding a label again replaces its
  // state.
  void add_window(std::string label) {
    std::lock_guard l(m_);
    app::WindowState w;
    w.config.label = label;
    windows_[std::move(label)] = w;
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard l(m_);
    return emitted_;
  }
  // Keeps the order of emission, so a test can index the first and second payload of one event.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (const auto& e : emitted_)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> hidden() const {
    std::lock_guard l(m_);
    return hidden_;
  }

  int run(app::App&, app::RequestHandler) override { return 0; }
  void request_exit(int) override {}
  // Both views are copied into strings, since the text behind them need not outlive the call.
  void emit(std::string_view event, const std::optional<std::string>&,
            std::string_view payload_json) override {
    std::lock_guard l(m_);
    emitted_.push_back({std::string(event), std::string(payload_json)});
  }
  Status create_window(const app::WindowConfig& config) override {
    add_window(config.label);
    return {};
  }
  Status show_window(std::string_view) override { return {}; }
  // Records each call, repeats and unknown labels included. The window stays in the map, so
  // window() still finds it after a hide.
  Status hide_window(std::string_view label) override {
    std::lock_guard l(m_);
    hidden_.emplace_back(label);
    return {};
  }
  Status focus_window(std::string_view) override { return {}; }
  Status set_min_size(std::string_view, double, double) override { return {}; }
  Status set_zoom(std::string_view, double) override { return {}; }
  Status set_position(std::string_view, double, double) override { return {}; }
  std::optional<app::WindowState> window(std::string_view label) const override {
    std::lock_guard l(m_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  Status build_tray(const app::TrayConfig&) override { return {}; }
  Status set_tray_visible(bool) override { return {}; }
  Status set_tray_menu(const app::TrayMenu&) override { return {}; }
  Status set_autostart(bool) override { return {}; }
  Status register_scheme(std::string_view) override { return {}; }
  void report_plugins(const std::vector<std::string>&) override {}
  app::MonitorInfo primary_monitor() const override { return {0, 0, 1920, 1080, 1.0}; }
  app::Theme theme() const override { return app::Theme::Light; }

 private:
  // Mutable because the const getters lock it too.
  mutable std::mutex m_;
  std::map<std::string, app::WindowState> windows_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> hidden_;
};

}  // namespace vellumio::testing
