#include "platform/hotkey.h"

#include <array>
#include <initializer_list>

#include "util/text.h"

namespace vellumio::platform {
namespace {

// One modifier: its two side flags (equal for fn, which has one), its written name and every
// plain name the parsers take.
struct Family {
  std::string_view name;
  ModifierFlags left;
  ModifierFlags right;
  std::initializer_list<std::string_view> plain;
};

// The order of the text form and of the event payloads.
const std::array<Family, 5> kFamilies{{
    {"ctrl", kCtrlLeft, kCtrlRight, {"ctrl", "control"}},
    {"alt", kAltLeft, kAltRight, {"alt", "option", "opt"}},
    {"shift", kShiftLeft, kShiftRight, {"shift"}},
    {"super", kSuperLeft, kSuperRight, {"super", "cmd", "command", "win", "windows", "meta"}},
    {"fn", kFn, kFn, {"fn", "function"}},
}};

ModifierFlags both(const Family& f) { return f.left | f.right; }
bool has_sides(const Family& f) { return f.left != f.right; }

// The flags a (lower-case) one-side name gives, or 0: "<plain>_left", "<plain>left", "l<plain>"
// and the right-hand counterparts.
ModifierFlags side_flag(const Family& f, std::string_view lower) {
  if (!has_sides(f)) return 0;
  for (std::string_view plain : f.plain) {
    for (auto [side, flag] : {std::pair<std::string_view, ModifierFlags>{"left", f.left},
                              std::pair<std::string_view, ModifierFlags>{"right", f.right}}) {
      const std::string p(plain);
      if (lower == p + "_" + std::string(side) || lower == p + std::string(side) ||
          lower == std::string(1, side[0]) + p)
        return flag;
    }
  }
  return 0;
}

// A plain modifier name of the shell plugin (both flags), or 0; fn is no modifier there.
ModifierFlags plain_flag(std::string_view lower, bool allow_fn) {
  for (const auto& f : kFamilies) {
    if (!has_sides(f) && !allow_fn) continue;
    for (std::string_view plain : f.plain)
      if (plain == lower) return both(f);
  }
  return 0;
}

struct Alias {
  std::string_view alias;
  std::string_view name;
};
// Besides the usual spellings, the names the settings page records a pressed key by: the page
// writes a punctuation key as its character and Page Up and Page Down as two words.
constexpr std::array kAliases{
    Alias{"esc", "escape"},     Alias{"return", "enter"},
    Alias{"arrowup", "up"},     Alias{"arrowdown", "down"},
    Alias{"arrowleft", "left"}, Alias{"arrowright", "right"},
    Alias{"page up", "pageup"}, Alias{"page down", "pagedown"},
    Alias{";", "semicolon"},    Alias{"=", "equal"},
    Alias{",", "comma"},        Alias{"-", "minus"},
    Alias{".", "period"},       Alias{"/", "slash"},
    Alias{"`", "backquote"},    Alias{"[", "bracketleft"},
    Alias{"\\", "backslash"},   Alias{"]", "bracketright"},
    Alias{"'", "quote"},
};

constexpr std::array<std::string_view, 26> kNamedKeys{
    "space",     "escape", "enter",     "tab",         "backspace",    "delete", "insert",
    "home",      "end",    "pageup",    "pagedown",    "up",           "down",   "left",
    "right",     "minus",  "equal",     "comma",       "period",       "slash",  "backslash",
    "semicolon", "quote",  "backquote", "bracketleft", "bracketright",
};

bool is_function_key(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'f') return false;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return name[1] != '0' && n >= 1 && n <= 24;
}

enum class Dialect { kKeyHook, kShellPlugin };

Result<Hotkey> parse(std::string_view text, Dialect dialect) {
  const bool key_hook = dialect == Dialect::kKeyHook;
  Hotkey hotkey;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string_view part = text::trim(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (part.empty()) continue;
    const std::string lower = text::ascii_lower(part);
    ModifierFlags flag = key_hook ? modifier_flag(lower) : plain_flag(lower, false);
    if (flag != 0) {
      hotkey.modifiers |= flag;
      continue;
    }
    auto key = canonical_key_name(lower);
    if (!key) return fail("unknown key '{}'", part);
    if (hotkey.key) {
      if (key_hook) return fail("Multiple keys specified: already have a key, found '{}'", part);
      return fail("more than one main key");
    }
    hotkey.key = std::move(*key);
  }
  if (key_hook && !hotkey.key && hotkey.modifiers == 0)
    return fail("Hotkey cannot be empty (must have at least a key or modifiers)");
  if (!key_hook && !hotkey.key) return fail("no main key");
  return hotkey;
}

}  // namespace

ModifierFlags modifier_flag(std::string_view name) {
  const std::string lower = text::ascii_lower(text::trim(name));
  if (ModifierFlags plain = plain_flag(lower, true)) return plain;
  for (const auto& f : kFamilies)
    if (ModifierFlags side = side_flag(f, lower)) return side;
  return 0;
}

std::optional<std::string> canonical_key_name(std::string_view name) {
  std::string lower = text::ascii_lower(text::trim(name));
  if (lower.size() == 1 &&
      ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9')))
    return lower;
  if (is_function_key(lower)) return lower;
  for (auto k : kNamedKeys)
    if (k == lower) return lower;
  for (const auto& a : kAliases)
    if (a.alias == lower) return std::string(a.name);
  return std::nullopt;
}

Result<Hotkey> parse_hotkey(std::string_view text) { return parse(text, Dialect::kKeyHook); }

Result<Hotkey> parse_shell_hotkey(std::string_view text) {
  return parse(text, Dialect::kShellPlugin);
}

std::vector<std::string> modifier_names(ModifierFlags flags) {
  std::vector<std::string> out;
  for (const auto& f : kFamilies)
    if ((flags & both(f)) == both(f)) out.emplace_back(f.name);
  return out;
}

std::string format_hotkey(const Hotkey& hotkey) {
  std::string out;
  for (const auto& f : kFamilies) {
    const ModifierFlags held = hotkey.modifiers & both(f);
    if (held == 0) continue;
    out += f.name;
    if (held != both(f)) out += held == f.left ? "_left" : "_right";
    out += '+';
  }
  if (hotkey.key) {
    out += *hotkey.key;
  } else if (!out.empty()) {
    out.pop_back();
  }
  return out;
}

bool modifiers_match(ModifierFlags wanted, ModifierFlags held) {
  for (const auto& f : kFamilies) {
    const ModifierFlags w = wanted & both(f);
    const ModifierFlags h = held & both(f);
    if (w == both(f) ? h == 0 : h != w) return false;
  }
  return true;
}

bool modifiers_held(ModifierFlags wanted, ModifierFlags held) {
  for (const auto& f : kFamilies) {
    const ModifierFlags w = wanted & both(f);
    const ModifierFlags h = held & both(f);
    if (w == 0) continue;
    if (w == both(f) ? h == 0 : (h & w) != w) return false;
  }
  return true;
}

}  // namespace vellumio::platform
