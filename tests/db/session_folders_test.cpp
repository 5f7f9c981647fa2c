/*
 * Checks how a session's folder id is turned into a folder and a meeting file on disk, and how the
 * ids stored with sessions follow a folder that is renamed or removed. The first tests need no
 * database: they cover the mapping from id to path and the choice between two file names. The
 * later ones use fixtures that insert sessions with ordinary, empty, missing and invalid folder
 * ids, and run the same lookups through the database. The last group changes ids in bulk and
 * compares every inserted row, so that an untouched neighbour counts as much as a changed one.
 */
#include "db/session_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "db/renamed_folders.h"
#include "db_fixture.h"
#include "portable/portable.h"

namespace vellumio::db::testing {
namespace {
namespace fs = std::filesystem;
using vellumio::testing::write_file;

// Works on the text of the id alone, so the root need not exist. A backslash splits on every
// platform, even where it is a legal character in a file name, and single dots and spaces inside a
// name are kept.
TEST(FolderDirForId, EmptyIdIsTheFolderRootAndBothSeparatorsSplit) {
  fs::path root = "/data/users/anon";
  fs::path base = root / "vault" / "folders";
  EXPECT_EQ(*folder_dir_for_id(root, ""), base);
  EXPECT_EQ(*folder_dir_for_id(root, "Work\\Clients"), base / "Work" / "Clients");
  EXPECT_EQ(*folder_dir_for_id(root, "Work/Clients"), base / "Work" / "Clients");
  EXPECT_EQ(*folder_dir_for_id(root, "Notes 2024.1"), base / "Notes 2024.1");
}

TEST(FolderDirForId, IdsThatLeaveTheRootAreRefused) {
  // Two dots are refused anywhere, even inside a name as in x..y, while a tilde is listed here as
  // a whole component. Drive letters and leading separators are refused because they would replace
  // the root instead of extending it.
  for (const char* id :
       {"..", "a\\..\\b", "a/../b", "x..y", "C:\\Temp", "C:x", "\\Temp", "/tmp",
        "\\\\server\\share", "//server/share", "\\\\?\\C:\\x", "~", "~/x", "a\\~", "a/~/b"}) {
    auto r = folder_dir_for_id("/data/users/anon", id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().full_message(), std::string("invalid folder_id: ") + id);
  }
}

TEST(FolderDirForId, ResolvesTheCurrentUsersScope) {
  vellumio::testing::TempDir tmp;
  portable::set_portable_data_dir(tmp.path());
  auto dir = folder_dir_for_id("Work");
  // Reset before the assertion, so that a failure does not leave the setting in place for later
  // tests.
  portable::set_portable_data_dir(std::nullopt);
  ASSERT_TRUE(dir) << dir.error().full_message();
  EXPECT_EQ(*dir,
            tmp.path() / "users" / portable::current_user_slug() / "vault" / "folders" / "Work");
  EXPECT_FALSE(fs::exists(*dir));  // nothing is created
}

TEST(FindMeetingFile, CurrentNameWinsOverLegacy) {
  vellumio::testing::TempDir tmp;
  fs::path f = tmp.path();
  EXPECT_EQ(find_meeting_file(f), std::nullopt);
  write_file(f / "meeting.md", "legacy");
  EXPECT_EQ(find_meeting_file(f), f / "meeting.md");
  write_file(f / "index.md", "current");
  EXPECT_EQ(find_meeting_file(f), f / "index.md");
  // A folder that does not exist gives the same empty result as one without a meeting file, not an
  // error.
  EXPECT_EQ(find_meeting_file(f / "missing"), std::nullopt);
}

TEST(FindMeetingFile, ExistenceFollowsLinksAndCountsDirectories) {
  vellumio::testing::TempDir tmp;
  fs::path f = tmp.path();
  fs::create_symlink(f / "nowhere", f / "index.md");  // dangling: does not count
  write_file(f / "meeting.md", "legacy");
  EXPECT_EQ(find_meeting_file(f), f / "meeting.md");
  fs::remove(f / "index.md");
  fs::create_directory(f / "index.md");
  // Anything that exists under the current name wins, even a directory, so the legacy file beside
  // it is passed over.
  EXPECT_EQ(find_meeting_file(f), f / "index.md");
}

class SessionFolderTest : public DbTest {
 protected:
  // Each session stands for one outcome of the lookup. An empty folder id means the root folder,
  // whereas no id at all means the session has no folder. Inserting does not check the id, so the
  // invalid one is noticed only when it is resolved.
  void SetUp() override {
    db_ = init_db();
    add("in-work", "Work\\Clients");
    add("at-root", "");
    add("no-folder", std::nullopt);
    add("bad-folder", "../outside");
    MeetingSession gone = session("gone", "Work");
    // This session has a valid folder, so its deletion is the only reason for it not to be found.
    gone.deleted_at = "2024-01-02 00:00:00";
    ASSERT_TRUE(db_.insert_session(gone));
  }
  MeetingSession session(std::string id, std::optional<std::string> folder) {
    MeetingSession s;
    s.id = std::move(id);
    s.started_at = "2024-01-01T00:00:00Z";
    s.created_at = s.updated_at = "2024-01-01 00:00:00";
    s.folder_id = std::move(folder);
    return s;
  }
  void add(std::string id, std::optional<std::string> folder) {
    ASSERT_TRUE(db_.insert_session(session(std::move(id), std::move(folder))));
  }
  fs::path folders() const { return root() / "vault" / "folders"; }

  MeetingDatabase db_;
};

TEST_F(SessionFolderTest, ResolveSessionFolder) {
  EXPECT_EQ(*resolve_session_folder(db_, "in-work"), folders() / "Work" / "Clients");
  EXPECT_EQ(*resolve_session_folder(db_, "at-root"), folders());

  // A deleted session reports the same text as one that never existed.
  struct Case {
    const char* id;
    const char* message;
  } cases[] = {
      {"missing", "session 'missing' not found"},
      {"gone", "session 'gone' not found"},
      {"no-folder", "session 'no-folder' has no folder_id"},
      {"bad-folder", "invalid folder_id: ../outside"},
  };
  for (const auto& c : cases) {
    auto r = resolve_session_folder(db_, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().full_message(), c.message);
  }
}

// A folder id handed out before the meeting folder was renamed (twice here) still answers its
// session; the rename record never makes one id answer for another folder's session.
TEST_F(SessionFolderTest, FolderIdsFromBeforeARenameFindTheirSession) {
  const fs::path vault = root() / "vault";
  // Together the two records form a chain: the first id leads to Work/draft, and that leads to
  // Work\Clients, the id stored with in-work. An old id has to be followed through both.
  ASSERT_TRUE(record_renamed_meeting_folder(vault, "Work/meeting-2026-01-01-1000", "Work/draft"));
  ASSERT_TRUE(record_renamed_meeting_folder(vault, "Work/draft", "Work\\Clients"));
  struct Case {
    const char* id;
    std::optional<std::string> session;
  } cases[] = {
      {"Work\\Clients", "in-work"},
      {"Work/meeting-2026-01-01-1000", "in-work"},
      {"meeting-2026-01-01-1000", "in-work"},  // the leaf name, as the tools give it
      {"Work/draft", "in-work"},
      {"Work/other", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(*meeting_folder_session(db_, c.id), c.session) << c.id;

  // A name taken into use again names its own folder, not where the old one went.
  ASSERT_TRUE(record_renamed_meeting_folder(vault, "Work\\Clients", "Work/draft"));
  EXPECT_EQ(follow_renamed_meeting_folder(vault, "Work/draft"), std::nullopt);
  EXPECT_EQ(follow_renamed_meeting_folder(vault, "Work\\Clients"), "Work/draft");
  // A damaged record follows nothing and fails nothing.
  vellumio::testing::write_file(vault / ".vellumio" / std::string(kRenamedFoldersFile), "[1");
  EXPECT_EQ(follow_renamed_meeting_folder(vault, "Work/draft"), std::nullopt);
  // With the record unreadable only ids stored with a session can match, and no session has this
  // one.
  EXPECT_EQ(*meeting_folder_session(db_, "Work/meeting-2026-01-01-1000"), std::nullopt);
}

TEST_F(SessionFolderTest, SessionFolderDirReportsNoFolderAsNothing) {
  // Differs from the fixture's root, to show that the path is built from the argument and not from
  // where the database lies.
  fs::path other_root = "/elsewhere";
  EXPECT_EQ(*session_folder_dir(db_, other_root, "in-work"),
            other_root / "vault" / "folders" / "Work" / "Clients");
  EXPECT_EQ(*session_folder_dir(db_, other_root, "missing"), std::nullopt);
  EXPECT_EQ(*session_folder_dir(db_, other_root, "gone"), std::nullopt);
  EXPECT_EQ(*session_folder_dir(db_, other_root, "no-folder"), std::nullopt);
  // Having no folder is an ordinary answer here, but an invalid id is still an error and is not
  // reported as nothing.
  auto bad = session_folder_dir(db_, other_root, "bad-folder");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_message(), "invalid folder_id: ../outside");
}

TEST_F(SessionFolderTest, MeetingFilePathPrefersExistingFilesElseIndex) {
  fs::path dir = folders() / "Work" / "Clients";
  // With neither file present the current name is returned, as the place where a new file would
  // go.
  EXPECT_EQ(*meeting_file_path(db_, "in-work"), dir / "index.md");
  EXPECT_FALSE(fs::exists(dir));  // nothing is created
  fs::create_directories(dir);
  write_file(dir / "meeting.md", "legacy");
  EXPECT_EQ(*meeting_file_path(db_, "in-work"), dir / "meeting.md");
  auto r = meeting_file_path(db_, "no-folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "session 'no-folder' has no folder_id");
}

TEST_F(SessionFolderTest, DatabaseErrorsAreReported) {
  // A folder where the database file should be: every connection fails to open.
  fs::remove(db_file());
  // The database object was opened successfully before, so these failures show that it opens the
  // file again for the lookup. The two functions report it differently: one adds a prefix, the
  // other passes SQLite's text on as it is.
  fs::create_directory(db_file());
  auto r = resolve_session_folder(db_, "in-work");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "DB error loading session: unable to open database file");
  auto r2 = session_folder_dir(db_, root(), "in-work");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().full_message(), "unable to open database file");
}

// Folder ids of sessions after a folder's id changes or the folder goes: a plain,
// case-sensitive prefix on whole components, all or nothing.
class FolderIdChangeTest : public DbTest {
 protected:
  // The session id is the original folder id, so each row still tells where it started after its
  // folder id has changed. The names include near misses: a longer name with the same start,
  // another case, and X where my_folder has its underscore.
  void SetUp() override {
    db_ = init_db();
    for (const char* folder : {"projects", "projects/m1", "projects/m1/deep", "other/projects/x",
                               "projects_old", "Projects/y", "my_folder/a", "myXfolder/a",
                               "my_folder", "a", "a/b", "ab", "ab/c", "A/b"}) {
      MeetingSession s;
      s.id = folder;
      s.started_at = "2024-01-01T00:00:00Z";
      s.folder_id = folder;
      ASSERT_TRUE(db_.insert_session(s));
    }
  }
  // "<session id>=<folder id or NULL>" for every row named after a folder, in id order.
  std::string folders() {
    auto conn = db_.get_connection();
    EXPECT_TRUE(conn);
    auto st = conn->prepare(
        "SELECT id, coalesce(folder_id, 'NULL') FROM sessions WHERE id != '__knowledge__' "
        "ORDER BY id");
    EXPECT_TRUE(st);
    std::string out;
    while (*st->step()) out += st->column_text(0) + "=" + st->column_text(1) + " ";
    return out;
  }
  // Builds the text that folders() should return, from the pairs that differ. The list must match
  // the one in SetUp. The map sorts its keys by bytes, as SQLite does by default, so capitals come
  // first in both.
  std::string unchanged_but(std::map<std::string, std::string> changed) {
    std::string out;
    std::map<std::string, std::string> all;
    for (const char* folder :
         {"projects", "projects/m1", "projects/m1/deep", "other/projects/x", "projects_old",
          "Projects/y", "my_folder/a", "myXfolder/a", "my_folder", "a", "a/b", "ab", "ab/c", "A/b"})
      all[folder] = folder;
    for (auto& [id, folder] : changed) all[id] = folder;
    for (auto& [id, folder] : all) out += id + "=" + folder + " ";
    return out;
  }

  MeetingDatabase db_;
};

TEST_F(FolderIdChangeTest, RewriteFollowsTheFolderAndEverythingBelowIt) {
  ASSERT_TRUE(rewrite_session_folder_ids(db_, "projects", "work-1"));
  EXPECT_EQ(folders(), unchanged_but({{"projects", "work-1"},
                                      {"projects/m1", "work-1/m1"},
                                      {"projects/m1/deep", "work-1/m1/deep"}}));
  // "_" is no wildcard and case is not folded.
  ASSERT_TRUE(rewrite_session_folder_ids(db_, "my_folder", "mine"));
  // The new id ends in the old one. Each row must be rewritten once and only at its start: a/b
  // becomes x/a/b, while ab, ab/c and A/b stay.
  ASSERT_TRUE(rewrite_session_folder_ids(db_, "a", "x/a"));
  EXPECT_EQ(folders(), unchanged_but({{"projects", "work-1"},
                                      {"projects/m1", "work-1/m1"},
                                      {"projects/m1/deep", "work-1/m1/deep"},
                                      {"my_folder", "mine"},
                                      {"my_folder/a", "mine/a"},
                                      {"a", "x/a"},
                                      {"a/b", "x/a/b"}}));
}

TEST_F(FolderIdChangeTest, DetachLeavesSiblingsWithTheSamePrefixAlone) {
  // Detaching sets the folder id to NULL and keeps the sessions themselves.
  ASSERT_TRUE(detach_folder_sessions(db_, "a"));
  ASSERT_TRUE(detach_folder_sessions(db_, "my_folder"));
  EXPECT_EQ(folders(),
            unchanged_but(
                {{"a", "NULL"}, {"a/b", "NULL"}, {"my_folder", "NULL"}, {"my_folder/a", "NULL"}}));
}

TEST_F(FolderIdChangeTest, AFailingSecondStatementChangesNothing) {
  // The second statement of each operation (the rows below the folder) is made to fail.
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  // The trigger aborts an update of any row whose current folder id contains a slash. The row for
  // projects itself passes, and projects/m1 is refused. The trigger is stored in the file, so it
  // also applies to connections opened later.
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TRIGGER refuse_below BEFORE UPDATE OF folder_id ON sessions "
      "WHEN OLD.folder_id LIKE '%/%' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
  const std::string before = folders();
  auto rewritten = rewrite_session_folder_ids(db_, "projects", "work");
  ASSERT_FALSE(rewritten);
  EXPECT_EQ(rewritten.error().message(), "refused by test");
  auto detached = detach_folder_sessions(db_, "a");
  ASSERT_FALSE(detached);
  // The first statement had already changed the row for the folder itself, so equal text shows
  // that it was rolled back along with the failed one.
  EXPECT_EQ(folders(), before);
}

}  // namespace
}  // namespace vellumio::db::testing
