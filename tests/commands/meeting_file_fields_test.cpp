/*
 * Writes meeting fields and action items through the processing functions, then reads the files
 * and database rows back to see what was stored. A frontmatter change goes through
 * update_md_field, which finds the meeting's file from its session row and hands the frontmatter
 * to a callback. Action items go through persist_action_items, which writes a sidecar file in the
 * meeting's folder and a copy in the row's metadata. Two tests set a pair of writers on one
 * session at once and read the result after both have ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "commands/session/session_commands.h"
#include "db/session_updates.h"
#include "processing/processing.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/action_items.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/meeting_updates.h"
#include "vault/meeting_store_fixture.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vault::markdown::testing::MeetingStoreTest;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Has no summary_variant, so a value read back later must come from the call under test.
const std::string kFile =
    "---\ntitle: T\ntype: meeting\ndate: D\nduration: 0s\nmodified_at: M\n---\n\n"
    "## Summary\n\nS\n\n## Notes\n\nN\n\n## Transcript\n\nline\n";

// The callback is used after this function has returned, so it captures the string by value.
auto set_variant(std::string v) {
  return [v](vault::markdown::Frontmatter& fm) { fm.summary_variant = v; };
}

// A file that cannot be parsed is recorded as a failure and gives nullopt, so nothing dereferences
// the empty result. The error text is built only when the check fails.
std::optional<std::string> variant_in(const fs::path& file) {
  auto parsed = vault::markdown::read_meeting_file(file);
  EXPECT_TRUE(parsed) << parsed.error().full_message();
  return parsed ? parsed->frontmatter.summary_variant : std::nullopt;
}

class UpdateMdFieldTest : public MeetingStoreTest {
 protected:
  fs::path meetings() const { return root() / "meetings"; }
};

// Goes through the places an update can land, in order: the vault folder, the row's file_path
// under meetings(), and a file newly created there. The cases share one directory, and the count
// at the end relies on what the earlier ones left.
TEST_F(UpdateMdFieldTest, VaultFileOlderLocationAndLazyCreation) {
  // The vault file.
  add(session("vault"));
  write_file(folder_dir() / "index.md", kFile);
  ASSERT_TRUE(processing::update_md_field(db_, "vault", set_variant("enhanced")));
  EXPECT_EQ(variant_in(folder_dir() / "index.md"), "enhanced");

  // A folder whose file was deleted: the file beside the database is used, and said so.
  auto older = session("older", "Gone");
  older.file_path = "old.md";
  add(older);
  write_file(meetings() / "old.md", kFile);
  {
    log::CaptureSink sink;
    ASSERT_TRUE(processing::update_md_field(db_, "older", set_variant("raw")));
    EXPECT_TRUE(sink.contains(log::Level::warn,
                              "update_md_field: vault file missing for session "
                              "'older' ("));
    EXPECT_TRUE(sink.contains("using legacy path"));
  }
  EXPECT_EQ(variant_in(meetings() / "old.md"), "raw");
  EXPECT_FALSE(fs::exists(root() / "vault" / "folders" / "Gone" / "index.md"));

  // No file anywhere: created beside the database first and its path stored.
  add(session("lazy", std::nullopt));
  {
    log::CaptureSink sink;
    ASSERT_TRUE(processing::update_md_field(db_, "lazy", set_variant("brief")));
    EXPECT_TRUE(sink.contains(log::Level::info, "Lazy-created .md for session 'lazy'"));
  }
  auto row = db_.get_session("lazy");
  // The lookup result holds an optional row, and file_path is optional again, so each layer is
  // checked before the chained dereferences below.
  ASSERT_TRUE(row && *row && (*row)->file_path);
  EXPECT_EQ(*(*row)->file_path, "2024-05-01-weekly-sync.md");
  EXPECT_EQ(variant_in(meetings() / *(*row)->file_path), "brief");
  // The stored path leads back to the same file next time.
  ASSERT_TRUE(processing::update_md_field(db_, "lazy", set_variant("again")));
  EXPECT_EQ(variant_in(meetings() / *(*row)->file_path), "again");
  // The two entries are old.md from the case above and the file created for "lazy". A third would
  // mean the second update had made a new file instead of following the stored path.
  EXPECT_EQ(std::distance(fs::directory_iterator(meetings()), fs::directory_iterator()), 2);
}

// Each case stops at a different step: finding the row, parsing the YAML, creating a missing file,
// and resolving the folder. Messages are compared by their beginning, so further detail may
// follow.
TEST_F(UpdateMdFieldTest, ErrorTexts) {
  add(session("badyaml"));
  write_file(folder_dir() / "index.md", "---\ntitle: [\n---\n");
  auto dictation = session("dict", std::nullopt);
  dictation.kind = db::SessionKind::kDictation;
  add(dictation);
  add(session("escape", "../outside"));

  struct Case {
    const char* id;
    const char* message;
  };
  for (const Case& c : {
           Case{"nope", "Session 'nope' not found"},
           Case{"badyaml", "Failed to update .md: Failed to parse frontmatter YAML"},
           Case{"dict",
                "Failed to create .md: Markdown export not supported for Dictation sessions"},
           Case{"escape", "Failed to resolve vault meeting file: invalid folder_id: ../outside"},
       }) {
    auto r = processing::update_md_field(db_, c.id, set_variant("x"));
    ASSERT_FALSE(r) << c.id;
    EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.message)) << c.id;
  }
  // The failed update must leave the unreadable file exactly as it was.
  EXPECT_EQ(read_file(folder_dir() / "index.md"), "---\ntitle: [\n---\n");

  // record_summary_variant only logs.
  log::CaptureSink sink;
  processing::record_summary_variant(db_, "nope", "x");
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            "Failed to record summary variant for nope: Session 'nope' not found"));

  auto conn = connect();
  // With the table renamed the query itself fails, which is worded differently from a row that is
  // not there. This comes last because no later session lookup in the test could succeed.
  db::testing::exec(conn, "ALTER TABLE sessions RENAME TO sessions_gone;");
  auto r = processing::update_md_field(db_, "badyaml", set_variant("x"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("Failed to load session: "));
}

// One writer replaces the Notes section and the other the frontmatter, both in the same index.md.
// If each read the file before the other wrote, the later write would put back the old value of
// the other part.
TEST_F(UpdateMdFieldTest, BodySaveRacingAVariantIsNeverLost) {
  add(session("s1"));
  write_file(folder_dir() / "index.md", kFile);
  for (int i = 0; i < 100; ++i) {
    // The values change every round, so a lost write shows: if round 5 lost its note, the file
    // would still hold "note 4".
    std::string note = fmt::format("note {}", i), variant = fmt::format("v{}", i);
    {
      // Both threads join when the enclosing block ends, so the file is read only after both
      // writers are done.
      std::jthread save([&] {
        auto r = vault::markdown::splice_meeting_section(db_, "s1", "Notes", note);
        EXPECT_TRUE(r) << r.error().full_message();
      });
      std::jthread record([&] { processing::record_summary_variant(db_, "s1", variant); });
    }
    auto file = vault::markdown::read_meeting_file(folder_dir() / "index.md");
    ASSERT_TRUE(file) << file.error().full_message();
    ASSERT_EQ(file->notes, note) << "iteration " << i;
    ASSERT_EQ(file->frontmatter.summary_variant, variant) << "iteration " << i;
  }
}

class PersistActionItemsTest : public MeetingStoreTest {
 protected:
  // Returns early after the EXPECT because a fatal ASSERT cannot be used in a function that
  // returns a value. The ordered JSON type keeps keys as stored, so callers can compare the exact
  // text, key order included.
  std::string stored_items(const std::string& id) {
    auto row = db_.get_session(id);
    EXPECT_TRUE(row && *row && (*row)->metadata);
    if (!row || !*row || !(*row)->metadata) return "";
    return nlohmann::ordered_json::parse(*(*row)->metadata)["action_items"].dump();
  }
  fs::path sidecar() const { return folder_dir() / "action-items.yml"; }
};

TEST_F(PersistActionItemsTest, ReplacesTheListCarryingDecisionsOver) {
  auto s = session("s1");
  s.metadata = R"({"capture_mode":"dual"})";
  add(s);
  vault::ActionItemsFile old;
  vault::ActionItem done;
  done.id = "a1";
  done.text = "Send the deck.";
  done.status = vault::ActionStatus::Done;
  done.created_at = "2024-01-01T00:00:00+00:00";
  done.completed_at = "2024-01-02T00:00:00+00:00";
  // Copied from the done item, so it has the same dates. The later check that the new second item
  // has another created_at therefore rules out dates taken from either old item.
  vault::ActionItem open = done;
  open.id = "a2";
  open.text = "Old open item";
  open.status = vault::ActionStatus::Open;
  old.items = {done, open};
  ASSERT_TRUE(vault::write_action_items(folder_dir(), old));

  // The first item differs from the old "Send the deck." in case and final full stop, yet must
  // inherit its status and completion time while keeping its own wording. The second matches
  // nothing and starts open; "Old open item" is absent here and is dropped.
  std::vector<vault::markdown::ActionItem> items = {
      {"send the deck", "Sam", "high", "Fri"},
      {"Book room", std::nullopt, std::nullopt, std::nullopt}};
  ASSERT_TRUE(processing::persist_action_items(db_, "s1", items, std::string("## Tasks\n- x")));
  auto file = vault::read_action_items(folder_dir());
  ASSERT_TRUE(file) << file.error().full_message();
  ASSERT_EQ(file->items.size(), 2u);
  EXPECT_EQ(file->items[0].status, vault::ActionStatus::Done);
  EXPECT_EQ(file->items[0].completed_at, "2024-01-02T00:00:00+00:00");
  EXPECT_EQ(file->items[0].text, "send the deck");
  EXPECT_EQ(file->items[1].status, vault::ActionStatus::Open);
  EXPECT_NE(file->items[1].created_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(file->body, "## Tasks\n- x");
  // Details without a value are left out of the stored objects rather than written as null.
  EXPECT_EQ(stored_items("s1"),
            R"([{"description":"send the deck","assignee":"Sam","priority":"high","due":"Fri"},)"
            R"({"description":"Book room"}])");
  auto row = db_.get_session("s1");
  EXPECT_THAT(*(*row)->metadata, HasSubstr("\"capture_mode\":\"dual\""));

  // An empty list is a real replacement: it clears the file, the done item included, and stores []
  // in the row.
  ASSERT_TRUE(processing::persist_action_items(db_, "s1", {}, std::nullopt));
  file = vault::read_action_items(folder_dir());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->items.empty());
  EXPECT_EQ(stored_items("s1"), "[]");
}

// An item ticked on the meeting's page while the program writes the action items again (a new
// run, another style) stays ticked: both writers read the list the other wrote.
TEST_F(PersistActionItemsTest, ATickRacingTheProgramsItemsIsNeverLost) {
  add(session("s1"));
  write_file(folder_dir() / "index.md", kFile);
  const std::vector<vault::markdown::ActionItem> items = {
      {"Send the deck", std::nullopt, std::nullopt, std::nullopt}};
  for (int i = 0; i < 100; ++i) {
    // Puts the item in the list before the race, so the ticked line has an entry to match
    // whichever thread goes first.
    ASSERT_TRUE(processing::persist_action_items(db_, "s1", items, std::nullopt));
    {
      // If the tick lands first, the program must carry Done over to its new list; if the program
      // lands first, the tick is applied to that list. Both orders have to end in one item that is
      // Done.
      std::jthread tick([&] {
        auto r =
            session::save_meeting_md_body(db_, "s1", "## Action Items\n\n- [x] Send the deck\n");
        EXPECT_TRUE(r) << r.error().full_message();
      });
      std::jthread program([&] {
        auto r = processing::persist_action_items(db_, "s1", items, std::nullopt);
        EXPECT_TRUE(r) << r.error().full_message();
      });
    }
    auto file = vault::read_action_items(folder_dir());
    ASSERT_TRUE(file) << file.error().full_message();
    ASSERT_EQ(file->items.size(), 1u) << "iteration " << i;
    ASSERT_EQ(file->items[0].status, vault::ActionStatus::Done) << "iteration " << i;
    // Open again for the next round, as the page unticks it.
    ASSERT_TRUE(
        session::save_meeting_md_body(db_, "s1", "## Action Items\n\n- [ ] Send the deck\n"));
  }
}

TEST_F(PersistActionItemsTest, SidecarFailureIsLoggedAndTheDatabaseStillWritten) {
  add(session("s1"));
  fs::create_directories(sidecar());  // a folder where the file goes: the rename fails
  add(session("nofolder", std::nullopt));
  log::CaptureSink sink;
  std::vector<vault::markdown::ActionItem> items = {
      {"A", std::nullopt, std::nullopt, std::nullopt}};
  ASSERT_TRUE(processing::persist_action_items(db_, "s1", items, std::nullopt));
  bool logged = false;
  // Only the beginning of the text is compared, since the reason for the failure follows it.
  for (const auto& line : sink.lines()) {
    logged |= line.level == log::Level::warn &&
              line.target == "vellumio_app_lib::commands::meeting" &&
              line.text.starts_with("[action-items] sidecar write failed for s1: ");
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(stored_items("s1"), R"([{"description":"A"}])");

  ASSERT_TRUE(processing::persist_action_items(db_, "nofolder", items, std::nullopt));
  EXPECT_EQ(stored_items("nofolder"), R"([{"description":"A"}])");
  // An unknown id counts as success here, unlike in update_md_field, which reports it as not
  // found.
  EXPECT_TRUE(processing::persist_action_items(db_, "no-such-row", items, std::nullopt));
}

}  // namespace
}  // namespace vellumio::commands
