// The headless shell: the dispatcher driven by JSON lines, so that tests and outside checkers
// can drive every command of the real program without a display. Chosen by the environment
// (VELLUMIO_SHELL=headless), never by a command-line option.
//
// The line protocol (one compact JSON object per line, UTF-8):
//   in:  {"id":<any>,"cmd":"<name>","args":<value, default {}>,"window":"<label, default main>"}
//        {"event":"<name>","payload":<value>}   an app-wide event, as the front-end emits it
//        {"tray":{"menu":"<item id>"}}          the user chose a tray menu item
//        {"tray":{"click":"left"|"right"|"middle"}}   a click (press and release) on the icon
//        {"tray":"menu","id":"<item id>"}       the same choice, flat form
//        {"tray":"click","button":"left"|"right"|"middle","state":"down"|"up"}   one half
//        {"shell_answer":"dialog","value":<path, list, bool or null>}   the answer the next
//                                               dialog gets (queued in order; none: cancelled)
//        A request may carry "origin":"<page origin>" (absent: the app's own pages).
//   out: {"id":<id>,"ok":<value>}  or  {"id":<id>,"err":<rejection value>}
//        {"event":"<name>","to":<label or null>,"payload":<value>}
//        {"shell":"plugins","ids":[...]}
//        {"shell":"window","label":<label>,"op":"create"|"show"|"hide"|"focus"|"min_size"|"zoom",...}
//          create: "url","title","width","height","min_width","min_height","visible",
//                  "data_dir" (text or null), "attributes":{"decorations","shadow",
//                  "transparent","always_on_top","focused","skip_taskbar","resizable",
//                  "minimizable","maximizable","closable"}
//          min_size: "width","height"; zoom: "value"
//        {"shell":"tray","op":"create","icon":<path>,"tooltip":<text>,"template":<bool>,
//         "menu_on_left_click":<bool>,"width":<icon pixels, 0 without an image>,"height":…}
//        {"shell":"tray","op":"visible","value":<bool>}
//        {"shell":"tray","op":"menu","language":<text>,"items":[{"id","text","enabled",
//         "accelerator"(text or null)} or {"separator":true}, ...]}
//        {"shell":"tray","op":"icon","path":<path>}   {"shell":"tray","op":"tooltip","text":<text>}
//        {"shell":"window","label":<label>,"op":"move","x":<x>,"y":<y>}   (logical)
//        {"shell":"window","label":<label>,"op":"size","width":<w>,"height":<h>}   (logical)
//        {"shell":"window","label":<label>,"op":"centre"|"raise"|"unminimize"}
//        {"shell":"restart"}   the last line: the command that restarted gets no answer, no
//                              exit line follows, and the loop ends with status 0
//        {"shell":"open","path":<path>}  {"shell":"open","url":<url>}
//        {"shell":"reveal","path":<path>}
//        {"shell":"notify","title":<text>,"body":<text or null>,"icon":<text or null>}
//        {"shell":"autostart","enabled":<bool>}
//        {"shell":"scheme","scheme":<name>}
//        {"shell":"exit","code":<status>}
//   Layers the program wires to the shell add their own lines and inputs (write_line, on_input):
//   in:  {"key":{"modifiers":[<"ctrl"|"alt"|"shift"|"super"|"fn"|"ctrl_left"|"ctrl_right"|…>...],
//         "key":<name or null>,"down":<bool>}}   a key event of the fake keyboard (global
//         shortcuts and key hook); a plain name holds both keys of a modifier, a side name one
//   out: {"shell":"shortcut","backend":"deskshell"|"key_listener","op":"register"|"unregister",
//         "shortcut":<text>}
//   A line that is not a request answers {"id":<id or null>,"err":"bad request: <reason>"};
//   blank lines are skipped. A line longer than 16 MiB is answered, as soon as it passes that
//   size, {"id":null,"err":"bad request: line longer than 16777216 bytes"}; the rest of it is
//   read and dropped and the loop goes on with the next line. An unknown command answers
//   "Command <name> not found". Output lines never interleave.
//
// Synchronous commands run on the thread that reads the input (the shell's main thread);
// asynchronous ones on the pool, answering when they finish. End of input, SIGTERM, SIGINT or
// request_exit end the loop as the tray's quit entry does: answers due within 5 s are
// written, the app's exit hooks run (saving the stores), then the exit line; nothing is
// written after it.
//
// Monitors come from VELLUMIO_HEADLESS_MONITORS ("WxH+X+Y@S" entries joined by ";", physical
// pixels and scale, the first the primary, holding the origin; default "1920x1080+0+0@1") and
// the mouse pointer from VELLUMIO_HEADLESS_CURSOR ("x,y" physical; default the primary's
// centre), both read once by configure_from_environment(). The theme is light (tests may change
// it); windows and the tray are records. Jobs for the main thread run on the input thread
// between lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_handle/shell.h"

namespace vellumio::app {

class HeadlessShell final : public Shell {
 public:
  // Reads requests from `in_fd` and writes lines to `out_fd` (neither is closed).
  explicit HeadlessShell(int in_fd = 0, int out_fd = 1);
  ~HeadlessShell() override;

  // How long the exit waits for answers still due (5 s; tests shorten it).
  void set_exit_grace(std::chrono::milliseconds grace);

  // Writes one line of another layer (compact JSON text), like the shell's own lines.
  void write_line(std::string_view json_line);
  // An input line that is an object with the member `key` and no "cmd" goes to `handler` (on the
  // input thread) with that member's value as JSON text; an error from it is answered as a bad
  // request. Set up before run().
  void on_input(std::string key, std::function<Status(std::string_view value_json)> handler);

  // The virtual monitor (a width or height of 0: no monitor) and the theme. Tests.
  void set_primary_monitor(MonitorInfo monitor);
  void set_theme(Theme theme);
  // Every monitor (the first primary) and the pointer (none: the primary's centre).
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_cursor(std::optional<PhysicalPoint> cursor);
  // Reads the two variables above; an unreadable value is an error naming the variable.
  Status configure_from_environment();

  // Runs the jobs queued for the main thread on the calling thread, as the loop would between
  // lines; for tests that drive the shell without running its loop.
  void run_queued_jobs();

  // The answer queued for the next dialog as JSON text; none queued: nullopt (cancelled).
  std::optional<std::string> take_dialog_answer();

  // The variables' grammars, both ways (format_* gives what parse_* reads back).
  static Result<std::vector<MonitorInfo>> parse_monitors(std::string_view text);
  static std::string format_monitors(const std::vector<MonitorInfo>& monitors);
  static Result<PhysicalPoint> parse_cursor(std::string_view text);
  static std::string format_cursor(PhysicalPoint p);

  int run(App& app, RequestHandler handler) override;
  void request_exit(int code) override;

  void emit(std::string_view event, const std::optional<std::string>& to_label,
            std::string_view payload_json) override;

  Status create_window(const WindowConfig& config) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status set_min_size(std::string_view label, double width, double height) override;
  Status set_zoom(std::string_view label, double factor) override;
  Status set_position(std::string_view label, double x, double y) override;
  std::optional<WindowState> window(std::string_view label) const override;

  Status build_tray(const TrayConfig& config) override;
  Status set_tray_visible(bool visible) override;
  Status set_tray_menu(const TrayMenu& menu) override;

  Status set_autostart(bool enabled) override;
  Status register_scheme(std::string_view scheme) override;
  void report_plugins(const std::vector<std::string>& ids) override;

  MonitorInfo primary_monitor() const override;
  Theme theme() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<PhysicalPoint> cursor_position() const override;
  Status run_on_main_thread(std::move_only_function<void()> job) override;

  Status set_size(std::string_view label, double width, double height) override;
  Status center_window(std::string_view label) override;
  Status raise_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status set_tray_icon(const std::filesystem::path& icon) override;
  Status set_tray_tooltip(std::string_view text) override;
  void restart() override;
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;
  Status reveal_path(const std::filesystem::path& path) override;
  Status notify(const Notification& notification) override;
  // The answer queued by the next {"shell_answer":"dialog",…} line; none queued: "null".
  Result<std::string> show_dialog(const DialogRequest& request, std::string_view label) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::app
