// The shell's global-shortcut plugin (the "deskshell" shortcut backend): system-wide shortcuts,
// each registered with a handler that is called on every press and release.
//
// Implementations: X11 (global_shortcuts_x11.cpp: XGrabKey on the root window) and the fake
// (global_shortcuts_fake.h). Every operation may be called from any thread; handlers run on
// the implementation's event thread (the fake: the thread that delivers the key event).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/hotkey.h"
#include "util/error.h"

namespace vellumio::platform {

// Called with the shortcut of the event and true for a press, false for a release.
using ShortcutHandler = std::function<void(const Hotkey& shortcut, bool pressed)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // The plugin's parser: the shell dialect of our grammar (plain modifiers, no fn, one key).
  static Result<Hotkey> parse(std::string_view text) { return parse_shell_hotkey(text); }
  // The plugin's text of a shortcut: the modifiers present in the order shift, control, alt,
  // super, each followed by "+", then the key ("shift+control+space").
  static std::string text_form(const Hotkey& shortcut);

  virtual bool is_registered(const Hotkey& shortcut) const = 0;
  // Refused with "already in use" when this plugin holds the shortcut, or with the system's
  // reason (another program grabbed it, no display).
  virtual Status register_shortcut(const Hotkey& shortcut, ShortcutHandler handler) = 0;
  // A shortcut that is not registered here is a success (nothing to release).
  virtual Status unregister_shortcut(const Hotkey& shortcut) = 0;
};

}  // namespace vellumio::platform
