#include "llm/tool_budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vellumio::llm {
namespace {

bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Byte offset after the first `n` characters of `s` (s.size() when it has fewer).
size_t head_bytes(std::string_view s, uint64_t n) {
  if (n == 0) return 0;
  uint64_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (starts_char(s[i]) && seen++ == n) return i;
  }
  return s.size();
}

// Byte offset where the last `n` characters of `s` begin (0 when it has fewer).
size_t tail_start(std::string_view s, uint64_t n) {
  if (n == 0) return s.size();
  uint64_t seen = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (starts_char(s[i]) && ++seen == n) return i;
  }
  return 0;
}

const std::string* text_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

uint64_t char_size(std::string_view s) {
  // Characters = bytes − continuation bytes (10xxxxxx). Eight bytes at a time: a byte is a
  // continuation byte when its top bit is set and the bit below it is clear; the 0/1 flags
  // are summed per byte lane (at most 255 words per round) and the lanes added after each round.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kLow16 = 0x00FF00FF00FF00FFULL;
  constexpr uint64_t kOnes16 = 0x0001000100010001ULL;
  const char* p = s.data();
  size_t n = s.size();
  uint64_t continuation = 0;
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t lanes = 0;
    size_t words = std::min<size_t>((n - i) / 8, 255);
    for (size_t k = 0; k < words; ++k, i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      lanes += (w & ~(w << 1) & kHigh) >> 7;
    }
    // Pairs of byte lanes into 16-bit lanes (each at most 510), then their sum (at most 2,040).
    uint64_t pairs = (lanes & kLow16) + ((lanes >> 8) & kLow16);
    continuation += (pairs * kOnes16) >> 48;
  }
  for (; i < n; ++i) continuation += !starts_char(p[i]);
  return n - continuation;
}

uint64_t remaining_run_budget(uint64_t run_budget, uint64_t charged) {
  return charged >= run_budget ? 0 : run_budget - charged;
}

uint64_t effective_tool_cap(uint64_t limit, uint64_t remaining) {
  return std::min(limit, std::max(remaining, kToolCutFloorChars));
}

std::optional<std::string> truncate_tool_result(std::string_view text, uint64_t cap) {
  uint64_t n = char_size(text);
  if (n <= cap) return std::nullopt;
  uint64_t head = cap * 6 / 10;
  uint64_t tail = cap / 5;
  std::string out(text.substr(0, head_bytes(text, head)));
  out += fmt::format(
      "\n\n[Truncated: tool result was {} chars, showing the first {} and last {}. Re-query "
      "more narrowly (e.g. search first, or read a specific meeting/section) instead of "
      "re-running the same call.]\n\n",
      n, head, tail);
  out += text.substr(tail_start(text, tail));
  return out;
}

void apply_turn_budget(std::vector<std::string>& texts, uint64_t budget) {
  std::vector<uint64_t> sizes;
  sizes.reserve(texts.size());
  for (const auto& t : texts) sizes.push_back(char_size(t));
  uint64_t sum = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
  if (sum <= budget) return;
  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  for (size_t pos : order) {
    uint64_t c = sizes[pos];
    // Sizes descend from here on, so nothing later would be cut either.
    if (c <= kToolCutFloorChars) continue;
    uint64_t excess = sum - budget;
    uint64_t target = excess >= c ? 0 : c - excess;
    uint64_t limit = std::max(target, kToolCutFloorChars);
    if (auto cut = truncate_tool_result(texts[pos], limit)) {
      sum = sum - c + char_size(*cut);
      texts[pos] = std::move(*cut);
    }
    if (sum <= budget) return;
  }
}

uint64_t estimate_context_chars(const std::vector<nlohmann::json>& messages) {
  uint64_t total = 0;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    if (const std::string* content = text_member(m, "content")) total += char_size(*content);
    auto calls = m.find("tool_calls");
    if (calls == m.end() || !calls->is_array()) continue;
    for (const auto& call : *calls) {
      if (!call.is_object()) continue;
      auto fn = call.find("function");
      if (fn == call.end() || !fn->is_object()) continue;
      if (const std::string* args = text_member(*fn, "arguments")) total += char_size(*args);
    }
  }
  return total;
}

uint64_t prune_tool_results(std::vector<nlohmann::json>& messages) {
  if (messages.size() <= kUnprunedLatestMessages + 1) return 0;
  uint64_t removed = 0;
  size_t end = messages.size() - kUnprunedLatestMessages;
  for (size_t i = 1; i < end; ++i) {
    auto& m = messages[i];
    if (!m.is_object()) continue;
    const std::string* role = text_member(m, "role");
    if (!role || *role != "tool") continue;
    auto content = m.find("content");
    if (content == m.end() || !content->is_string()) continue;
    auto& text = content->get_ref<std::string&>();
    uint64_t before = char_size(text);
    if (before <= kToolCutFloorChars) continue;
    if (auto cut = truncate_tool_result(text, kToolCutFloorChars)) {
      uint64_t after = char_size(*cut);
      removed += before > after ? before - after : 0;
      text = std::move(*cut);
    }
  }
  return removed;
}

nlohmann::json tool_calls_to_json(const std::vector<ToolCall>& calls) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : calls) {
    out.push_back({{"id", c.id},
                   {"type", c.type},
                   {"function", {{"name", c.function.name}, {"arguments", c.function.arguments}}}});
  }
  return out;
}

}  // namespace vellumio::llm
