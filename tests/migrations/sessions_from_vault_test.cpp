// The meetings' rows made anew from the vault's meeting files, after a damaged meetings
// database was set aside.
#include "migrations/sessions_from_vault.h"

#include <gtest/gtest.h>

#include <string>

#include "migration_fixture.h"

namespace vellumio::migrations {
namespace {

using vellumio::testing::write_file;

class SessionsFromVaultTest : public testing::MigrationTest {
 protected:
  void meeting(const std::string& folder_id, const std::string& fields) {
    write_file(folder(folder_id) / "index.md",
               "---\ntitle: T " + folder_id + "\ntype: meeting\ndate: '2025-01-02T10:00:00Z'\n" +
                   "modified_at: '2025-01-02T10:00:00Z'\n" + fields + "---\n\nBody.\n");
  }
};

TEST_F(SessionsFromVaultTest, EachMeetingFileGivesOneRowFromItsFrontmatter) {
  struct Row {
    std::string folder;
    std::string fields;
    std::string status;                   // of the row
    std::optional<double> duration;       // of the row
    std::optional<std::string> ended_at;  // of the row
  };
  const Row rows[] = {
      {"done", "duration: '00:10:00'\nstatus: completed\nsession_id: s-done\n", "completed", 600,
       "2025-01-02T10:10:00Z"},
      {"work/busy", "duration: 1h 2m 3s\nstatus: recording\nsession_id: s-busy\n", "failed", 3723,
       "2025-01-02T11:02:03Z"},
      // A length no meeting has (a damaged or hostile file) is left out, not overflowed.
      {"huge", "duration: '" + std::string(400, '9') + "'\nstatus: failed\nsession_id: s-huge\n",
       "failed", std::nullopt, std::nullopt},
      {"odd", "duration: soon\nsession_id: s-odd\n", "completed", std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) meeting(r.folder, r.fields);
  meeting("no-id", "duration: '00:01:00'\n");

  const RebuiltSessions counts = rebuild_sessions_from_vault(root(), database());
  EXPECT_EQ(counts.rebuilt, 4u);
  EXPECT_EQ(counts.skipped, 1u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    auto got = database().get_session("s-" + r.folder.substr(r.folder.rfind('/') + 1));
    ASSERT_TRUE(got && *got);
    const db::MeetingSession& s = **got;
    EXPECT_EQ(s.title, "T " + r.folder);
    EXPECT_EQ(s.folder_id, r.folder);
    EXPECT_EQ(s.status, r.status);
    EXPECT_EQ(s.duration_seconds, r.duration);
    EXPECT_EQ(s.ended_at, r.ended_at);
  }

  // A second pass keeps the rows it made (and any other) as they are.
  EXPECT_EQ(rebuild_sessions_from_vault(root(), database()).rebuilt, 0u);
}

}  // namespace
}  // namespace vellumio::migrations
