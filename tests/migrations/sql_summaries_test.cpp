// Summaries stored in the sessions table move into their meeting files; the legacy columns go
// once every stored summary has its place; a Summary section below the transcript moves up.
#include "migrations/sql_summaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration_fixture.h"
#include "util/log.h"

namespace vellumio::migrations {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

constexpr const char* kFrontmatter = "---\ntitle: T\ntype: meeting\n---\n";

class SqlSummariesTest : public testing::MigrationTest {
 protected:
  // The legacy columns as older versions had them (a fresh database already lacks nothing:
  // the schema still makes them, and this migration is what drops them).
  void store_summary(const std::string& id, const std::string& summary) {
    auto conn = connect();
    ASSERT_TRUE(conn.execute("UPDATE sessions SET summary = ?2, summary_model = 'm' WHERE id = ?1",
                             id, summary));
  }
  std::vector<std::string> legacy_columns() {
    auto conn = connect();
    auto st = conn.prepare(
        "SELECT name FROM pragma_table_info('sessions') WHERE name IN ('summary','summary_model')"
        " ORDER BY name");
    EXPECT_TRUE(st);
    std::vector<std::string> out;
    while (st->step().value_or(false)) out.push_back(st->column_text(0));
    return out;
  }
  Result<size_t> run() { return relocate_sql_summaries(database(), scope()); }
};

TEST_F(SqlSummariesTest, StoredSummariesAreSplicedByTheRulesOfTheBody) {
  struct Case {
    const char* name;
    std::string file;     // file name in the meeting folder
    std::string body;     // after the frontmatter block
    std::string summary;  // as stored
    std::string expected_body;
    bool spliced;
  };
  const std::vector<Case> cases = {
      {"notes and transcript", "index.md", "\nNotes line\n## Transcript\nA: hi\n",
       "  The decision was B.  ",
       "## Summary\n\nThe decision was B.\n\nNotes line\n## Transcript\nA: hi\n", true},
      {"empty lower-case heading", "index.md", "## summary\n\n\n## Notes\nn\n", "S",
       "## Summary\n\nS\n\n## Notes\nn\n", true},
      {"summary already written", "index.md", "## Summary\nKept.\n## Transcript\nx\n", "Other",
       "## Summary\nKept.\n## Transcript\nx\n", false},
      {"legacy file name, carriage returns", "meeting.md", "Line\r\nNext\r\n", "S",
       "## Summary\n\nS\n\nLine\nNext\n", true},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    const std::string id = "s" + std::to_string(n++);
    add_session(id, id);
    store_summary(id, c.summary);
    write_file(folder(id) / c.file, kFrontmatter + c.body);
  }
  log::CaptureSink logs;
  auto moved = run();
  ASSERT_TRUE(moved) << moved.error().full_message();
  EXPECT_EQ(*moved, 3u);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "s" + std::to_string(n++);
    const std::string text = read_file(folder(id) / c.file);
    // The frontmatter block stays byte for byte and is followed by the new body directly.
    EXPECT_EQ(text, kFrontmatter + c.expected_body);
    EXPECT_EQ(
        logs.contains(log::Level::info, "[sql-summary-migrate] spliced summary into " + id + " (" +
                                            std::to_string(c.summary.size()) + " chars)"),
        c.spliced);
  }
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[sql-summary-migrate] migrated 3 stranded SQL summaries to disk"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[sql-summary-migrate] dropped sessions.summary"));
  EXPECT_TRUE(legacy_columns().empty());

  // A second run finds nothing to do.
  auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(read_file(folder("s0") / "index.md"), kFrontmatter + cases[0].expected_body);
}

// A summary with nowhere to go keeps the columns (and so itself) until its file is there.
TEST_F(SqlSummariesTest, ColumnsStayWhileASummaryHasNoPlace) {
  add_session("placed", "placed");
  store_summary("placed", "Placed.");
  write_file(folder("placed") / "index.md", std::string(kFrontmatter) + "Body\n");
  add_session("waiting", "waiting");
  store_summary("waiting", "Waiting.");
  add_session("crlf", "crlf");
  store_summary("crlf", "Never placed.");
  write_file(folder("crlf") / "index.md", "---\r\ntitle: T\r\n---\r\nBody\r\n");
  add_session("outside", "../outside");
  store_summary("outside", "Outside.");

  {
    log::CaptureSink logs;
    auto moved = run();
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 1u);
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "[sql-summary-migrate] failed for session crlf: "
                              "Meeting file missing YAML frontmatter"));
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "[sql-summary-migrate] failed for session outside: "
                              "invalid folder_id: ../outside"));
    EXPECT_TRUE(
        logs.contains(log::Level::warn,
                      "[sql-summary-migrate] kept legacy summary columns: 3 summaries not placed"));
  }
  EXPECT_EQ(legacy_columns(), (std::vector<std::string>{"summary", "summary_model"}));
  EXPECT_EQ(read_file(folder("crlf") / "index.md"), "---\r\ntitle: T\r\n---\r\nBody\r\n");
  EXPECT_FALSE(fs::exists(root() / "vault" / "outside"));

  // The next start: the file exists now, the others are gone or mended.
  write_file(folder("waiting") / "index.md", std::string(kFrontmatter) + "Body\n");
  write_file(folder("crlf") / "index.md", std::string(kFrontmatter) + "Body\n");
  auto conn = connect();
  ASSERT_TRUE(
      conn.execute("UPDATE sessions SET deleted_at = datetime('now') WHERE id = 'outside'"));
  auto moved = run();
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 2u);
  EXPECT_EQ(read_file(folder("waiting") / "index.md"),
            std::string(kFrontmatter) + "## Summary\n\nWaiting.\n\nBody\n");
  EXPECT_EQ(read_file(folder("placed") / "index.md"),
            std::string(kFrontmatter) + "## Summary\n\nPlaced.\n\nBody\n");
  EXPECT_TRUE(legacy_columns().empty());
}

TEST_F(SqlSummariesTest, WithoutTheColumnOnlySectionsMoveAndHiddenFoldersStayUnread) {
  auto conn = connect();
  ASSERT_TRUE(
      conn.execute_batch("ALTER TABLE sessions DROP COLUMN summary;"
                         "ALTER TABLE sessions DROP COLUMN summary_model;"));
  const std::string misplaced = std::string(kFrontmatter) +
                                "Intro\n## Transcript\nA: hi\n## Summary\nS line\n\n## Notes\nn\n";
  write_file(folder("work/m") / "index.md", misplaced);
  write_file(folder(".trash/m") / "index.md", misplaced);
  const std::string ordered = std::string(kFrontmatter) + "## Summary\nS\n## Transcript\nt\n";
  write_file(folder("fine") / "index.md", ordered);
  // A long meeting whose first 64 KiB end just after "## Summary" of a heading that is not the
  // Summary one: the cut line must not count, and the real Summary far below still moves.
  std::string head = std::string(kFrontmatter) + "Intro\n";
  const size_t cut = 64 * 1024 - std::string_view("## Summary").size();
  head += std::string(cut - head.size() - 1, 'x') + "\n";
  write_file(folder("long") / "index.md", head + "## Summary of the call\n## Transcript\n" +
                                              std::string(70000, 'w') + "\n## Summary\nLate.\n");
  // The same cut at 8 KiB, where a first short read of the head ends: judged on more.
  std::string near = std::string(kFrontmatter) + "Intro\n";
  const size_t early_cut = 8 * 1024 - std::string_view("## Summary").size();
  near += std::string(early_cut - near.size() - 1, 'x') + "\n";
  write_file(folder("near") / "index.md",
             near + "## Summary of the call\n## Transcript\nt\n## Summary\nLate.\n");

  log::CaptureSink logs;
  auto moved = run();
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0u);
  EXPECT_EQ(read_file(folder("work/m") / "index.md"),
            std::string(kFrontmatter) +
                "## Summary\nS line\n\nIntro\n## Transcript\nA: hi\n## Notes\nn\n");
  EXPECT_EQ(read_file(folder(".trash/m") / "index.md"), misplaced);
  EXPECT_EQ(read_file(folder("fine") / "index.md"), ordered);
  EXPECT_TRUE(read_file(folder("long") / "index.md")
                  .starts_with(std::string(kFrontmatter) + "## Summary\nLate.\n\nIntro\n"));
  EXPECT_TRUE(read_file(folder("near") / "index.md")
                  .starts_with(std::string(kFrontmatter) + "## Summary\nLate.\n\nIntro\n"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[sql-summary-migrate] repositioned Summary in " +
                                                  folder("work/m").string()));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[sql-summary-migrate] repositioned 3 misplaced Summary sections"));
  EXPECT_FALSE(logs.contains(log::Level::info, "[sql-summary-migrate] dropped"));
}

TEST_F(SqlSummariesTest, AnUnresolvedScopeFails) {
  auto moved = relocate_sql_summaries(database(), broken_scope());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "Failed to resolve app data dir: no home");
}

}  // namespace
}  // namespace vellumio::migrations
