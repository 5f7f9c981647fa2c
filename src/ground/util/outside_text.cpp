/*
 * Shortens text at a character boundary with a note of its full size, and scans decoded text for
 * control characters.
 */
#include "util/outside_text.h"

#include <fmt/core.h>

#include <algorithm>

#include "util/text.h"

namespace vellumio::text {

std::string excerpt(std::string_view s, size_t max_bytes, std::optional<uint64_t> total_bytes,
                    bool more_dropped) {
  const uint64_t total = total_bytes.value_or(s.size());
  if (s.size() <= max_bytes && total <= s.size() && !more_dropped) return std::string(s);
  size_t cut = std::min(max_bytes, s.size());
  // Back off continuation bytes so that no character is split.
  while (cut > 0 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string out(s.substr(0, cut));
  // A known larger total wins over `more_dropped`, which can only give a lower bound.
  if (total_bytes && *total_bytes > s.size()) {
    return fmt::format("{}\u2026 ({} bytes)", out, *total_bytes);
  }
  if (more_dropped) return fmt::format("{}\u2026 (more than {} bytes)", out, s.size());
  return fmt::format("{}\u2026 ({} bytes)", out, total);
}

std::optional<char32_t> first_control_char(std::string_view s) {
  // decode_next moves `i` on. Single bytes can't be tested instead, since 0x80 to 0x9f also occur
  // inside ordinary characters: U+00C0 is C3 80.
  for (size_t i = 0; i < s.size();) {
    const char32_t c = decode_next(s, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return c;
  }
  return std::nullopt;
}

}  // namespace vellumio::text
