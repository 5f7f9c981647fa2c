/*
 * Exercises the YAML form of action-items.yml through parse_action_items and render_action_items,
 * and the file on disk through read_action_items and write_action_items. Parsing is strict about
 * required keys, duplicates, types and status names, but keeps keys it does not know in `extra` so
 * that rendering can write them back. The tests rely on this to show that a read, change and write
 * leaves the rest of a file as it was. Errors carry a context that names the failing stage:
 * reading, parsing or serializing.
 */
#include "vault/action_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The keys stand in the order the renderer uses, because the round trip compares bytes.
// `priority`, `labels`, `owner` and `revision` are not declared fields; one is a list and one a
// number, so extras of different shapes are covered.
constexpr std::string_view kFullFile =
    "schema_version: 3\n"
    "items:\n"
    "- id: a1\n"
    "  text: Send the draft\n"
    "  assignee: Ada\n"
    "  due: Friday\n"
    "  status: done\n"
    "  source_segment_index: 4\n"
    "  created_at: 2025-03-01T10:15:00+00:00\n"
    "  completed_at: 2025-03-02T08:00:00.250+00:00\n"
    "  completed_by: agent\n"
    "  completion_note: sent by mail\n"
    "  priority: high\n"
    "  labels:\n"
    "  - x\n"
    "- id: a2\n"
    "  text: Book the room\n"
    "  status: cancelled\n"
    "  created_at: 2025-03-01T10:15:00+00:00\n"
    "body: |\n"
    "  Some prose.\n"
    "owner: team\n"
    "revision: 7\n";

TEST(ActionItems, FullFileRoundTripsByteForByte) {
  auto file = parse_action_items(kFullFile);
  ASSERT_TRUE(file) << file.error().full_message();
  EXPECT_EQ(file->schema_version, 3u);
  ASSERT_EQ(file->items.size(), 2u);
  const ActionItem& a1 = file->items[0];
  EXPECT_EQ(a1.status, ActionStatus::Done);
  EXPECT_EQ(a1.source_segment_index, 4u);
  EXPECT_EQ(a1.completed_at, "2025-03-02T08:00:00.250+00:00");
  ASSERT_EQ(a1.extra.size(), 2u);
  EXPECT_EQ(a1.extra[0].first, "priority");
  EXPECT_EQ(a1.extra[1].first, "labels");
  EXPECT_EQ(file->items[1].status, ActionStatus::Cancelled);
  EXPECT_FALSE(file->items[1].assignee);
  EXPECT_EQ(file->body, "Some prose.\n");
  ASSERT_EQ(file->extra.size(), 2u);
  EXPECT_EQ(file->extra[0].first, "owner");

  // Declared keys in table order, kept keys after them in the order read.
  auto text = render_action_items(*file);
  ASSERT_TRUE(text) << text.error().full_message();
  // This also covers what the checks above leave out, such as the entries of `labels` and the
  // `revision` key.
  EXPECT_EQ(*text, kFullFile);
}

// The error names the first missing key in a fixed order, not in the order of the file. An item of
// `{}` lacks four keys and `id` is reported; an empty document lacks both top-level keys and
// `schema_version` is reported.
TEST(ActionItems, RequiredKeysAreCheckedInOrder) {
  struct Case {
    std::string_view yaml;
    std::string_view missing;
  } cases[] = {
      {"", "schema_version"},
      {"items: []\n", "schema_version"},
      {"schema_version: 1\n", "items"},
      {"schema_version: 1\nitems:\n- {}\n", "id"},
      {"schema_version: 1\nitems:\n- created_at: t\n  status: open\n  text: x\n", "id"},
      {"schema_version: 1\nitems:\n- id: a\n  created_at: t\n  status: open\n", "text"},
      {"schema_version: 1\nitems:\n- id: a\n  text: x\n  created_at: t\n", "status"},
      {"schema_version: 1\nitems:\n- id: a\n  text: x\n  status: open\n", "created_at"},
  };
  for (const auto& c : cases) {
    auto r = parse_action_items(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_THAT(r.error().full_message(), HasSubstr(fmt::format("missing field `{}`", c.missing)))
        << c.yaml;
  }
}

// Status names must match exactly, in case and spelling. 4294967296 is 2^32, one more than a
// 32-bit unsigned integer holds, and it is refused, not wrapped to 0.
TEST(ActionItems, RefusedValues) {
  // This text has no status and ends inside the item, so a row can go on with `status` and one
  // more key at two spaces of indentation.
  constexpr std::string_view kItem =
      "schema_version: 1\nitems:\n- id: a\n  text: x\n  created_at: t\n";
  struct Case {
    std::string yaml;
    std::string_view error;
  } cases[] = {
      {std::string(kItem) + "  status: Open\n",
       "unknown variant `Open`, expected one of `open`, `done`, `cancelled`"},
      {std::string(kItem) + "  status: canceled\n", "unknown variant `canceled`"},
      {std::string(kItem) + "  status: open\n  source_segment_index: -1\n", "source_segment_index"},
      {std::string(kItem) + "  status: open\n  id: b\n", "duplicate field `id`"},
      {"schema_version: 4294967296\nitems: []\n", "schema_version"},
      {"schema_version: 1\nitems: ~\n", "expected a sequence"},
      {"schema_version: 1\nitems: null\n", "expected a sequence"},
      {"schema_version: 1\nschema_version: 2\nitems: []\n", "duplicate field `schema_version`"},
      {"- a\n", "expected struct ActionItemsFile"},
      {"schema_version: 1\nitems: []\n---\nschema_version: 1\n", "more than one document"},
      {"schema_version: [1\n", "line"},
  };
  for (const auto& c : cases) {
    auto r = parse_action_items(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_THAT(r.error().full_message(), HasSubstr(c.error)) << c.yaml;
  }
}

TEST(ActionItems, EmptyListsAndNullOptionals) {
  // A key with nothing after it reads as an empty list, while an explicit `~` or `null` is refused
  // in RefusedValues. Both inputs render as `items: []`.
  for (std::string_view yaml : {"schema_version: 1\nitems: []\n", "schema_version: 1\nitems:\n"}) {
    auto r = parse_action_items(yaml);
    ASSERT_TRUE(r) << yaml << r.error().full_message();
    EXPECT_TRUE(r->items.empty());
    EXPECT_EQ(*render_action_items(*r), "schema_version: 1\nitems: []\n");
  }
  // For optional fields the spellings `~`, `null`, `NULL` and an empty value all mean absent.
  auto r = parse_action_items(
      "schema_version: 1\nitems:\n- id: a\n  text: x\n  assignee: ~\n  due: null\n"
      "  status: open\n  source_segment_index:\n  created_at: t\n  completion_note: NULL\n"
      "body: ~\n");
  ASSERT_TRUE(r) << r.error().full_message();
  const ActionItem& item = r->items[0];
  EXPECT_FALSE(item.assignee);
  EXPECT_FALSE(item.due);
  EXPECT_FALSE(item.source_segment_index);
  EXPECT_FALSE(item.completion_note);
  EXPECT_FALSE(r->body);
  // Absent fields leave no key behind in the output, so this text is shorter than the input.
  EXPECT_EQ(*render_action_items(*r),
            "schema_version: 1\nitems:\n- id: a\n  text: x\n  status: open\n  created_at: t\n");
}

TEST(ActionItems, MarkingOneItemDoneKeepsEverythingElse) {
  TempDir dir;
  write_file(dir / "action-items.yml", kFullFile);
  auto file = read_action_items(dir.path());
  ASSERT_TRUE(file) << file.error().full_message();
  // The copy must be taken before the edits, as the comparison at the end needs the old state.
  ActionItemsFile before = *file;
  file->items[1].status = ActionStatus::Done;
  file->items[1].completed_at = "2025-03-03T09:00:00+00:00";
  ASSERT_TRUE(write_action_items(dir.path(), *file));

  auto after = read_action_items(dir.path());
  ASSERT_TRUE(after) << after.error().full_message();
  EXPECT_EQ(after->items[1].status, ActionStatus::Done);
  // Putting the old item back undoes the intended change; the comparison then covers the first
  // item, the body and the extra keys in one step.
  after->items[1] = before.items[1];
  EXPECT_EQ(*after, before);
}

// Neither the schema version nor the status is set here, so the expected text also fixes their
// defaults, 1 and open.
TEST(ActionItems, WriteCreatesTheFolder) {
  TempDir dir;
  ActionItemsFile file;
  ActionItem item;
  item.id = "a1";
  item.text = "Call Bob";
  item.created_at = "2025-03-01T10:15:00+00:00";
  file.items.push_back(item);
  ASSERT_TRUE(write_action_items(dir / "m/new", file));
  EXPECT_EQ(read_file(dir / "m/new/action-items.yml"),
            "schema_version: 1\nitems:\n- id: a1\n  text: Call Bob\n  status: open\n"
            "  created_at: 2025-03-01T10:15:00+00:00\n");
}

// The cases share one path and follow each other: no file, then an empty one, then one with a bad
// byte.
TEST(ActionItems, ErrorContexts) {
  TempDir dir;
  std::string path = (dir / "action-items.yml").string();

  auto missing = read_action_items(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().full_message(),
              HasSubstr("reading action-items.yml at " + path + ": "));

  write_file(dir / "action-items.yml", "");
  auto empty = read_action_items(dir.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_message(),
            "parsing action-items.yml at " + path + ": missing field `schema_version`");

  // The byte 0xFF cannot occur in UTF-8. The failure is reported for the reading stage, hence a
  // different prefix from that of the empty file.
  write_file(dir / "action-items.yml", "schema_version: 1\nitems: []\nbody: \"\xFF\"\n");
  auto not_utf8 = read_action_items(dir.path());
  ASSERT_FALSE(not_utf8);
  EXPECT_THAT(not_utf8.error().full_message(), HasSubstr("reading action-items.yml at " + path));

  ActionItemsFile bad;
  bad.body = "\xFF";
  // The prefix has no path, since rendering gets the struct and no folder.
  auto rendered = render_action_items(bad);
  ASSERT_FALSE(rendered);
  EXPECT_THAT(rendered.error().full_message(),
              ::testing::StartsWith("serializing action-items.yml: "));
  // A failed write leaves the file that was there.
  write_file(dir / "action-items.yml", "schema_version: 1\nitems: []\n");
  // `bad` is the struct that failed to render above. The file holds valid content first, so a
  // truncated or half-written file would show.
  EXPECT_FALSE(write_action_items(dir.path(), bad));
  EXPECT_EQ(read_file(dir / "action-items.yml"), "schema_version: 1\nitems: []\n");
}

}  // namespace
}  // namespace vellumio::vault
