// The page chrome and the folder–session lookups through the real program's headless shell, on
// a meetings database seeded by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/vault_program_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::raw_answer;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

class PageCommandsProgram : public testing::VaultProgramTest {
 protected:
  // A row written with SQL, so that values the store would never write can be seeded too.
  void sql(const std::string& statement) {
    auto conn = db_->get_connection();
    ASSERT_TRUE(conn);
    auto done = conn->execute(statement);
    ASSERT_TRUE(done) << statement << ": " << done.error().message();
  }
  void session(const std::string& values) {
    sql("INSERT INTO sessions (id, title, status, started_at, duration_seconds, folder_id, "
        "deleted_at, kind, video_path, audio_path) VALUES (" +
        values + ")");
  }
};

TEST_F(PageCommandsProgram, FolderSessionLookups) {
  session("'s1', 'One', 'completed', '2026-01-02T09:00:00Z', 95, 'a', NULL, 'meeting', NULL, NULL");
  session("'s2', NULL, 'failed', '2026-01-03T09:00:00Z', NULL, 'a', NULL, 'meeting', NULL, NULL");
  session(
      "'s3', 'Gone', 'completed', '2026-01-04T09:00:00Z', 1.5, 'a', '2026-01-05', 'meeting', "
      "NULL, NULL");
  session(
      "'s4', 'Slash', 'completed', '2026-01-04T09:00:00Z', 1, 'a/', NULL, 'meeting', NULL, "
      "NULL");
  // Rows that do not read: a text duration, a start that is not text, no id.
  session(
      "'s5', 'Text', 'completed', '2026-01-01T09:00:00Z', 'long', 'a', NULL, 'meeting', NULL, "
      "NULL");
  session("'s6', 'Blob', 'completed', X'00', 2, 'a', NULL, 'meeting', NULL, NULL");
  session(
      "NULL, 'No id', 'completed', '2026-01-01T08:00:00Z', 2, 'a', NULL, 'meeting', NULL, "
      "NULL");
  session(
      "'s7', 'Loose', 'completed', '2026-01-01T09:00:00Z', 2, NULL, NULL, 'meeting', NULL, "
      "NULL");

  auto run = program_.run(request_line(1, "get_folder_sessions", {{"folderId", "a"}}) +
                          request_line(2, "get_folder_sessions", {{"folderId", "a/"}}) +
                          request_line(3, "get_folder_sessions", {{"folderId", "none"}}) +
                          request_line(4, "get_meeting_folder_session", {{"folderId", "a/"}}) +
                          request_line(5, "get_meeting_folder_session", {{"folderId", "none"}}) +
                          request_line(6, "get_session_meeting_folder", {{"sessionId", "s1"}}) +
                          request_line(7, "get_session_meeting_folder", {{"sessionId", "s3"}}) +
                          request_line(8, "get_session_meeting_folder", {{"sessionId", "nope"}}) +
                          request_line(9, "get_session_meeting_folder", {{"sessionId", "s7"}}) +
                          request_line(10, "get_folder_sessions", json::object()) +
                          request_line(11, "get_folder_sessions", {{"folderId", 5}}) +
                          request_line(12, "get_meeting_folder_session", {{"folderId", "a"}}));
  ASSERT_EQ(run.status, 0) << run.err;

  // Newest first; the deleted row and the rows that do not read are left out.
  EXPECT_EQ(raw_answer(run, 1),
            R"([{"id":"s2","title":null,"status":"failed","started_at":"2026-01-03T09:00:00Z",)"
            R"("duration_seconds":null},{"id":"s1","title":"One","status":"completed",)"
            R"("started_at":"2026-01-02T09:00:00Z","duration_seconds":95.0}])");
  // Ids are compared as stored: "a/" is not "a".
  EXPECT_EQ(run.answer(2)["ok"], json::parse(R"([{"id":"s4","title":"Slash","status":"completed",
    "started_at":"2026-01-04T09:00:00Z","duration_seconds":1.0}])"));
  EXPECT_EQ(raw_answer(run, 3), "[]");
  EXPECT_EQ(raw_answer(run, 4), R"("s4")");
  EXPECT_EQ(raw_answer(run, 5), "null");
  EXPECT_EQ(raw_answer(run, 6), R"("a")");
  EXPECT_EQ(raw_answer(run, 7), "null");  // soft-deleted
  EXPECT_EQ(raw_answer(run, 8), "null");
  EXPECT_EQ(run.answer(9)["err"], "DB: Invalid column type Null at index: 0, name: folder_id");
  EXPECT_EQ(run.answer(10)["err"],
            "invalid args `folderId` for command `get_folder_sessions`: command "
            "get_folder_sessions missing required key folderId");
  EXPECT_EQ(run.answer(11)["err"],
            "invalid args `folderId` for command `get_folder_sessions`: invalid type: integer "
            "`5`, expected a string");
  // One of the folder's live sessions, in the database's row order: the first one written.
  EXPECT_EQ(raw_answer(run, 12), R"("s1")");
}

// A folder page's meetings in one request: for each folder, what the two lookups it replaces
// give one after the other (the session the folder names, then the folder's newest session).
TEST_F(PageCommandsProgram, MeetingFoldersSessionsAnswerWhatTheTwoLookupsGive) {
  session("'s1', 'One', 'completed', '2026-01-02T09:00:00Z', 95, 'a', NULL, 'meeting', NULL, NULL");
  session("'s2', NULL, 'failed', '2026-01-03T09:00:00Z', NULL, 'a', NULL, 'meeting', NULL, NULL");
  session(
      "'s3', 'Gone', 'completed', '2026-01-04T09:00:00Z', 1, 'b', '2026-01-05', 'meeting', NULL, "
      "NULL");
  // A folder whose only row does not read: the first lookup names it, the second lists nothing.
  session(
      "'s4', 'Text', 'completed', '2026-01-01T09:00:00Z', 'long', 'c', NULL, 'meeting', NULL, "
      "NULL");
  session(
      "'s5', 'Slash', 'completed', '2026-01-04T09:00:00Z', 1, 'a/', NULL, 'meeting', NULL, NULL");
  const std::vector<std::string> ids = {"a", "b", "c", "a/", "none", "a"};
  std::string lines =
      request_line(1, "get_meeting_folders_sessions", {{"folderIds", ids}}) +
      request_line(2, "get_meeting_folders_sessions", {{"folderIds", json::array()}});
  int id = 10;
  for (const std::string& folder : ids) {
    lines += request_line(id++, "get_meeting_folder_session", {{"folderId", folder}});
    lines += request_line(id++, "get_folder_sessions", {{"folderId", folder}});
  }
  auto run = program_.run(lines);
  ASSERT_EQ(run.status, 0) << run.err;
  json want = json::array();
  for (size_t i = 0; i < ids.size(); ++i) {
    const json named = run.answer(10 + 2 * static_cast<int>(i))["ok"];
    const json listed = run.answer(11 + 2 * static_cast<int>(i))["ok"];
    want.push_back(!named.is_null() && !listed.empty() ? listed[0] : json(nullptr));
  }
  EXPECT_EQ(run.answer(1)["ok"], want);
  EXPECT_EQ(run.answer(1)["ok"][0]["id"], "s2");
  EXPECT_EQ(run.answer(1)["ok"][3]["id"], "s5");
  EXPECT_EQ(raw_answer(run, 2), "[]");
}

TEST_F(PageCommandsProgram, PageChrome) {
  session(
      "'m1', 'Standup', 'completed', '2026-01-02T09:00:00Z', 95, 'Meetings/m1', NULL, "
      "'meeting', 'screen.mp4', NULL");
  session(
      "'m2', 'No file', 'completed', '2026-01-02T10:00:00Z', NULL, 'Meetings/m2', NULL, "
      "'meeting', NULL, NULL");
  session(
      "'m3', 'No folder', 'completed', '2026-01-02T11:00:00Z', NULL, NULL, NULL, 'meeting', "
      "NULL, 'mixed.wav'");
  session(
      "'m4', 'Lucide', 'completed', '2026-01-02T12:00:00Z', 61.5, 'Meetings/m4', NULL, "
      "'voice_memo', NULL, 'memo.wav'");
  const fs::path folders = scope_ / "vault" / "folders";
  // A bare emoji icon (the lenient form of meeting files) and a cover that does not read.
  write_file(
      folders / "Meetings/m1/index.md",
      "---\ntitle: Standup\ntype: meeting\nicon: \"🎙\"\ncover: not a cover\n---\n\nBody\n");
  fs::create_directories(folders / "Meetings/m2");
  write_file(folders / "Meetings/m4/index.md",
             "---\ntitle: Lucide\nicon: {kind: lucide, name: mic, tint: {green: }}\n"
             "cover: {kind: gallery, id: aurora}\ncover_position: 0.25\n---\n");
  // A folder page with an icon and a page inside it, and a folder with no page of its own.
  write_file(folders / "Inbox/index.md", "---\nkind: page\nicon: {kind: emoji, value: x}\n---\n");
  write_file(folders / "Inbox/todo.md",
             "---\nkind: page\ncover: {kind: url, href: \"https://example.org/c.png\"}\n"
             "cover_position: 0.1\n---\n# Todo\n");
  fs::create_directories(folders / "A");
  write_file(folders / "Meetings/m5/index.md",
             "---\ntype: meeting\ntitle: Review\ndate: 2026-01-01T09:00:00Z\nduration: 0s\n"
             "modified_at: 2026-01-01T10:00:00Z\n"
             "icon: {kind: emoji, value: \"📌\"}\ncover_position: 0.75\n---\n");

  auto chrome = [](int id, const json& ref) {
    return request_line(id, "get_page_chrome", {{"pageRef", ref}});
  };
  auto run = program_.run(
      chrome(1, {{"kind", "note"}, {"id", "n1"}}) +
      chrome(2, {{"kind", "folder"}, {"id", "Inbox"}}) +
      chrome(3, {{"kind", "folder"}, {"id", "Nowhere"}}) +
      chrome(4, {{"kind", "folder"}, {"id", "folder_inbox"}}) +
      chrome(5, {{"kind", "folder"}, {"id", ""}}) + chrome(6, {{"kind", "session"}, {"id", "m1"}}) +
      chrome(7, {{"kind", "session"}, {"id", "m2"}}) +
      chrome(8, {{"kind", "session"}, {"id", "m3"}}) +
      chrome(9, {{"kind", "session"}, {"id", "zz"}}) +
      chrome(10, {{"kind", "session"}, {"id", "m4"}}) +
      chrome(11, {{"kind", "page"}, {"id", "x"}}) + chrome(12, {{"kind", "note"}}) +
      request_line(13, "get_page_chrome", json::object()) +
      chrome(14, json::array({"folder", "A"})) + chrome(15, {{"kind", "note"}, {"id", "todo"}}) +
      chrome(16, {{"kind", "folder"}, {"id", "Meetings/m5"}}) +
      chrome(17, {{"kind", "folder"}, {"id", "../A"}}));
  ASSERT_EQ(run.status, 0) << run.err;

  // Notes and folders answer as the command's contract has it, whatever their files hold: the
  // pages read a note's and a folder's chrome from their own records.
  const std::string empty = R"({"icon":null,"cover":null,"cover_position":0.0,"session":null})";
  EXPECT_EQ(run.answer(1)["err"], "Failed to resolve page chrome: note 'n1' not found");
  EXPECT_EQ(raw_answer(run, 2), empty);  // its index.md has an icon
  EXPECT_EQ(raw_answer(run, 3), empty);  // no such folder
  EXPECT_EQ(run.answer(4)["err"], "Failed to resolve page chrome: folder 'folder_inbox' not found");
  EXPECT_EQ(run.answer(5)["err"], "Failed to resolve page chrome: folder '' not found");
  EXPECT_EQ(raw_answer(run, 6),
            R"({"icon":{"kind":"emoji","value":"🎙"},"cover":null,"cover_position":0.5,)"
            R"("session":{"session_id":"m1","kind":"meeting","duration_seconds":95.0,)"
            R"("video_path":"screen.mp4","audio_path":null}})");
  for (int id : {7, 8}) {
    EXPECT_EQ(run.answer(id)["err"], "Failed to resolve page chrome: session 'm" +
                                         std::to_string(id - 5) + "' has no paired canonical note");
  }
  EXPECT_EQ(run.answer(9)["err"],
            "Failed to resolve page chrome: session 'zz' has no paired canonical note");
  EXPECT_EQ(raw_answer(run, 10),
            R"({"icon":{"kind":"lucide","name":"mic","tint":"green"},)"
            R"("cover":{"kind":"gallery","id":"aurora"},"cover_position":0.25,)"
            R"("session":{"session_id":"m4","kind":"voice_memo","duration_seconds":61.5,)"
            R"("video_path":null,"audio_path":"memo.wav"}})");
  EXPECT_EQ(run.answer(11)["err"],
            "invalid args `pageRef` for command `get_page_chrome`: unknown variant `page`, "
            "expected one of `note`, `folder`, `session`");
  EXPECT_EQ(run.answer(12)["err"],
            "invalid args `pageRef` for command `get_page_chrome`: missing field `id`");
  EXPECT_EQ(run.answer(13)["err"],
            "invalid args `pageRef` for command `get_page_chrome`: command get_page_chrome missing "
            "required key pageRef");
  EXPECT_EQ(raw_answer(run, 14), empty);  // the array form of a reference
  // A page that exists is still a note reference.
  EXPECT_EQ(run.answer(15)["err"], "Failed to resolve page chrome: note 'todo' not found");
  EXPECT_EQ(raw_answer(run, 16), empty);  // a meeting folder
  EXPECT_EQ(raw_answer(run, 17), empty);  // nothing is resolved, so nothing is refused
}

// What the page header stores comes back from every reader once the program has been started
// again: start-up rebuilds the notes index, so the note is then read through its index entry.
TEST_F(PageCommandsProgram, ChromeSetThroughCommandsComesBackAfterRestart) {
  const json icon = {{"kind", "lucide"}, {"name", "rocket"}, {"tint", "blue"}};
  const json cover = {{"kind", "gallery"}, {"id", "aurora"}};
  const json folder_icon = {{"kind", "emoji"}, {"value", "📁"}};
  auto first = program_.run(
      request_line(1, "create_folder",
                   {{"parentId", nullptr}, {"name", "projects"}, {"icon", nullptr}}) +
      request_line(2, "create_note", {{"folderId", "projects"}, {"title", "Plan"}}) +
      request_line(3, "set_note_icon", {{"noteId", "plan"}, {"icon", icon}}) +
      request_line(4, "set_note_cover", {{"noteId", "plan"}, {"cover", cover}}) +
      request_line(5, "set_cover_position",
                   {{"pageRef", {{"kind", "note"}, {"id", "plan"}}}, {"position", 0.25}}) +
      request_line(6, "set_folder_icon", {{"folderId", "projects"}, {"icon", folder_icon}}) +
      request_line(7, "set_cover_position",
                   {{"pageRef", {{"kind", "folder"}, {"id", "projects"}}}, {"position", 0.75}}));
  ASSERT_EQ(first.status, 0) << first.err;
  for (int id = 1; id <= 7; ++id) EXPECT_FALSE(first.answer(id).contains("err")) << id;
  ASSERT_EQ(first.answer(2)["ok"]["id"], "plan");

  auto chrome = [](int id, const char* kind, const char* page) {
    return request_line(id, "get_page_chrome", {{"pageRef", {{"kind", kind}, {"id", page}}}});
  };
  auto again =
      program_.run(request_line(1, "get_note", {{"noteId", "plan"}}) +
                   request_line(2, "list_notes_in_folder", {{"folderId", "projects"}}) +
                   request_line(3, "list_folders", json::object()) + chrome(4, "note", "plan") +
                   chrome(5, "folder", "projects") + chrome(6, "note", "gone"));
  ASSERT_EQ(again.status, 0) << again.err;

  ASSERT_EQ(again.answer(2)["ok"].size(), 1u);
  for (const json& note : {again.answer(1)["ok"], again.answer(2)["ok"][0]}) {
    EXPECT_EQ(note["id"], "plan");
    EXPECT_EQ(note["icon"], icon);
    EXPECT_EQ(note["cover"], cover);
    EXPECT_EQ(note["cover_position"], 0.25);
  }
  EXPECT_EQ(again.answer(1)["ok"]["markdown"], "# Plan\n\n");
  // The folder's chrome comes back in its record.
  bool listed = false;
  const json folders = again.answer(3)["ok"];
  for (const json& f : folders) {
    if (f["id"] != "projects") continue;
    listed = true;
    EXPECT_EQ(f["icon"], folder_icon);
    EXPECT_EQ(f["cover_position"], 0.75);
  }
  EXPECT_TRUE(listed) << again.answer(3);
  // The chrome command answers notes and folders by its contract, not from their files.
  EXPECT_EQ(again.answer(4)["err"], "Failed to resolve page chrome: note 'plan' not found");
  EXPECT_EQ(raw_answer(again, 5),
            R"({"icon":null,"cover":null,"cover_position":0.0,"session":null})");
  EXPECT_EQ(again.answer(6)["err"], "Failed to resolve page chrome: note 'gone' not found");
}

}  // namespace
}  // namespace vellumio::commands
