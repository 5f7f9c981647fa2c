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
  // A hidden window whose page loads only when the window is first shown, and stays loaded
  // after: a window that may never be shown costs no page until then. What is sent to the page
  // meanwhile waits for it (the shell's own promise); its first draw must not need more.
  bool page_when_shown = false;
  // The web view's data folder; empty: the shell's default.
  std::filesystem::path data_dir;
  // Window attributes; the defaults make an ordinary application window.
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  // What the window and its web view paint before the page draws ("#rrggbb"); empty: the
  // toolkit's default. A transparent window paints nothing.
  std::string background;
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
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Q"
  bool separator = false;                  // a separator line; the other members unused
};

struct TrayMenu {
  std::string language;  // the language the texts are in
  std::vector<TrayMenuItem> items;
};

// Position and size in physical pixels; scale: physical pixels per logical pixel.
struct MonitorInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
  bool operator==(const MonitorInfo&) const = default;
};

// A point in physical pixels (the mouse pointer).
struct PhysicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// A desktop notification as the notification call passes it.
struct Notification {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
};

enum class Theme { Light, Dark };

// A dialog of the dialog plugin: a question (ask: yes or no; confirm: ok or cancel), a message,
// or a file dialog (open, save).
struct DialogRequest {
  enum class Kind { kAsk, kConfirm, kMessage, kOpen, kSave };
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
  };
  Kind kind = Kind::kMessage;
  std::string title;
  std::string message;                  // ask, confirm, message
  std::string level = "info";           // "info", "warning" or "error"
  std::optional<std::string> ok_label;  // the accepting button's text
  std::optional<std::string> cancel_label;
  bool directory = false;  // open: folders instead of files
  bool multiple = false;   // open: several may be picked
  std::optional<std::filesystem::path> default_path;
  std::vector<Filter> filters;
};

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
  std::filesystem::path icon_path;    // the file the artwork was read from
  std::optional<TrayIconImage> icon;  // none: the tray is built without an icon
  std::string tooltip;
  bool icon_as_template = false;   // drawn in the panel's own colour where the panel can
  bool menu_on_left_click = true;  // false: a left click goes to on_icon_event only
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
  // Main thread, before run() (set-up, between its steps): lets the shell do what its pages
  // wait for (the web engine starting its processes, the pages loading) without handing the
  // program anything: what would reach it waits for the loop. Returns at once; nothing in a
  // shell without pages.
  virtual void run_page_work() {}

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
  // Moves the window to a logical position.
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

  // The monitors in the system's order, the primary (the one holding the desktop origin)
  // first; empty without a monitor.
  virtual std::vector<MonitorInfo> monitors() const {
    MonitorInfo m = primary_monitor();
    if (m.width <= 0 || m.height <= 0) return {};
    return {m};
  }
  // Where the mouse pointer is; none when it cannot be read.
  virtual std::optional<PhysicalPoint> cursor_position() const { return std::nullopt; }

  // Queues `job` on the main thread (the event loop's thread) and returns at once. A job the
  // loop never runs (it ended first) is destroyed unrun. The error when it cannot be queued.
  virtual Status run_on_main_thread(std::move_only_function<void()> job) {
    (void)job;
    return fail("this shell has no main thread to run jobs on");
  }

  // Window placement and stacking beyond the basics: logical size, centring on the window's
  // monitor, raising above the other windows (a floating window above the other always-on-top
  // ones, without taking the focus), restoring from the minimised state.
  virtual Status set_size(std::string_view label, double width, double height) {
    (void)width, (void)height;
    return fail("cannot size window `{}` in this shell", label);
  }
  virtual Status center_window(std::string_view label) {
    return fail("cannot centre window `{}` in this shell", label);
  }
  virtual Status raise_window(std::string_view label) {
    return fail("cannot raise window `{}` in this shell", label);
  }
  // Restores a minimised window; one that is not minimised stays as it is.
  virtual Status unminimize_window(std::string_view label) {
    return fail("cannot restore window `{}` in this shell", label);
  }

  // False where the tray host never reports a click on the icon (an indicator host opens the
  // menu on every click): the menu then carries what the clicks would do.
  virtual bool tray_reports_clicks() const { return true; }

  // The tray icon's artwork file and tooltip, after the tray was built.
  virtual Status set_tray_icon(const std::filesystem::path& icon) {
    (void)icon;
    return fail("cannot change the tray icon in this shell");
  }
  virtual Status set_tray_tooltip(std::string_view text) {
    (void)text;
    return fail("cannot change the tray tooltip in this shell");
  }

  // Restarts the program (signing out rebinds every area to the new user this way).
  virtual void restart() { request_exit(0); }
  // Opens a file or folder, or a web address, with the desktop's default handler; shows a
  // file selected in the file manager; shows a desktop notification.
  virtual Status open_path(const std::filesystem::path& path) {
    return fail("cannot open {} in this shell", path.string());
  }
  virtual Status open_url(std::string_view url) {
    return fail("cannot open {} in this shell", url);
  }
  virtual Status reveal_path(const std::filesystem::path& path) {
    return fail("cannot reveal {} in this shell", path.string());
  }
  virtual Status notify(const Notification& notification) {
    (void)notification;
    return fail("this shell cannot show notifications");
  }
  // Shows `request` over the window `label` and waits for the user. The answer as JSON text:
  // ask, confirm and message a bool; open a path, or a list of paths when `multiple`; save a
  // path; "null" when the user cancelled.
  virtual Result<std::string> show_dialog(const DialogRequest& request, std::string_view label) {
    (void)request, (void)label;
    return fail("this shell cannot show dialogs");
  }
};

}  // namespace vellumio::app
