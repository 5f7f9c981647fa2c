/*
 * Runs create_meeting_folder against a temporary directory tree and checks the returned Folder,
 * the directories on disk and the log lines. GoogleTest builds a new fixture for each test, so
 * folders made in one cannot cause name clashes in another. Tests that need an existing parent lay
 * it out under vault/folders first, then call the create helper, which supplies the scope and the
 * fake clock.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/log.h"
#include "vault/folders/folders.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class MeetingFolderTest : public ::testing::Test {
 protected:
  fs::path scope() const { return tmp_.path(); }
  fs::path folders() const { return tmp_.path() / "vault" / "folders"; }
  // Passing the fake clock keeps ids and timestamps derived from the time fixed, so tests can
  // compare them with literal strings.
  Result<Folder> create(std::string_view parent, std::string_view title) {
    return create_meeting_folder(scope(), parent, title, clock_);
  }

  testing::TempDir tmp_;
  FakeClock clock_;  // wall time 2023-11-14T22:13:20Z
};

TEST_F(MeetingFolderTest, EmptyParentCreatesUnderTheRootAndLogsItsSteps) {
  // The sink has to exist before the call whose messages it captures.
  log::CaptureSink logs;
  auto folder = create("", "Weekly Sync");
  ASSERT_TRUE(folder) << folder.error().full_message();
  EXPECT_EQ(folder->id, "weekly-sync");
  // An empty parent is reported as no parent at all, not as an empty string.
  EXPECT_EQ(folder->parent_id, std::nullopt);
  EXPECT_TRUE(fs::is_directory(folders() / "weekly-sync"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "create_meeting_folder: start parent_id='' title='Weekly Sync'"));
  EXPECT_TRUE(logs.contains(log::Level::info, "create_meeting_folder: target_dir=" +
                                                  (folders() / "weekly-sync").string()));
  // The fake clock stands still: the elapsed time is zero, written with its unit.
  EXPECT_TRUE(
      logs.contains(log::Level::info, "create_meeting_folder: done in 0.00ns (id='weekly-sync')"));
}

TEST_F(MeetingFolderTest, BlankTitleIsNamedAfterTheUtcMinute) {
  // A title of only spaces and tabs counts as blank. The id then comes from the clock: 22:13:20
  // gives 2213, with the seconds dropped.
  auto folder = create("", " \t ");
  ASSERT_TRUE(folder) << folder.error().full_message();
  EXPECT_EQ(folder->id, "meeting-2023-11-14-2213");
  EXPECT_TRUE(fs::is_directory(folders() / "meeting-2023-11-14-2213"));
}

TEST_F(MeetingFolderTest, SameTitleUnderOneParentGetsNumberedSuffixes) {
  fs::create_directories(folders() / "Work");
  std::vector<std::string> ids;
  // The first folder takes the plain slug and numbering starts at 1 with the second, so three
  // calls end at standup-2.
  for (int i = 0; i < 3; ++i) {
    auto folder = create("Work", "Standup");
    ASSERT_TRUE(folder) << folder.error().full_message();
    EXPECT_EQ(folder->parent_id, "Work");
    ids.push_back(folder->id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"Work/standup", "Work/standup-1", "Work/standup-2"}));
}

TEST_F(MeetingFolderTest, RefusedParents) {
  // The front matter's "type: meeting" makes Call a meeting folder, which may not contain another.
  write_file(folders() / "Call/index.md", "---\ntitle: Call\ntype: meeting\n---\n\nBody\n");
  struct Case {
    const char* parent;
    const char* error;
  };
  // The last path begins with an ordinary name but still climbs out: Work/.. cancels, and the
  // second .. leaves the folders directory.
  const Case cases[] = {
      {"Call", "Cannot create a meeting folder inside another meeting folder"},
      {"../outside", "invalid folder_id: ../outside"},
      {"Work/../../x", "invalid folder_id: Work/../../x"},
  };
  for (const Case& c : cases) {
    auto folder = create(c.parent, "Inner");
    ASSERT_FALSE(folder) << c.parent;
    EXPECT_EQ(folder.error().full_message(), c.error);
  }
  // A refusal must also leave nothing on disk. From vault/folders, "../outside" would land in
  // vault/outside.
  EXPECT_FALSE(fs::exists(folders() / "Call/inner"));
  EXPECT_FALSE(fs::exists(scope() / "vault/outside"));
}

TEST_F(MeetingFolderTest, TitleIsSlugifiedForTheDirectory) {
  // Each run of spaces and punctuation becomes one hyphen, so the slash in the title does not
  // create a nested directory.
  auto folder = create("", "Q3 Plans / Budget: Review");
  ASSERT_TRUE(folder) << folder.error().full_message();
  EXPECT_EQ(folder->id, "q3-plans-budget-review");
  EXPECT_TRUE(fs::is_directory(folders() / "q3-plans-budget-review"));
}

TEST_F(MeetingFolderTest, UncreatableDirectoryStillAnswersARecordWithTheTitle) {
  // A file stands where the parent folder should be: neither directory can be made.
  write_file(folders() / "Blocked", "not a folder");
  log::CaptureSink logs;
  auto folder = create("Blocked", "Q3 Plans / Budget");
  ASSERT_TRUE(folder) << folder.error().full_message();
  EXPECT_EQ(folder->id, "Blocked/q3-plans-budget");
  // The name keeps the title as typed; only the id uses the slug.
  EXPECT_EQ(folder->name, "Q3 Plans / Budget");
  EXPECT_EQ(folder->parent_id, "Blocked");
  EXPECT_EQ(folder->created_at, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(folder->updated_at, folder->created_at);
  EXPECT_EQ(folder->icon, std::nullopt);
  EXPECT_EQ(folder->cover, std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::warn, "vault: failed to create meeting folder dir " +
                                                  (folders() / "Blocked/q3-plans-budget").string() +
                                                  ": "));
}

}  // namespace
}  // namespace vellumio::vault
