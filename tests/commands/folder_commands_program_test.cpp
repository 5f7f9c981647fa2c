// The folder commands through the real program's headless shell: the tree listing, creating,
// renaming and deleting folders with the sessions that follow them, folder page bodies and the
// deletion of a meeting's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "support/unchangeable_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::read_file;
using vellumio::testing::request_line;
using vellumio::testing::UnchangeableDir;
using vellumio::testing::write_file;

// Sets up a vault's folders and session rows, sends the real program JSON requests, and then
// checks three things: the answers, the files on disk and the database rows. The test process and
// the program share state only through the folder tree and the meeting database, so each test
// prepares both before it starts a run. Requests in one run build on each other: a later one may
// name a folder an earlier one made, renamed or deleted, so their order matters. The helpers write
// straight to disk and database, which keeps the set-up independent of the commands under test.
class FolderCommandsProgram : public testing::VaultProgramTest {
 protected:
  // The row is stored as given, without a look at the disk, so a test can attach a session to a
  // folder that does not exist. With no folder given, folder_id stays NULL.
  void add_session(const std::string& id, std::optional<std::string> folder) {
    db::MeetingSession s;
    s.id = id;
    s.started_at = "2026-01-01T09:00:00Z";
    s.status = "completed";
    s.folder_id = std::move(folder);
    ASSERT_TRUE(db_->insert_session(s));
  }
  // The folder id of session `id`, "NULL" for none.
  std::string folder_of(const std::string& id) {
    // Reads the stored row instead of asking the program, so a test sees what a command really
    // left in the database.
    auto conn = db_->get_connection();
    EXPECT_TRUE(conn);
    auto st = conn->prepare("SELECT coalesce(folder_id, 'NULL') FROM sessions WHERE id = ?1");
    EXPECT_TRUE(st && st->bind(1, id));
    auto row = st->step();
    // "NULL" means the session is there but belongs to no folder; "<no row>" means no session was
    // read. Deleting a folder should give the first, deleting a meeting the second, so the two
    // must stay distinct.
    return row && *row ? st->column_text(0) : "<no row>";
  }
  // What makes the folder a meeting is the "type: meeting" line in its index.md. No session row is
  // added, so a test that needs one calls add_session with the same folder id.
  void meeting_folder(const std::string& id) {
    write_file(folders() / id / "index.md",
               "---\ntitle: Meeting " + id +
                   "\ntype: meeting\ndate: 2026-01-01T09:00:00Z\nduration: 0s\n"
                   "modified_at: 2026-01-01T09:00:00Z\n---\n");
  }
  // Keeps the order of the listing, so comparing the result checks the sorting as well as the
  // contents.
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f["id"]);
    return out;
  }
};

TEST_F(FolderCommandsProgram, ListsTheTreeInPreOrder) {
  // One folder for each rule of the listing: B against a shows that capitals sort first, and
  // .hidden, rec and m hold children that must not appear.
  for (const char* dir : {"B", "a/b", ".hidden/x", "elsewhere/target", "rec/child", "m/sub"})
    fs::create_directories(folders() / dir);
  // The link points at a folder that is listed under its own path; following it would list the
  // same folder twice.
  fs::create_directory_symlink(folders() / "elsewhere" / "target", folders() / "link");
  write_file(folders() / "rec/index.md", "---\nkind: recording\ntitle: R\n---\n");
  meeting_folder("m");
  write_file(folders() / "a/index.md",
             "---\nkind: page\ndisplay_name: Alpha\ncover_position: 0.2\n---\n# Alpha\n");

  std::vector<vellumio::testing::HeadlessProgram::Step> steps = {
      {request_line(1, "list_folders"),
       [&](const vellumio::testing::HeadlessRun& r) {
         // Until answer 1 has arrived the step is not finished. Removing the tree any earlier
         // could empty the very listing that the test is about to check.
         if (r.answer(1).is_null()) return false;
         fs::remove_all(folders());  // the next listing finds no folders root
         return true;
       }},
      {request_line(2, "list_folders"), nullptr},
  };
  auto run = program_.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;
  const json list = run.answer(1)["ok"];
  std::vector<std::string> listed = ids(list);
  std::erase(listed, "Inbox");  // the vault's own first folder, when start-up seeded it
  // Parents come directly before their children. Missing are .hidden and link, rec together with
  // rec/child, and m/sub: a recording folder is hidden whole, while a meeting is listed without
  // what lies below it.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"B", "a", "a/b", "elsewhere", "elsewhere/target", "m"}));
  for (const auto& f : list) {
    SCOPED_TRACE(f.dump());
    if (f["id"] == "m") {
      EXPECT_EQ(f["kind"], "meeting");
      EXPECT_EQ(f["name"], "Meeting m");
    } else {
      EXPECT_EQ(f["kind"], "regular");
    }
    if (f["id"] == "a") {
      EXPECT_EQ(f["name"], "Alpha");
      EXPECT_EQ(f["cover_position"], 0.2);
      EXPECT_EQ(f["parent_id"], nullptr);
    } else if (f["id"] != "Inbox") {
      // 0.5 is the position given to a folder whose page sets none; only a's page sets one, 0.2.
      EXPECT_EQ(f["cover_position"], 0.5);
    }
    if (f["id"] == "a/b") EXPECT_EQ(f["parent_id"], "a");
    EXPECT_TRUE(f.contains("icon") && f.contains("cover"));
  }
  // A missing folders root is an empty tree, not an error.
  EXPECT_EQ(run.answer(2)["ok"], json::array());
}

// All seven requests go to one run. Request 2 needs the "plans" folder from request 1, and request
// 5 needs that name to be taken already.
TEST_F(FolderCommandsProgram, CreatesFolders) {
  meeting_folder("m");
  auto run = program_.run(
      request_line(1, "create_folder", {{"name", "  Plans  "}, {"icon", "   "}}) +
      request_line(2, "create_folder", {{"parentId", "plans"}, {"name", "Q1"}, {"icon", "📁"}}) +
      request_line(3, "create_folder", {{"name", "   "}}) +
      request_line(4, "create_folder", {{"parentId", "m"}, {"name", "Inside"}}) +
      request_line(5, "create_folder", {{"parentId", ""}, {"name", "Plans"}}) +
      request_line(6, "create_folder", {{"parentId", "../x"}, {"name", "Out"}}) +
      request_line(7, "create_folder", {{"parentId", "gone/deeper"}, {"name", "Child"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  const json plans = run.answer(1)["ok"];
  // "  Plans  " is trimmed to the display name "Plans", and its lower-case slug "plans" becomes
  // the directory and the id. The blank icon counts as none, so the page written below has no icon
  // line.
  EXPECT_EQ(plans["id"], "plans");
  EXPECT_EQ(plans["name"], "Plans");
  EXPECT_EQ(plans["icon"], nullptr);
  EXPECT_EQ(plans["cover"], nullptr);
  EXPECT_EQ(plans["parent_id"], nullptr);
  EXPECT_EQ(read_file(folders() / "plans/index.md"),
            "---\nkind: page\ndisplay_name: Plans\n---\n\n# Plans\n\n");
  const json q1 = run.answer(2)["ok"];
  EXPECT_EQ(q1["id"], "plans/q1");
  EXPECT_EQ(q1["parent_id"], "plans");
  // The icon is sent as a bare emoji and comes back as an object with a kind and a value.
  EXPECT_EQ(q1["icon"], json::parse(R"({"kind":"emoji","value":"📁"})"));
  EXPECT_EQ(run.answer(3)["err"], "Failed to create folder: Folder name cannot be empty");
  EXPECT_EQ(run.answer(4)["err"],
            "Failed to create folder: Cannot create a child folder inside a meeting folder");
  // The refusal has to come before the directory is made; an error answer alone would not show
  // that.
  EXPECT_FALSE(fs::exists(folders() / "m/inside"));
  EXPECT_EQ(run.answer(5)["ok"]["id"], "plans-1");  // the empty parent is the root
  EXPECT_EQ(run.answer(6)["err"], "Failed to create folder: invalid folder_id: ../x");
  // A parent that is not there (removed since the tree was drawn) is not made up.
  EXPECT_EQ(run.answer(7)["err"],
            "Failed to create folder: Parent folder 'gone/deeper' not found; choose an existing "
            "folder or create it first");
  EXPECT_FALSE(fs::exists(folders() / "gone"));
}

TEST_F(FolderCommandsProgram, RenamesFoldersAndTheirSessionsFollow) {
  fs::create_directories(folders() / "projects/m1");
  fs::create_directories(folders() / "work");
  fs::create_directories(folders() / "notes");
  write_file(folders() / "projects/index.md",
             "---\nkind: page\ndisplay_name: Projects\n---\nBody\n");
  meeting_folder("meet");
  add_session("p", "projects");
  add_session("pm", "projects/m1");
  // These two look like matches but are not below "projects": one has the name in the middle of
  // its path, the other merely begins with the same letters. A loose text replacement would change
  // them.
  add_session("other", "other/projects/x");
  add_session("old", "projects_old");
  add_session("notes", "notes");

  auto run = program_.run(
      request_line(1, "rename_folder", {{"folderId", "projects"}, {"name", " Work "}}) +
      request_line(2, "rename_folder", {{"folderId", "notes"}, {"name", "Notes"}}) +
      request_line(3, "rename_folder", {{"folderId", "meet"}, {"name", "X"}}) +
      request_line(4, "rename_folder", {{"folderId", "gone"}, {"name", "X"}}) +
      request_line(5, "rename_folder", {{"folderId", "work"}, {"name", "  \u3000"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  const json work = run.answer(1)["ok"];
  // The slug "work" belongs to an existing sibling, so the directory becomes "work-1" while the
  // display name stays "Work".
  EXPECT_EQ(work["id"], "work-1");
  EXPECT_EQ(work["name"], "Work");
  EXPECT_TRUE(fs::is_directory(folders() / "work-1/m1"));
  EXPECT_FALSE(fs::exists(folders() / "projects"));
  // The page keeps its body but is written anew: display_name follows the rename, and a blank line
  // now parts the frontmatter from the body.
  EXPECT_EQ(read_file(folders() / "work-1/index.md"),
            "---\nkind: page\ndisplay_name: Work\n---\n\nBody\n");
  EXPECT_EQ(folder_of("p"), "work-1");
  EXPECT_EQ(folder_of("pm"), "work-1/m1");
  EXPECT_EQ(folder_of("other"), "other/projects/x");
  EXPECT_EQ(folder_of("old"), "projects_old");
  // The slug is the directory's name already: only the display name changes.
  EXPECT_EQ(run.answer(2)["ok"]["id"], "notes");
  EXPECT_EQ(run.answer(2)["ok"]["name"], "Notes");
  EXPECT_EQ(folder_of("notes"), "notes");
  EXPECT_EQ(run.answer(3)["err"],
            "Failed to rename folder: Meeting folders cannot be renamed directly");
  EXPECT_EQ(run.answer(4)["err"], "Failed to rename folder: Folder 'gone' not found");
  EXPECT_EQ(run.answer(5)["err"], "Failed to rename folder: Folder name cannot be empty");
}

// A folder named "plan-1" beside "plan" renamed to a name of the same slug (a change of letter
// case, a mark added) keeps its directory: its own name is not a sibling's.
TEST_F(FolderCommandsProgram, ARenameToItsOwnSlugKeepsTheNumberedName) {
  for (const char* dir : {"plan", "plan-1", "plan-2025"}) fs::create_directories(folders() / dir);
  add_session("p1", "plan-1/x");
  // The second request can still say "plan-1" because the first one left the id unchanged.
  auto run =
      program_.run(request_line(1, "rename_folder", {{"folderId", "plan-1"}, {"name", "PLAN"}}) +
                   request_line(2, "rename_folder", {{"folderId", "plan-1"}, {"name", "Plan!"}}) +
                   request_line(3, "rename_folder", {{"folderId", "plan-2025"}, {"name", "Plan"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"]["id"], "plan-1");
  EXPECT_EQ(run.answer(1)["ok"]["name"], "PLAN");
  EXPECT_EQ(run.answer(2)["ok"]["id"], "plan-1");
  EXPECT_EQ(run.answer(2)["ok"]["name"], "Plan!");
  EXPECT_EQ(folder_of("p1"), "plan-1/x");
  // A folder whose name is not of the series still takes the first free one.
  EXPECT_EQ(run.answer(3)["ok"]["id"], "plan-2");
  EXPECT_FALSE(fs::exists(folders() / "plan-2025"));
}

// A folder whose name is not UTF-8 (made by a program that writes Latin-1 names) has no id
// that names it: listed, it showed an empty page and no pages, and a page made or a name given
// there went into a new folder "caf\uFFFD" beside it. It is left out of the tree, with a warning
// in the log; the folders beside it and below the others are listed as before.
TEST_F(FolderCommandsProgram, AFolderWhoseNameIsNotUtf8IsLeftOutOfTheTree) {
  // The byte E9 is é in Latin-1, but followed by a slash it is no valid UTF-8. The hex escape ends
  // at the slash, which is not a hex digit.
  write_file(folders() / "caf\xe9/index.md", "---\nkind: page\n---\n# Cafe\n");
  write_file(folders() / "caf\xe9/menu.md", "# Menu\n");
  // The same case one level down: trips itself must still be listed, with rome but without this
  // folder.
  fs::create_directories(folders() / "trips/b\xf6rse");
  fs::create_directories(folders() / "trips/rome");
  auto run = program_.run(request_line(1, "list_folders", json::object()) +
                          request_line(2, "list_folder_children", {{"parentId", nullptr}}) +
                          request_line(3, "list_folder_children", {{"parentId", "trips"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ids(run.answer(1)["ok"]), (std::vector<std::string>{"Inbox", "trips", "trips/rome"}));
  // A null parent asks for the top level, and the answer holds direct children only: trips/rome is
  // missing here.
  EXPECT_EQ(ids(run.answer(2)["ok"]), (std::vector<std::string>{"Inbox", "trips"}));
  EXPECT_EQ(ids(run.answer(3)["ok"]), std::vector<std::string>{"trips/rome"});
  const std::string log =
      read_file(program_.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  EXPECT_NE(log.find("is left out of the folder tree: its name is not UTF-8"), std::string::npos)
      << log;
  // Nothing was made in its place, and what it holds is as it was.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(folders())) top.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"Inbox", "caf\xe9", "trips"}));
  EXPECT_EQ(read_file(folders() / "caf\xe9/menu.md"), "# Menu\n");
}

TEST_F(FolderCommandsProgram, DeletesFoldersAndDetachesTheirSessions) {
  // Neighbours that a careless match for "a" would hit: "ab" shares its first letter and "A/b"
  // differs from "a/b" only in case.
  for (const char* dir : {"a/b", "ab/c", "A/b"}) fs::create_directories(folders() / dir);
  meeting_folder("meet");
  for (const char* id : {"a", "a/b", "ab", "ab/c", "A/b"}) add_session(id, id);

  auto run = program_.run(request_line(1, "delete_folder", {{"folderId", "a"}}) +
                          request_line(2, "delete_folder", {{"folderId", ""}}) +
                          request_line(3, "delete_folder", {{"folderId", "meet"}}) +
                          request_line(4, "delete_folder", {{"folderId", "a"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_FALSE(fs::exists(folders() / "a"));
  // The sessions outlive their folder: they are detached, not deleted, and that includes the one
  // in the subfolder.
  EXPECT_EQ(folder_of("a"), "NULL");
  EXPECT_EQ(folder_of("a/b"), "NULL");
  EXPECT_EQ(folder_of("ab"), "ab");
  EXPECT_EQ(folder_of("ab/c"), "ab/c");
  EXPECT_EQ(folder_of("A/b"), "A/b");
  EXPECT_EQ(run.answer(2)["err"], "Failed to delete folder: The folders root cannot be deleted");
  EXPECT_TRUE(fs::is_directory(folders() / "ab/c"));
  EXPECT_EQ(run.answer(3)["err"],
            "Failed to delete folder: Meeting folders cannot be deleted directly; delete the "
            "meeting instead");
  EXPECT_TRUE(fs::exists(folders() / "meet/index.md"));
  // Deleting a plain folder a second time is an error, whereas delete_meeting_folder accepts a
  // folder that is already gone.
  EXPECT_EQ(run.answer(4)["err"], "Failed to delete folder: Folder 'a' not found");
}

// A rename or a deletion that could not change the folder on disk says so with the system's
// reason, instead of answering as if it had been done.
TEST_F(FolderCommandsProgram, AFolderThatCannotBeChangedIsNotAnsweredAsRenamedOrDeleted) {
  write_file(folders() / "keep/page.md", "# Page\n");
  meeting_folder("meet");
  add_session("m1", "meet");
  // Declared outside the block because the run that holds the answers ends with it.
  std::string rename_err, delete_err, meeting_err;
  {
    UnchangeableDir keep(folders() / "keep");
    UnchangeableDir meet(folders() / "meet");
    if (!keep.made() || !meet.made()) GTEST_SKIP() << "no immutable attribute on this file system";
    auto run =
        program_.run(request_line(1, "rename_folder", {{"folderId", "keep"}, {"name", "Kept"}}) +
                     request_line(2, "delete_folder", {{"folderId", "keep"}}) +
                     request_line(3, "delete_meeting_folder", {{"folderId", "meet"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    // If the command wrongly succeeds, the whole answer takes the place of the error text, so the
    // failed check shows what was returned.
    rename_err = run.answer(1).value("err", run.answer(1).dump());
    delete_err = run.answer(2).value("err", run.answer(2).dump());
    meeting_err = run.answer(3).value("err", run.answer(3).dump());
  }
  const std::string reason = UnchangeableDir::refusal();
  EXPECT_TRUE(rename_err.starts_with("Failed to rename folder: ")) << rename_err;
  EXPECT_TRUE(rename_err.ends_with(": " + reason)) << rename_err;
  EXPECT_EQ(delete_err,
            "Failed to delete folder: removing " + (folders() / "keep").string() + ": " + reason);
  EXPECT_EQ(meeting_err, "Failed to delete meeting folder: removing " +
                             (folders() / "meet").string() + ": " + reason);
  // A failed deletion must not have removed part of the contents first.
  EXPECT_EQ(read_file(folders() / "keep/page.md"), "# Page\n");
  EXPECT_FALSE(fs::exists(folders() / "kept"));
  EXPECT_TRUE(fs::exists(folders() / "meet/index.md"));
}

TEST_F(FolderCommandsProgram, FolderPageBodies) {
  fs::create_directories(folders() / "bare");
  fs::create_directories(folders() / "broken");
  write_file(folders() / "docs/index.md",
             "---\nkind: page\ndisplay_name: Docs\nx:\n- 1\n- 2\n---\n\nOld\n");
  write_file(folders() / "broken/index.md", "no frontmatter here\n");
  // The tab, the non-ASCII letters and the blank line at the end must all survive saving and
  // reading unchanged.
  const std::string body = "# Docs\n\n* one\n\ttabbed — ünïcode\n\n";
  auto run = program_.run(
      request_line(1, "get_folder_md_body", {{"folderId", "missing"}}) +
      request_line(2, "save_folder_md_body", {{"folderId", "missing"}, {"body", "x"}}) +
      request_line(3, "save_folder_md_body", {{"folderId", "docs"}, {"body", body}}) +
      request_line(4, "get_folder_md_body", {{"folderId", "docs"}}) +
      request_line(5, "get_folder_md_body", {{"folderId", "bare"}}) +
      request_line(6, "save_folder_md_body", {{"folderId", "bare"}, {"body", "New\n"}}) +
      request_line(7, "get_folder_md_body", {{"folderId", "broken"}}) +
      request_line(8, "get_folder_md_body", {{"folderId", "/etc"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  // Reading the page of a missing folder gives an empty body, but saving to it is refused and must
  // not create the folder.
  EXPECT_EQ(run.answer(1)["ok"], "");
  EXPECT_EQ(run.answer(2)["err"], "Folder 'missing' does not exist on disk");
  EXPECT_FALSE(fs::exists(folders() / "missing"));
  EXPECT_EQ(run.answer(3)["ok"], nullptr);
  // Only the body is replaced. The frontmatter stays as it was, including the list under x.
  EXPECT_EQ(read_file(folders() / "docs/index.md"),
            "---\nkind: page\ndisplay_name: Docs\nx:\n- 1\n- 2\n---\n\n" + body);
  EXPECT_EQ(run.answer(4)["ok"], body);
  EXPECT_EQ(run.answer(5)["ok"], "");
  // The folder had no page until this save, which adds a minimal frontmatter ahead of the body.
  EXPECT_EQ(read_file(folders() / "bare/index.md"), "---\nkind: page\n---\n\nNew\n");
  // A page without frontmatter is reported as an error with its path, not returned as a body.
  EXPECT_EQ(run.answer(7)["err"],
            "Read folder body: parsing frontmatter at " + (folders() / "broken/index.md").string());
  EXPECT_EQ(run.answer(8)["err"], "Resolve folder path: invalid folder_id: /etc");
}

TEST_F(FolderCommandsProgram, DeletesMeetingFolders) {
  meeting_folder("with");
  meeting_folder("without");
  fs::create_directories(folders() / "plain");
  // The session's id differs from the folder's, so the deletion has to find it through folder_id.
  add_session("s-with", "with");
  add_session("s-plain", "plain");
  auto run = program_.run(request_line(1, "delete_meeting_folder", {{"folderId", "with"}}) +
                          request_line(2, "delete_meeting_folder", {{"folderId", "without"}}) +
                          request_line(3, "delete_meeting_folder", {{"folderId", "gone"}}) +
                          request_line(4, "delete_meeting_folder", {{"folderId", "plain"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_FALSE(fs::exists(folders() / "with"));
  // Unlike delete_folder, which detaches sessions, deleting a meeting removes its session row.
  EXPECT_EQ(folder_of("s-with"), "<no row>");
  EXPECT_EQ(run.answer(2)["ok"], nullptr);
  EXPECT_FALSE(fs::exists(folders() / "without"));
  EXPECT_EQ(run.answer(3)["ok"], nullptr);  // already gone
  // Not a meeting folder: refused after its session was deleted, the directory kept.
  EXPECT_EQ(run.answer(4)["err"],
            "Failed to delete meeting folder: delete_meeting called on a non-meeting folder");
  EXPECT_TRUE(fs::is_directory(folders() / "plain"));
  EXPECT_EQ(folder_of("s-plain"), "<no row>");
}

}  // namespace
}  // namespace vellumio::commands
