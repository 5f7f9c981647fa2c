// The windowed shell over GTK 3, WebKitGTK 4.1 and Ayatana AppIndicator. The only file that
// includes their headers.
#include "shell_gtk/gtk_shell.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <malloc.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro, which would rename ours.
#undef Status
#undef None

#include <fmt/ranges.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatcher.h"
#include "app_handle/app.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "shell/asset_server.h"
#include "shell_gtk/beside_module.h"
#include "shell_gtk/media_playback.h"
#include "util/log.h"

namespace vellumio::shell_gtk {
namespace {

constexpr log::Target kShellTarget{"vellumio_app_lib::shell"};
constexpr const char* kHandlerName = "vellumio";
// How long after the first page's load the hidden windows' pages begin to load: long enough for
// its first commands' answers to be drawn on a busy machine.
constexpr guint kFirstPageAloneMs = 2000;
// How often the program gives its allocator's free memory back to the system (see run).
constexpr guint kTrimEverySeconds = 60;
// How long a quit waits at most for the pages' last writes (see settle_pages_then_quit).
constexpr guint kSettleCeilingMs = 3000;
// How often the web engine's processes weigh themselves (see context_for).
constexpr double kMemoryCheckSeconds = 300;
// The script engine's counts of runs before a function is compiled (its defaults: 500 and 100).
constexpr const char* kScriptCompileAfterRuns = "50000";
constexpr const char* kScriptCompileSoonAfterRuns = "10000";
// The weight the web process of the program's pages is held to (see context_for), in MB, and
// the shares of it past which a check gives back caches, and then also compiled code.
constexpr guint kPageMemoryLimitMb = 200;
constexpr double kPageMemoryTrimShare = 0.3;
constexpr double kPageMemoryStrictShare = 0.9;

// A satellite window holds the keys typed into it until its page can take them: this script
// (in its top frame, before the page's own) says so once a text field of the page has the focus,
// or, on a page whose first view has no field, once that view is drawn and its first effects
// (its key handlers) have run. A page that never says so gets its keys this long after its load
// has finished.
constexpr const char* kKeysHandlerName = "vellumio_keys";
constexpr guint kKeysHeldAfterLoadMs = 3000;
// Keys held at most, typed before the page could take them; any beyond are dropped.
constexpr size_t kHeldKeysAtMost = 512;
// Events kept at most for a page that loads when its window is first shown, sent before it
// could take them; the oldest go first.
constexpr size_t kKeptEventsAtMost = 256;
constexpr std::string_view kKeysReadyScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vellumio_keys;
  if (!handler) return;
  let told = false;
  const ready = () => {
    if (told) return;
    told = true;
    handler.postMessage('');
  };
  const field = (e) => !!e && (e.isContentEditable || e.localName === 'input' ||
                               e.localName === 'textarea');
  // After the page's next frame: the work its focus or first view began has been done.
  const settled = (then) => {
    let done = false;
    const once = () => { if (!done) { done = true; then(); } };
    requestAnimationFrame(() => requestAnimationFrame(once));
    setTimeout(() => setTimeout(once, 0), 100);
  };
  document.addEventListener('focusin', (e) => { if (field(e.target)) settled(ready); }, true);
  const drawn = () => {
    if (told) return;
    if (field(document.activeElement)) return settled(ready);
    const root = document.getElementById('root');
    if (document.readyState === 'complete' && (!root || root.childElementCount > 0))
      settled(ready);
    else setTimeout(drawn, 50);
  };
  window.addEventListener('load', drawn);
})();)JS";

// Runs in the top frame of a page of the program before any of its scripts. The bridge object
// cannot be replaced or changed by the page, and events reach only the callbacks registered
// through it. Each message carries the frame's origin and the shell's secret, which only this
// script holds: a message posted to the handler by anything else (an embedded frame of another
// origin reaching the handler directly) lacks it and is treated as coming from an unknown origin.
// The shell is told when the page begins and ends listening to an event name, and sends a page
// only the events it listens to: a page without a listener (a hidden window's page that drops
// what it would draw) is not woken at all. Told through the same handler as the commands, a
// subscription reaches the shell before any command the page sends after it. A page hands the
// bridge the work to do before the program ends (`beforeExit`: the writes it still owes); the
// shell runs it in every page as it quits and waits for it, a few seconds at most.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__VELLUMIO_BRIDGE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vellumio;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const has = Object.prototype.hasOwnProperty;
  const token = "@TOKEN@";
  const origin = String(window.location.origin);
  const listeners = new Map();
  let next = 1;
  let beforeExit = null;
  const tell = (kind, event) => {
    post(stringify({kind, event, origin, token})).catch(() => {});
  };
  const bridge = {
    invoke(name, args) {
      const message = {kind: 'invoke', cmd: String(name), args: args === undefined ? {} : args,
                       origin, token};
      return post(stringify(message)).then((text) => {
        const answer = parse(text);
        if (has.call(answer, 'err')) throw answer.err;
        return answer.ok;
      });
    },
    listen(event, callback) {
      const id = next++;
      const name = String(event);
      let set = listeners.get(name);
      if (!set) {
        listeners.set(name, set = new Map());
        tell('listen', name);
      }
      set.set(id, callback);
      return () => {
        if (!set.delete(id) || set.size > 0 || listeners.get(name) !== set) return;
        listeners.delete(name);
        tell('unlisten', name);
      };
    },
    beforeExit(callback) {
      beforeExit = typeof callback === 'function' ? callback : null;
    },
    platform: 'linux',
  };
  Object.defineProperty(bridge, '__settle', {value() {
    if (!beforeExit) return Promise.resolve();
    try {
      return Promise.resolve(beforeExit()).catch((e) => { console.error(e); });
    } catch (e) {
      console.error(e);
      return Promise.resolve();
    }
  }});
  Object.defineProperty(bridge, '__deliver', {value(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of [...set.values()]) {
      try { callback(payload); } catch (e) { console.error(e); }
    }
  }});
  Object.freeze(bridge);
  Object.defineProperty(window, '__VELLUMIO_BRIDGE__',
                        {value: bridge, writable: false, configurable: false});
})();)JS";

// The folder of the web process's own extension (web_extension/), if it can be found.
std::optional<std::filesystem::path> web_extension_folder() {
#ifdef VELLUMIO_WEB_EXTENSION_BUILD_DIR
  constexpr std::string_view kBuildFolder = VELLUMIO_WEB_EXTENSION_BUILD_DIR;
#else
  constexpr std::string_view kBuildFolder;
#endif
  return folder_beside_module("web-extensions", "libvellumio-web-extension.so", kBuildFolder);
}

// A secret of this run for the bridge script: 128 random bits as hex.
std::string bridge_token() {
  std::random_device device;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", std::uint32_t(device()));
  return out;
}

using Job = std::move_only_function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_job(gpointer data) { delete static_cast<Job*>(data); }

// Queues `job` on the main loop, also when called there.
void queue_job(Job job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), drop_job);
}

// While set-up holds the main thread it lets the web engine take its turn this many times at
// most, each running whatever the engine has ready (a turn never waits).
constexpr int kPageTurnsAtMost = 64;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "CmdOrCtrl+Shift+Q" as a key and its modifiers; key 0 when the text names no key.
std::pair<guint, GdkModifierType> parse_accelerator(std::string_view text) {
  guint key = 0;
  int mods = 0;
  while (!text.empty()) {
    size_t plus = text.find('+', 1);
    std::string part(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    const std::string p = lower(part);
    if (p == "cmdorctrl" || p == "commandorcontrol" || p == "ctrl" || p == "control")
      mods |= GDK_CONTROL_MASK;
    else if (p == "shift")
      mods |= GDK_SHIFT_MASK;
    else if (p == "alt" || p == "option")
      mods |= GDK_MOD1_MASK;
    else if (p == "super" || p == "cmd" || p == "command" || p == "meta")
      mods |= GDK_SUPER_MASK;
    else
      key = gdk_keyval_from_name(part.size() == 1 ? p.c_str() : part.c_str());
  }
  if (key == GDK_KEY_VoidSymbol) key = 0;
  return {key, GdkModifierType(mods)};
}

struct NativeWindow {
  GtkShell::Impl* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool app_page = false;  // opened at one of the program's pages: bridge and events
  std::string home;       // the address it was opened at
  // A hidden page not loaded yet: it waits for the first page, or for its window's first show.
  bool load_pending = false;
  // The empty document a waiting view starts with is still loading: the page's own load, asked
  // for meanwhile (the window shown at once), follows it.
  bool blank_loading = false;
  bool load_after_blank = false;
  // A satellite's keys, from the start of its page's load until the page can take them
  // (kKeysReadyScript): held in the order typed, then delivered to the window as if just typed.
  bool takes_keys_when_ready = false;
  // A satellite's page gets the program's events once its first load has finished: one sent
  // before (the show that began the load announcing itself) would reach a page still being
  // made, late, and undo what it has just set up from its own start and the keys typed into it.
  bool page_loaded_once = false;
  // The event names the page shown now listens to, as its bridge told them; emptied when
  // another document replaces it.
  std::set<std::string, std::less<>> listened;
  bool holds_keys = false;
  std::vector<GdkEvent*> held_keys;
  // A page made when its window is first shown (WindowConfig::page_when_shown) gets what was
  // sent to it before it could take it: what was sent to this window by name since it was
  // made, and to every window since it was first shown, in order, once the page says it takes
  // keys (its listeners are in place then), before those keys. Its first view is drawn from its
  // own start; what it was told meanwhile follows at once.
  bool keeps_events = false;
  struct KeptEvent {
    std::string name;
    std::string script;
  };
  std::deque<KeptEvent> kept_events;
  guint keys_ceiling = 0;  // the timer that lets the keys go for a page that never says so
  gulong load_on_map = 0;  // a shown waiting page loads once its window is mapped (show_then_load)
};

}  // namespace

struct GtkShell::Impl {
  std::thread::id main_thread;
  const std::string token = bridge_token();
  Display* pointer_display = nullptr;  // a connection of its own: read from any thread
  mutable std::mutex pointer_m;

  // What every thread may read; the main thread keeps it current.
  mutable std::mutex m;
  std::map<std::string, app::WindowState, std::less<>> windows;
  std::vector<app::MonitorInfo> monitors;
  app::Theme theme = app::Theme::Light;
  bool tray_built = false;
  // The windows shown at least once, or asked to be, each with the count of events sent before
  // its first show was asked: taken on the asking thread, so that an event sent after the show
  // counts as sent after it, wherever the main thread is in its queue.
  std::map<std::string, std::uint64_t, std::less<>> shown_after;
  std::atomic<std::uint64_t> events_sent{0};

  std::atomic<bool> exit_requested{false};
  std::atomic<bool> loop_ended{false};
  std::atomic<bool> restart{false};
  std::atomic<int> exit_code{0};

  // Until the loop runs, the program takes nothing from the shell: set-up holds the main thread,
  // and between its steps the shell lets the web engine start its processes and load the pages
  // (run_page_work). What would reach the program meanwhile (the pages' commands, the hooks,
  // the tray's clicks, the jobs its threads queue) waits here in order and is the loop's first
  // work, as it would be had nothing run before the loop.
  std::mutex before_loop_m;
  bool loop_running = false;     // guarded by before_loop_m
  std::vector<Job> before_loop;  // guarded by before_loop_m

  // The main thread's own.
  std::map<std::string, NativeWindow*, std::less<>> natives;
  std::map<std::string, WebKitWebContext*> contexts;  // by data folder ("" the default)
  // The first page opened (the main window's) loads at once. The windows share its web process,
  // whose one thread runs every page's scripts: the pages of windows made hidden meanwhile wait
  // until it has loaded and had a while to draw, then load one after another, so that the first
  // page draws alone. A waiting window that is shown loads its page as it is shown.
  std::string first_page;
  bool first_page_loaded = false;
  std::deque<std::string> waiting_pages;
  std::string loading_waiting;  // the waiting page loading now, whose load starts the next
  // Driven by a WebDriver client (test builds only): every view shares the one context that
  // allows automation, and is made as one the driver controls.
  bool automation = false;
  GtkShellHooks hooks;
  app::App* app = nullptr;
  app::RequestHandler handler;
  // The road of the pages' media players to the program's files (media_playback.h), made with
  // the first web context; its thread finds the asset server through `media_app`, set by run().
  std::unique_ptr<shell::MediaChannel> media;
  std::atomic<app::App*> media_app{nullptr};
  // The hosts whose frames the pages may show in place, read once from their policy.
  std::optional<std::vector<std::string>> embed_sources;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* click_target = nullptr;
  std::function<void(std::string_view)> on_menu_event;
  std::function<void(const app::TrayIconEvent&)> on_icon_event;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Events leave in the order they were sent, from whatever thread: each joins this queue, and
  // the main thread delivers it front first (at once when it sends one itself, so one sent
  // there never overtakes one a worker sent before it).
  struct QueuedEvent {
    std::string name;
    std::optional<std::string> to_label;
    std::string script;
    std::uint64_t number = 0;  // in the order sent, from 1
  };
  std::mutex events_m;
  std::deque<QueuedEvent> events;  // guarded by events_m

  // Main thread: delivers the queued events in order, one at a time (one sent meanwhile joins
  // the end), each to the pages listening to it at that moment.
  void deliver_events() {
    while (true) {
      QueuedEvent next;
      {
        std::lock_guard lock(events_m);
        if (events.empty()) return;
        next = std::move(events.front());
        events.pop_front();
      }
      std::string reached;
      for (auto& [label, w] : natives)
        if ((!next.to_label || *next.to_label == label) &&
            deliver(*w, next.name, next.script, next.to_label.has_value(), next.number))
          reached += (reached.empty() ? "" : ", ") + label;
      log::trace(kShellTarget, "[shell] event {} to {}", next.name,
                 reached.empty() ? std::string_view("no page") : std::string_view(reached));
    }
  }

  // Runs `job` on the main thread: at once there, else queued on its loop (the main thread owns
  // the default context for the whole run, so nothing is ever run on the calling thread).
  void post(Job job) {
    if (!on_main() && hold_until_loop(job)) return;
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_job,
                               new Job(std::move(job)), drop_job);
  }

  // Keeps `job` for the loop when it has not started yet (true), leaving it untouched otherwise.
  bool hold_until_loop(Job& job) {
    std::lock_guard lock(before_loop_m);
    if (loop_running) return false;
    before_loop.push_back(std::move(job));
    return true;
  }

  // Main thread: what the windows and the tray hand to the program, at once while the loop runs,
  // else once it does.
  void for_program(Job job) {
    if (!hold_until_loop(job)) job();
  }

  bool loop_started() {
    std::lock_guard lock(before_loop_m);
    return loop_running;
  }

  // Main thread, before the loop: runs what the web engine has ready, a bounded number of
  // turns, none of which waits. What would reach the program is held (for_program).
  void run_page_work() {
    if (!on_main() || loop_started()) return;
    for (int turn = 0; turn < kPageTurnsAtMost; ++turn)
      if (!g_main_context_iteration(nullptr, FALSE)) break;
  }

  // Main thread, as the loop begins: what waited for it goes first, in the order it came.
  void start_loop() {
    std::lock_guard lock(before_loop_m);
    for (Job& job : before_loop) queue_job(std::move(job));
    before_loop.clear();
    loop_running = true;
  }

  // Checks `label` against the record, changes the record, and queues `op` on the window.
  Status on_window(std::string_view label, const std::function<void(app::WindowState&)>& record,
                   std::move_only_function<void(NativeWindow&)> op) {
    {
      std::lock_guard lock(m);
      auto it = windows.find(label);
      if (it == windows.end()) return fail("window `{}` not found", label);
      if (record) record(it->second);
    }
    post([this, l = std::string(label), op = std::move(op)]() mutable {
      auto it = natives.find(l);
      if (it != natives.end()) op(*it->second);
    });
    return {};
  }

  void refresh_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<app::MonitorInfo> out;
    if (display != nullptr) {
      GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      if (primary == nullptr) primary = gdk_display_get_monitor_at_point(display, 0, 0);
      auto describe = [](GdkMonitor* mon) {
        GdkRectangle g;
        gdk_monitor_get_geometry(mon, &g);
        const int s = std::max(1, gdk_monitor_get_scale_factor(mon));
        return app::MonitorInfo{g.x * s, g.y * s, g.width * s, g.height * s, double(s)};
      };
      if (primary != nullptr) out.push_back(describe(primary));
      const int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i) {
        GdkMonitor* mon = gdk_display_get_monitor(display, i);
        if (mon != nullptr && mon != primary) out.push_back(describe(mon));
      }
    }
    std::lock_guard lock(m);
    monitors = std::move(out);
  }

  // Dark when GTK prefers dark or the theme's name ends in "-dark".
  void refresh_theme(bool announce) {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    if (settings != nullptr)
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                   &name, nullptr);
    const std::string theme_name = name ? lower(name) : std::string();
    g_free(name);
    const app::Theme now =
        prefer_dark || theme_name.ends_with("-dark") ? app::Theme::Dark : app::Theme::Light;
    bool changed;
    {
      std::lock_guard lock(m);
      changed = theme != now;
      theme = now;
    }
    if (changed && announce && hooks.theme_changed)
      for_program([this, now] { hooks.theme_changed(now); });
  }

  WebKitWebContext* context_for(const std::filesystem::path& dir) {
    // WebKit lets only one context be automated, so the windows' own data folders give way.
    const std::string key = automation ? std::string() : dir.string();
    if (auto it = contexts.find(key); it != contexts.end()) return it->second;
    // The pages draw without the GPU (every view's policy), so the engine's buffer sharing
    // through EGL buys nothing here, while setting it up loads the software GL driver into this
    // process and each web process first: a large share of the first window's start. Without
    // it the web process hands the program its drawn pages in shared memory. A value the user
    // set stays. Before the first context, whose web processes take the environment.
    if (contexts.empty()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The script engine compiles a function to machine code once it has run a few hundred
    // times, and keeps the code with what it learnt running it; most of the pages' code runs a
    // few times at a page's start and never again, and what was compiled of it held ~8 MiB of an
    // idle window's web process. Waiting a hundred times longer before compiling leaves that code
    // to the interpreter, while what runs hot (a long list drawn, a search typed) still gets
    // compiled within its first moments: on 10,000 meetings the first draws, a folder's rows and
    // a search typed each took at most 20 ms more. Values the user set stay.
    if (contexts.empty()) {
      g_setenv("JSC_thresholdForJITAfterWarmUp", kScriptCompileAfterRuns, FALSE);
      g_setenv("JSC_thresholdForJITSoon", kScriptCompileSoonAfterRuns, FALSE);
    }
    // Before the context's first web process starts, which takes the environment it sets.
    if (!media)
      media = prepare_media_playback([this]() -> std::shared_ptr<shell::AssetServer> {
        app::App* a = media_app.load();
        return a != nullptr ? a->try_get<shell::AssetServer>() : nullptr;
      });
    // The web engine's processes each weigh themselves on a timer to give memory back under
    // pressure; the web process does it by reading its whole /proc/self/smaps, 40-50 ms of its
    // one thread every 30 s by default, which was most of what an idle window cost. Memory
    // pressure on a desktop builds over minutes, so a check every few minutes still answers it.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
    if (contexts.empty()) webkit_website_data_manager_set_memory_pressure_settings(pressure);
    // Left to itself, the web process keeps what it parsed, decoded and freed (style and font
    // caches, dead resources, garbage of the script heap, free allocator pages) until it weighs
    // a third of the machine's memory, which a desktop window never reaches. Its pages are the
    // program's own, served locally, so rebuilding a cache costs little: held to a small limit,
    // an idle window's process is above the first share at every check and gives back a tenth
    // of its own memory, while the compiled code that keeps the pages fast is only thrown away
    // past the strict share, which only an unusually heavy page reaches. The network process
    // keeps the engine's defaults: it holds no such caches.
    webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, kPageMemoryTrimShare);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, kPageMemoryStrictShare);
    WebKitWebsiteDataManager* data = nullptr;
    if (!key.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      data = webkit_website_data_manager_new("base-data-directory", key.c_str(),
                                             "base-cache-directory",
                                             (dir / "cache").string().c_str(), nullptr);
    }
    // A context of the program's own rather than the library's default one: only a context
    // made here can be given the memory settings, which are fixed when it is made. Without a
    // data manager it keeps the default one's folders.
    WebKitWebContext* ctx = WEBKIT_WEB_CONTEXT(
        data != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                           "memory-pressure-settings", pressure, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    if (data != nullptr) g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    // The web process gives its allocator's free memory back once a page has loaded (see the
    // extension); without the extension it keeps it until a memory check.
    if (auto folder = web_extension_folder())
      webkit_web_context_set_web_extensions_directory(ctx, folder->c_str());
    else
      log::debug(kShellTarget, "[shell] the web process's extension is not beside the shell");
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    for (std::string_view scheme : {kAppScheme, kAssetScheme}) {
      const std::string name(scheme);
      webkit_web_context_register_uri_scheme(ctx, name.c_str(), serve_request, this, nullptr);
      // Secure, so that a page of the program may show local files without mixed-content
      // blocking.
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    }
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
    // The pages read local files' bytes by script too (the PDF viewer's ranges); the asset
    // server grants that read to the app origin alone.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAssetScheme).c_str());
    // Local, both: WebKit then lets only local pages (the program's own) show asset addresses,
    // so that a foreign page or frame in a view (an embed, the documentation) has its images
    // and media refused before any request, the media player's included, which reaches the
    // files through the media channel rather than this handler.
    webkit_security_manager_register_uri_scheme_as_local(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_local(security,
                                                         std::string(kAssetScheme).c_str());
    if (automation) allow_automation(ctx);
    contexts.emplace(key, ctx);
    return ctx;
  }

  // A driver's session asks for a browsing context to start in: the main window's page, which
  // start-up has created by then; the satellites are reached through their own windows.
  void allow_automation(WebKitWebContext* ctx) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    auto started = +[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
      auto create = +[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
        auto* self = static_cast<Impl*>(data);
        auto it = self->natives.find("main");
        return it != self->natives.end() ? it->second->view : nullptr;
      };
      g_signal_connect(session, "create-web-view", G_CALLBACK(create), data);
    };
    g_signal_connect(ctx, "automation-started", G_CALLBACK(started), this);
  }

  // The window showing `view`, if it is one of the shell's.
  // Ends the loop once every page has written what it still owes the vault (an edit waiting for
  // its typing pause, a save on its way): a quit right after the last keystroke loses nothing.
  // The loop runs meanwhile, since the writes are the pages' own commands; a page that does not
  // answer (its web process stuck or gone) holds the end for kSettleCeilingMs at most.
  void settle_pages_then_quit() {
    if (gtk_main_level() == 0) return;
    struct Settling {
      int waiting = 0;
      bool ended = false;
      guint ceiling = 0;
      void end() {
        if (ended) return;
        ended = true;
        if (ceiling != 0) g_source_remove(ceiling);
        ceiling = 0;
        if (gtk_main_level() > 0) gtk_main_quit();
      }
    };
    auto* settling = new std::shared_ptr<Settling>(std::make_shared<Settling>());
    Settling& st = **settling;
    constexpr std::string_view kSettle =
        "const b = window.__VELLUMIO_BRIDGE__; if (b && b.__settle) await b.__settle(); return 0;";
    for (const auto& [label, w] : natives) {
      if (w->view == nullptr || w->load_pending || !shows_app_page(w->view)) continue;
      ++st.waiting;
      webkit_web_view_call_async_javascript_function(
          w->view, kSettle.data(), gssize(kSettle.size()), nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Settling>> held(
                static_cast<std::shared_ptr<Settling>*>(data));
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error))
              g_object_unref(v);
            g_clear_error(&error);
            if (--(*held)->waiting == 0) (*held)->end();
          },
          new std::shared_ptr<Settling>(*settling));
    }
    if (st.waiting == 0) {
      st.end();
      delete settling;
      return;
    }
    st.ceiling = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSettleCeilingMs,
        +[](gpointer data) -> gboolean {
          Settling& st = **static_cast<std::shared_ptr<Settling>*>(data);
          st.ceiling = 0;  // this source ends as it returns
          st.end();
          return G_SOURCE_REMOVE;
        },
        settling, +[](gpointer data) { delete static_cast<std::shared_ptr<Settling>*>(data); });
  }

  NativeWindow* native_of(WebKitWebView* view) const {
    for (const auto& [label, w] : natives)
      if (w->view == view) return w;
    return nullptr;
  }

  // True when `view` shows one of the program's own pages.
  bool shows_app_page(WebKitWebView* view) const {
    const NativeWindow* w = view != nullptr ? native_of(view) : nullptr;
    if (w == nullptr || !w->app_page) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_app_address(uri);
  }

  // Both schemes go to the application's asset server; the answer's status and headers (the
  // pages' content-security policy among them) become the response's. Local files are served
  // to the program's own pages only.
  static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri_text = webkit_uri_scheme_request_get_uri(request);
    const std::string uri = uri_text ? uri_text : "";
    const char* scheme_text = webkit_uri_scheme_request_get_scheme(request);
    const std::string_view scheme = scheme_text ? scheme_text : "";
    std::shared_ptr<shell::AssetServer> server =
        self->app != nullptr ? self->app->try_get<shell::AssetServer>() : nullptr;
    shell::ShellResponse answer;
    WebKitWebView* asker = webkit_uri_scheme_request_get_web_view(request);
    if (scheme == kAssetScheme && !self->shows_app_page(asker)) {
      const char* page = asker != nullptr ? webkit_web_view_get_uri(asker) : nullptr;
      log::warn(kShellTarget,
                "[shell] a local file asked for by a foreign page refused (view {}, page {})",
                asker != nullptr ? "present" : "none", page != nullptr ? page : "none");
      answer.status = 403;
      answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      answer.body = "forbidden";
    } else if (server == nullptr) {
      answer.status = 404;
      answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      answer.body = "not found";
    } else {
      std::string range;
      if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
      if (scheme == kAssetScheme) {
        // A file is streamed from its descriptor, never read whole here, and no faster than
        // the page's web process takes it.
        shell::FileAnswer file = server->open_asset(uri, range);
        if (file.file.valid()) {
          log::debug(kShellTarget, "[shell] {} answered {} with {} bytes", uri, file.head.status,
                     file.length);
          GInputStream* stream =
              file_slice_stream(std::move(file.file), file.offset, file.length,
                                pace_by(webkit_uri_scheme_request_get_web_view(request)));
          respond(request, file.head, stream, file.length);
          return;
        }
        answer = std::move(file.head);
      } else {
        answer = server->serve(uri, range);
      }
    }
    // A page's failed load shows only as a broken picture or a silent media error; the reason
    // is kept here.
    if (scheme == kAssetScheme && (answer.status < 200 || answer.status >= 300))
      log::warn(kShellTarget, "[shell] {} answered {} ({})", uri, answer.status,
                std::string_view(answer.body).substr(0, 120));
    respond(request, answer);
  }

  // The consumer of a scheme answer is the web process of the view that asked: WebKit hands it
  // the pieces in messages that this process keeps until that process reads them, in order with
  // the view's other messages. A script run in the view (in a world of its own, so the page sees
  // nothing) is answered only after every piece sent before it has been taken; its answer, or
  // its failure, confirms them. Without a view (gone, or none), nothing waits.
  static SlicePacer pace_by(WebKitWebView* view) {
    if (view == nullptr) return {};
    auto weak = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* r) {
      g_weak_ref_clear(r);
      delete r;
    });
    g_weak_ref_init(weak.get(), view);
    return [weak](std::function<void()> taken) {
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak.get()));
      if (view == nullptr) {
        taken();
        return;
      }
      webkit_web_view_evaluate_javascript(
          view, "0", -1, "vellumio-pacing", nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, &error))
              g_object_unref(v);
            g_clear_error(&error);
            (*then)();
          },
          new std::function<void()>(std::move(taken)));
      g_object_unref(view);
    };
  }

  static void respond(WebKitURISchemeRequest* request, const shell::ShellResponse& answer) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    respond(request, answer, stream, answer.body.size());
  }

  // Answers with the status and headers of `answer` and the bytes of `stream` (taken over).
  static void respond(WebKitURISchemeRequest* request, const shell::ShellResponse& answer,
                      GInputStream* stream, std::uint64_t size) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
    webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
    std::string type = answer.header("Content-Type");
    if (size_t semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
    if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // A message from a page's bridge: {"kind":"invoke","cmd","args","origin","token"}, answered
  // with {"ok":<value>} or {"err":<value>} as text.
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    Impl* self = w->owner;
    JSCContext* ctx = jsc_value_get_context(value);
    auto answer_now = [&](const nlohmann::json& envelope) {
      JSCValue* v = jsc_value_new_string(ctx, envelope.dump().c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    };
    // The bridge answers the program's own pages only, whatever got hold of the handler.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || !is_app_address(uri)) {
      answer_now({{"err", "the command bridge is closed to this page"}});
      return TRUE;
    }
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto message = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    // The secret tells the bridge script's own messages from anything else's.
    const bool from_bridge = message.is_object() && message.contains("token") &&
                             message["token"].is_string() &&
                             message["token"].get<std::string>() == self->token;
    const std::string kind =
        message.is_object() && message.contains("kind") && message["kind"].is_string()
            ? message["kind"].get<std::string>()
            : std::string();
    if ((kind == "listen" || kind == "unlisten") && message.contains("event") &&
        message["event"].is_string()) {
      if (from_bridge) {
        std::string event = message["event"].get<std::string>();
        log::debug(kShellTarget, "[shell] {} {} {}", w->label,
                   kind == "listen" ? "listens to" : "stops listening to", event);
        if (kind == "listen")
          w->listened.insert(std::move(event));
        else
          w->listened.erase(event);
      }
      answer_now({{"ok", nullptr}});
      return TRUE;
    }
    if (kind != "invoke" || !message.contains("cmd") || !message["cmd"].is_string()) {
      answer_now({{"err", "bad bridge message"}});
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    // A page that loaded while set-up still ran waits for the loop with its first commands.
    self->for_program([self, label = w->label, message = std::move(message), from_bridge, ctx,
                       reply] { self->take_request(label, message, from_bridge, ctx, reply); });
    return TRUE;
  }

  // A page's command for the program, with the reply and its context held (both let go once
  // answered). `from_bridge`: the message carried the bridge script's secret.
  void take_request(const std::string& label, const nlohmann::json& message, bool from_bridge,
                    JSCContext* ctx, WebKitScriptMessageReply* reply) {
    Impl* self = this;
    if (app == nullptr || !handler) {
      JSCValue* v = jsc_value_new_string(
          ctx, nlohmann::json{{"err", "the program is still starting"}}.dump().c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
      return;
    }
    app::Request request;
    request.name = message["cmd"].get<std::string>();
    request.payload = message.contains("args") ? message["args"] : nlohmann::json::object();
    request.window = label;
    // The origin the bridge script read in its frame; without the secret the message did not
    // come from that script, and its origin is unknown.
    request.origin = from_bridge && message.contains("origin") && message["origin"].is_string()
                         ? message["origin"].get<std::string>()
                         : std::string("null");
    request.responder = app::Responder([self, reply, ctx](bool ok, std::string json_text) {
      self->post([reply, ctx, ok, json_text = std::move(json_text)] {
        std::string envelope = std::string(ok ? "{\"ok\":" : "{\"err\":") + json_text + "}";
        JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    });
    const std::string name = request.name;
    if (!handler(std::move(request)))
      request.responder.reject_message(app::command_not_found_text(name));
  }

  // Pages of the program stay on the program's pages. Inside them, a frame of an embed host the
  // pages' policy allows (a video player in a note) loads in place, as what loads by itself;
  // any other address is stopped, and handed to the opener only when the user clicked for it,
  // so that a page shown (ten embeds, a frame's redirect) never opens the browser by itself.
  // Another page (the documentation) moves about its own host; a link the user follows
  // elsewhere is handed to the opener, while what loads by itself (a redirect, an embedded
  // frame) may, as that page has no bridge and no local files. New windows are never opened
  // from a page.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    const bool blank = address == "about:blank" || address == "about:srcdoc";
    const bool clicked = webkit_navigation_action_is_user_gesture(action);
    const bool inside = w->app_page ? is_app_address(address) : same_host(w->home, address);
    const bool embed = w->app_page && !clicked && w->owner->embed_allowed(address);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (inside || blank || embed || (!w->app_page && !clicked))) {
      if (embed && !inside)
        log::debug(kShellTarget, "[shell] {} shows an embed in place: {}", w->label,
                   address.substr(0, address.find_first_of("?#")));
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (!blank && !is_app_address(address)) {
      if (clicked && w->owner->hooks.open_foreign) {
        log::info(kShellTarget, "[shell] {} left its pages; handed to the opener", w->label);
        w->owner->for_program([owner = w->owner, address] { owner->hooks.open_foreign(address); });
      } else {
        log::debug(kShellTarget, "[shell] {} stopped a load that left its pages", w->label);
      }
    }
    return TRUE;
  }

  // True for an address of an embed host the pages' policy lets a frame show.
  bool embed_allowed(std::string_view address) {
    if (!embed_sources) {
      std::shared_ptr<shell::AssetServer> server =
          app != nullptr ? app->try_get<shell::AssetServer>() : nullptr;
      if (server == nullptr) return false;
      embed_sources = frame_sources(server->content_security_policy());
    }
    return frame_source_allows(*embed_sources, address);
  }

  // A page of the program whose own frame still set out for another address (nothing a page
  // does without a click gets there, but a frame the policy allows could be named as the
  // target): the load is stopped before it replaces the page.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    static constexpr std::string_view kEvents[] = {"started", "redirected", "committed",
                                                   "finished"};
    if (size_t(event) < std::size(kEvents))
      log::trace(kShellTarget, "[shell] {}: load {}", w->label, kEvents[size_t(event)]);
    if (w->takes_keys_when_ready) {
      const char* now = webkit_web_view_get_uri(view);
      if (now != nullptr && is_app_address(now)) {
        if (event == WEBKIT_LOAD_STARTED) hold_keys(*w);
        if (event == WEBKIT_LOAD_FINISHED) {
          w->page_loaded_once = true;
          if (w->holds_keys) keys_at_the_latest_soon(*w);
        }
      }
    }
    // The listeners were the replaced document's; the new one's bridge tells its own.
    if (event == WEBKIT_LOAD_COMMITTED) w->listened.clear();
    if (event == WEBKIT_LOAD_FINISHED && w->blank_loading) {
      w->blank_loading = false;
      if (std::exchange(w->load_after_blank, false)) w->owner->load_soon(w->label);
    }
    if (event == WEBKIT_LOAD_FINISHED) w->owner->page_loaded(w->label);
    if (!w->app_page || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED)) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && !is_app_address(uri) && std::string_view(uri) != "about:blank") {
      log::warn(kShellTarget, "[shell] {} kept on its pages", w->label);
      webkit_web_view_stop_loading(view);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    Impl* self = w->owner;
    if (!self->hooks.close_requested) return FALSE;
    if (self->loop_started()) return self->hooks.close_requested(w->label) ? TRUE : FALSE;
    // Asked before the loop runs, the program answers once it does: the window stays open
    // until then, and closes then if the program lets it.
    self->for_program([self, label = w->label] {
      auto it = self->natives.find(label);
      if (it != self->natives.end() && !self->hooks.close_requested(label))
        gtk_widget_destroy(it->second->window);
    });
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    Impl* self = w->owner;
    {
      std::lock_guard lock(self->m);
      self->windows.erase(w->label);
      self->shown_after.erase(w->label);
    }
    self->natives.erase(w->label);
    if (w->label == self->loading_waiting) self->load_next_waiting();
    if (w->keys_ceiling != 0) g_source_remove(w->keys_ceiling);
    for (GdkEvent* e : w->held_keys) gdk_event_free(e);
    delete w;
  }

  // A waiting page's load begins once its shown window is mapped, not as it is shown: a view
  // made visible has the web process answer for its new state while the program waits, and a
  // web process busy starting the page's load (its files come from this thread) held the
  // window's mapping by that wait's whole time (half a second, where it takes a few ms).
  static void show_then_load(NativeWindow& w) {
    if (w.load_on_map != 0) return;
    w.load_on_map = g_signal_connect_after(
        w.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
          auto* w = static_cast<NativeWindow*>(data);
          g_signal_handler_disconnect(w->window, w->load_on_map);
          w->load_on_map = 0;
          w->owner->load_soon(w->label);
          return FALSE;
        }),
        &w);
  }

  static void on_visibility(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    std::lock_guard lock(w->owner->m);
    // However it came to be shown (shown, presented): the window shows at once, in the theme's
    // background, and a waiting page is loaded then.
    if (gtk_widget_get_visible(widget)) {
      if (w->load_pending) show_then_load(*w);
      w->owner->shown_after.try_emplace(w->label, w->owner->events_sent.load());
    }
    if (auto it = w->owner->windows.find(w->label); it != w->owner->windows.end())
      it->second.visible = gtk_widget_get_visible(widget);
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    std::lock_guard lock(w->owner->m);
    if (auto it = w->owner->windows.find(w->label); it != w->owner->windows.end())
      it->second.focused = event->in != 0;
    return FALSE;
  }

  // The user moved or resized a window: its record follows, so that a size and place can be
  // remembered. A maximised or full-screen window keeps the record of its ordinary size.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk != nullptr && (gdk_window_get_state(gdk) &
                           (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0)
      return FALSE;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    std::lock_guard lock(w->owner->m);
    if (auto it = w->owner->windows.find(w->label); it != w->owner->windows.end()) {
      it->second.x = x;
      it->second.y = y;
      it->second.config.width = width;
      it->second.config.height = height;
    }
    return FALSE;
  }

  // The web view's own menu keeps only what fits a desktop program's page: copying a selection,
  // a link or an image, and where text is edited the editing entries and spelling; never going
  // back, forward, reloading or stopping, nor opening anything in a new window. Separators stay
  // only between kept entries; nothing kept, no menu.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    auto keep = [](WebKitContextMenuAction a) {
      switch (a) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
          return true;
        default:
          return false;
      }
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool kept_before = false;
    WebKitContextMenuItem* pending_rule = nullptr;
    for (GList* i = items; i != nullptr; i = i->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(i->data);
      if (webkit_context_menu_item_is_separator(item)) {
        if (!kept_before || pending_rule != nullptr) {
          webkit_context_menu_remove(menu, item);
        } else {
          pending_rule = item;
        }
        continue;
      }
      if (keep(webkit_context_menu_item_get_stock_action(item))) {
        kept_before = true;
        pending_rule = nullptr;
      } else {
        webkit_context_menu_remove(menu, item);
      }
    }
    if (pending_rule != nullptr) webkit_context_menu_remove(menu, pending_rule);
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  // From the start of a satellite page's load: keys typed into its window wait for the page.
  static void hold_keys(NativeWindow& w) {
    w.holds_keys = true;
    if (w.keys_ceiling != 0) {
      g_source_remove(w.keys_ceiling);
      w.keys_ceiling = 0;
    }
  }

  // The page's load has finished: its keys go to it once it says it can take them, or when it
  // has not said so a while later (a page whose script failed), never held for good.
  static void keys_at_the_latest_soon(NativeWindow& w) {
    if (w.keys_ceiling != 0) g_source_remove(w.keys_ceiling);
    w.keys_ceiling = g_timeout_add(
        kKeysHeldAfterLoadMs,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<NativeWindow*>(data);
          w->keys_ceiling = 0;
          if (!w->held_keys.empty())
            log::debug(kShellTarget,
                       "[shell] {} page did not say it takes keys; {} held keys delivered",
                       w->label, w->held_keys.size());
          release_keys(*w);
          return G_SOURCE_REMOVE;
        },
        &w);
  }

  // The keys held for the window, delivered in the order typed through the toolkit's own
  // dispatch, so that they reach the focused web view as keys typed now would.
  static void release_keys(NativeWindow& w) {
    deliver_kept(w);
    w.holds_keys = false;
    if (w.keys_ceiling != 0) {
      g_source_remove(w.keys_ceiling);
      w.keys_ceiling = 0;
    }
    std::vector<GdkEvent*> held = std::move(w.held_keys);
    w.held_keys.clear();
    for (GdkEvent* e : held) {
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (!w->holds_keys) return FALSE;
    if (w->held_keys.size() < kHeldKeysAtMost)
      w->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }

  // The page says it can take keys now: the held ones are delivered from the loop, after the
  // message's own handling, and any typed until then join them in order.
  static void on_keys_ready(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (!w->holds_keys && !w->keeps_events) return;
    if (!w->held_keys.empty())
      log::debug(kShellTarget, "[shell] {} takes keys; {} held keys delivered", w->label,
                 w->held_keys.size());
    w->owner->on_window_soon(w->label, release_keys);
  }

  // A drag the page began (the toolkit's drag over its own view), its drop and its failure: a
  // drop lost on the desktop is told apart by the step that is missing.
  static void log_drags(NativeWindow* w) {
    g_signal_connect(
        w->view, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer d) {
          log::debug(kShellTarget, "[shell] {} drag began, actions {}",
                     static_cast<NativeWindow*>(d)->label, int(gdk_drag_context_get_actions(c)));
        }),
        w);
    g_signal_connect(
        w->view, "drag-failed",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, GtkDragResult r, gpointer d) -> gboolean {
          log::debug(kShellTarget, "[shell] {} drag failed (result {}, action {})",
                     static_cast<NativeWindow*>(d)->label, int(r),
                     int(gdk_drag_context_get_selected_action(c)));
          return FALSE;
        }),
        w);
    g_signal_connect(
        w->view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer d) -> gboolean {
          log::debug(kShellTarget, "[shell] {} drop at {},{}", static_cast<NativeWindow*>(d)->label,
                     x, y);
          return FALSE;
        }),
        w);
  }

  void build_window(const app::WindowConfig& c) {
    auto* w = new NativeWindow();
    w->owner = this;
    w->label = c.label;
    const std::string address = page_address(c.url);
    w->app_page = is_app_address(address);
    w->home = address;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Every window of the program's pages but the first (the main one) is a satellite, shown
    // by a shortcut or an event and typed into at once, maybe before its page has loaded.
    w->takes_keys_when_ready = w->app_page && !first_page.empty();
    if (w->app_page) {
      const std::string allowed = std::string(kAppOrigin) + "/*";
      const gchar* allow_list[] = {allowed.c_str(), nullptr};
      std::string source(kBridgeScript);
      source.replace(source.find("@TOKEN@"), 7, token);
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                             nullptr);
      g_signal_connect(content, "script-message-with-reply-received::vellumio",
                       G_CALLBACK(on_bridge_message), w);
    }
    if (w->takes_keys_when_ready) {
      const std::string allowed = std::string(kAppOrigin) + "/*";
      const gchar* allow_list[] = {allowed.c_str(), nullptr};
      WebKitUserScript* script = webkit_user_script_new(
          std::string(kKeysReadyScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      webkit_user_content_manager_register_script_message_handler(content, kKeysHandlerName);
      g_signal_connect(content, "script-message-received::vellumio_keys", G_CALLBACK(on_keys_ready),
                       w);
      // Held from the start: the window may be shown and typed into before its load begins.
      w->holds_keys = true;
    }
    // The program's windows share one web process: a view made related to another window's
    // view of the same context joins that view's process instead of starting one of its own, so
    // a hidden satellite costs its page alone and is still ready to show the moment it is asked.
    // Only the program's own pages share it: a foreign page (the documentation, another site)
    // gets a process of its own, never one that holds the bridge's pages and their secret.
    WebKitWebContext* ctx = context_for(c.data_dir);
    WebKitWebView* related = nullptr;
    if (w->app_page)
      for (const auto& [label, other] : natives)
        if (other->view != nullptr && other->app_page && shows_app_page(other->view) &&
            webkit_web_view_get_context(other->view) == ctx) {
          related = other->view;
          break;
        }
    // A related view takes its context and its being driven from the view it is related to.
    w->view = WEBKIT_WEB_VIEW(
        related != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                           content, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                           content, "is-controlled-by-automation", gboolean(automation), nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The program's scheme is a local one (context_for); without this a local origin is kept
    // apart from itself, and its own module scripts fail their same-origin check. It opens no
    // file address to the pages: their policy names no "file:" source.
    if (w->app_page) webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
    log_drags(w);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    GtkWindow* gw = GTK_WINDOW(win);
    // The role names the window for the desktop and for tests that look windows up.
    gtk_window_set_role(gw, c.label.c_str());
    gtk_window_set_title(gw, c.title.c_str());
    gtk_window_set_default_size(gw, int(c.width), int(c.height));
    if (c.min_width || c.min_height) {
      GdkGeometry hints{};
      hints.min_width = int(c.min_width.value_or(0));
      hints.min_height = int(c.min_height.value_or(0));
      gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gw, c.decorations);
    gtk_window_set_skip_taskbar_hint(gw, c.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, c.skip_taskbar);
    gtk_window_set_keep_above(gw, c.always_on_top);
    gtk_window_set_resizable(gw, c.resizable);
    if (!c.resizable) gtk_widget_set_size_request(win, int(c.width), int(c.height));
    gtk_window_set_focus_on_map(gw, c.focused);
    gtk_window_set_deletable(gw, c.closable);
    if (!c.minimizable && !c.maximizable)
      gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (c.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(win);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    } else if (GdkRGBA paint;
               !c.background.empty() && gdk_rgba_parse(&paint, c.background.c_str())) {
      // The page's background from the first frame, before the page has drawn anything.
      webkit_web_view_set_background_color(w->view, &paint);
      GtkCssProvider* css = gtk_css_provider_new();
      const std::string rule = "window { background-color: " + c.background + "; }";
      if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    // The web view asks for a minimum height of its own; within a scrolled window without
    // scroll bars the window can be made as small as the page wants it (the mini bar's strip).
    GtkWidget* frame = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_EXTERNAL);
    gtk_container_add(GTK_CONTAINER(frame), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(win), frame);
    gtk_widget_show_all(frame);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(win, "show", G_CALLBACK(on_visibility), w);
    g_signal_connect(win, "hide", G_CALLBACK(on_visibility), w);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), w);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), w);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w);
    if (w->takes_keys_when_ready) {
      g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), w);
      g_signal_connect(win, "key-release-event", G_CALLBACK(on_key), w);
    }
    natives[c.label] = w;
    if (w->app_page && first_page.empty()) {
      first_page = c.label;
    } else if (w->app_page && !c.visible && c.page_when_shown) {
      // Loaded by its first show, however long that takes; never in the waiting pages' turn.
      w->load_pending = true;
      w->keeps_events = true;
    } else if (w->app_page && !c.visible && !first_page_loaded) {
      w->load_pending = true;
      waiting_pages.push_back(c.label);
    }
    // A waiting view gets an empty document at once, so that its page exists in the web
    // process from the start and only its navigation waits.
    if (w->load_pending) {
      w->blank_loading = true;
      webkit_web_view_load_html(w->view, "", "about:blank");
    } else
      webkit_web_view_load_uri(w->view, address.c_str());
    if (c.visible) show(*w);
  }

  static void load_now(NativeWindow& w) {
    if (!w.load_pending) return;
    // A load asked for while the empty document is still on its way is lost with the view's
    // web process never started for it (the window stays blank): it waits for that document.
    if (w.blank_loading) {
      w.load_after_blank = true;
      return;
    }
    w.load_pending = false;
    webkit_web_view_load_uri(w.view, w.home.c_str());
  }

  // Runs `op` on window `label` from the loop, when the window still exists then.
  void on_window_soon(const std::string& label, void (*op)(NativeWindow&)) {
    struct Soon {
      Impl* self;
      std::string label;
      void (*op)(NativeWindow&);
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* soon = static_cast<Soon*>(data);
          if (auto it = soon->self->natives.find(soon->label); it != soon->self->natives.end())
            soon->op(*it->second);
          return G_SOURCE_REMOVE;
        },
        new Soon{this, label, op}, [](gpointer data) { delete static_cast<Soon*>(data); });
  }

  // A waiting page shown: loaded from the loop, not from within the command that showed it,
  // which may be answering a message of the web process the page will load in.
  void load_soon(const std::string& label) { on_window_soon(label, load_now); }

  // A finished load (or a failed one, which finishes too) of a window's page.
  void page_loaded(const std::string& label) {
    if (label == first_page && !first_page_loaded) {
      first_page_loaded = true;
      g_timeout_add(
          kFirstPageAloneMs,
          [](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->load_next_waiting();
            return G_SOURCE_REMOVE;
          },
          this);
    } else if (label == loading_waiting) {
      load_next_waiting();
    }
  }

  void load_next_waiting() {
    loading_waiting.clear();
    while (!waiting_pages.empty()) {
      std::string label = std::move(waiting_pages.front());
      waiting_pages.pop_front();
      auto it = natives.find(label);
      if (it == natives.end() || !it->second->load_pending) continue;
      loading_waiting = label;
      load_now(*it->second);
      return;
    }
  }

  // Shown without taking the focus (focusing is its own operation).
  static void show(NativeWindow& w) {
    GtkWindow* gw = GTK_WINDOW(w.window);
    const gboolean focus_on_map = gtk_window_get_focus_on_map(gw);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_widget_show(w.window);
    gtk_window_set_focus_on_map(gw, focus_on_map);
  }

  void centre(NativeWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkMonitor* mon = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (mon == nullptr) mon = gdk_display_get_primary_monitor(display);
    if (mon == nullptr) mon = gdk_display_get_monitor_at_point(display, 0, 0);
    if (mon == nullptr) return;
    GdkRectangle g;
    gdk_monitor_get_geometry(mon, &g);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    const int x = g.x + (g.width - width) / 2, y = g.y + (g.height - height) / 2;
    gtk_window_move(GTK_WINDOW(w.window), x, y);
    std::lock_guard lock(m);
    if (auto it = windows.find(w.label); it != windows.end()) {
      it->second.x = x;
      it->second.y = y;
    }
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vellumio-id"));
    if (self->on_menu_event && id != nullptr)
      self->for_program([self, id = std::string(id)] { self->on_menu_event(id); });
  }

  static void on_secondary_activate(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const app::TrayIconEvent e{app::TrayIconEvent::Kind::kClick, app::MouseButton::kLeft,
                               app::ButtonState::kUp};
    if (self->on_icon_event) self->for_program([self, e] { self->on_icon_event(e); });
  }

  // The indicator's one menu, built with the icon: a hidden entry that the indicator's
  // secondary activation (a middle click) activates, delivered as the left button's release.
  // The menu and that entry stay for the program's life; items come and go around the entry.
  void create_menu() {
    menu = gtk_menu_new();
    click_target = gtk_menu_item_new();
    g_signal_connect(click_target, "activate", G_CALLBACK(on_secondary_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), click_target);
    gtk_widget_show(click_target);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator, click_target);
    // The indicator activates only a shown entry; the entry is hidden in the exported menu that
    // hosts draw, and stays shown for the indicator.
    auto* exported = static_cast<DbusmenuMenuitem*>(
        g_object_get_data(G_OBJECT(click_target), "dbusmenu-gtk-parser-cached-item"));
    if (exported != nullptr)
      dbusmenu_menuitem_property_set_bool(exported, DBUSMENU_MENUITEM_PROP_VISIBLE, FALSE);
    else
      gtk_widget_hide(click_target);  // no middle click then, but no empty entry either
  }

  void install_menu(const app::TrayMenu& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c != nullptr; c = c->next)
      if (GTK_WIDGET(c->data) != click_target) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    int position = 0;
    for (const app::TrayMenuItem& item : items.items) {
      GtkWidget* entry;
      if (item.separator) {
        entry = gtk_separator_menu_item_new();
      } else {
        entry = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        if (item.accelerator) {
          auto [key, mods] = parse_accelerator(*item.accelerator);
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
          if (key != 0 && GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
        g_object_set_data_full(G_OBJECT(entry), "vellumio-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), this);
      }
      gtk_widget_show(entry);
      gtk_menu_shell_insert(GTK_MENU_SHELL(menu), entry, position++);
    }
  }

  // The dialog over `label`'s window, run on the main thread in a loop of its own; the answer
  // as JSON text ("null" when cancelled).
  std::string run_dialog(const app::DialogRequest& d, const std::string& label) {
    using Kind = app::DialogRequest::Kind;
    GtkWindow* parent = nullptr;
    if (auto it = natives.find(label);
        it != natives.end() && gtk_widget_get_visible(it->second->window))
      parent = GTK_WINDOW(it->second->window);
    if (d.kind == Kind::kAsk || d.kind == Kind::kConfirm || d.kind == Kind::kMessage) {
      const GtkMessageType type = d.level == "error"         ? GTK_MESSAGE_ERROR
                                  : d.level == "warning"     ? GTK_MESSAGE_WARNING
                                  : d.kind == Kind::kMessage ? GTK_MESSAGE_INFO
                                                             : GTK_MESSAGE_QUESTION;
      GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                                 "%s", d.message.c_str());
      if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
      const char* no = d.kind == Kind::kAsk ? "_No" : "_Cancel";
      const char* yes = d.kind == Kind::kAsk ? "_Yes" : "_OK";
      if (d.kind != Kind::kMessage)
        gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label ? d.cancel_label->c_str() : no,
                              GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label ? d.ok_label->c_str() : yes,
                            GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      return response == GTK_RESPONSE_ACCEPT ? "true" : "false";
    }
    const bool save = d.kind == Kind::kSave;
    const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(d.title.empty() ? nullptr : d.title.c_str(), parent, action,
                                    d.ok_label ? d.ok_label->c_str() : nullptr,
                                    d.cancel_label ? d.cancel_label->c_str() : nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(fc, !save && d.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (d.default_path) {
      std::error_code ec;
      const std::filesystem::path p = *d.default_path;
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      } else {
        if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
          gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
        if (save && p.has_filename())
          gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        else if (std::filesystem::exists(p, ec))
          gtk_file_chooser_set_filename(fc, p.c_str());
      }
    }
    for (const auto& f : d.filters) {
      if (f.extensions.empty()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.empty() ? nullptr : f.name.c_str());
      for (const auto& ext : f.extensions) {
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-insensitive, as file choosers on other systems match extensions.
        std::string pattern = "*.";
        for (char c : ext) {
          const char l = char(std::tolower(static_cast<unsigned char>(c)));
          const char u = char(std::toupper(static_cast<unsigned char>(c)));
          pattern += l == u ? std::string(1, c) : std::string{'[', l, u, ']'};
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);  // the chooser takes the filter over
    }
    nlohmann::json answer = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(fc);
      std::vector<std::string> paths;
      for (GSList* f = files; f != nullptr; f = f->next) {
        paths.emplace_back(static_cast<const char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      if (!save && d.multiple)
        answer = paths;
      else if (!paths.empty())
        answer = paths.front();
    }
    g_object_unref(chooser);
    return answer.dump();
  }

  // Sends `script` (the event `name`, sent to this window by name when `addressed`, the
  // `number`th sent) to the page of `w` if it listens to it; true when sent. Kept instead for a
  // page on its way after its window's first show (NativeWindow::keeps_events).
  bool deliver(NativeWindow& w, std::string_view name, const std::string& script, bool addressed,
               std::uint64_t number) {
    if (w.keeps_events) {
      bool shown;
      {
        std::lock_guard lock(m);
        auto it = shown_after.find(w.label);
        shown = it != shown_after.end() && number > it->second;
      }
      if (addressed || shown) {
        if (w.kept_events.size() >= kKeptEventsAtMost) {
          log::debug(kShellTarget, "[shell] {} page not loaded yet; its oldest kept event dropped",
                     w.label);
          w.kept_events.pop_front();
        }
        w.kept_events.push_back({std::string(name), script});
      }
      return false;
    }
    if (w.takes_keys_when_ready && !w.page_loaded_once) return false;
    return send(w, name, script);
  }

  static bool send(NativeWindow& w, std::string_view name, const std::string& script) {
    if (!w.app_page || !w.listened.contains(name)) return false;
    const char* uri = webkit_web_view_get_uri(w.view);
    if (uri == nullptr || !is_app_address(uri)) return false;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  // The page made at its window's first show takes what it was sent meanwhile, in order; from
  // now on it is sent events as they come.
  static void deliver_kept(NativeWindow& w) {
    if (!w.keeps_events) return;
    w.keeps_events = false;
    std::deque<NativeWindow::KeptEvent> kept = std::move(w.kept_events);
    w.kept_events.clear();
    size_t sent = 0;
    for (const auto& e : kept) sent += send(w, e.name, e.script) ? 1 : 0;
    log::debug(kShellTarget, "[shell] {} page takes events; {} of {} kept events delivered",
               w.label, sent, kept.size());
  }
};

namespace {

// The value `name` had before `value` replaced it, given back by `restore`.
struct ReplacedVariable {
  std::string name;
  std::optional<std::string> before;
  ReplacedVariable(std::string n, const char* value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) before = v;
    ::setenv(name.c_str(), value, 1);
  }
  void restore() const {
    if (before)
      ::setenv(name.c_str(), before->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// The program's own process never draws with GL: the pages draw without the GPU and hand their
// frames over in shared memory, and the windows around them are plain GTK. Yet GTK looks for
// GLX when it opens the display and the web engine's side of this process sets up EGL, and each
// loads the system's GL driver, whose compiler library alone relocates some 9 MB of private
// memory into the process and lengthens its start. So GTK opens its display with GL turned off,
// and the EGL dispatch library of this process is made to find no driver before the engine
// first asks it; both settings are given back at once, so that the web processes (which need
// EGL) and whatever the program starts see the environment as it was.
void open_display_without_gl(const std::function<bool()>& open) {
  // A user who asked the engine for its buffer-sharing renderer has this process draw the
  // pages' frames with GL after all: it keeps its driver.
  if (const char* dmabuf = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      dmabuf != nullptr && std::string_view(dmabuf) == "0") {
    open();
    return;
  }
  // A GL setting of the user's own stays.
  std::optional<ReplacedVariable> gdk;
  if (std::getenv("GDK_GL") == nullptr) gdk.emplace("GDK_GL", "disable");
  const ReplacedVariable vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  const bool opened = open();
  if (opened)
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL)) {
      // The dispatch library reads its driver list once, at the first call that needs it.
      using QueryString = const char* (*)(void*, int);
      constexpr int kExtensions = 0x3055;
      if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString")))
        query(nullptr, kExtensions);
      // Kept loaded: the engine uses the same library, with the list it now holds.
    }
  vendors.restore();
  if (gdk) gdk->restore();
}

}  // namespace

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  if (impl_->pointer_display != nullptr) XCloseDisplay(impl_->pointer_display);
}

Result<std::shared_ptr<GtkShell>> GtkShell::open() {
  gdk_set_allowed_backends("x11");
  bool opened = false;
  open_display_without_gl([&opened] { return opened = gtk_init_check(nullptr, nullptr); });
  if (!opened) return fail("no display");
  auto impl = std::make_unique<Impl>();
  impl->main_thread = std::this_thread::get_id();
  // Held for the program's life: queued work then always waits for this thread.
  g_main_context_acquire(g_main_context_default());
  GdkDisplay* display = gdk_display_get_default();
  impl->pointer_display = XOpenDisplay(gdk_display_get_name(display));
  Impl* s = impl.get();
#ifdef VELLUMIO_AUTOMATION
  // Set by the program's entry for a run a WebDriver client started (see the entry); read once
  // and dropped so that nothing the program starts inherits it.
  if (const char* v = std::getenv("VELLUMIO_WEB_AUTOMATION");
      v != nullptr && v == std::string_view("1"))
    s->automation = true;
  unsetenv("VELLUMIO_WEB_AUTOMATION");
#endif
  s->refresh_monitors();
  s->refresh_theme(false);
  auto monitors_changed =
      +[](GObject*, gpointer, gpointer data) { static_cast<Impl*>(data)->refresh_monitors(); };
  g_signal_connect(display, "monitor-added", G_CALLBACK(monitors_changed), s);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(monitors_changed), s);
  auto screen_changed =
      +[](GdkScreen*, gpointer data) { static_cast<Impl*>(data)->refresh_monitors(); };
  g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed",
                   G_CALLBACK(screen_changed), s);
  auto theme_changed =
      +[](GObject*, GParamSpec*, gpointer data) { static_cast<Impl*>(data)->refresh_theme(true); };
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(theme_changed), s);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(theme_changed), s);
  }
  return std::shared_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_hooks(GtkShellHooks hooks) { impl_->hooks = std::move(hooks); }
bool GtkShell::restart_requested() const { return impl_->restart.load(); }
Error GtkShell::relaunch() { return relaunch_self(); }

void GtkShell::attach(app::App& app) {
  impl_->app = &app;
  impl_->media_app.store(&app);
}

void GtkShell::run_page_work() { impl_->run_page_work(); }

int GtkShell::run(app::App& app, app::RequestHandler handler) {
  Impl& s = *impl_;
  attach(app);
  s.handler = std::move(handler);
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  guint intr = g_unix_signal_add(SIGINT, on_signal, this);
  // The allocator keeps what the program's threads free for their next use and gives back only
  // the top of each of its heaps: over a long recording the free pages inside them add up while
  // the memory in use stays flat. A trim a minute (a millisecond's walk) hands them back.
  guint trim = g_timeout_add_seconds(
      kTrimEverySeconds,
      +[](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  s.start_loop();
  if (!s.exit_requested.load()) gtk_main();
  g_source_remove(trim);
  g_source_remove(term);
  g_source_remove(intr);
  app.run_exit_hooks();
  s.loop_ended.store(true);
  return s.exit_code.load();
}

void GtkShell::request_exit(int code) {
  Impl& s = *impl_;
  if (s.exit_requested.exchange(true)) return;
  s.exit_code.store(code);
  s.post([&s] { s.settle_pages_then_quit(); });
}

void GtkShell::emit(std::string_view event, const std::optional<std::string>& to_label,
                    std::string_view payload_json) {
  const std::string script = "window.__VELLUMIO_BRIDGE__&&window.__VELLUMIO_BRIDGE__.__deliver(" +
                             nlohmann::json(std::string(event)).dump() + "," +
                             std::string(payload_json.empty() ? "null" : payload_json) + ");";
  {
    std::lock_guard lock(impl_->events_m);
    impl_->events.push_back({std::string(event), to_label, script, ++impl_->events_sent});
  }
  impl_->post([s = impl_.get()] { s->deliver_events(); });
}

Status GtkShell::create_window(const app::WindowConfig& config) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.m);
    if (s.windows.contains(config.label))
      return fail("a window labelled `{}` already exists", config.label);
    app::WindowState state;
    state.config = config;
    state.visible = config.visible;
    s.windows.emplace(config.label, std::move(state));
  }
  s.post([&s, config] { s.build_window(config); });
  return {};
}

Status GtkShell::show_window(std::string_view label) {
  Impl* s = impl_.get();
  return impl_->on_window(
      label,
      [s, l = std::string(label)](app::WindowState& w) {
        w.visible = true;
        s->shown_after.try_emplace(l, s->events_sent.load());
      },
      [](NativeWindow& w) { Impl::show(w); });
}

Status GtkShell::hide_window(std::string_view label) {
  return impl_->on_window(
      label,
      [](app::WindowState& w) {
        w.visible = false;
        w.focused = false;
      },
      [](NativeWindow& w) { gtk_widget_hide(w.window); });
}

Status GtkShell::focus_window(std::string_view label) {
  return impl_->on_window(
      label,
      [s = impl_.get(), l = std::string(label)](app::WindowState& w) {
        w.visible = true;
        w.focused = true;
        s->shown_after.try_emplace(l, s->events_sent.load());
      },
      [](NativeWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

Status GtkShell::set_min_size(std::string_view label, double width, double height) {
  return impl_->on_window(
      label,
      [&](app::WindowState& w) {
        w.config.min_width = width;
        w.config.min_height = height;
      },
      [width, height](NativeWindow& w) {
        GdkGeometry hints{};
        hints.min_width = int(width);
        hints.min_height = int(height);
        gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
      });
}

Status GtkShell::set_zoom(std::string_view label, double factor) {
  return impl_->on_window(
      label, [&](app::WindowState& w) { w.zoom = factor; },
      [factor](NativeWindow& w) { webkit_web_view_set_zoom_level(w.view, factor); });
}

Status GtkShell::set_position(std::string_view label, double x, double y) {
  return impl_->on_window(
      label,
      [&](app::WindowState& w) {
        w.x = x;
        w.y = y;
      },
      [x, y](NativeWindow& w) { gtk_window_move(GTK_WINDOW(w.window), int(x), int(y)); });
}

std::optional<app::WindowState> GtkShell::window(std::string_view label) const {
  std::lock_guard lock(impl_->m);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return it->second;
}

Status GtkShell::set_size(std::string_view label, double width, double height) {
  return impl_->on_window(
      label,
      [&](app::WindowState& w) {
        w.config.width = width;
        w.config.height = height;
      },
      [width, height](NativeWindow& w) {
        GtkWindow* gw = GTK_WINDOW(w.window);
        // A window the user cannot resize is as large as it asks to be: the request moves with
        // the size, smaller as well as larger.
        if (!gtk_window_get_resizable(gw))
          gtk_widget_set_size_request(w.window, int(width), int(height));
        gtk_window_resize(gw, int(width), int(height));
      });
}

Status GtkShell::center_window(std::string_view label) {
  return impl_->on_window(label, nullptr, [s = impl_.get()](NativeWindow& w) { s->centre(w); });
}

Status GtkShell::raise_window(std::string_view label) {
  return impl_->on_window(label, nullptr, [](NativeWindow& w) {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_raise(gdk);
  });
}

Status GtkShell::unminimize_window(std::string_view label) {
  return impl_->on_window(label, nullptr,
                          [](NativeWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Status GtkShell::build_tray(const app::TrayConfig& config) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.m);
    if (s.tray_built) return fail("the tray icon exists already");
    s.tray_built = true;
  }
  s.post([&s, config] {
    s.on_menu_event = config.on_menu_event;
    s.on_icon_event = config.on_icon_event;
    s.indicator = app_indicator_new("vellumio", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    const std::string icon = config.icon_path.string();
    if (!icon.empty()) app_indicator_set_icon_full(s.indicator, icon.c_str(), "Vellumio");
    // Most indicator hosts show no tooltip; the title is what they offer instead.
    app_indicator_set_title(s.indicator, config.tooltip.c_str());
    s.create_menu();
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
  });
  return {};
}

namespace {
Status need_tray(const GtkShell::Impl& s) {
  std::lock_guard lock(s.m);
  if (!s.tray_built) return fail("there is no tray icon");
  return {};
}
}  // namespace

Status GtkShell::set_tray_visible(bool visible) {
  VL_TRY(need_tray(*impl_));
  impl_->post([s = impl_.get(), visible] {
    app_indicator_set_status(s->indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  });
  return {};
}

Status GtkShell::set_tray_menu(const app::TrayMenu& menu) {
  VL_TRY(need_tray(*impl_));
  impl_->post([s = impl_.get(), menu] { s->install_menu(menu); });
  return {};
}

Status GtkShell::set_tray_icon(const std::filesystem::path& icon) {
  VL_TRY(need_tray(*impl_));
  impl_->post([s = impl_.get(), path = icon.string()] {
    app_indicator_set_icon_full(s->indicator, path.c_str(), "Vellumio");
  });
  return {};
}

Status GtkShell::set_tray_tooltip(std::string_view text) {
  VL_TRY(need_tray(*impl_));
  impl_->post([s = impl_.get(), t = std::string(text)] {
    app_indicator_set_title(s->indicator, t.c_str());
  });
  return {};
}

// The start-at-login entry and the URL handler are written by their platform layers; the shell
// has nothing more to do for them.
Status GtkShell::set_autostart(bool) { return {}; }
Status GtkShell::register_scheme(std::string_view) { return {}; }
void GtkShell::report_plugins(const std::vector<std::string>& ids) {
  log::debug(kShellTarget, "[shell] plugins: {}", fmt::join(ids, ", "));
}

app::MonitorInfo GtkShell::primary_monitor() const {
  std::lock_guard lock(impl_->m);
  return impl_->monitors.empty() ? app::MonitorInfo{0, 0, 0, 0, 1.0} : impl_->monitors.front();
}

std::vector<app::MonitorInfo> GtkShell::monitors() const {
  std::lock_guard lock(impl_->m);
  return impl_->monitors;
}

std::optional<app::PhysicalPoint> GtkShell::cursor_position() const {
  std::lock_guard lock(impl_->pointer_m);
  Display* d = impl_->pointer_display;
  if (d == nullptr) return std::nullopt;
  Window root_return, child;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &root_x, &root_y, &win_x,
                     &win_y, &mask))
    return std::nullopt;
  return app::PhysicalPoint{root_x, root_y};
}

app::Theme GtkShell::theme() const {
  std::lock_guard lock(impl_->m);
  return impl_->theme;
}

Status GtkShell::run_on_main_thread(std::move_only_function<void()> job) {
  if (impl_->loop_ended.load()) return fail("the event loop has ended");
  // Always queued, also from the main thread: the caller may hold locks the job takes.
  Job queued(std::move(job));
  if (!impl_->hold_until_loop(queued)) queue_job(std::move(queued));
  return {};
}

void GtkShell::restart() {
  impl_->restart.store(true);
  request_exit(0);
}

Status GtkShell::open_path(const std::filesystem::path& path) {
  return platform::open_with_default_handler(path);
}

Status GtkShell::open_url(std::string_view url) {
  return platform::open_uri_with_default_handler(url);
}

Status GtkShell::reveal_path(const std::filesystem::path& path) {
  return platform::reveal_in_file_manager(path);
}

Status GtkShell::notify(const app::Notification& notification) {
  return platform::show_desktop_notification(notification.title, notification.body,
                                             notification.icon);
}

Result<std::string> GtkShell::show_dialog(const app::DialogRequest& request,
                                          std::string_view label) {
  Impl& s = *impl_;
  if (s.on_main()) return s.run_dialog(request, std::string(label));
  if (s.loop_ended.load()) return fail("the event loop has ended");
  // A caller on another thread waits for the user, as it would on the main thread.
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = answer->get_future();
  s.post([&s, answer, request, l = std::string(label)] {
    answer->set_value(s.run_dialog(request, l));
  });
  try {
    return done.get();
  } catch (const std::future_error&) {
    return fail("the dialog was not shown: the event loop has ended");
  }
}

}  // namespace vellumio::shell_gtk
