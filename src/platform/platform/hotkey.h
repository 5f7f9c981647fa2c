// Our hotkey grammar, shared by the global-shortcut layer and the key hook.
//
// A hotkey text is parts joined by "+", each trimmed of white space and compared without regard
// to case; empty parts are skipped.
//
// Modifiers. ctrl, alt, shift and super each have a left and a right flag, fn has one. A plain
// name sets both flags of its modifier, a one-side name one flag:
//   ctrl   "ctrl", "control"                    ctrl_left: "ctrl_left", "ctrlleft", "lctrl", …
//   alt    "alt", "option", "opt"               (every plain name takes "_left"/"_right",
//   shift  "shift"                               "left"/"right" and a leading "l"/"r":
//   super  "super", "cmd", "command", "win",     "lcontrol", "cmd_left", "rwin", "optright")
//          "windows", "meta"
//   fn     "fn", "function"
//
// Keys: a letter "a"-"z", a digit "0"-"9", "f1"-"f24", "space", "escape" ("esc"), "enter"
// ("return"), "tab", "backspace", "delete", "insert", "home", "end", "pageup", "pagedown", "up",
// "down", "left", "right" ("arrowup" ...), or a punctuation key by name ("minus", "equal",
// "comma", "period", "slash", "backslash", "semicolon", "quote", "backquote", "bracketleft",
// "bracketright").
//
// Two dialects:
// - the key hook's (parse_hotkey): every name above; at most one key, a second one refused with
//   "Multiple keys specified: already have a key, found '<part>'"; modifiers alone are a hotkey;
//   nothing at all is refused with "Hotkey cannot be empty (must have at least a key or
//   modifiers)".
// - the shell plugin's (parse_shell_hotkey): plain modifier names only (no sides, no fn, which a
//   grab cannot tell apart or see), exactly one key: "more than one main key", "no main key".
// Both refuse an unknown part with "unknown key '<part>'".
//
// The text form (format_hotkey) writes the modifiers in the order ctrl, alt, shift, super, fn,
// then the key, joined by "+", lower case; a modifier with both flags by its plain name, one
// with a single flag by its one-side name ("ctrl_left"): parse(format(h)) == h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::platform {

using ModifierFlags = std::uint16_t;

// Modifier flags of a hotkey or a key event. kCtrl, kAlt, kShift and kSuper are both sides.
enum Modifier : ModifierFlags {
  kCtrlLeft = 1 << 0,
  kCtrlRight = 1 << 1,
  kAltLeft = 1 << 2,
  kAltRight = 1 << 3,
  kShiftLeft = 1 << 4,
  kShiftRight = 1 << 5,
  kSuperLeft = 1 << 6,
  kSuperRight = 1 << 7,
  kFn = 1 << 8,
  kCtrl = kCtrlLeft | kCtrlRight,
  kAlt = kAltLeft | kAltRight,
  kShift = kShiftLeft | kShiftRight,
  kSuper = kSuperLeft | kSuperRight,
};

struct Hotkey {
  ModifierFlags modifiers = 0;
  // The main key's canonical name ("a", "f5", "space", ...); none for modifiers alone.
  std::optional<std::string> key;
  bool operator==(const Hotkey&) const = default;
};

// The key hook's dialect.
Result<Hotkey> parse_hotkey(std::string_view text);
// The shell plugin's dialect.
Result<Hotkey> parse_shell_hotkey(std::string_view text);

// The text form; "" for nothing.
std::string format_hotkey(const Hotkey& hotkey);

// The plain names of the modifiers all of whose flags are in `flags`, in the order ctrl, alt,
// shift, super, fn (ctrl_left alone names nothing).
std::vector<std::string> modifier_names(ModifierFlags flags);
// The flags of a modifier name of the key hook's dialect (any case, plain or one-side), or 0.
ModifierFlags modifier_flag(std::string_view name);
// The canonical name of a main key of the grammar (any case, aliases allowed), or none.
std::optional<std::string> canonical_key_name(std::string_view name);

// Whether `held` are exactly the modifiers of a hotkey with `wanted`: a plain modifier is held
// by either key or both, a one-side modifier by its own key only, and no other modifier is held.
bool modifiers_match(ModifierFlags wanted, ModifierFlags held);
// Whether every modifier of `wanted` is still held in `held` (others may be held too).
bool modifiers_held(ModifierFlags wanted, ModifierFlags held);

}  // namespace vellumio::platform
