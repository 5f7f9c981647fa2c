// The X11 forms of the two shortcut backends' platform layers (Xlib, XTest's RECORD
// extension): global shortcuts grabbed on the root window, and a key hook that records every
// key event of the server on a thread of its own.
//
// Both open their own connections to $DISPLAY when first used; without a display every
// registration and every listener fails with a text that says so.
#pragma once

#include <memory>

#include "platform/global_shortcuts/global_shortcuts.h"
#include "platform/key_hook/key_hook.h"

namespace vellumio::platform {

std::shared_ptr<GlobalShortcuts> make_x11_global_shortcuts();
std::shared_ptr<KeyHook> make_x11_key_hook();

}  // namespace vellumio::platform
