#include "platform/x11/x_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace vellumio::platform::x11 {
namespace {

std::mutex g_trap_mutex;
thread_local int g_trapped_error = 0;

int record_error(Display*, XErrorEvent* e) {
  g_trapped_error = e->error_code;
  return 0;
}

}  // namespace

int trapped(Display* display, const std::function<void()>& requests) {
  std::lock_guard lock(g_trap_mutex);
  g_trapped_error = 0;
  auto previous = XSetErrorHandler(record_error);
  requests();
  XSync(display, False);
  XSetErrorHandler(previous);
  return g_trapped_error;
}

}  // namespace vellumio::platform::x11
