#include "platform/global_shortcuts/global_shortcuts.h"

namespace vellumio::platform {

std::string GlobalShortcuts::text_form(const Hotkey& shortcut) {
  std::string out;
  if (shortcut.modifiers & kShift) out += "shift+";
  if (shortcut.modifiers & kCtrl) out += "control+";
  if (shortcut.modifiers & kAlt) out += "alt+";
  if (shortcut.modifiers & kSuper) out += "super+";
  if (shortcut.key) out += *shortcut.key;
  return out;
}

}  // namespace vellumio::platform
