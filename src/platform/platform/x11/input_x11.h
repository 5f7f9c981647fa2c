// The X11 forms of pasting's platform layers: the input simulator (XTest), the clipboard
// (the CLIPBOARD selection, served from a connection and thread of its own) and the foreground
// probe (_NET_ACTIVE_WINDOW, then _NET_WM_PID). Each opens its own connection to $DISPLAY;
// without one they fail with "no X display for keyboard input".
#pragma once

#include <memory>

#include "platform/clipboard/clipboard.h"
#include "platform/foreground_probe.h"
#include "platform/key_simulator/key_simulator.h"
#include "util/error.h"

namespace vellumio::platform {

Result<std::shared_ptr<KeySimulator>> make_x11_key_simulator();
// Connects on first use, so that a program started without a display still starts.
std::shared_ptr<Clipboard> make_x11_clipboard();
std::shared_ptr<ForegroundProbe> make_x11_foreground_probe();

}  // namespace vellumio::platform
