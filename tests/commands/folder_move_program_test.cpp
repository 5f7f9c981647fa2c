// move_folder through the real program's headless shell: the folder and its sessions move, the
// refusals touch nothing, and a folder that cannot be renamed moves through the transaction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "commands/vault_program_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

class FolderMoveProgram : public testing::VaultProgramTest {
 protected:
  void add_session(const std::string& id) {
    db::MeetingSession s;
    s.id = id;
    s.started_at = "2026-01-01T09:00:00Z";
    s.status = "completed";
    s.folder_id = id;
    ASSERT_TRUE(db_->insert_session(s));
  }
  std::string folder_of(const std::string& id) {
    auto session = db_->get_session(id);
    return session && *session ? (*session)->folder_id.value_or("NULL") : "<none>";
  }
  // Every path of the folder tree and every session's folder: what a refusal must leave alone.
  std::string state() {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(folders()))
      paths.insert(fs::relative(e.path(), folders()).string());
    std::string out;
    for (const auto& p : paths) out += p + "\n";
    auto conn = db_->get_connection();
    auto st =
        conn->prepare("SELECT id || '=' || coalesce(folder_id, 'NULL') FROM sessions ORDER BY id");
    while (*st->step()) out += st->column_text(0) + "\n";
    return out;
  }
  void meeting_folder(const std::string& id) {
    write_file(folders() / id / "index.md",
               "---\ntitle: M\ntype: meeting\ndate: 2026-01-01T09:00:00Z\nduration: 0s\n"
               "modified_at: 2026-01-01T09:00:00Z\n---\n");
  }
};

json move(std::string folder, std::optional<json> parent) {
  json args = {{"folderId", folder}};
  if (parent) args["newParentId"] = *parent;
  return args;
}

TEST_F(FolderMoveProgram, MovesFoldersAndTheirSessions) {
  for (const char* dir :
       {"a/b", "x", "c/a/d", "ab", "notes/plan/sub", "top/t1", "top/t2", "top/t3"})
    fs::create_directories(folders() / dir);
  write_file(folders() / "a/b/page.md", "kept\n");
  meeting_folder("meet");
  meeting_folder("target");
  for (const char* id : {"a", "a/b", "c/a/d", "ab", "notes/plan", "notes/plan/sub", "meet"})
    add_session(id);

  auto run = program_.run(request_line(1, "move_folder", move("a", json("x"))) +
                          request_line(2, "move_folder", move("notes/plan", json("notes"))) +
                          request_line(3, "move_folder", move("top/t1", std::nullopt)) +
                          request_line(4, "move_folder", move("top/t2", json(nullptr))) +
                          request_line(5, "move_folder", move("top/t3", json(""))) +
                          request_line(6, "move_folder", move("ab", json("new/deep"))) +
                          request_line(7, "move_folder", move("meet", json("x"))) +
                          request_line(8, "move_folder", move("c", json("target"))));
  ASSERT_EQ(run.status, 0) << run.err;

  const json a = run.answer(1)["ok"];
  EXPECT_EQ(a["id"], "x/a");
  EXPECT_EQ(a["parent_id"], "x");
  EXPECT_EQ(a["kind"], "regular");
  EXPECT_TRUE(fs::exists(folders() / "x/a/b/page.md"));
  EXPECT_FALSE(fs::exists(folders() / "a"));
  EXPECT_EQ(folder_of("a"), "x/a");
  EXPECT_EQ(folder_of("a/b"), "x/a/b");
  EXPECT_EQ(folder_of("c/a/d"), "c/a/d");
  // Into the parent it already has: the next free name there.
  EXPECT_EQ(run.answer(2)["ok"]["id"], "notes/plan-1");
  EXPECT_EQ(folder_of("notes/plan"), "notes/plan-1");
  EXPECT_EQ(folder_of("notes/plan/sub"), "notes/plan-1/sub");
  for (int id : {3, 4, 5}) {
    EXPECT_EQ(run.answer(id)["ok"]["id"], "t" + std::to_string(id - 2));
    EXPECT_EQ(run.answer(id)["ok"]["parent_id"], nullptr);
  }
  // A parent that does not exist yet is made, without a page.
  EXPECT_EQ(run.answer(6)["ok"]["id"], "new/deep/ab");
  EXPECT_EQ(folder_of("ab"), "new/deep/ab");
  EXPECT_FALSE(fs::exists(folders() / "new/deep/index.md"));
  // A meeting folder moves; nothing moves into one.
  EXPECT_EQ(run.answer(7)["ok"]["id"], "x/meet");
  EXPECT_EQ(run.answer(7)["ok"]["kind"], "meeting");
  EXPECT_EQ(folder_of("meet"), "x/meet");
  EXPECT_EQ(run.answer(8)["err"],
            "Failed to move folder: Cannot move a folder into a meeting folder");
}

TEST_F(FolderMoveProgram, RefusalsLeaveEverythingAsItWas) {
  for (const char* dir : {"a/b", "ab"}) fs::create_directories(folders() / dir);
  for (const char* id : {"a", "a/b", "ab"}) add_session(id);
  const std::string itself = "Failed to move folder: Cannot move a folder into itself";
  const std::string below =
      "Failed to move folder: Cannot move a folder into one of its descendants";
  struct Case {
    std::string folder;
    json parent;
    std::string err;
  } cases[] = {
      {"a", "a", itself},
      {"a", "./a", itself},
      {"a", "a/", below},
      {"a", "a/b", below},
      {"a", "./a/b", below},
      {"a", "a//b", below},
      {"a", "a/./b", below},
      {"a", "a/b/new", below},
      {"./a", "a/b", below},
      {"", "ab", "Failed to move folder: The folders root cannot be moved"},
      {"a/../ab", "x", "Failed to move folder: invalid folder_id: a/../ab"},
      {"a", "ab/../a/b", "Failed to move folder: invalid folder_id: ab/../a/b"},
      {"nope", "ab", "Failed to move folder: Folder 'nope' not found"},
  };
  std::string input;
  for (size_t i = 0; i < std::size(cases); ++i)
    input += request_line(int(i), "move_folder", move(cases[i].folder, cases[i].parent));
  input += request_line(100, "move_folder", move("a", json("ab")));
  ASSERT_EQ(program_.run("").status, 0);  // what the program makes at its first start, made
  const std::string before = state();
  auto run = program_.run(input);
  ASSERT_EQ(run.status, 0) << run.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].folder + " -> " + cases[i].parent.dump());
    EXPECT_EQ(run.answer(int(i))["err"], cases[i].err);
  }
  // The sibling whose name only begins like the folder's is no descendant.
  EXPECT_EQ(run.answer(100)["ok"]["id"], "ab/a");
  EXPECT_EQ(folder_of("a/b"), "ab/a/b");
  EXPECT_EQ(folder_of("ab"), "ab");
  // Before that last move, nothing had changed: move it back and compare.
  auto back = program_.run(request_line(1, "move_folder", move("ab/a", json(nullptr))));
  ASSERT_EQ(back.answer(1)["ok"]["id"], "a");
  EXPECT_EQ(state(), before);
}

// On Linux a directory moved to another parent needs write permission on itself (its ".."
// entry changes); without it the plain rename fails and the transaction copies it instead.
TEST_F(FolderMoveProgram, AFolderThatCannotBeRenamedMovesThroughTheTransaction) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directories(folders() / "ro");
  fs::create_directories(folders() / "x");
  add_session("ro");
  fs::permissions(folders() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto run = program_.run(request_line(1, "move_folder", move("ro", json("x"))));
  // The moved folder keeps the source's mode.
  EXPECT_EQ(fs::status(folders() / "x/ro").permissions() & fs::perms::owner_all,
            fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code ec;
  fs::permissions(folders() / "x/ro", fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(folders() / "ro", fs::perms::owner_all, fs::perm_options::add, ec);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"]["id"], "x/ro") << run.answer(1);
  EXPECT_FALSE(fs::exists(folders() / "ro"));
  EXPECT_EQ(folder_of("ro"), "x/ro");
  const fs::path txns = scope_ / "vault/.vellumio/rename-txn";
  EXPECT_TRUE(!fs::exists(txns) || fs::is_empty(txns));
}

}  // namespace
}  // namespace vellumio::commands
