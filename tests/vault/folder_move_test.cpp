// The folder move's staged path, driven by a rename that fails where a plain rename would be
// used, and a transaction stopped part way that start-up recovery completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "vault/folders/folder_ops.h"
#include "vault/folders/rename_txn.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

class FolderMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::MeetingDatabase::init([s = scope()]() -> Result<fs::path> { return s; });
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
    write_file(folders() / "a/index.md", "---\nkind: page\ndisplay_name: Alpha\n---\n# Alpha\n");
    write_file(folders() / "a/b/note.md", "B note\n");
    fs::create_directories(folders() / "x");
    for (const char* id : {"a", "a/b", "ab"}) {
      db::MeetingSession s;
      s.id = id;
      s.started_at = "2026-01-01T00:00:00Z";
      s.folder_id = id;
      ASSERT_TRUE(db_->insert_session(s));
    }
  }
  fs::path scope() const { return tmp_.path() / "scope"; }
  fs::path folders() const { return scope() / "vault" / "folders"; }
  fs::path txn_root() const { return rename_txn_dir(scope() / "vault"); }
  std::string folder_of(const std::string& id) {
    auto session = db_->get_session(id);
    EXPECT_TRUE(session && *session);
    return session && *session ? (*session)->folder_id.value_or("NULL") : "";
  }
  bool txn_root_empty() const { return !fs::exists(txn_root()) || fs::is_empty(txn_root()); }

  vellumio::testing::TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
};

// The plain rename of the source is refused; later renames (the staged copy's) go through, or,
// with `stop_after_swap`, the copy is put in place and then the move stops as a crash would.
DirRename failing_first(int& calls, bool stop_after_swap = false) {
  return [&calls, stop_after_swap](const fs::path& from, const fs::path& to) -> std::error_code {
    if (calls++ == 0) return std::make_error_code(std::errc::cross_device_link);
    std::error_code ec = rename_dir(from, to);
    if (ec || !stop_after_swap) return ec;
    return std::make_error_code(std::errc::interrupted);
  };
}

TEST_F(FolderMoveTest, AFailedRenameMovesThroughTheTransaction) {
  int calls = 0;
  auto moved = move_folder(*db_, "a", "x", failing_first(calls));
  ASSERT_TRUE(moved) << moved.error().full_message();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(moved->id, "x/a");
  EXPECT_EQ(moved->parent_id, "x");
  EXPECT_EQ(moved->name, "Alpha");
  EXPECT_EQ(moved->kind, FolderKind::Regular);
  EXPECT_EQ(read_file(folders() / "x/a/b/note.md"), "B note\n");
  EXPECT_FALSE(fs::exists(folders() / "a"));
  EXPECT_TRUE(txn_root_empty());
  EXPECT_EQ(folder_of("a"), "x/a");
  EXPECT_EQ(folder_of("a/b"), "x/a/b");
  EXPECT_EQ(folder_of("ab"), "ab");

  // The direct rename of the same move gives the same record.
  auto back = move_folder(*db_, "x/a", std::nullopt);
  ASSERT_TRUE(back);
  auto again = move_folder(*db_, "a", "x");
  ASSERT_TRUE(again);
  moved->created_at = again->created_at, moved->updated_at = again->updated_at;
  EXPECT_EQ(*again, *moved);
}

TEST_F(FolderMoveTest, AMoveStoppedAfterTheSwapIsCompletedByRecovery) {
  int calls = 0;
  auto moved = move_folder(*db_, "a", "x", failing_first(calls, true));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().message().starts_with("renaming ")) << moved.error().message();
  // Left as a crash leaves it: the copy in place, the source and the transaction still there.
  EXPECT_TRUE(fs::exists(folders() / "x/a/b/note.md"));
  EXPECT_TRUE(fs::exists(folders() / "a/b/note.md"));
  ASSERT_FALSE(txn_root_empty());

  auto recovered = recover_pending_txns(txn_root());
  ASSERT_TRUE(recovered) << recovered.error().full_message();
  EXPECT_EQ(*recovered, 1u);
  EXPECT_EQ(read_file(folders() / "x/a/b/note.md"), "B note\n");
  EXPECT_FALSE(fs::exists(folders() / "a"));
  EXPECT_TRUE(txn_root_empty());
}

TEST_F(FolderMoveTest, TheManifestTimeHasAZeroOffset) {
  // A transaction stopped before its swap keeps its manifest for recovery to read.
  int calls = 0;
  DirRename stop_before_swap = [&calls](const fs::path&, const fs::path&) -> std::error_code {
    ++calls;
    return std::make_error_code(std::errc::cross_device_link);
  };
  ASSERT_FALSE(move_folder(*db_, "a", "x", stop_before_swap));
  ASSERT_EQ(calls, 2);
  ASSERT_FALSE(txn_root_empty());
  fs::path txn = fs::directory_iterator(txn_root())->path();
  auto manifest = parse_rename_txn_manifest(read_file(txn / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->txn_id, txn.filename().string());
  EXPECT_EQ(manifest->src, fs::path("folders/a"));
  EXPECT_EQ(manifest->dst, fs::path("folders/x/a"));
  EXPECT_TRUE(manifest->created_at.ends_with("+00:00")) << manifest->created_at;
  EXPECT_TRUE(fs::exists(txn / "a/b/note.md"));
  // Recovery discards a move that never reached its destination: the source stays.
  ASSERT_TRUE(recover_pending_txns(txn_root()));
  EXPECT_TRUE(fs::exists(folders() / "a/b/note.md"));
  EXPECT_FALSE(fs::exists(folders() / "x/a"));
  EXPECT_TRUE(txn_root_empty());
}

}  // namespace
}  // namespace vellumio::vault
