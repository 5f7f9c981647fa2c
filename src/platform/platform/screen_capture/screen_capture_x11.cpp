// The X11 screen capture: the output at 0, 0 of the display named by DISPLAY, grabbed from the
// root window with XShm (XGetImage where the server has no shared memory), handed on as BGRA.
// The only file that includes Xlib.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/screen_capture/screen_capture.h"
#include "util/log.h"

// Xlib after our headers: it defines Status (and more) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace vellumio::platform {
namespace {

const log::Target kLog{"vellumio_app_lib::platform::screen_capture"};

// Xlib's default error handler ends the process; a failed request (a grab outside a display
// that just shrank) is reported here instead and the frame skipped.
thread_local int g_last_x_error = 0;
int record_x_error(Display*, XErrorEvent* e) {
  g_last_x_error = e->error_code;
  return 0;
}
void install_error_handler() {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) XSetErrorHandler(record_x_error);
}

const char* display_name() {
  const char* d = std::getenv("DISPLAY");
  return d && *d ? d : nullptr;
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

Result<DisplayPtr> open_display() {
  const char* name = display_name();
  if (!name) return fail("no X display (DISPLAY is not set)");
  install_error_handler();
  DisplayPtr d(XOpenDisplay(name));
  if (!d) return fail("cannot open X display {}", name);
  return d;
}

// The output whose CRTC contains 0, 0, or the whole root window without RandR.
CaptureDisplay find_primary(Display* d) {
  const Window root = DefaultRootWindow(d);
  CaptureDisplay out{"Display", 0, 0, uint32_t(DisplayWidth(d, DefaultScreen(d))),
                     uint32_t(DisplayHeight(d, DefaultScreen(d)))};
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return out;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return out;
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* o = XRRGetOutputInfo(d, res, res->outputs[i]);
    if (!o) continue;
    if (o->connection == RR_Connected && o->crtc) {
      XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, o->crtc);
      if (c && c->x <= 0 && c->y <= 0 && int(c->x + c->width) > 0 && int(c->y + c->height) > 0 &&
          c->width && c->height) {
        out = CaptureDisplay{o->nameLen ? std::string(o->name, size_t(o->nameLen)) : "Display",
                             c->x, c->y, c->width, c->height};
        XRRFreeCrtcInfo(c);
        XRRFreeOutputInfo(o);
        break;
      }
      if (c) XRRFreeCrtcInfo(c);
    }
    XRRFreeOutputInfo(o);
  }
  XRRFreeScreenResources(res);
  return out;
}

// One grab buffer of a given size: shared memory when the server offers it.
class Grabber {
 public:
  Grabber(Display* d, bool shm) : d_(d), shm_(shm) {}
  ~Grabber() { release(); }

  Status resize(uint32_t width, uint32_t height) {
    release();
    Visual* visual = DefaultVisual(d_, DefaultScreen(d_));
    const int depth = DefaultDepth(d_, DefaultScreen(d_));
    if (depth != 24 && depth != 32) return fail("unsupported X display depth {}", depth);
    width_ = width;
    height_ = height;
    if (!shm_) return {};
    image_ = XShmCreateImage(d_, visual, unsigned(depth), ZPixmap, nullptr, &info_, width, height);
    if (!image_) return fail("cannot create a shared-memory image");
    info_.shmid =
        shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (info_.shmid < 0) return fail("cannot allocate shared memory");
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(info_.shmid, IPC_RMID, nullptr);
      return fail("cannot attach shared memory");
    }
    g_last_x_error = 0;
    const bool attached = XShmAttach(d_, &info_);
    XSync(d_, False);
    // Marked for removal once both sides hold it: it goes when both detach, even after a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached || g_last_x_error) return fail("the X server refused the shared memory");
    attached_ = true;
    return {};
  }

  // Grabs the region at x, y; nothing when the server refused (the frame is skipped).
  XImage* grab(int x, int y) {
    g_last_x_error = 0;
    if (shm_) {
      if (!XShmGetImage(d_, DefaultRootWindow(d_), image_, x, y, AllPlanes)) return nullptr;
      return g_last_x_error ? nullptr : image_;
    }
    if (plain_) XDestroyImage(plain_);
    plain_ = XGetImage(d_, DefaultRootWindow(d_), x, y, width_, height_, AllPlanes, ZPixmap);
    XSync(d_, False);
    return g_last_x_error ? nullptr : plain_;
  }

 private:
  void release() {
    if (attached_) {
      XShmDetach(d_, &info_);
      XSync(d_, False);
      attached_ = false;
    }
    if (image_) {
      XDestroyImage(image_);  // XShm's destroy frees the structure, not the shared data
      image_ = nullptr;
    }
    if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
    info_ = {};
    if (plain_) {
      XDestroyImage(plain_);
      plain_ = nullptr;
    }
  }

  Display* d_;
  bool shm_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  XImage* plain_ = nullptr;
  bool attached_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// BGRA in memory: 32 bits a pixel, least significant byte first, blue in the low byte.
bool is_bgra(const XImage* img) {
  return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
         img->green_mask == 0xff00 && img->blue_mask == 0xff;
}

Status capture_loop(CaptureDisplay display, uint32_t frame_rate, CaptureLoopControl& control,
                    OneShot<Status>::Sender started, std::shared_ptr<ScreenFrameHandler>& handler) {
  auto opened = open_display();
  if (!opened) {
    started.send(std::unexpected(opened.error()));
    return {};
  }
  Display* d = opened->get();
  const bool shm = XShmQueryExtension(d);
  Grabber grabber(d, shm);
  if (auto s = grabber.resize(display.width, display.height); !s) {
    started.send(std::unexpected(s.error()));
    return {};
  }
  started.send({});

  const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(frame_rate, 1));
  auto next = std::chrono::steady_clock::now();
  while (control.sleep_until(next)) {
    next += period;
    if (const auto now = std::chrono::steady_clock::now(); next < now) next = now;
    if (control.halted()) continue;
    // A display whose size changed is grabbed at its new size from the next frame on; the
    // frame at the change is not delivered.
    const CaptureDisplay now_display = find_primary(d);
    if (now_display.width != display.width || now_display.height != display.height ||
        now_display.x != display.x || now_display.y != display.y) {
      log::info(kLog, "[screen-capture] display size changed from {}x{} to {}x{}", display.width,
                display.height, now_display.width, now_display.height);
      display = now_display;
      VL_TRY(grabber.resize(display.width, display.height));
      continue;
    }
    XImage* img = grabber.grab(display.x, display.y);
    if (!img) continue;
    if (!is_bgra(img)) return fail("the X display's pixel layout is not BGRA");
    const size_t stride = size_t(img->bytes_per_line);
    const ScreenFrame frame{
        {reinterpret_cast<const uint8_t*>(img->data), stride * size_t(img->height)},
        uint32_t(img->width),
        uint32_t(img->height),
        stride,
        capture_time_now()};
    handler->on_frame(frame, control);
  }
  return {};
}

class X11ScreenCapture final : public ScreenCaptureBackend {
 public:
  Result<bool> supported() override {
    if (!display_name()) return false;
    auto d = open_display();
    return d.has_value();
  }

  std::string unsupported_reason() override {
    const char* name = display_name();
    if (!name) return "there is no X11 display here (DISPLAY is not set)";
    return fmt::format("the X11 display {} cannot be opened", name);
  }

  Result<CaptureDisplay> primary_display() override {
    auto d = VL_TRY(open_display());
    return find_primary(d.get());
  }

  Result<std::unique_ptr<ScreenCaptureSession>> start(
      const CaptureDisplay& display, uint32_t frame_rate,
      std::shared_ptr<ScreenFrameHandler> handler) override {
    return start_capture_thread(
        "screen-capture", std::move(handler),
        [display, frame_rate](CaptureLoopControl& control, OneShot<Status>::Sender started,
                              std::shared_ptr<ScreenFrameHandler>& h) {
          return capture_loop(display, frame_rate, control, std::move(started), h);
        });
  }
};

}  // namespace

std::shared_ptr<ScreenCaptureBackend> make_x11_screen_capture() {
  // Xlib is used from the capture thread and the caller's thread, each on its own connection.
  static const bool threads = (XInitThreads(), true);
  (void)threads;
  return std::make_shared<X11ScreenCapture>();
}

}  // namespace vellumio::platform
