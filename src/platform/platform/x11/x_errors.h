// Xlib's default error handler ends the process. Requests that may fail (a grab another program
// holds, a window that vanished during a walk) run inside a trap: a recording handler is
// installed, the connection synced, and the previous handler restored. Internal to the X11
// layers; one trap at a time in the process.
#pragma once

#include <functional>

// Xlib's display type, without Xlib's macros.
typedef struct _XDisplay Display;

namespace vellumio::platform::x11 {

// Runs `requests` on `display` inside the trap; the code of the last error they caused, or 0.
int trapped(Display* display, const std::function<void()>& requests);

}  // namespace vellumio::platform::x11
