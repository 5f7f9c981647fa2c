/*
 * Decides whether a value offered for a setting is acceptable, and words the refusal when it is
 * not. Each public check returns an empty Status on success, or an error that starts from the
 * setting's name, states what is allowed and ends with the value given or its size. Long values
 * pass through one helper that shortens them for the message, and text limits count UTF-8
 * characters through another. The checks store nothing and depend on no call order, so a command
 * can run one before it touches the settings.
 */
#include "commands/settings/setting_checks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "managers/models/languages.h"
#include "settings/app_settings.h"

namespace vellumio::commands::checks {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts once
// by its lead byte: "né" is three bytes, 6E C3 A9, and gives 2.
std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A value quoted in an error, cut short when it is long (the error should not repeat it all).
std::string shown_value(std::string_view value) {
  constexpr std::size_t kShown = 80;
  if (value.size() <= kShown) return fmt::format("'{}'", value);
  // value[cut] is the first byte left out. While it is a continuation byte the cut moves back, so
  // no character is split: with a three-byte character at bytes 79 to 81, the cut goes from 80 to
  // 79 and the whole character is dropped.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("'{}…' ({} bytes)", value.substr(0, cut), value.size());
}

// Folds only A to Z and compares other bytes as they are, so the result does not depend on the
// locale. Texts of different length are never equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The empty entry lets the default theme pass app_theme; the order here is the order in which a
// refusal lists the names.
constexpr std::array<std::string_view, 12> kThemes = {
    "",          "studio",   "vellumio", "porcelain", "sage",     "rose",
    "solarized", "charcoal", "midnight", "forest",    "espresso", "violet"};

}  // namespace

Status in_range(std::string_view setting, double value, double low, double high) {
  // Both bounds are allowed values. NaN and the infinities are refused whatever the bounds are.
  if (std::isfinite(value) && value >= low && value <= high) return {};
  return fail("{} must be between {} and {} (got {})", setting, low, high, value);
}

Status text_length(std::string_view setting, std::string_view value, std::size_t max_chars) {
  const std::size_t n = char_count(value);
  if (n <= max_chars) return {};
  return fail("{} must be at most {} characters long (got {})", setting, max_chars, n);
}

Status http_url(std::string_view setting, std::string_view value) {
  auto refuse = [&] {
    return fail(
        "{} must be an http:// or https:// URL with a host, such as "
        "https://api.example.com/v1 (got {})",
        setting, shown_value(value));
  };
  std::string_view rest;
  if (value.starts_with("http://")) {
    rest = value.substr(7);
  } else if (value.starts_with("https://")) {
    rest = value.substr(8);
  } else {
    return refuse();
  }
  if (value.size() > kMaxSettingText) return refuse();
  // The bytes are taken as unsigned, so those of non-ASCII characters (0x80 and up) are not
  // mistaken for control characters.
  if (std::ranges::any_of(value, [](unsigned char c) { return c <= ' ' || c == 0x7F; }))
    return refuse();
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // An IPv6 address contains colons itself, so the bracketed form is handled before the search for
  // a port: "[::1]:8080" gives the host "::1".
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return refuse();
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return refuse();
    host = host.substr(1, close - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return refuse();
    host = host.substr(0, colon);
  }
  if (host.empty()) return refuse();
  return {};
}

Status one_of(std::string_view setting, std::string_view value,
              std::span<const std::string_view> allowed) {
  if (std::ranges::find(allowed, value) != allowed.end()) return {};
  std::vector<std::string> shown;
  // An empty name would be invisible in the joined list, so it is spelled out.
  for (std::string_view a : allowed)
    shown.push_back(a.empty() ? "\"\" (the default)" : std::string(a));
  return fail("{} must be one of {} (got {})", setting, fmt::join(shown, ", "), shown_value(value));
}

Status transcription_language(std::string_view setting, std::string_view value) {
  const auto& codes = managers::transcription_language_codes();
  if (value == "auto" || std::ranges::find(codes, value) != codes.end()) return {};
  return fail("{} must be \"auto\" or a language code the transcription models know ({}) (got {})",
              setting, fmt::join(codes, ", "), shown_value(value));
}

Status interface_language(std::string_view setting, std::string_view value) {
  // The language part decides; a region or script after it is the user's system's own. A
  // language the interface has no texts for (Dutch) is still a language: the interface falls
  // back to English, and the engines and the word lists take it. (A language tag is short and
  // plain: a long text, or one with other characters, is no tag whatever it begins with.)
  std::string_view base = value.substr(0, value.find_first_of("-_"));
  // Matches a code against the whole value as well as its language part, so a listed code that
  // itself contains a separator can still be found. "PT-br" matches "pt" through its base.
  auto names = [&](std::string_view code) {
    return ascii_iequal(code, value) || ascii_iequal(code, base);
  };
  const bool plain = !value.empty() && value.size() <= 35 && std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (plain && (std::ranges::any_of(settings::kConsentNoticeLanguages, names) ||
                std::ranges::any_of(managers::transcription_language_codes(), names)))
    return {};
  return fail(
      "{} must be a language code: one of the interface languages ({}) or another language the "
      "transcription models know, with an optional region such as pt-BR (got {})",
      setting, fmt::join(settings::kConsentNoticeLanguages, ", "), shown_value(value));
}

Status app_theme(std::string_view setting, std::string_view value) {
  return one_of(setting, value, kThemes);
}

Status custom_words(std::string_view setting, std::span<const std::string> words) {
  // The count is checked first, so an oversized list is refused without reading its words. After
  // that the first word that is too long ends the check; an empty list passes.
  if (words.size() > kMaxCustomWords)
    return fail("{} may hold at most {} words (got {})", setting, kMaxCustomWords, words.size());
  for (const std::string& w : words)
    if (char_count(w) > kMaxCustomWord)
      return fail("each of {} must be at most {} characters long (got {})", setting, kMaxCustomWord,
                  shown_value(w));
  return {};
}

}  // namespace vellumio::commands::checks
