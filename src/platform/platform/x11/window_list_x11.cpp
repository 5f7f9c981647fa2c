// Xlib stays inside this file.
#include "platform/x11/window_list_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/x11/x_errors.h"
#undef Status

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A window property as bytes, items of `format` bits; empty when absent.
struct Property {
  std::vector<unsigned char> data;
  unsigned long items = 0;
  int format = 0;
};

Property read_property(Display* d, Window w, Atom name, Atom type) {
  Property p;
  Atom actual = None;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actual, &p.format, &p.items, &after,
                         &data) != Success) {
    return {};
  }
  if (data != nullptr) {
    size_t unit = p.format == 32 ? sizeof(long) : size_t(p.format / 8);
    p.data.assign(data, data + p.items * unit);
    XFree(data);
  }
  return p;
}

std::vector<long> longs(const Property& p) {
  std::vector<long> out;
  if (p.format != 32) return out;
  const long* v = reinterpret_cast<const long*>(p.data.data());
  out.assign(v, v + p.items);
  return out;
}

class X11WindowList final : public WindowList {
 public:
  std::vector<TopLevelWindow> top_level_windows() override {
    std::vector<TopLevelWindow> out;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return out;
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(name));
    if (!d) return out;
    Display* dpy = d.get();
    // A window that vanishes during the walk is read as empty and skipped by the caller.
    x11::trapped(dpy, [&] { walk(dpy, out); });
    return out;
  }

 private:
  static void walk(Display* dpy, std::vector<TopLevelWindow>& out) {
    auto atom = [&](const char* n) { return XInternAtom(dpy, n, False); };
    const Atom utf8 = atom("UTF8_STRING");
    const Atom tool_types[] = {
        atom("_NET_WM_WINDOW_TYPE_UTILITY"), atom("_NET_WM_WINDOW_TYPE_TOOLBAR"),
        atom("_NET_WM_WINDOW_TYPE_DOCK"),    atom("_NET_WM_WINDOW_TYPE_MENU"),
        atom("_NET_WM_WINDOW_TYPE_SPLASH"),  atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")};
    auto clients =
        longs(read_property(dpy, DefaultRootWindow(dpy), atom("_NET_CLIENT_LIST"), XA_WINDOW));
    for (long id : clients) {
      const Window w = static_cast<Window>(id);
      TopLevelWindow info;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dpy, w, &attrs)) continue;
      info.viewable = attrs.map_state == IsViewable;
      Window owner = None;
      info.transient = XGetTransientForHint(dpy, w, &owner) && owner != None;
      for (long type : longs(read_property(dpy, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)))
        for (Atom tool : tool_types)
          if (static_cast<Atom>(type) == tool) info.tool_window = true;
      Property title = read_property(dpy, w, atom("_NET_WM_NAME"), utf8);
      if (title.data.empty()) title = read_property(dpy, w, XA_WM_NAME, AnyPropertyType);
      info.title.assign(title.data.begin(), title.data.end());
      auto pid = longs(read_property(dpy, w, atom("_NET_WM_PID"), XA_CARDINAL));
      info.pid = pid.empty() ? 0 : pid[0];
      if (info.pid > 0) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(info.pid) + "/exe", ec);
        if (!ec) info.executable = exe;
      }
      out.push_back(std::move(info));
    }
  }
};

}  // namespace

std::shared_ptr<WindowList> make_x11_window_list() { return std::make_shared<X11WindowList>(); }

}  // namespace vellumio::platform
