// Our hotkey grammar, shared by the global-shortcut layer and the key hook.
//
// A hotkey text is parts joined by "+", each trimmed of white space and compared without regard
// to case; empty parts are skipped. Modifiers: "ctrl"/"control", "alt", "shift",
// "super"/"meta"/"cmd", "fn". Exactly one main key: a letter "a"-"z", a digit "0"-"9", "f1"-"f24",
// "space", "escape" ("esc"), "enter" ("return"), "tab", "backspace", "delete", "insert", "home",
// "end", "pageup", "pagedown", "up", "down", "left", "right" ("arrowup" ...), or a punctuation key
// by name ("minus", "equal", "comma", "period", "slash", "backslash", "semicolon", "quote",
// "backquote", "bracketleft", "bracketright").
//
// The text form writes the held modifiers in the order ctrl, alt, shift, super, fn, then the key,
// joined by "+", lower case: parse(format(h)) == h for every hotkey with a main key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::platform {

// Modifier flags of a hotkey or a key event.
enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
  kFn = 1 << 4,
};

struct Hotkey {
  std::uint8_t modifiers = 0;
  // The main key's canonical name ("a", "f5", "space", ...); none for a modifier alone.
  std::optional<std::string> key;
  bool operator==(const Hotkey&) const = default;
};

struct HotkeyGrammar {
  // The shell's global shortcuts cannot grab the fn key: without this "fn" is an unknown key.
  bool allow_fn = true;
};

// Parses a hotkey text. Refusals name the problem: "unknown key 'x'", "more than one main key",
// "no main key".
Result<Hotkey> parse_hotkey(std::string_view text, HotkeyGrammar grammar = {});

// The text form: "ctrl+alt+shift+super+fn+<key>" with the modifiers present; "" for nothing.
std::string format_hotkey(const Hotkey& hotkey);

// The names of the modifiers in `flags`, in the order ctrl, alt, shift, super, fn.
std::vector<std::string> modifier_names(std::uint8_t flags);
// The flag of a modifier name of the grammar (any case), or 0.
std::uint8_t modifier_flag(std::string_view name);
// The canonical name of a main key of the grammar (any case, aliases allowed), or none.
std::optional<std::string> canonical_key_name(std::string_view name);

}  // namespace vellumio::platform
