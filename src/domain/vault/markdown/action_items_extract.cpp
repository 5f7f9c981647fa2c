#include "vault/markdown/action_items_extract.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::vault::markdown {

namespace {

constexpr std::array<std::string_view, 6> kDescriptionKeys = {"description", "task",  "text",
                                                              "item",        "title", "action"};
constexpr std::array<std::string_view, 3> kAssigneeKeys = {"assignee", "owner", "who"};
constexpr std::array<std::string_view, 1> kPriorityKeys = {"priority"};
constexpr std::array<std::string_view, 3> kDueKeys = {"due", "due_date", "deadline"};

template <class J>
std::optional<std::string> non_blank(const J& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(value.template get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

template <class J, size_t N>
std::optional<std::string> first_text(const J& object,
                                      const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (auto s = non_blank(*it)) return s;
  }
  return std::nullopt;
}

template <class J>
std::optional<ActionItem> from_json(const J& value) {
  if (value.is_string()) {
    auto description = non_blank(value);
    if (!description) return std::nullopt;
    ActionItem item;
    item.description = std::move(*description);
    return item;
  }
  if (!value.is_object()) return std::nullopt;
  auto description = first_text(value, kDescriptionKeys);
  if (!description) return std::nullopt;
  return ActionItem{.description = std::move(*description),
                    .assignee = first_text(value, kAssigneeKeys),
                    .priority = first_text(value, kPriorityKeys),
                    .due = first_text(value, kDueKeys)};
}

// Rust-style alphanumeric: the Alphabetic property or a numeric general category.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ActionItem);

nlohmann::ordered_json ActionItem::serialize() const { return wire::to_ordered_json(*this); }

std::optional<ActionItem> action_item_from_json(const nlohmann::json& value) {
  return from_json(value);
}
std::optional<ActionItem> action_item_from_json(const nlohmann::ordered_json& value) {
  return from_json(value);
}

std::string normalize_action_text(std::string_view input) {
  // Lower-casing repairs ill-formed bytes to U+FFFD, which is then dropped as a symbol.
  const std::string lower = text::to_lower_full(input);
  std::string out;
  bool pending_space = false;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(lower.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(lower.data(), i, length, c);
    if (c >= 0 && text::is_white_space(static_cast<char32_t>(c))) {
      pending_space = !out.empty();
    } else if (c >= 0 && is_alphanumeric(c)) {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out;
}

}  // namespace vellumio::vault::markdown
