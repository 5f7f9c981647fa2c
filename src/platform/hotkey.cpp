/*
 * Converts between hotkey text and a set of modifier flags plus one main key. The parser splits at
 * "+" and tries each part as a modifier first and as a main key second, both through fixed lookup
 * tables. Formatting walks a separate ordered table, so the output order does not depend on how
 * the text was typed.
 */
#include "platform/hotkey.h"

#include <array>

#include "util/text.h"

namespace vellumio::platform {
namespace {

struct ModifierName {
  std::string_view name;
  std::uint8_t flag;
};
constexpr std::array kModifierNames{
    ModifierName{"ctrl", kCtrl},   ModifierName{"control", kCtrl}, ModifierName{"alt", kAlt},
    ModifierName{"shift", kShift}, ModifierName{"super", kSuper},  ModifierName{"meta", kSuper},
    ModifierName{"cmd", kSuper},   ModifierName{"fn", kFn},
};

// The order of the text form and of the event payloads.
constexpr std::array<ModifierName, 5> kModifierOrder{{
    {"ctrl", kCtrl},
    {"alt", kAlt},
    {"shift", kShift},
    {"super", kSuper},
    {"fn", kFn},
}};

struct Alias {
  std::string_view alias;
  std::string_view name;
};
constexpr std::array kAliases{
    Alias{"esc", "escape"},     Alias{"return", "enter"},     Alias{"arrowup", "up"},
    Alias{"arrowdown", "down"}, Alias{"arrowleft", "left"},   Alias{"arrowright", "right"},
};

// The count must match the list: a larger one would leave empty names at the end, and
// canonical_key_name would then accept an empty string as a key.
constexpr std::array<std::string_view, 26> kNamedKeys{
    "space",     "escape",    "enter",      "tab",      "backspace",   "delete",
    "insert",    "home",      "end",        "pageup",   "pagedown",    "up",
    "down",      "left",      "right",      "minus",    "equal",       "comma",
    "period",    "slash",     "backslash",  "semicolon", "quote",      "backquote",
    "bracketleft", "bracketright",
};

bool is_function_key(std::string_view name) {
  // At most two digits follow the "f", so n stays below 100. "f24" gives 2, then 24, and passes;
  // "f25", "f0" and "f05" are refused, and a lone "f" is a letter key.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'f') return false;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return name[1] != '0' && n >= 1 && n <= 24;
}

}  // namespace

std::uint8_t modifier_flag(std::string_view name) {
  std::string lower = text::ascii_lower(text::trim(name));
  for (const auto& m : kModifierNames)
    if (m.name == lower) return m.flag;
  return 0;
}

std::optional<std::string> canonical_key_name(std::string_view name) {
  std::string lower = text::ascii_lower(text::trim(name));
  if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9')))
    return lower;
  if (is_function_key(lower)) return lower;
  for (auto k : kNamedKeys)
    if (k == lower) return lower;
  for (const auto& a : kAliases)
    if (a.alias == lower) return std::string(a.name);
  return std::nullopt;
}

Result<Hotkey> parse_hotkey(std::string_view text, HotkeyGrammar grammar) {
  Hotkey hotkey;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string_view part =
        text::trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                     : plus - start));
    // One past the end stops the loop. A "+" is purely a separator, so "ctrl++" yields empty parts
    // and ends as "no main key".
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (part.empty()) continue;
    std::uint8_t flag = modifier_flag(part);
    // With the flag cleared, "fn" falls through to the key lookup, which does not know it, and so
    // is refused as an unknown key.
    if (flag == kFn && !grammar.allow_fn) flag = 0;
    if (flag != 0) {
      hotkey.modifiers |= flag;
      continue;
    }
    auto key = canonical_key_name(part);
    if (!key) return fail("unknown key '{}'", part);
    // Repeating a modifier is harmless, but a second main key is refused even when it is the same
    // one, as in "a+a".
    if (hotkey.key) return fail("more than one main key");
    hotkey.key = std::move(*key);
  }
  if (!hotkey.key) return fail("no main key");
  return hotkey;
}

std::vector<std::string> modifier_names(std::uint8_t flags) {
  std::vector<std::string> out;
  for (const auto& m : kModifierOrder)
    if (flags & m.flag) out.emplace_back(m.name);
  return out;
}

std::string format_hotkey(const Hotkey& hotkey) {
  std::string out;
  for (const auto& name : modifier_names(hotkey.modifiers)) {
    out += name;
    out += '+';
  }
  if (hotkey.key) {
    out += *hotkey.key;
  } else if (!out.empty()) {
    // Without a main key the last "+" has nothing after it: "ctrl+shift+" becomes "ctrl+shift".
    out.pop_back();
  }
  return out;
}

}  // namespace vellumio::platform
