// The note commands through the real program's headless shell: a folder's notes, reading,
// creating, updating, deleting and moving one note, and the two quick pickers.
//
// Start-up rebuilds the cache indexes from the vault; a test that needs an index of its own
// writes it once that rebuild has answered a first request (the vault watcher rebuilds only
// after changes in the vault, never after ones in the cache).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "support/unchangeable_dir.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/chat/capture_chat.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::request_line;
using vellumio::testing::UnchangeableDir;
using vellumio::testing::write_file;

// Adds index writing and a staged conversation to the vault fixture. The tests write pages as
// files, replace the cache indexes where they need to, and then compare the replies with what is
// on disk.
class NoteCommandsProgram : public testing::VaultProgramTest {
 protected:
  fs::path vault() const { return scope_ / "vault"; }
  fs::path cache() const { return scope_ / "cache"; }

  // Builds an index row from its arguments alone, without looking at the file. A row can therefore
  // disagree with the page or point at nothing, which several tests use to tell the index and the
  // file apart.
  vault::cache::NoteSummary entry(std::string slug, const std::string& rel, std::string folder,
                                  std::string title, std::string updated_at = "2026-01-02") {
    vault::cache::NoteSummary s;
    s.slug = std::move(slug);
    s.path = folders() / rel;
    s.title = std::move(title);
    s.folder = std::move(folder);
    s.created_at = "2026-01-01T00:00:00+00:00";
    s.updated_at = std::move(updated_at);
    return s;
  }
  // Replaces the whole index, so notes left out of the list are unknown to it even when their
  // files exist.
  void write_notes_index(std::vector<vault::cache::NoteSummary> notes) const {
    vault::cache::NotesIndex index;
    index.rebuilt_at = "2026-01-03T00:00:00+00:00";
    index.notes = std::move(notes);
    // ASSERT_TRUE leaves just this helper, which is why it returns void; the test is marked as
    // failed but carries on.
    ASSERT_TRUE(vault::cache::write_notes_index(cache(), index));
  }
  // Runs `first` once start-up's index rebuild has answered, after `prepare` rewrote the cache;
  // then `second` once `first` is answered up to request `last_of_first`, after `between`.
  HeadlessRun converse(const std::function<void()>& prepare, const std::string& first,
                       int last_of_first = 0, const std::function<void()>& between = nullptr,
                       const std::string& second = "") {
    // The conditions do the sequencing: a condition that returns true lets the next step be sent,
    // so whatever it does before that happens between two requests. The id 900 stays clear of the
    // ids the tests use.
    std::vector<HeadlessProgram::Step> steps = {
        {request(900, "list_recent_notes"),
         [prepare](const HeadlessRun& r) {
           // Until the reply is there the condition returns false and has no side effect.
           // Rewriting the cache earlier would let the start-up rebuild overwrite it.
           if (r.answer(900).is_null()) return false;
           prepare();
           return true;
         }},
        {first, [last_of_first, between](const HeadlessRun& r) {
           // With last_of_first at 0 the condition does not wait for a reply and passes at once.
           // That suits a conversation that has no second batch.
           if (last_of_first && r.answer(last_of_first).is_null()) return false;
           if (between) between();
           return true;
         }}};
    // An empty `second` means a single batch; no empty line is sent for it.
    if (!second.empty()) steps.push_back({second, nullptr});
    return program_.converse(steps);
  }
  static std::string lines(const std::vector<std::string>& requests) {
    std::string out;
    // Puts the line break between requests and not after the last: {"a", "b"} becomes "a\nb", and
    // an empty list an empty string. One step can thus carry several requests.
    for (const auto& r : requests) out += (out.empty() ? "" : "\n") + r;
    return out;
  }
  // `key` exists because the quick pickers name the id "note_id", while the folder lists and notes
  // call it "id".
  static std::vector<std::string> ids(const json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n[key]);
    return out;
  }
};

// Used for two files that differ only in name. Its display name "Walked" differs from the index
// row's "Indexed", so the title in a reply reveals which source was used.
const char* const kChromePage =
    "---\nkind: page\ndisplay_name: Walked\nicon:\n  kind: emoji\n  value: x\n"
    "cover:\n  kind: gallery\n  id: aurora\ncover_position: 0.25\n---\nWalked body\n";

TEST_F(NoteCommandsProgram, ListsAFoldersNotesAndReadsOne) {
  // Three folders that end in "b": "b", "ab" and "a/b". Listing "b" must match the whole folder
  // path, so a comparison of endings or of last components would show up as extra notes.
  write_file(folders() / "b/in-b.md", "# In B\n");
  write_file(folders() / "ab/in-ab.md", "# In AB\n");
  write_file(folders() / "a/b/in-a-b.md", "# In A B\n");
  write_file(folders() / "top.md", "# Top\n");
  write_file(folders() / "m/index.md",
             "---\ntype: meeting\ntitle: Standup\ndate: 2026-01-01T09:00:00Z\nduration: 0s\n---\n"
             "\n# Notes\n");
  write_file(folders() / "m/in-m.md", "---\nkind: page\n---\n# In M\n");
  write_file(folders() / "a/indexed.md", kChromePage);
  write_file(folders() / "a/walked.md", kChromePage);
  // "walked" is left out of the index on purpose, so that reading it has to fall back to searching
  // the vault.
  auto fixture = [&] {
    write_notes_index({entry("in-b", "b/in-b.md", "b", "In B"),
                       entry("in-ab", "ab/in-ab.md", "ab", "In AB"),
                       entry("in-a-b", "a/b/in-a-b.md", "a/b", "In A B"),
                       entry("top", "top.md", "", "Top"), entry("in-m", "m/in-m.md", "m", "In M"),
                       entry("indexed", "a/indexed.md", "a", "Indexed")});
    vault::cache::MeetingsIndex meetings;
    meetings.vault_root = vault();
    vault::cache::MeetingSummary m;
    m.path = folders() / "m";
    // Differs from the title in the page itself, "Standup", to show that the list takes it from
    // the meetings index.
    m.title = "Standup (indexed)";
    meetings.meetings.push_back(m);
    ASSERT_TRUE(vault::cache::write_meetings_index(cache(), meetings));
  };
  // Reply 8 closes the first batch. Then the notes index is deleted while the meetings index
  // stays, and the second batch repeats some of the requests.
  auto run = converse(
      fixture,
      lines({request(1, "list_notes_in_folder", {{"folderId", "b"}}),
             request(2, "list_notes_in_folder", {{"folderId", "notes"}}),
             request(3, "list_notes_in_folder", {{"folderId", "m"}}),
             request(4, "get_note", {{"noteId", "indexed"}}),
             request(5, "get_note", {{"noteId", "walked"}}),
             request(6, "get_note", {{"noteId", "missing"}}),
             request(7, "get_note", {{"noteId", "m"}}),
             request(8, "list_notes_in_folder", {{"folderId", ""}})}),
      8, [&] { fs::remove(cache() / "notes-index.json"); },
      lines({request(11, "get_note", {{"noteId", "indexed"}}),
             request(12, "list_notes_in_folder", {{"folderId", "b"}}),
             request(13, "list_notes_in_folder", {{"folderId", "m"}}),
             request(14, "get_note", {{"noteId", "missing"}})}));
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(ids(run.answer(1)["ok"]), std::vector<std::string>{"in-b"});
  EXPECT_EQ(ids(run.answer(2)["ok"]), std::vector<std::string>{"top"});
  // The index row of this note has an empty folder, yet the reply calls the root "notes". Requests
  // 2 and 8 show that both spellings are accepted as input.
  EXPECT_EQ(run.answer(2)["ok"][0]["folder_id"], "notes");
  EXPECT_EQ(ids(run.answer(8)["ok"]), std::vector<std::string>{"top"});
  const json meeting_list = run.answer(3)["ok"];
  // The meeting's page comes first and takes its id from the folder, "m", not from the file name
  // "index". The ordinary page beside it follows.
  EXPECT_EQ(ids(meeting_list), (std::vector<std::string>{"m", "in-m"}));
  EXPECT_EQ(meeting_list[0]["kind"], "meeting_canonical");
  EXPECT_EQ(meeting_list[0]["folder_id"], "m");
  EXPECT_EQ(meeting_list[0]["title"], "Standup (indexed)");
  EXPECT_EQ(meeting_list[0]["file_path"], (folders() / "m/index.md").string());
  // Lists leave the text out; it comes with get_note.
  EXPECT_FALSE(meeting_list[0].contains("markdown"));

  const json indexed = run.answer(4)["ok"];
  EXPECT_EQ(indexed["title"], "Indexed");
  // The entry gives the title; the chrome comes from the file.
  EXPECT_EQ(indexed["icon"], (json{{"kind", "emoji"}, {"value", "x"}}));
  EXPECT_EQ(indexed["cover"], (json{{"kind", "gallery"}, {"id", "aurora"}}));
  EXPECT_EQ(indexed["cover_position"], 0.25);
  // For an ordinary page the text excludes the front matter.
  EXPECT_EQ(indexed["markdown"], "Walked body\n");
  EXPECT_EQ(indexed["file_path"], "folders/a/indexed.md");
  // The keys of the note, then "markdown".
  EXPECT_TRUE(testing::raw_answer(run, 4).starts_with(
      R"({"id":"indexed","folder_id":"a","title":"Indexed","file_path":"folders/a/indexed.md",)"
      R"("content_hash":null,"kind":"user","icon":{"kind":"emoji","value":"x"},)"
      R"("cover":{"kind":"gallery","id":"aurora"},"cover_position":0.25,)"
      R"("created_at":"2026-01-01T00:00:00+00:00","updated_at":"2026-01-02","markdown":)"))
      << testing::raw_answer(run, 4);

  const json walked = run.answer(5)["ok"];
  // With no index row the title falls back to the page's display_name.
  EXPECT_EQ(walked["title"], "Walked");
  EXPECT_EQ(walked["icon"], (json{{"kind", "emoji"}, {"value", "x"}}));
  EXPECT_EQ(walked["cover"], (json{{"kind", "gallery"}, {"id", "aurora"}}));
  EXPECT_EQ(walked["cover_position"], 0.25);
  EXPECT_EQ(walked["markdown"], "Walked body\n");

  EXPECT_EQ(run.answer(6)["err"], "Note 'missing' not found");
  EXPECT_EQ(run.answer(7)["ok"]["kind"], "meeting_canonical");
  // For a meeting's page the text is the complete file, front matter included, unlike the ordinary
  // pages above.
  EXPECT_EQ(run.answer(7)["ok"]["markdown"], read_file(folders() / "m/index.md"));

  // Without the index file: the walk finds the note with its chrome; the lists hold only what
  // the index would have given, plus the meeting page.
  EXPECT_EQ(run.answer(11)["ok"]["icon"], (json{{"kind", "emoji"}, {"value", "x"}}));
  // The same id gave "Indexed" while the index existed; without it the title in the file shows
  // through.
  EXPECT_EQ(run.answer(11)["ok"]["title"], "Walked");
  // A missing index file gives an empty list, not an error, and the folder is not searched
  // instead.
  EXPECT_EQ(run.answer(12)["ok"], json::array());
  // "in-m" was known through the notes index and disappears with it; the meeting's page comes from
  // the other index and stays.
  EXPECT_EQ(ids(run.answer(13)["ok"]), std::vector<std::string>{"m"});
  EXPECT_EQ(run.answer(13)["ok"][0]["title"], "Standup (indexed)");
  EXPECT_EQ(run.answer(14)["err"], "Note 'missing' not found");
}

TEST_F(NoteCommandsProgram, CreatesUpdatesAndDeletesNotes) {
  write_file(folders() / "a/old.md", "# Old\n");
  write_file(folders() / "a/rec-1/index.md", "---\nkind: recording\ntitle: R\n---\n# R\n");
  write_file(folders() / "a/rec-1/audio.wav", "RIFF");
  // The order of the lines is what counts, not the ids: the three picker requests 10, 11 and 12
  // are placed after the creation, after the renaming and after the deletions, so each shows the
  // state at that point.
  auto run = program_.run(
      request_line(1, "create_note", {{"folderId", "projects"}, {"title", "  # Weekly plan\n"}}) +
      request_line(2, "create_note", {{"folderId", "../x"}, {"title", "Out"}}) +
      request_line(3, "create_note", {{"folderId", ""}, {"title", " \n #  "}}) +
      request_line(10, "list_recent_notes") +
      request_line(4, "update_note",
                   {{"noteId", "weekly-plan"}, {"markdown", "New body\n"}, {"title", "Renamed"}}) +
      request_line(11, "list_recent_notes") +
      request_line(5, "update_note", {{"noteId", "weekly-plan"}, {"markdown", "Second\n"}}) +
      request_line(6, "update_note", {{"noteId", "missing"}, {"markdown", "x"}}) +
      request_line(7, "delete_note", {{"noteId", "old"}}) +
      request_line(8, "delete_note", {{"noteId", "rec-1"}}) +
      request_line(9, "delete_note", {{"noteId", "never-was"}}) +
      request_line(12, "list_recent_notes"));
  ASSERT_EQ(run.status, 0) << run.err;

  // The pickers list what the commands wrote the moment they answer: the program's own writes
  // never reach the notes index through the vault's watcher.
  auto titles = [&](int id) {
    std::map<std::string, std::string> out;
    const json list = run.answer(id)["ok"];
    // Keyed by id, so a note can be looked up without relying on the order of the picker.
    for (const auto& n : list) out[n["note_id"].get<std::string>()] = n["title"].get<std::string>();
    return out;
  };
  // Counted before the title is compared because operator[] on a missing key would quietly yield
  // an empty string.
  EXPECT_EQ(titles(10).count("weekly-plan"), 1u);
  EXPECT_EQ(titles(10)["weekly-plan"], "Weekly plan");
  EXPECT_EQ(titles(11)["weekly-plan"], "Renamed");
  EXPECT_EQ(titles(12).count("old"), 0u);
  EXPECT_EQ(titles(12).count("rec-1"), 0u);
  EXPECT_EQ(titles(12).count("weekly-plan"), 1u);

  const json created = run.answer(1)["ok"];
  // The title "  # Weekly plan\n" loses its heading mark and outer blanks and becomes "Weekly
  // plan"; the id and the file name are derived from that.
  EXPECT_EQ(created["id"], "weekly-plan");
  EXPECT_EQ(created["title"], "Weekly plan");
  EXPECT_EQ(created["folder_id"], "projects");
  EXPECT_EQ(created["file_path"], "folders/projects/weekly-plan.md");
  EXPECT_EQ(created["kind"], "user");
  // A folder id that climbs out of the vault's folders is refused with an error of its own.
  EXPECT_EQ(run.answer(2)["err"], "Failed to create note: invalid folder_id: ../x");
  // " \n #  " has nothing left once blanks and the heading mark are gone, so it counts as an empty
  // title.
  EXPECT_EQ(run.answer(3)["err"], "Failed to create note: Note title cannot be empty");

  EXPECT_EQ(run.answer(4)["ok"]["title"], "Renamed");
  // An update without a title keeps the one set by the update before it.
  EXPECT_EQ(run.answer(5)["ok"]["title"], "Renamed");
  // The renaming changed display_name but not the file name: the page is still weekly-plan.md and
  // keeps its id. The second update replaced the body and left the front matter in place.
  EXPECT_EQ(read_file(folders() / "projects/weekly-plan.md"),
            "---\nkind: page\ndisplay_name: Renamed\n---\n\nSecond\n");
  EXPECT_EQ(run.answer(6)["err"], "Failed to update note: Note 'missing' not found");

  // Deleting an id that does not exist, "never-was", is answered like a successful deletion.
  // Updating an unknown note, by contrast, is an error.
  for (int id : {7, 8, 9}) EXPECT_EQ(testing::raw_answer(run, id), "null") << id;
  EXPECT_FALSE(fs::exists(folders() / "a/old.md"));
  // A recording is deleted as a whole folder, with its audio, while the folder around it stays.
  EXPECT_FALSE(fs::exists(folders() / "a/rec-1"));
  EXPECT_TRUE(fs::exists(folders() / "a"));
}

// A page or recording that could not be removed from disk is not answered as deleted: the
// deletion says so with the system's reason, and the page is still listed.
TEST_F(NoteCommandsProgram, APageThatCannotBeRemovedIsNotAnsweredAsDeleted) {
  write_file(folders() / "a/kept.md", "# Kept\n");
  write_file(folders() / "a/rec-2/index.md", "---\nkind: recording\ntitle: R\n---\n# R\n");
  write_file(folders() / "a/rec-2/audio.wav", "RIFF");
  // Declared outside the block because `run` ends with it, while the comparisons come afterwards.
  std::string page_err, recording_err;
  {
    UnchangeableDir folder(folders() / "a");
    // The recording's own folder is locked as well as its parent; otherwise the audio and the page
    // inside could still be removed before the deletion of the folder failed.
    UnchangeableDir recording(folders() / "a/rec-2");
    if (!folder.made() || !recording.made())
      GTEST_SKIP() << "no immutable attribute on this file system";
    auto run = program_.run(request_line(1, "delete_note", {{"noteId", "kept"}}) +
                            request_line(2, "delete_note", {{"noteId", "rec-2"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    // Falls back to the whole reply when there is no "err", so an unexpected success is visible in
    // the failure message.
    page_err = run.answer(1).value("err", run.answer(1).dump());
    recording_err = run.answer(2).value("err", run.answer(2).dump());
  }
  const std::string reason = UnchangeableDir::refusal();
  // The message names the path that could not be removed: the page file here, the recording's
  // folder in the next check.
  EXPECT_EQ(page_err, "Failed to delete note: removing " + (folders() / "a/kept.md").string() +
                          ": " + reason);
  EXPECT_EQ(recording_err,
            "Failed to delete note: removing " + (folders() / "a/rec-2").string() + ": " + reason);
  EXPECT_EQ(read_file(folders() / "a/kept.md"), "# Kept\n");
  // The refused deletion took nothing with it, not even the media file.
  EXPECT_TRUE(fs::exists(folders() / "a/rec-2/audio.wav"));
}

// Words typed into a page reach the full-text search although the vault's watcher passes none
// of the program's own writes on. The index catches up at the refresher's next pass: the search
// is asked again until it finds the page (a ceiling, no timing asserted).
TEST_F(NoteCommandsProgram, TheWordsTypedIntoAPageAreFoundBySearch) {
  using Clock = std::chrono::steady_clock;
  // The first search word is in the page before the program starts, the second is written later by
  // the command. Each word can therefore be found from just one state of the page.
  write_file(folders() / "Inbox/plans.md", "---\nkind: page\ndisplay_name: Plans\n---\nkiwiword\n");
  std::vector<HeadlessProgram::Step> steps;
  // Asks `query` again, a moment apart, until a search finds a note (about half a minute at
  // most); the first such answer's id goes to `found`.
  auto until_found = [&](int first_id, const std::string& query, std::optional<int>& found) {
    // Up to 80 searches with a pause of about 400 ms after an empty one, roughly 32 seconds. The
    // two calls use ids 100 to 179 and 300 to 379, so they collide neither with each other nor
    // with request 2.
    for (int id = first_id; id < first_id + 80; ++id) {
      // The time lives behind a shared pointer so that copies of the condition refer to the same
      // value; each attempt gets its own.
      auto asked = std::make_shared<std::optional<Clock::time_point>>();
      steps.push_back({request_line(id, "search_notes", {{"query", query}}),
                       [id, asked, &found](const HeadlessRun& r) {
                         if (r.answer(id).is_null()) return false;
                         // The first successful attempt is kept; later ones do not overwrite it.
                         if (!found && !r.answer(id)["ok"].empty()) found = id;
                         // Once a search has found the page, the remaining steps pass as soon as
                         // they are answered, without the pause.
                         if (found) return true;
                         // The clock starts when the empty answer is first seen. The condition
                         // then stays false for 400 ms, which holds the next search back.
                         if (!*asked) *asked = Clock::now();
                         return Clock::now() - **asked > std::chrono::milliseconds(400);
                       }});
    }
  };
  // The start-up indexing has read the page as it was...
  std::optional<int> indexed, found;
  // Waiting for the old word first is what gives the second search its meaning: it proves that the
  // page was already indexed as it was, so the new word cannot come from the start-up indexing.
  until_found(100, "kiwiword", indexed);
  // ...then the window saves new words into it.
  steps.push_back(
      {request_line(2, "update_note", {{"noteId", "plans"}, {"markdown", "A zebraquux here\n"}}),
       answered(2)});
  until_found(300, "zebraquux", found);
  // The steps were merely collected so far and run here. Their conditions write to `indexed` and
  // `found` by reference, so both must live until this call returns.
  auto run = program_.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;
  // Tells a start-up index that never held the page from one that failed to catch up with the
  // update. Without a value, dereferencing `found` below would be undefined.
  ASSERT_TRUE(indexed) << "the start-up indexing never found the page";
  ASSERT_TRUE(found) << "no search found the words saved into the page";
  const json hit = run.answer(*found)["ok"][0];
  EXPECT_EQ(hit["note_id"], "plans");
  // The update carried no title, so the display name from the file is still the one found.
  EXPECT_EQ(hit["title"], "Plans");
}

TEST_F(NoteCommandsProgram, MovesNotesWithTheirCompanions) {
  // The pages cover one case each: a name already taken in the target, a move into the same
  // folder, a stem that itself ends in ".md", companions with and without an extension, and a
  // companion path that leads outside.
  write_file(folders() / "a/plan.md", "# Mine\n");
  write_file(folders() / "b/plan.md", "# Theirs\n");
  write_file(folders() / "own/own.md", "# Own\n");
  write_file(folders() / "a/x.md.md", "# X\n");
  const std::string capture =
      "---\nkind: capture\noriginal: report.pdf\ntitle: Report\n---\n\n# Report\n";
  write_file(folders() / "cap/report.md", capture);
  write_file(folders() / "cap/report.pdf", "%PDF");
  // Both names the report would get are occupied: report.md forces the stem "report-1", and
  // report-1.pdf then forces the companion on to "report-1-1".
  write_file(folders() / "dst/report.md", "# Other report\n");
  write_file(folders() / "dst/report-1.pdf", "other pdf");
  // The chat file is located by the note's path relative to the vault, so a moved note would lose
  // its chat unless the file moved along.
  fs::path old_chat = vault::capture_chat_file(vault(), "folders/cap/report.md");
  write_file(old_chat, "{\"role\":\"user\"}\n");
  write_file(folders() / "a/blob-note.md", "---\noriginal: blobdata\n---\n\nB\n");
  write_file(folders() / "a/blobdata", "bytes");
  // Seen from folders/a, the path reaches folders/outside.txt, a file that exists and could be
  // taken by mistake.
  const std::string leak = "---\nkind: capture\noriginal: ../outside.txt\n---\n\nL\n";
  write_file(folders() / "a/leak.md", leak);
  write_file(folders() / "outside.txt", "not the note's");

  struct Move {
    std::string note, folder;
  };
  // Order matters: "plan" first goes to "b" and is then asked for again with a forbidden target,
  // which must fail because of the folder although a note with that id still exists.
  const std::vector<Move> moves = {{"ghost", "b"}, {"own", "own"},        {"plan", "b"},
                                   {"x.md", "c"},  {"report", "dst"},     {"blob-note", "d"},
                                   {"leak", "e"},  {"plan", "../escape"}, {"nope", "b"}};
  std::vector<std::string> requests;
  for (size_t i = 0; i < moves.size(); ++i) {
    // Request ids start at 1, so the reply to moves[i] is answer(i + 1) in the loop below.
    requests.push_back(request(int(i + 1), "move_note",
                               {{"noteId", moves[i].note}, {"newFolderId", moves[i].folder}}));
  }
  auto run = converse(
      [&] {
        // "plan" is pinned to a/plan.md; "ghost" is a stale entry whose file is gone.
        write_notes_index(
            {entry("ghost", "a/ghost.md", "a", "Ghost"), entry("plan", "a/plan.md", "a", "Plan")});
      },
      lines(requests));
  ASSERT_EQ(run.status, 0) << run.err;

  // Parallel to `moves`. An entry beginning with "err:" stands for an expected error, the others
  // for the new path. "own" moved into its own folder finds its name taken by itself and becomes
  // own-1.md.
  const std::vector<std::string> want = {"folders/b/ghost.md",
                                         "folders/own/own-1.md",
                                         "folders/b/plan-1.md",
                                         "folders/c/x.md",
                                         "folders/dst/report-1.md",
                                         "folders/d/blob-note.md",
                                         "folders/e/leak.md",
                                         "err:Failed to move note: invalid folder_id: ../escape",
                                         "err:Failed to move note: Note 'nope' not found"};
  for (size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(moves[i].note + " -> " + moves[i].folder);
    const json answer = run.answer(int(i + 1));
    if (want[i].starts_with("err:")) {
      EXPECT_EQ(answer["err"], want[i].substr(4));
    } else {
      EXPECT_EQ(answer["ok"]["file_path"], want[i]) << answer.dump();
      // The moved page answers to its new stem.
      EXPECT_EQ(answer["ok"]["id"], fs::path(want[i]).stem().string());
    }
  }
  // The stale row had no file behind it, so the move creates a page, with the slug "ghost" as its
  // heading and not the row's title "Ghost".
  EXPECT_EQ(read_file(folders() / "b/ghost.md"), "# ghost\n\n");
  // The page that already held the name is left alone; the newcomer gives way with a number.
  EXPECT_EQ(read_file(folders() / "b/plan.md"), "# Theirs\n");
  EXPECT_EQ(read_file(folders() / "b/plan-1.md"), "# Mine\n");
  EXPECT_FALSE(fs::exists(folders() / "a/plan.md"));
  EXPECT_FALSE(fs::exists(folders() / "a/x.md.md"));
  // The companion follows under the new stem, past the name already taken, and the key is
  // rewritten where it stood; the chat follows the new path.
  EXPECT_EQ(read_file(folders() / "dst/report-1-1.pdf"), "%PDF");
  EXPECT_EQ(read_file(folders() / "dst/report-1.pdf"), "other pdf");
  EXPECT_FALSE(fs::exists(folders() / "cap/report.pdf"));
  EXPECT_EQ(read_file(folders() / "dst/report-1.md"),
            "---\nkind: capture\noriginal: report-1-1.pdf\ntitle: Report\n---\n\n# Report\n");
  EXPECT_FALSE(fs::exists(old_chat));
  EXPECT_EQ(read_file(vault::capture_chat_file(vault(), "folders/dst/report-1.md")),
            "{\"role\":\"user\"}\n");
  // A companion without an extension keeps none.
  EXPECT_EQ(read_file(folders() / "d/blob-note"), "bytes");
  // The key is rewritten for a page without a kind too, so the companion does not depend on the
  // note being a capture.
  EXPECT_EQ(read_file(folders() / "d/blob-note.md"), "---\noriginal: blob-note\n---\n\nB\n");
  // An `original` that leads out of the note's folder is refused: the note moves alone.
  EXPECT_EQ(read_file(folders() / "e/leak.md"), leak);
  EXPECT_EQ(read_file(folders() / "outside.txt"), "not the note's");
  EXPECT_FALSE(fs::exists(folders() / "e/leak.txt"));
  EXPECT_FALSE(fs::exists(folders() / "a/blobdata"));
}

// Two notes share the id "plan". Whatever leads the commands to one of them (the walk, when the
// index's entry points out of the vault; the index's entry otherwise), reading, chrome,
// updating and moving all reach the same file, and nothing outside the vault is read.
TEST_F(NoteCommandsProgram, EveryNoteCommandLeadsAnIdToTheSameNote) {
  write_file(folders() / "plan.md", "---\nkind: page\ndisplay_name: Root plan\n---\nroot\n");
  write_file(folders() / "a/plan.md", "---\nkind: page\ndisplay_name: A plan\n---\na\n");
  // Beside the vault, not in it, yet with the same file name, so that following the index blindly
  // would find a readable page.
  const fs::path outside = scope_ / "outside/plan.md";
  const std::string secret = "---\ndisplay_name: Secret\n---\nsecret\n";
  write_file(outside, secret);
  auto icon = [](const char* value) { return json{{"kind", "emoji"}, {"value", value}}; };
  auto run = converse(
      [&] {
        vault::cache::NoteSummary out = entry("plan", "x.md", "", "Secret");
        // entry() places its path under the vault's folders, so it is overwritten to make the row
        // lead outside.
        out.path = outside;
        write_notes_index({out});
      },
      lines({request(1, "get_note", {{"noteId", "plan"}}),
             request(2, "set_note_icon", {{"noteId", "plan"}, {"icon", icon("x")}}),
             request(3, "get_note", {{"noteId", "plan"}}),
             request(4, "update_note", {{"noteId", "plan"}, {"markdown", "edited\n"}}),
             request(5, "get_page_chrome", {{"pageRef", {{"kind", "note"}, {"id", "plan"}}}})}),
      5, [&] { write_notes_index({entry("plan", "a/plan.md", "a", "A plan")}); },
      lines({request(11, "get_note", {{"noteId", "plan"}}),
             request(12, "set_note_icon", {{"noteId", "plan"}, {"icon", icon("y")}}),
             request(13, "move_note", {{"noteId", "plan"}, {"newFolderId", "b"}}),
             request(14, "get_note", {{"noteId", "plan"}})}));
  ASSERT_EQ(run.status, 0) << run.err;

  // The walk's first "plan", whichever of the two the file system lists first.
  const json first = run.answer(1)["ok"];
  // Which file the walk meets first is not fixed, so the path is taken from the first reply and
  // the others are measured against it.
  const std::string walked = first["file_path"];
  EXPECT_TRUE(walked == "folders/plan.md" || walked == "folders/a/plan.md") << walked;
  EXPECT_NE(first["markdown"], "secret\n");
  EXPECT_EQ(run.answer(3)["ok"]["file_path"], walked);
  EXPECT_EQ(run.answer(3)["ok"]["icon"], icon("x"));
  EXPECT_EQ(run.answer(4)["ok"]["file_path"], walked);
  // The file outside was neither shown nor written, although an icon and a new text were set for
  // an id whose row pointed at it.
  EXPECT_EQ(read_file(outside), secret);
  // A note reference is refused by the page chrome whether or not the note exists.
  EXPECT_EQ(run.answer(5)["err"], "Failed to resolve page chrome: note 'plan' not found");

  EXPECT_EQ(run.answer(11)["ok"]["file_path"], "folders/a/plan.md");
  EXPECT_EQ(run.answer(13)["ok"]["file_path"], "folders/b/plan.md");
  // After the move the old place is empty, so request 14 cannot be answered from there.
  EXPECT_FALSE(fs::exists(folders() / "a/plan.md"));
  // The moved note is read where it now lies, with the icon set before the move.
  const json moved = run.answer(14)["ok"];
  EXPECT_EQ(moved["file_path"], "folders/b/plan.md");
  EXPECT_EQ(moved["icon"], icon("y"));
  // The first batch edited whichever page the walk had chosen. Had that been a/plan.md, the moved
  // page carries "edited"; otherwise the edit went to the root page and this one still has its
  // original "a".
  EXPECT_EQ(moved["markdown"], walked == "folders/a/plan.md" ? "edited\n" : "a\n");
}

// A folder's page list right after a note or a folder moved, in the same conversation: the
// notes index follows the program's own moves at once instead of waiting for the watcher.
TEST_F(NoteCommandsProgram, FolderListsFollowMovesAtOnce) {
  // "other" is the note that travels: a to b, then along with its folder to bee and to c/bee,
  // until c is deleted. "keep" stays behind as the control, and "deep" covers a note that was
  // already inside the deleted tree.
  write_file(folders() / "a/other.md", "# Other\n");
  write_file(folders() / "a/keep.md", "# Keep\n");
  fs::create_directories(folders() / "b");
  write_file(folders() / "c/sub/deep.md", "# Deep\n");
  // Nothing is prepared; converse() is used just to wait for the start-up rebuild. After that the
  // requests go out together, which leaves no pause for the index to catch up.
  auto run =
      converse([] {}, lines({request(1, "move_note", {{"noteId", "other"}, {"newFolderId", "b"}}),
                             request(2, "list_notes_in_folder", {{"folderId", "a"}}),
                             request(3, "list_notes_in_folder", {{"folderId", "b"}}),
                             request(4, "rename_folder", {{"folderId", "b"}, {"name", "Bee"}}),
                             request(5, "list_notes_in_folder", {{"folderId", "bee"}}),
                             request(6, "list_notes_in_folder", {{"folderId", "b"}}),
                             request(7, "move_folder", {{"folderId", "bee"}, {"newParentId", "c"}}),
                             request(8, "list_notes_in_folder", {{"folderId", "c/bee"}}),
                             request(9, "list_notes_in_folder", {{"folderId", "bee"}}),
                             request(10, "delete_folder", {{"folderId", "c"}}),
                             request(11, "list_notes_in_folder", {{"folderId", "c/sub"}}),
                             request(12, "list_recent_notes")}));
  ASSERT_EQ(run.status, 0) << run.err;
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(run.answer(2)["ok"]), Ids{"keep"});
  EXPECT_EQ(ids(run.answer(3)["ok"]), Ids{"other"});
  // The new name "Bee" becomes the id "bee", which the following requests have to use.
  EXPECT_EQ(run.answer(4)["ok"]["id"], "bee");
  EXPECT_EQ(ids(run.answer(5)["ok"]), Ids{"other"});
  EXPECT_EQ(run.answer(5)["ok"][0]["file_path"], "folders/bee/other.md");
  // The old folder id gives an empty list rather than an error.
  EXPECT_EQ(ids(run.answer(6)["ok"]), Ids{});
  EXPECT_EQ(run.answer(7)["ok"]["id"], "c/bee");
  EXPECT_EQ(ids(run.answer(8)["ok"]), Ids{"other"});
  EXPECT_EQ(ids(run.answer(9)["ok"]), Ids{});
  EXPECT_EQ(testing::raw_answer(run, 10), "null");
  // Deleting "c" empties its subfolder in the index as well.
  EXPECT_EQ(ids(run.answer(11)["ok"]), Ids{});
  const Ids recent = ids(run.answer(12)["ok"], "note_id");
  // Exactly one, so the moves neither lost nor duplicated the untouched note. The other two went
  // with "c".
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "keep"), 1);
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "other"), 0);
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "deep"), 0);
}

// A recording's page is the "index.md" beside its media: the move carries the whole recording
// folder and its session, and the target folder stays a folder with its own pages.
TEST_F(NoteCommandsProgram, ARecordingMovesWithItsFolder) {
  write_file(folders() / "a/rec-1/index.md", "---\nkind: recording\ntitle: R\n---\n# R\n");
  write_file(folders() / "a/rec-1/audio.wav", "RIFF");
  write_file(folders() / "b/page.md", "# Page\n");
  db::MeetingSession session;
  session.id = "s1";
  session.started_at = "2026-01-01T09:00:00Z";
  session.status = "completed";
  // The session is tied to the recording's own folder, not to the folder around it, so it has to
  // change with the move.
  session.folder_id = "a/rec-1";
  ASSERT_TRUE(db_->insert_session(session));
  auto run = converse(
      [] {},
      lines({request(1, "move_note", {{"noteId", "rec-1"}, {"newFolderId", "b"}}),
             request(2, "list_notes_in_folder", {{"folderId", "b"}}), request(3, "list_folders")}));
  ASSERT_EQ(run.status, 0) << run.err;
  const json moved = run.answer(1)["ok"];
  // A recording's id is the name of its folder and survives the move, although the page file is
  // called index.md.
  EXPECT_EQ(moved["id"], "rec-1");
  EXPECT_EQ(moved["kind"], "recording");
  EXPECT_EQ(moved["file_path"], "folders/b/rec-1/index.md");
  EXPECT_EQ(read_file(folders() / "b/rec-1/audio.wav"), "RIFF");
  EXPECT_FALSE(fs::exists(folders() / "a/rec-1"));
  // Moving just the page would have put an index.md directly into "b" and left the audio behind.
  EXPECT_FALSE(fs::exists(folders() / "b/index.md"));
  // The recording is listed under the target folder beside the page that was there before.
  EXPECT_EQ(ids(run.answer(2)["ok"]), (std::vector<std::string>{"page", "rec-1"}));
  const std::vector<std::string> tree = ids(run.answer(3)["ok"]);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "b"), 1) << run.answer(3).dump();
  auto row = db_->get_session("s1");
  // Two levels to check: whether the query gave a result at all, and whether that result holds a
  // row.
  ASSERT_TRUE(row && *row);
  // The row is read from the database after the conversation, which shows that the move was stored
  // there.
  EXPECT_EQ((*row)->folder_id, "b/rec-1");
}

TEST_F(NoteCommandsProgram, SearchesAndListsRecentNotes) {
  // Rows without files: this test writes no pages, so what the pickers return comes from the
  // index. The rows are not in date order, which separates index order from recency below.
  std::vector<vault::cache::NoteSummary> notes = {
      entry("weekly", "Projects/Alpha/weekly.md", "Projects/Alpha", "Weekly plan", "2026-03-01"),
      entry("ete", "ete.md", "", "Notes d'été", "2026-05-01"),
      entry("clip", "b/clip.md", "b", "Clipped article", "2026-04-01"),
  };
  // The row is marked as a capture, yet reply 8 is expected to give its kind as "user".
  notes[2].note_kind = vault::cache::NoteKind::Capture;
  for (int i = 0; i < 9; ++i) {
    // Dates run from 2026-01-01 for "n0" to 2026-01-09 for "n8", so the higher number is the more
    // recent note.
    notes.push_back(entry("n" + std::to_string(i), "n.md", "b", "Note " + std::to_string(i),
                          "2026-01-0" + std::to_string(i + 1)));
  }
  auto run = converse(
      [&] { write_notes_index(notes); },
      lines({request(1, "search_notes", {{"query", "PLAN"}}),
             request(2, "search_notes", {{"query", "ÉTÉ"}}),
             request(3, "search_notes", {{"query", "  "}, {"limit", 2}}),
             request(4, "search_notes", {{"query", ""}}),
             request(5, "search_notes", {{"query", "note"}, {"limit", 0}}),
             request(6, "list_recent_notes"), request(7, "list_recent_notes", {{"limit", 2}}),
             request(8, "search_notes", {{"query", "clipped"}})}),
      8, [&] { write_file(cache() / "notes-index.json", "{"); },
      lines({request(11, "search_notes", {{"query", "x"}}), request(12, "list_recent_notes")}));
  ASSERT_EQ(run.status, 0) << run.err;

  // Lower and upper case match, and folder_name is the last part of the folder path:
  // "Projects/Alpha" gives "Alpha".
  EXPECT_EQ(testing::raw_answer(run, 1),
            R"([{"note_id":"weekly","title":"Weekly plan","kind":"user",)"
            R"("folder_id":"Projects/Alpha","folder_name":"Alpha","updated_at":"2026-03-01"}])");
  const json ete = run.answer(2)["ok"];
  // "ÉTÉ" finds "été": case is ignored for accented letters too, not just for ASCII.
  ASSERT_EQ(ete.size(), 1u);
  EXPECT_EQ(ete[0]["title"], "Notes d'été");
  EXPECT_EQ(ete[0]["folder_id"], "notes");
  EXPECT_EQ(ete[0]["folder_name"], "notes");
  // A blank query matches everything and keeps the order of the index. By recency the first two
  // would have been "ete" and "clip".
  EXPECT_EQ(ids(run.answer(3)["ok"], "note_id"), (std::vector<std::string>{"weekly", "ete"}));
  // Without a limit the empty query returns the full 12 rows, 3 named ones and 9 numbered.
  EXPECT_EQ(run.answer(4)["ok"].size(), notes.size());
  // A limit of 0 means no results, not "no limit": ten of the titles contain "note".
  EXPECT_EQ(run.answer(5)["ok"], json::array());
  // Newest first and cut at eight by default: May, April and March, then "n8" of 9 January down to
  // "n4" of 5 January. "n3" to "n0" drop out.
  EXPECT_EQ(ids(run.answer(6)["ok"], "note_id"),
            (std::vector<std::string>{"ete", "clip", "weekly", "n8", "n7", "n6", "n5", "n4"}));
  EXPECT_EQ(ids(run.answer(7)["ok"], "note_id"), (std::vector<std::string>{"ete", "clip"}));
  EXPECT_EQ(run.answer(8)["ok"][0]["kind"], "user");

  for (int id : {11, 12}) {
    // A reply without "err" gives the empty string, which fails the prefix check instead of
    // throwing.
    const std::string err = run.answer(id).value("err", "");
    // Only the prefix is compared, because the rest of the message carries the detail of the
    // failure. Both pickers report a damaged index instead of showing an empty list.
    EXPECT_TRUE(err.starts_with("notes view: ")) << id << " " << err;
  }
}

}  // namespace
}  // namespace vellumio::commands
