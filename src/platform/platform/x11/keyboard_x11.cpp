// Xlib and the RECORD extension stay inside this file.
#include "platform/x11/keyboard_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11/x_errors.h"
#include "util/log.h"
#include "util/text.h"

// Xlib's headers define Status, None and Bool as macros: they come after every other header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#undef Status

namespace vellumio::platform {
namespace {

const log::Target kLog{"vellumio_app_lib::platform::keyboard"};

const char* display_name() {
  const char* d = std::getenv("DISPLAY");
  return d && *d ? d : nullptr;
}

Result<Display*> open_display() {
  const char* name = display_name();
  if (name == nullptr) return fail("no X11 display: DISPLAY is not set");
  Display* d = XOpenDisplay(name);
  if (d == nullptr) return fail("no X11 display: cannot open display '{}'", name);
  return d;
}

// Our key names and their key symbols.
struct NamedKeysym {
  std::string_view name;
  KeySym sym;
};
constexpr std::array kNamedKeysyms{
    NamedKeysym{"space", XK_space},
    NamedKeysym{"escape", XK_Escape},
    NamedKeysym{"enter", XK_Return},
    NamedKeysym{"tab", XK_Tab},
    NamedKeysym{"backspace", XK_BackSpace},
    NamedKeysym{"delete", XK_Delete},
    NamedKeysym{"insert", XK_Insert},
    NamedKeysym{"home", XK_Home},
    NamedKeysym{"end", XK_End},
    NamedKeysym{"pageup", XK_Prior},
    NamedKeysym{"pagedown", XK_Next},
    NamedKeysym{"up", XK_Up},
    NamedKeysym{"down", XK_Down},
    NamedKeysym{"left", XK_Left},
    NamedKeysym{"right", XK_Right},
    NamedKeysym{"minus", XK_minus},
    NamedKeysym{"equal", XK_equal},
    NamedKeysym{"comma", XK_comma},
    NamedKeysym{"period", XK_period},
    NamedKeysym{"slash", XK_slash},
    NamedKeysym{"backslash", XK_backslash},
    NamedKeysym{"semicolon", XK_semicolon},
    NamedKeysym{"quote", XK_apostrophe},
    NamedKeysym{"backquote", XK_grave},
    NamedKeysym{"bracketleft", XK_bracketleft},
    NamedKeysym{"bracketright", XK_bracketright},
};

std::optional<KeySym> keysym_of(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return XK_a + (name[0] - 'a');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XK_0 + (name[0] - '0');
  if (name.size() >= 2 && name[0] == 'f') {
    int n = std::atoi(std::string(name.substr(1)).c_str());
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
  }
  for (const auto& k : kNamedKeysyms)
    if (k.name == name) return k.sym;
  return std::nullopt;
}

// The modifier flag of a modifier key's symbol, or 0: the left and right keys set their own
// side's flag.
ModifierFlags modifier_of(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
      return kCtrlLeft;
    case XK_Control_R:
      return kCtrlRight;
    case XK_Alt_L:
      return kAltLeft;
    case XK_Alt_R:
      return kAltRight;
    case XK_Shift_L:
      return kShiftLeft;
    case XK_Shift_R:
      return kShiftRight;
    case XK_Super_L:
    case XK_Meta_L:
      return kSuperLeft;
    case XK_Super_R:
    case XK_Meta_R:
      return kSuperRight;
    default:
      return 0;
  }
}

// Our name of a non-modifier key: the grammar's name when it has one, else the symbol's X name
// in lower case ("kp_add"); none for a key without a symbol.
std::optional<std::string> key_name_of(KeySym sym) {
  if (sym >= XK_A && sym <= XK_Z) sym = XK_a + (sym - XK_A);
  if (sym >= XK_a && sym <= XK_z) return std::string(1, char('a' + (sym - XK_a)));
  if (sym >= XK_0 && sym <= XK_9) return std::string(1, char('0' + (sym - XK_0)));
  if (sym >= XK_F1 && sym <= XK_F24) return "f" + std::to_string(sym - XK_F1 + 1);
  for (const auto& k : kNamedKeysyms)
    if (k.sym == sym) return std::string(k.name);
  if (sym == NoSymbol) return std::nullopt;
  const char* s = XKeysymToString(sym);
  if (s == nullptr) return std::nullopt;
  return text::ascii_lower(s);
}

unsigned x_modifier_mask(ModifierFlags modifiers) {
  unsigned mask = 0;
  if (modifiers & kCtrl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier mask that Num Lock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* d) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map == nullptr) return Mod2Mask;
  KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < map->max_keypermod; ++j)
      if (num_lock != 0 && map->modifiermap[i * map->max_keypermod + j] == num_lock) mask = 1u << i;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

// ---- Global shortcuts ----------------------------------------------------------------------

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  ~X11GlobalShortcuts() override {
    if (wake_w_ >= 0) {
      stopping_ = true;
      char c = 'q';
      [[maybe_unused]] auto n = ::write(wake_w_, &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(m_);
    if (display_) XCloseDisplay(display_);
    for (int fd : {wake_r_, wake_w_})
      if (fd >= 0) ::close(fd);
  }

  bool is_registered(const Hotkey& shortcut) const override {
    std::lock_guard lock(m_);
    return grabs_.contains(format_hotkey(shortcut));
  }

  Status register_shortcut(const Hotkey& shortcut, ShortcutHandler handler) override {
    std::lock_guard lock(m_);
    VL_TRY(connect());
    std::string id = format_hotkey(shortcut);
    if (grabs_.contains(id)) return fail("shortcut '{}' is already in use", id);
    if (!shortcut.key) return fail("shortcut '{}' has no main key", id);
    auto sym = keysym_of(*shortcut.key);
    KeyCode code = sym ? XKeysymToKeycode(display_, *sym) : 0;
    if (code == 0) return fail("the keyboard has no key '{}'", *shortcut.key);
    Grab g{code, x_modifier_mask(shortcut.modifiers), shortcut, std::move(handler)};
    Window root = DefaultRootWindow(display_);
    int error = x11::trapped(display_, [&] {
      for (unsigned extra : lock_variants())
        XGrabKey(display_, code, g.mask | extra, root, False, GrabModeAsync, GrabModeAsync);
    });
    if (error != 0) {
      x11::trapped(display_, [&] {
        for (unsigned extra : lock_variants()) XUngrabKey(display_, code, g.mask | extra, root);
      });
      if (error == BadAccess) return fail("'{}' is grabbed by another program", id);
      return fail("the X server refused the grab (error {})", error);
    }
    grabs_.emplace(id, std::move(g));
    wake();
    return {};
  }

  Status unregister_shortcut(const Hotkey& shortcut) override {
    std::lock_guard lock(m_);
    std::string id = format_hotkey(shortcut);
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return {};
    Window root = DefaultRootWindow(display_);
    const Grab& g = it->second;
    x11::trapped(display_, [&] {
      for (unsigned extra : lock_variants()) XUngrabKey(display_, g.code, g.mask | extra, root);
    });
    grabs_.erase(it);
    wake();
    return {};
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned mask;
    Hotkey hotkey;
    ShortcutHandler handler;
    bool held = false;
  };

  // The Num Lock and Caps Lock variants of every grab, so a shortcut works with either on.
  std::array<unsigned, 4> lock_variants() const {
    return {0u, LockMask, num_lock_, LockMask | num_lock_};
  }

  // Our own Xlib calls (a grab's round trip) may have read events into Xlib's queue, where a
  // wait on the connection does not see them: the loop is woken to look. REQUIRES: m_ held.
  void wake() {
    if (wake_w_ < 0) return;
    char c = 'w';
    [[maybe_unused]] auto n = ::write(wake_w_, &c, 1);
  }

  // REQUIRES: m_ held.
  Status connect() {
    if (display_) return {};
    Display* d = VL_TRY(open_display());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(d);
      return fail("cannot create the shortcut thread's wake pipe");
    }
    // Held keys repeat as presses only, so a held shortcut is not released and pressed again.
    XkbSetDetectableAutoRepeat(d, True, nullptr);
    display_ = d;
    num_lock_ = num_lock_mask(d);
    wake_r_ = fds[0];
    wake_w_ = fds[1];
    XFlush(d);
    thread_ = std::thread([this] { event_loop(); });
    return {};
  }

  // Waits on the connection without the lock; reads and dispatches events with it, then calls
  // the handlers without it (a handler may register or unregister shortcuts).
  void event_loop() {
    const int fd = ConnectionNumber(display_);
    while (!stopping_) {
      std::vector<std::pair<ShortcutHandler, std::pair<Hotkey, bool>>> calls;
      {
        std::lock_guard lock(m_);
        while (XPending(display_) > 0) {
          XEvent ev;
          XNextEvent(display_, &ev);
          if (ev.type != KeyPress && ev.type != KeyRelease) continue;
          const unsigned state = ev.xkey.state & ~(LockMask | num_lock_);
          for (auto& [id, g] : grabs_) {
            if (g.code != ev.xkey.keycode) continue;
            if (ev.type == KeyPress && (state & 0xff) == g.mask && !g.held) {
              g.held = true;
              calls.push_back({g.handler, {g.hotkey, true}});
            } else if (ev.type == KeyRelease && g.held) {
              g.held = false;
              calls.push_back({g.handler, {g.hotkey, false}});
            }
          }
        }
      }
      for (auto& [handler, event] : calls) handler(event.first, event.second);
      // Asleep until the server sends something or we are woken: an idle program is not
      // woken five times a second to find nothing.
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_r_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char drained[64];
        while (::read(wake_r_, drained, sizeof drained) > 0) {
        }
      }
    }
  }

  mutable std::mutex m_;  // guards every Xlib call on display_ and grabs_
  Display* display_ = nullptr;
  unsigned num_lock_ = Mod2Mask;
  std::map<std::string, Grab> grabs_;  // by format_hotkey
  int wake_r_ = -1;
  int wake_w_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// ---- Key hook --------------------------------------------------------------------------------

// One RECORD context over every client's key events. The data connection blocks in
// XRecordEnableContext on the listener's thread; stop() disables the context from the control
// connection, which ends that call.
class RecordListener final : public KeyboardListener {
 public:
  static Result<std::unique_ptr<RecordListener>> start() {
    Display* control = VL_TRY(open_display());
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) {
      XCloseDisplay(control);
      return fail("the X server has no RECORD extension");
    }
    Display* data = XOpenDisplay(display_name());
    if (data == nullptr) {
      XCloseDisplay(control);
      return fail("no X11 display: cannot open a second connection");
    }
    auto l = std::unique_ptr<RecordListener>(new RecordListener(control, data));
    l->load_keymap();
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) return fail("cannot allocate a RECORD range");
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    l->context_ = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XFree(range);
    if (l->context_ == 0) return fail("the X server refused a RECORD context");
    XSync(control, False);
    l->thread_ = std::thread([raw = l.get()] {
      if (!XRecordEnableContext(raw->data_, raw->context_, on_data,
                                reinterpret_cast<XPointer>(raw)))
        log::warn(kLog, "[keyboard] recording key events could not start");
    });
    return l;
  }

  ~RecordListener() override {
    stop();
    if (context_ != 0) XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }

  std::optional<KeyEvent> try_next() override {
    std::lock_guard lock(m_);
    if (events_.empty()) return std::nullopt;
    KeyEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  void stop() override {
    std::lock_guard lock(stop_m_);
    if (stopped_) return;
    stopped_ = true;
    if (context_ != 0) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard l(m_);
    events_.clear();
  }

 private:
  RecordListener(Display* control, Display* data) : control_(control), data_(data) {}

  // Key symbols of every key code at level 0, read once: the recording thread never calls
  // Xlib on the control connection.
  void load_keymap() {
    int min = 0, max = 0;
    XDisplayKeycodes(control_, &min, &max);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(control_, KeyCode(min), max - min + 1, &per);
    if (syms == nullptr) return;
    for (int code = min; code <= max; ++code) keysyms_[code] = syms[(code - min) * per];
    XFree(syms);
  }

  static void on_data(XPointer self, XRecordInterceptData* d) {
    auto* l = reinterpret_cast<RecordListener*>(self);
    if (d->category == XRecordFromServer && d->data != nullptr) {
      const int type = d->data[0] & 0x7f;
      const int code = d->data[1];
      if (type == KeyPress || type == KeyRelease) l->record(code, type == KeyPress);
    }
    XRecordFreeData(d);
  }

  void record(int code, bool down) {
    const KeySym sym = code >= 0 && code < 256 ? keysyms_[code] : NoSymbol;
    KeyEvent e;
    e.down = down;
    if (ModifierFlags flag = modifier_of(sym)) {
      if (down) {
        held_modifier_keys_[code] = flag;
      } else {
        held_modifier_keys_.erase(code);
      }
    } else {
      e.key = key_name_of(sym);
    }
    for (const auto& [c, flag] : held_modifier_keys_) e.modifiers |= flag;
    std::lock_guard lock(m_);
    if (!stopped_events_) events_.push_back(std::move(e));
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  std::array<KeySym, 256> keysyms_{};
  std::map<int, ModifierFlags> held_modifier_keys_;  // recording thread only
  std::mutex m_;
  std::deque<KeyEvent> events_;  // guarded by m_
  bool stopped_events_ = false;  // guarded by m_
  std::mutex stop_m_;
  bool stopped_ = false;  // guarded by stop_m_
  std::thread thread_;
};

class X11KeyHook final : public KeyHook {
 public:
  Result<std::unique_ptr<KeyboardListener>> create_listener() override {
    auto l = VL_TRY(RecordListener::start());
    return std::unique_ptr<KeyboardListener>(std::move(l));
  }
  Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager() override {
    auto l = VL_TRY(RecordListener::start());
    return std::unique_ptr<HotkeyManager>(std::make_unique<MatchingHotkeyManager>(std::move(l)));
  }
};

}  // namespace

std::shared_ptr<GlobalShortcuts> make_x11_global_shortcuts() {
  // The recording listener's two connections are used from two threads.
  static const bool threads = (XInitThreads(), true);
  (void)threads;
  return std::make_shared<X11GlobalShortcuts>();
}

std::shared_ptr<KeyHook> make_x11_key_hook() {
  static const bool threads = (XInitThreads(), true);
  (void)threads;
  return std::make_shared<X11KeyHook>();
}

}  // namespace vellumio::platform
