/*
 * Pins down how an answer text, either a plain list or JSON, turns into stored action items. The
 * first two tables feed raw answers to extract_action_items and action_items_body, which read the
 * same text for different ends: the first returns the items, the second returns the text itself
 * when it holds more than list lines. The last test takes items already extracted and merges them
 * with an older file, where a done or cancelled state moves to the new item whose text matches.
 */
#include <gtest/gtest.h>

#include "vault/action_items.h"

namespace vellumio::vault {
namespace {

using Item = vault::markdown::ActionItem;
using std::nullopt;

// Whole vectors are compared, so order, count and absent fields all matter. In the third row `Ship
// ( @ Ana Lee ) it` gives the text `Ship it` and the assignee `Ana Lee`. A bullet left without
// text, as in `- (@Bo)`, gives no item.
TEST(ExtractActionItems, Table) {
  struct Case {
    const char* answer;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"- [ ] Send the deck (@Sam) (due: Friday)", {{"Send the deck", "Sam", nullopt, "Friday"}}},
      {"1) Review budget (DUE Monday)", {{"Review budget", nullopt, nullopt, "Monday"}}},
      {"* [x] Ship ( @ Ana Lee ) it\n+ Plain\n[] Bare box\n12. Twelfth\n3.No space",
       {{"Ship it", "Ana Lee", nullopt, nullopt},
        {"Plain", nullopt, nullopt, nullopt},
        {"Bare box", nullopt, nullopt, nullopt},
        {"Twelfth", nullopt, nullopt, nullopt},
        {"No space", nullopt, nullopt, nullopt}}},
      // Header lines are skipped, a bullet "Tasks" is an item, prose and bare numbers ignored.
      {"Action items:\n## Tasks\n### To-Do:\n- Tasks\nSome prose here.\n42\n7- odd\n-\n- (@Bo)",
       {{"Tasks", nullopt, nullopt, nullopt}}},
      {"", {}},
      {"   \n\n", {}},
      // JSON forms.
      {R"([{"task":"  A ","owner":"Kim","priority":"high","deadline":"Fri"}, "B", 3, {"x":1}])",
       {{"A", "Kim", "high", "Fri"}, {"B", nullopt, nullopt, nullopt}}},
      {R"({"tasks": []})", {}},  // an empty list is the answer: no text path
      {R"({"items": "- not a list"})", {}},
      {R"({"summary": "- looks like a list"})", {}},  // falls through and finds no list lines
      {"[\"x\"", {}},                                 // not JSON, not a list line
  };
  for (const Case& c : cases) EXPECT_EQ(extract_action_items(c.answer), c.items) << c.answer;
}

// An answer made of list lines and blank lines alone gives nullopt, and so does an empty one;
// other text comes back trimmed but otherwise whole. `1.x` is kept as a body here, although
// extract_action_items takes `3.No space` as an item.
TEST(ActionItemsBody, Table) {
  struct Case {
    const char* answer;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"", nullopt},
      {"- a\n\n* b\n1. c\n22) d", nullopt},
      {"  - a\nProse in between\n- b  ", "- a\nProse in between\n- b"},
      {"## Tasks\n- a", "## Tasks\n- a"},  // a heading is not a list line
      {"1.x", "1.x"},
      {R"([{"task":"A"}])", R"([{"task":"A"}])"},  // JSON is kept as the body
  };
  for (const Case& c : cases) EXPECT_EQ(action_items_body(c.answer), c.body) << c.answer;
}

TEST(ActionItemsFromExtracted, DecisionsCarryOverByTextOnly) {
  ActionItemsFile old;
  auto item = [](std::string id, std::string text, ActionStatus status) {
    ActionItem a;
    a.id = std::move(id);
    a.text = std::move(text);
    a.status = status;
    a.created_at = "2024-01-01T00:00:00+00:00";
    if (status != ActionStatus::Open) {
      a.completed_at = "2024-01-02T00:00:00+00:00";
      a.completed_by = "me";
      // The note carries the old id, so the test can tell which of two matching old items was
      // used.
      a.completion_note = "note " + a.id;
    }
    return a;
  };
  old.items = {item("a1", "Send the deck!", ActionStatus::Done),
               item("a2", "Book room", ActionStatus::Open),
               item("a3", "send the DECK", ActionStatus::Cancelled),
               item("a4", "Dropped", ActionStatus::Done)};
  // The order is the reverse of the old file's, which shows that ids come from position: `Book
  // room` was a2 and is now a1.
  std::vector<Item> fresh = {{"Book room", "Sam", nullopt, "Mon"},
                             {"Send the deck", nullopt, "high", nullopt}};
  ActionItemsFile file = action_items_from_extracted(fresh, "body", &old, "NOW");

  EXPECT_EQ(file.schema_version, 1u);
  EXPECT_EQ(file.body, "body");
  ASSERT_EQ(file.items.size(), 2u);
  EXPECT_EQ(file.items[0].id, "a1");
  EXPECT_EQ(file.items[0].text, "Book room");
  EXPECT_EQ(file.items[0].status, ActionStatus::Open);  // open items carry nothing
  EXPECT_EQ(file.items[0].created_at, "NOW");
  EXPECT_EQ(file.items[0].assignee, "Sam");
  EXPECT_EQ(file.items[0].due, "Mon");
  EXPECT_EQ(file.items[1].id, "a2");
  EXPECT_EQ(file.items[1].status, ActionStatus::Cancelled);  // the last match wins
  EXPECT_EQ(file.items[1].completion_note, "note a3");
  EXPECT_EQ(file.items[1].created_at, "NOW");

  EXPECT_TRUE(action_items_from_extracted({}, nullopt, &old, "NOW").items.empty());
}

}  // namespace
}  // namespace vellumio::vault
