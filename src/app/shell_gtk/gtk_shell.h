// The windowed shell: GTK 3 windows, one WebKitGTK web view per window, the tray over Ayatana
// AppIndicator, on the X11 backend (the global pointer position and window moves need it;
// XWayland serves Wayland sessions). GTK, WebKit and Ayatana headers stay in gtk_shell.cpp.
//
// Threads. The GTK main loop runs on the thread that opened the shell (the main thread). Every
// operation may be called from any thread: it is checked against the shell's own record of each
// window and posted to the main loop (run at once when called on the main thread). Queries
// (window state, monitors, theme, the pointer) are answered from records the main thread keeps
// current, so that no caller ever waits for the main thread.
//
// Pages. The program's pages are served under its own scheme, "vellumio-app://localhost/<path>",
// and local files under the asset protocol, "asset://localhost/<percent-encoded absolute path>",
// both answered by the application's shell::AssetServer (managed state; status, headers with the
// content-security policy, byte ranges). A window's url "/" is "index.html", other urls without
// a scheme are paths below the root. The asset protocol answers only requests of the program's
// own pages. Only pages of the program's scheme get the command bridge, a script run in the top
// frame before the page's own, as the global the front-end looks for:
//   window.__VELLUMIO_BRIDGE__.invoke(name, args)   a promise: resolves with the command's
//                                    value, rejects with its error value ("Command <name> not
//                                    found" …)
//   window.__VELLUMIO_BRIDGE__.listen(event, cb)    cb(payload) for each event sent to this
//                                    window; returns a function that stops listening
//   window.__VELLUMIO_BRIDGE__.beforeExit(fn)       fn() (a promise) is run and waited for, a
//                                    few seconds at most, when the program is about to end
//   window.__VELLUMIO_BRIDGE__.platform             "linux"
// Every invoke carries the calling window's label and the calling frame's origin to the request
// handler; a message that did not come from the bridge itself (an embedded frame posting to the
// handler) carries the origin "null", which the handler refuses. A page of the program that
// navigates to any other address is stopped there and the address is handed to the
// foreign-address hook (the opener); a window opened at another address (the documentation)
// gets no bridge, no events and no local files, and may move about its own host only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle/shell.h"
#include "shell/asset_server.h"
#include "shell_gtk/windowed_shell.h"
#include "util/error.h"

namespace vellumio::shell_gtk {

using shell::kAppOrigin;
using shell::kAppScheme;
using shell::kAssetScheme;

// The address a window's url loads: an address with a scheme as it is, "/" or "" the root page,
// any other text the page at that path under the program's scheme.
std::string page_address(std::string_view url);
// True for an address of the program's own pages.
bool is_app_address(std::string_view address);
// True when `address` is on the same scheme, host and port as `base` (the documentation
// window's own host).
bool same_host(std::string_view base, std::string_view address);
// The sources of the "frame-src" directive of a content-security policy ("https://www.youtube.com",
// "https://*.example.test"); none without the directive.
std::vector<std::string> frame_sources(std::string_view policy);
// True when the web address `address` is on a host one of `sources` names: the same scheme and
// host (and port), or a sub-domain of a "*." source.
bool frame_source_allows(const std::vector<std::string>& sources, std::string_view address);

class GtkShell final : public WindowedShell {
 public:
  // Connects to the X display on the calling thread, which becomes the main thread. Fails with
  // "no display" when none can be opened (DISPLAY unset or unreachable).
  static Result<std::shared_ptr<GtkShell>> open();
  ~GtkShell() override;

  void set_hooks(GtkShellHooks hooks) override;
  void attach(app::App& app) override;
  void run_page_work() override;
  bool restart_requested() const override;
  Error relaunch() override;

  int run(app::App& app, app::RequestHandler handler) override;
  void request_exit(int code) override;
  void emit(std::string_view event, const std::optional<std::string>& to_label,
            std::string_view payload_json) override;

  Status create_window(const app::WindowConfig& config) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status set_min_size(std::string_view label, double width, double height) override;
  Status set_zoom(std::string_view label, double factor) override;
  Status set_position(std::string_view label, double x, double y) override;
  std::optional<app::WindowState> window(std::string_view label) const override;
  Status set_size(std::string_view label, double width, double height) override;
  Status center_window(std::string_view label) override;
  Status raise_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;

  Status build_tray(const app::TrayConfig& config) override;
  Status set_tray_visible(bool visible) override;
  Status set_tray_menu(const app::TrayMenu& menu) override;
  Status set_tray_icon(const std::filesystem::path& icon) override;
  Status set_tray_tooltip(std::string_view text) override;
  // An indicator host opens the menu on every click; only a middle click may come through.
  bool tray_reports_clicks() const override { return false; }

  Status set_autostart(bool enabled) override;
  Status register_scheme(std::string_view scheme) override;
  void report_plugins(const std::vector<std::string>& ids) override;

  app::MonitorInfo primary_monitor() const override;
  std::vector<app::MonitorInfo> monitors() const override;
  std::optional<app::PhysicalPoint> cursor_position() const override;
  app::Theme theme() const override;
  Status run_on_main_thread(std::move_only_function<void()> job) override;

  void restart() override;
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;
  Status reveal_path(const std::filesystem::path& path) override;
  Status notify(const app::Notification& notification) override;
  // A modal dialog over the window `label` (none when it has no window), on the main thread:
  // run there at once, else waited for by the calling thread.
  Result<std::string> show_dialog(const app::DialogRequest& request,
                                  std::string_view label) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Replaces this process with a fresh start of the same program with the same arguments; returns
// only when that cannot be done (the error).
Error relaunch_self();

}  // namespace vellumio::shell_gtk
