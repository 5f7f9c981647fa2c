/*
 * Covers the step from one JSON element to one action item, and the reduction of a text to
 * lower-case words. action_item_from_json takes a bare string or an object with known keys and
 * returns an empty optional when there is no usable task text. serialize writes an item under keys
 * that the reader understands, so the two can be chained.
 */
#include "vault/markdown/action_items_extract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vellumio::vault::markdown {
namespace {

using nlohmann::json;

ActionItem item(std::string description, std::optional<std::string> assignee = {},
                std::optional<std::string> priority = {}, std::optional<std::string> due = {}) {
  return ActionItem{std::move(description), std::move(assignee), std::move(priority),
                    std::move(due)};
}

// Elements that give no item are dropped without an error, so the result can be shorter than the
// array: four elements give two items in MixedArray.
std::vector<ActionItem> extract(const json& array) {
  std::vector<ActionItem> out;
  for (const auto& element : array)
    if (auto i = action_item_from_json(element)) out.push_back(std::move(*i));
  return out;
}

TEST(ActionItemExtract, MixedArray) {
  json answer = json::parse(R"([
    "Send the deck",
    {"task": "  Book the room  ", "owner": "Bo", "deadline": "Friday"},
    7,
    {"title": "   "}
  ])");
  EXPECT_EQ(extract(answer), (std::vector<ActionItem>{item("Send the deck"),
                                                      item("Book the room", "Bo", {}, "Friday")}));
}

// A blank or non-string value counts as absent, so the search goes on to the next key: with
// `assignee` blank, `owner` gives `Di` and `who` is not used.
TEST(ActionItemExtract, Elements) {
  struct Case {
    const char* element;
    std::optional<ActionItem> expected;
  } cases[] = {
      {R"("  trimmed\n")", item("trimmed")},
      {R"("  ")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"1.5", std::nullopt},
      {R"(["a task"])", std::nullopt},
      {"{}", std::nullopt},
      // the first non-blank string among the keys, in their order
      {R"({"description": "", "text": "from text"})", item("from text")},
      {R"({"action": "last", "item": "earlier"})", item("earlier")},
      {R"({"description": 5, "task": {"x": 1}, "title": "t"})", item("t")},
      {R"({"task": "t", "assignee": 3, "who": "Cy"})", item("t", "Cy")},
      {R"({"task": "t", "assignee": " ", "owner": "Di", "who": "Cy"})", item("t", "Di")},
      {R"({"task": "t", "priority": " high "})", item("t", {}, "high")},
      {R"({"task": "t", "priority": 1})", item("t")},
      {R"({"task": "t", "due": null, "due_date": "2024-05-01", "deadline": "x"})",
       item("t", {}, {}, "2024-05-01")},
      {R"({"Task": "capitalised keys are not ours"})", std::nullopt},
      {R"({"owner": "Bo", "due": "Friday"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_item_from_json(json::parse(c.element)), c.expected) << c.element;
    // ordered_json keeps keys as written while json sorts them. Both must agree, so the choice
    // cannot depend on the order in the object: `item` wins over `action` although it comes second
    // either way.
    EXPECT_EQ(action_item_from_json(nlohmann::ordered_json::parse(c.element)), c.expected)
        << c.element;
  }
}

TEST(ActionItemExtract, JsonForm) {
  EXPECT_EQ(item("d", "a", "p", "x").serialize().dump(),
            R"({"description":"d","assignee":"a","priority":"p","due":"x"})");
  // Absent fields are left out, not written as null.
  EXPECT_EQ(item("d", {}, {}, "x").serialize().dump(), R"({"description":"d","due":"x"})");
  // What is written reads back as the same item.
  auto back = action_item_from_json(json::parse(item("d", "a", "p", "x").serialize().dump()));
  EXPECT_EQ(back, item("d", "a", "p", "x"));
}

// Punctuation goes without leaving a space, so `Follow-up` becomes `followup`, and runs of white
// space shrink to one blank, which makes `a - b` into `a b`. The literal with the bad byte is
// split because the `b` of `byte` is a hex digit and would join the escape before it.
TEST(ActionItemExtract, NormalizeText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Follow-up: e-mail Bob!", "followup email bob"},
      {"  Send   the\tdeck \n", "send the deck"},
      {"a - b", "a b"},
      {"ÉTÉ 2024 — Ünïcode", "été 2024 ünïcode"},
      {"Ⅻ ½ ٣", "ⅻ ½ ٣"},
      {"日本語、テスト。", "日本語テスト"},
      {"a\u00A0b\u3000c", "a b c"},
      {"!!!", ""},
      {"", ""},
      {"bad\xFF"
       "byte",
       "badbyte"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_action_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vellumio::vault::markdown
