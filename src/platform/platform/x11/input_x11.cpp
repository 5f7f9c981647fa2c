#include "platform/x11/input_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names its int result type Status, which is also ours.
#undef Status
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/x_errors.h"
#include "util/text.h"

namespace vellumio::platform {
namespace {

constexpr const char* kNoDisplay = "no X display for keyboard input";
// How long a reader waits for the clipboard's owner to answer.
constexpr std::chrono::milliseconds kReadLimit{1000};

Result<Display*> open_display() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return fail(kNoDisplay);
  return d;
}

KeySym keysym_of(Key key) {
  switch (key) {
    case Key::kControl:
      return XK_Control_L;
    case Key::kShift:
      return XK_Shift_L;
    case Key::kAlt:
      return XK_Alt_L;
    case Key::kMeta:
      return XK_Super_L;
    case Key::kReturn:
      return XK_Return;
    case Key::kTab:
      return XK_Tab;
    case Key::kV:
      return XK_v;
    case Key::kInsert:
      return XK_Insert;
  }
  return NoSymbol;
}

// The key symbol a character types: Latin-1 characters are their own symbols, every other
// character (astral ones included) the Unicode symbol 0x1000000 + code point.
KeySym keysym_of_char(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x1000000 + c);
}

class X11KeySimulator final : public KeySimulator {
 public:
  explicit X11KeySimulator(Display* d) : d_(d) {}
  ~X11KeySimulator() override { XCloseDisplay(d_); }

  Status press(Key key) override { return send(key, true); }
  Status release(Key key) override { return send(key, false); }
  Status click(Key key) override {
    VL_TRY(send(key, true));
    return send(key, false);
  }

  Status type_text(std::string_view utf8) override {
    VL_TRY(check_typeable(utf8));
    for (char32_t c : text::code_points(utf8)) {
      if (c == U'\n') {
        VL_TRY(click(Key::kReturn));
      } else if (c == U'\t') {
        VL_TRY(click(Key::kTab));
      } else {
        VL_TRY(type_char(c));
      }
    }
    return {};
  }

 private:
  Status send(Key key, bool down) {
    KeyCode kc = XKeysymToKeycode(d_, keysym_of(key));
    if (kc == 0) return fail("no key for {} in the keymap", key_name(key));
    return fake(kc, down);
  }

  Status fake(KeyCode kc, bool down) {
    if (!XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime))
      return fail("the X server refused the key event");
    XSync(d_, False);
    return {};
  }

  Status click_code(KeyCode kc, bool shifted) {
    KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
    if (shifted) VL_TRY(fake(shift, true));
    Status s = fake(kc, true);
    if (s) s = fake(kc, false);
    if (shifted) (void)fake(shift, false);
    return s;
  }

  Status type_char(char32_t c) {
    const KeySym sym = keysym_of_char(c);
    if (KeyCode kc = XKeysymToKeycode(d_, sym); kc != 0) {
      if (XkbKeycodeToKeysym(d_, kc, 0, 0) == sym) return click_code(kc, false);
      if (XkbKeycodeToKeysym(d_, kc, 0, 1) == sym) return click_code(kc, true);
    }
    // Not on a plain or shifted level: bind a spare key code to the symbol and leave it bound.
    // The receiving client reads the keymap when it handles the key, which on a busy machine
    // can be long after the click; a binding put back after a fixed pause lost the character
    // then. A symbol bound once is found on level 0 by the lookup above the next time.
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (map == nullptr) return fail("cannot read the keymap");
    // This connection's own keymap copy is not refreshed (it reads no events), so a symbol
    // bound earlier is looked up in the server's map as just read.
    {
      std::lock_guard lock(bound_m_);
      for (auto it = bound_.begin(); it != bound_.end(); ++it) {
        if (it->second != sym || it->first < min || it->first > max ||
            map[(it->first - min) * per] != sym)
          continue;
        const int kc = it->first;
        bound_.erase(it);
        bound_.emplace_back(kc, sym);
        XFree(map);
        return click_code(static_cast<KeyCode>(kc), false);
      }
    }
    int spare = 0;
    for (int kc = max; kc >= min && spare == 0; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (map[(kc - min) * per + i] != NoSymbol) empty = false;
      if (empty) spare = kc;
    }
    XFree(map);
    {
      std::lock_guard lock(bound_m_);
      if (spare == 0 && !bound_.empty()) {
        // Every spare code holds a symbol of ours: the one typed longest ago gives way.
        spare = bound_.front().first;
        bound_.erase(bound_.begin());
      }
      if (spare != 0) bound_.emplace_back(spare, sym);
    }
    if (spare == 0) return fail("no spare key code to type U+{:04X}", static_cast<unsigned>(c));
    std::vector<KeySym> bound(static_cast<size_t>(per), sym);
    XChangeKeyboardMapping(d_, spare, per, bound.data(), 1);
    XSync(d_, False);
    return click_code(static_cast<KeyCode>(spare), false);
  }

  // The spare key codes this process bound to symbols, oldest first. Shared by every simulator
  // of the process, since they all change the one keymap of the display.
  static inline std::mutex bound_m_;
  static inline std::vector<std::pair<int, KeySym>> bound_;  // guarded by bound_m_

  Display* d_;
};

// The CLIPBOARD selection. Writes make a hidden window of our own connection the owner; the
// connection's thread answers other clients' requests (TARGETS, UTF8_STRING, STRING) and notes
// when another client takes the selection. Reads use a short-lived connection of their own.
class X11Clipboard final : public Clipboard {
 public:
  ~X11Clipboard() override {
    if (thread_.joinable()) {
      stop_.store(true);
      char c = 'x';
      [[maybe_unused]] auto n = ::write(wake_w_, &c, 1);
      thread_.join();
    }
    if (d_) XCloseDisplay(d_);
    if (wake_r_ >= 0) ::close(wake_r_);
    if (wake_w_ >= 0) ::close(wake_w_);
  }

  Result<std::optional<std::string>> read_text() override {
    {
      std::lock_guard l(m_);
      if (owned_) return std::optional<std::string>(text_);
    }
    Display* d = VL_TRY(open_display());
    auto result = read_from_owner(d);
    XCloseDisplay(d);
    return result;
  }

  Status write_text(std::string_view text) override {
    VL_TRY(connect());
    {
      std::lock_guard l(m_);
      text_ = std::string(text);
      owned_ = true;
    }
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XSync(d_, False);
    if (XGetSelectionOwner(d_, clipboard_) != window_) {
      std::lock_guard l(m_);
      owned_ = false;
      return fail("could not take the clipboard");
    }
    return {};
  }

  bool owns_clipboard() override {
    {
      std::lock_guard l(connect_m_);
      if (!d_) return false;
    }
    // The clear event of an earlier round can be read after a newer write took the clipboard
    // back, so the flag alone may say "not ours" wrongly: the server's owner decides.
    const bool ours = XGetSelectionOwner(d_, clipboard_) == window_;
    std::lock_guard l(m_);
    owned_ = ours;
    return ours;
  }

 private:
  Status connect() {
    std::lock_guard l(connect_m_);
    if (d_) return {};
    Display* d = VL_TRY(open_display());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(d);
      return fail("cannot create the clipboard thread's pipe");
    }
    wake_r_ = fds[0];
    wake_w_ = fds[1];
    d_ = d;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    XSync(d_, False);
    thread_ = std::thread([this] { serve(); });
    return {};
  }

  void serve() {
    while (!stop_.load()) {
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_r_, POLLIN, 0}};
      if (XPending(d_) == 0 && ::poll(fds, 2, 500) <= 0) continue;
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
          std::lock_guard l(m_);
          owned_ = false;
        } else if (e.type == SelectionRequest) {
          answer(e.xselectionrequest);
        }
      }
    }
  }

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    std::string text;
    {
      std::lock_guard l(m_);
      text = text_;
    }
    // The requestor may vanish at any time: its errors must not end this process.
    x11::trapped(d_, [&] {
      if (r.target == targets_) {
        Atom offered[] = {targets_, utf8_, XA_STRING};
        XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
        reply.property = property;
      } else if (r.target == utf8_ || r.target == XA_STRING) {
        XChangeProperty(d_, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        reply.property = property;
      }
      XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    });
  }

  // Asks the owner for `target` into a property of `w`; the property's bytes and type, or
  // nothing when the owner refused. Waits up to the read limit.
  static Result<std::optional<std::pair<Atom, std::string>>> convert(Display* d, Window w,
                                                                     Atom selection, Atom target,
                                                                     Atom prop) {
    XConvertSelection(d, selection, target, prop, w, CurrentTime);
    XFlush(d);
    const auto end = std::chrono::steady_clock::now() + kReadLimit;
    while (true) {
      XEvent e;
      if (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
        if (e.xselection.property == None) return std::optional<std::pair<Atom, std::string>>();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, prop, 0, 0x7fffffff, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success)
          return fail("cannot read the clipboard's answer");
        std::string bytes;
        if (data) {
          const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
          bytes.assign(reinterpret_cast<char*>(data), count * unit);
          XFree(data);
        }
        return std::optional<std::pair<Atom, std::string>>(std::pair{type, std::move(bytes)});
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("the clipboard's owner did not answer within 1 s");
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
  }

  static Result<std::optional<std::string>> read_from_owner(Display* d) {
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) == None) return std::optional<std::string>();
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom prop = XInternAtom(d, "VELLUMIO_CLIPBOARD", False);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    auto offered = VL_TRY(convert(d, w, clipboard, targets, prop));
    Atom want = None;
    if (offered && offered->first == XA_ATOM) {
      const auto* atoms = reinterpret_cast<const long*>(offered->second.data());
      const size_t n = offered->second.size() / sizeof(long);
      for (size_t i = 0; i < n; ++i) {
        if (static_cast<Atom>(atoms[i]) == utf8) want = utf8;
        if (static_cast<Atom>(atoms[i]) == XA_STRING && want == None) want = XA_STRING;
      }
    }
    if (want == None) return std::optional<std::string>();  // no text on offer
    auto got = VL_TRY(convert(d, w, clipboard, want, prop));
    if (!got) return std::optional<std::string>();
    if (got->first == incr) return fail("the clipboard's text is too large to read at once");
    return std::optional<std::string>(std::move(got->second));
  }

  std::mutex connect_m_;
  Display* d_ = nullptr;  // set once by connect(), then used by the thread and writers
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0;
  int wake_r_ = -1, wake_w_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex m_;
  std::string text_;    // guarded by m_
  bool owned_ = false;  // guarded by m_
};

class X11ForegroundProbe final : public ForegroundProbe {
 public:
  std::uint32_t foreground_pid() override {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 0;
    std::uint32_t pid = 0;
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
    if (active != None && wm_pid != None) {
      if (auto w = cardinal(d, DefaultRootWindow(d), active, XA_WINDOW); w && *w != 0) {
        x11::trapped(d, [&] {
          if (auto p = cardinal(d, static_cast<Window>(*w), wm_pid, XA_CARDINAL))
            pid = static_cast<std::uint32_t>(*p);
        });
      }
    }
    XCloseDisplay(d);
    return pid;
  }

 private:
  static std::optional<unsigned long> cardinal(Display* d, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) != Success)
      return std::nullopt;
    std::optional<unsigned long> out;
    if (data && actual == type && format == 32 && count == 1)
      out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  }
};

}  // namespace

Result<std::shared_ptr<KeySimulator>> make_x11_key_simulator() {
  Display* d = VL_TRY(open_display());
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return fail("the X server has no XTest extension");
  }
  return std::shared_ptr<KeySimulator>(std::make_shared<X11KeySimulator>(d));
}

std::shared_ptr<Clipboard> make_x11_clipboard() { return std::make_shared<X11Clipboard>(); }

std::shared_ptr<ForegroundProbe> make_x11_foreground_probe() {
  return std::make_shared<X11ForegroundProbe>();
}

}  // namespace vellumio::platform
