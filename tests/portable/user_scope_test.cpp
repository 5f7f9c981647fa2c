// Who is signed in according to the raw hosted-auth file (portable mode), and the move of the
// single-user layout into the scope.
#include <gtest/gtest.h>

#include <set>

#include "portable/hosted_auth.h"
#include "portable/legacy_move.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/file_ops.h"
#include "util/log.h"

namespace vellumio::portable {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The session's own user_id wins if it is not empty. Otherwise members named sb-...-auth-token are
// tried in ascending key order, each an object or a string holding JSON. A member without a usable
// id is passed over, but a string that does not parse ends the search: with sb-a holding "not
// json", the good id in sb-b is not reached.
TEST(PortableAuthUserId, SessionThenHostedSessionMembers) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"no file", nullptr, std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"not an object", "[1]", std::nullopt},
      {"session id", R"({"vellumio_session":{"user_id":"u1"}})", "u1"},
      {"session without id, member string holding JSON",
       R"({"vellumio_session":{"access_token":"t"},"sb-x-auth-token":"{\"user\":{\"id\":\"abc\"}}"})",
       "abc"},
      {"empty session id falls through",
       R"({"vellumio_session":{"user_id":""},"sb-x-auth-token":{"user":{"id":"abc"}}})", "abc"},
      {"empty session id and no member", R"({"vellumio_session":{"user_id":""}})", std::nullopt},
      {"a string that is not JSON ends the scan",
       R"({"sb-a-auth-token":"not json","sb-b-auth-token":{"user":{"id":"abc"}}})", std::nullopt},
      {"ascending key order",
       R"({"sb-b-auth-token":{"user":{"id":"b"}},"sb-a-auth-token":{"user":{"id":"a"}}})", "a"},
      {"a member without a user is passed over",
       R"({"sb-a-auth-token":{"user":{}},"sb-b-auth-token":"{\"user\":{\"id\":\"b\"}}"})", "b"},
      {"a user id that is not text is passed over",
       R"({"sb-a-auth-token":{"user":{"id":7}},"sb-b-auth-token":{"user":{"id":"b"}}})", "b"},
      {"keys of another form",
       R"({"sb-x-auth":{"user":{"id":"x"}},"xsb-a-auth-token":{"user":{"id":"y"}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A null entry writes nothing, so the reader meets a folder without the file.
    if (c.file) write_file(dir / "supabase-auth.json", c.file);
    EXPECT_EQ(read_portable_auth_user_id(dir.path()), c.id);
  }
}

// Renames fail for the names listed; everything else reaches the real file system.
class FailingRenames : public FileOps {
 public:
  explicit FailingRenames(std::set<std::string> names) : names_(std::move(names)) {}
  // Only the last part of the source path is compared, so a listed name fails in whichever folder
  // it lies. Other renames go to the base class and really happen.
  Status rename(const fs::path& from, const fs::path& to) const override {
    if (names_.contains(from.filename().string()))
      return fail(Error("Invalid cross-device link (os error 18)"));
    return FileOps::rename(from, to);
  }

 private:
  std::set<std::string> names_;
};

class LegacyMoveTest : public ::testing::Test {
 protected:
  // The move finds its data folder through this process-wide setting, so it must point into the
  // temporary folder before a test runs and be cleared afterwards, or later tests would inherit a
  // deleted path.
  void SetUp() override { set_portable_data_dir(base()); }
  void TearDown() override { set_portable_data_dir(std::nullopt); }
  fs::path base() const { return tmp_ / "Data"; }
  fs::path scope() const { return base() / "users" / "anon"; }
  // The marker lies beside the scopes, not inside one, so it belongs to the data folder as a
  // whole.
  fs::path marker() const { return base() / "users" / ".v2_scope_migrated"; }
  TempDir tmp_;
};

TEST_F(LegacyMoveTest, MovesEachItemOnceAndWritesTheMarker) {
  // Two of the items are set up as folders with a file inside. The others are plain files holding
  // their own name, so that a later read can tell the moved file from a newer one.
  for (auto item : kLegacyItems) {
    if (item == "recordings" || item == "meetings")
      write_file(base() / item / "a.wav", "x");
    else
      write_file(base() / item, std::string(item));
  }
  // Only the first name is to move: the second has another extension and the third differs in
  // case.
  for (auto name : {"custom_alarm.wav", "custom_alarm.mp3", "Custom_alarm.wav"})
    write_file(base() / name, name);
  write_file(scope() / "vault" / "mine.md", "mine");  // the scope already has a vault

  log::CaptureSink sink;
  ASSERT_TRUE(move_legacy_data("anon", real_file_ops()));

  for (auto item : kLegacyItems) {
    SCOPED_TRACE(item);
    std::string line = fmt::format("[scope] migrated {} \u2192 users/anon/{}", item, item);
    // The scope's own vault wins, so the old one stays where it was and no move is logged for it.
    if (item == "vault") {
      EXPECT_TRUE(fs::exists(base() / "vault"));
      EXPECT_EQ(sink.count(line), 0u);
      continue;
    }
    EXPECT_FALSE(fs::exists(base() / item));
    EXPECT_TRUE(fs::exists(scope() / item));
    EXPECT_TRUE(sink.contains(log::Level::info, line));
  }
  EXPECT_EQ(read_file(scope() / "vault" / "mine.md"), "mine");
  // Moving the old vault into the existing folder instead of leaving it would show up as this
  // nested path.
  EXPECT_FALSE(fs::exists(scope() / "vault" / "vault"));
  EXPECT_TRUE(fs::exists(scope() / "custom_alarm.wav"));
  EXPECT_TRUE(fs::exists(base() / "custom_alarm.mp3"));
  EXPECT_TRUE(fs::exists(base() / "Custom_alarm.wav"));
  EXPECT_EQ(read_file(marker()), "1");
  EXPECT_TRUE(
      sink.contains(log::Level::info, "[scope] legacy data migration complete for slug=anon"));
  for (const auto& l : sink.lines()) EXPECT_EQ(l.target, "vellumio_app_lib::portable");

  // A second start moves nothing, even what has appeared since.
  write_file(base() / "history.db", "new");
  log::CaptureSink again;
  ASSERT_TRUE(move_legacy_data("anon", real_file_ops()));
  EXPECT_TRUE(fs::exists(base() / "history.db"));
  // The content is still the item's own name, so the newer file holding "new" did not replace the
  // one moved first.
  EXPECT_EQ(read_file(scope() / "history.db"), "history.db");
  EXPECT_TRUE(again.lines().empty());
}

TEST_F(LegacyMoveTest, AFailedRenameLeavesTheMarkerUnwrittenAndIsRetried) {
  write_file(base() / "meetings.db", "db");
  write_file(base() / "history.db", "history");
  write_file(base() / "custom_chime.wav", "wav");
  {
    log::CaptureSink sink;
    // One failed rename does not fail the call or stop the other items; it is logged, and the
    // marker is withheld so that the next start tries again.
    ASSERT_TRUE(move_legacy_data("anon", FailingRenames({"history.db"})));
    EXPECT_TRUE(sink.contains(log::Level::warn,
                              "[scope] failed to migrate history.db: Invalid cross-device link"));
    EXPECT_TRUE(fs::exists(scope() / "meetings.db"));
    EXPECT_TRUE(fs::exists(scope() / "custom_chime.wav"));
    EXPECT_TRUE(fs::exists(base() / "history.db"));
    EXPECT_FALSE(fs::exists(marker()));
  }
  log::CaptureSink sink;
  // Without a marker the whole list is gone through again, but items already moved are no longer
  // at the source, so just one move is logged.
  ASSERT_TRUE(move_legacy_data("anon", real_file_ops()));
  EXPECT_EQ(read_file(scope() / "history.db"), "history");
  EXPECT_EQ(read_file(scope() / "meetings.db"), "db");
  EXPECT_EQ(sink.count("[scope] migrated "), 1u);  // only the item that failed before
  EXPECT_EQ(read_file(marker()), "1");
}

TEST_F(LegacyMoveTest, AScopeThatCannotBeCreatedMovesNothing) {
  // A plain file named users makes it impossible to create the scope folder below it.
  write_file(base() / "users", "a file where the folder belongs");
  write_file(base() / "meetings.db", "db");
  auto r = move_legacy_data("anon", real_file_ops());
  // Unlike a single failed rename, a missing scope is an error for the caller, since there is
  // nowhere to move anything.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("create " + scope().string() + ": "))
      << r.error().message();
  EXPECT_TRUE(fs::exists(base() / "meetings.db"));
}

}  // namespace
}  // namespace vellumio::portable
