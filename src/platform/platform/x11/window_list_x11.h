// The X11 form of the window list: the window manager's _NET_CLIENT_LIST on $DISPLAY, each
// window described from its attributes and EWMH properties, its process's executable from
// /proc. No display (Wayland, headless) gives no windows.
#pragma once

#include <memory>

#include "platform/window_list.h"

namespace vellumio::platform {

std::shared_ptr<WindowList> make_x11_window_list();

}  // namespace vellumio::platform
