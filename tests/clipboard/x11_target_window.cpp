/*
 * Opens a real X window whose own thread turns key presses and clipboard answers into one UTF-8
 * string that a test can read. The constructor maps and focuses the window before it starts the
 * thread; the destructor stops the thread before it closes the connection. A paste key only sends
 * a request for the clipboard, and the text is added when the answer arrives as a later event. The
 * string is shared between the event thread and the test, so a mutex guards it.
 */
#include "clipboard/x11_target_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "util/text.h"

namespace vellumio::testing {

// A mapped, focused window on its own connection and thread: typed characters are appended
// to `text`; Control+V and Shift+Insert fetch the clipboard's UTF8_STRING and append it.
struct TargetWindow::Impl {
  Impl() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 100, 40, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    // Focus may only be given to a viewable window; X answers an earlier request with an error.
    // StructureNotifyMask above is what makes MapNotify arrive.
    for (XEvent e;;) {
      XNextEvent(d_, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    // Waits until the server has handled the focus change, so keys sent after construction go to
    // this window.
    XSync(d_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~Impl() {
    // The flag must be set before the join, or the loop would never end. If no display opened,
    // there is no thread to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool up() const { return d_ != nullptr; }
  std::string text() {
    std::lock_guard l(m_);
    return text_;
  }
  void clear() {
    std::lock_guard l(m_);
    text_.clear();
  }

  // Takes the clipboard offering only a PNG image (no text target).
  void offer_image_only() {
    XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), w_, CurrentTime);
    XSync(d_, False);
  }
  // Marks this window as the active one, owned by process `pid`, as a window manager would.
  void mark_active(unsigned long pid) {
    Window w = w_;
    // The root property names the active window and the window's own property names its process,
    // so finding the pid takes both. Xlib reads format 32 data as longs, which is why pid is an
    // unsigned long.
    XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(d_, False);
  }

  void answer_image_request(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // None tells the requestor that the conversion was refused. Only a TARGETS request replaces
    // it, so a request for UTF8_STRING gets no data.
    reply.property = None;
    if (r.target == XInternAtom(d_, "TARGETS", False)) {
      Atom offered[] = {XInternAtom(d_, "TARGETS", False), XInternAtom(d_, "image/png", False)};
      XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
      reply.property = r.property;
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  void loop() {
    const Atom clipboard = XInternAtom(d_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    const Atom prop = XInternAtom(d_, "TARGET_PASTE", False);
    while (!stop_) {
      // Xlib may already hold queued events that poll cannot see on the socket, so the queue is
      // checked first. The 20 ms limit lets the loop notice stop_ when no events come.
      if (XPending(d_) == 0) {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        ::poll(&p, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify) {
        // Xlib caches the key table. Without the refresh, a key that was remapped to type another
        // character would be looked up under its old meaning.
        XRefreshKeyboardMapping(&e.xmapping);
      } else if (e.type == KeyPress) {
        char buf[8];
        KeySym sym = NoSymbol;
        XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
        const bool ctrl = e.xkey.state & ControlMask;
        const bool shift = e.xkey.state & ShiftMask;
        // Tested before the printable range, which would otherwise append a plain "v". Accepting
        // XK_V as well covers Control+Shift+V.
        if ((ctrl && (sym == XK_v || sym == XK_V)) || (shift && sym == XK_Insert)) {
          XConvertSelection(d_, clipboard, utf8, prop, w_, CurrentTime);
          XFlush(d_);
        } else if (sym == XK_Return) {
          append(U'\n');
        } else if (sym == XK_Tab) {
          append(U'\t');
        } else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
          // In these ranges the keysym equals the Latin-1 code point: é is 0xE9 in both.
          append(static_cast<char32_t>(sym));
        } else if ((sym & 0xFF000000) == 0x01000000) {
          // Other characters arrive as 0x01000000 plus the code point: 0x0101F600 gives U+1F600.
          // Keysyms outside these branches, such as the modifier keys, add nothing.
          append(static_cast<char32_t>(sym & 0x00FFFFFF));
        }
      } else if (e.type == SelectionRequest) {
        answer_image_request(e.xselectionrequest);
      } else if (e.type == SelectionNotify && e.xselection.property != None) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        // True removes the property once it is read completely. The length counts 32-bit units, so
        // 1 << 20 allows 4 MiB.
        XGetWindowProperty(d_, w_, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                           &after, &data);
        if (data) {
          std::lock_guard l(m_);
          text_.append(reinterpret_cast<char*>(data), n);
          XFree(data);
        }
      }
    }
  }
  void append(char32_t c) {
    std::lock_guard l(m_);
    text::append_utf8(text_, c);
  }

  Display* d_;
  Window w_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::string text_;
};

TargetWindow::TargetWindow() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can delete Impl only where the type is complete.
TargetWindow::~TargetWindow() = default;
bool TargetWindow::up() const { return impl_->up(); }
std::string TargetWindow::text() { return impl_->text(); }
void TargetWindow::clear() { impl_->clear(); }
void TargetWindow::offer_image_only() { impl_->offer_image_only(); }
void TargetWindow::mark_active(unsigned long pid) { impl_->mark_active(pid); }

}  // namespace vellumio::testing
