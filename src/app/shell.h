// The window shell behind the application handle: windows and their web views, the tray, the
// event loop, and the few system services the shell owns (start at login, the deep-link
// scheme). The headless shell (headless_shell.h) keeps windows and the tray as records and
// drives the dispatcher with JSON lines; a windowed shell implements the same interface.
//
// Operations may be called from any thread; each implementation serialises them itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::app {

class App;
struct Request;

// What a window is created with. Sizes are logical pixels.
struct WindowConfig {
  std::string label;  // unique among the windows
  std::string url;    // the front-end page, e.g. "/"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  // The web view's data folder; empty: the shell's default.
  std::filesystem::path data_dir;
  // Window attributes; the defaults make an ordinary application window.
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool focused = true;  // takes the keyboard focus when created
  bool skip_taskbar = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
};

// A window as the shell knows it now.
struct WindowState {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  double zoom = 1.0;
  std::optional<double> x;  // logical position, once placed
  std::optional<double> y;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayMenu {
  std::string language;  // the language the texts are in
  std::vector<TrayMenuItem> items;
};

struct MonitorInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

enum class Theme { Light, Dark };

// The tray icon's artwork, 8-bit RGBA, rows top to bottom.
struct TrayIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };

// What happened on the tray icon.
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
};

struct TrayConfig {
  std::filesystem::path icon_path;     // the file the artwork was read from
  std::optional<TrayIconImage> icon;   // none: the tray is built without an icon
  std::string tooltip;
  bool icon_as_template = false;       // drawn in the panel's own colour where the panel can
  bool menu_on_left_click = true;      // false: a left click goes to on_icon_event only
  // Called on the shell's event thread with the chosen item's id.
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// Handles one command request: true when it took the request over (see dispatcher.h).
using RequestHandler = std::function<bool(Request&&)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop on the calling thread (the main thread) until an exit is requested,
  // handing every command request to `handler` and every front-end event to the app's
  // listeners. Returns the exit status.
  virtual int run(App& app, RequestHandler handler) = 0;
  // Asks the event loop to end with `code` (the tray's quit entry). Any thread.
  virtual void request_exit(int code) = 0;

  // Sends an event to the front-end: to every window, or to the window `to_label`.
  virtual void emit(std::string_view event, const std::optional<std::string>& to_label,
                    std::string_view payload_json) = 0;

  // Windows. An unknown label is an error ("window `<label>` not found").
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status set_min_size(std::string_view label, double width, double height) = 0;
  virtual Status set_zoom(std::string_view label, double factor) = 0;
  // Moves the window to a logical position (the headless shell records it without a line).
  virtual Status set_position(std::string_view label, double x, double y) = 0;
  virtual std::optional<WindowState> window(std::string_view label) const = 0;

  // The tray icon: at most one per program.
  virtual Status build_tray(const TrayConfig& config) = 0;
  // A tray with the artwork file's path alone (no image, no handlers).
  Status create_tray(const std::filesystem::path& icon) {
    TrayConfig config;
    config.icon_path = icon;
    return build_tray(config);
  }
  virtual Status set_tray_visible(bool visible) = 0;
  virtual Status set_tray_menu(const TrayMenu& menu) = 0;

  // System services the shell owns.
  virtual Status set_autostart(bool enabled) = 0;
  virtual Status register_scheme(std::string_view scheme) = 0;
  // The shell plugins in the order start-up registered them.
  virtual void report_plugins(const std::vector<std::string>& ids) = 0;

  virtual MonitorInfo primary_monitor() const = 0;
  virtual Theme theme() const = 0;
};

}  // namespace vellumio::app
