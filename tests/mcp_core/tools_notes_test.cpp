// Capture, recording, folder and note tools over small vaults built in each test: result
// shapes, orders, counts, excerpt windows and the errors the tools show.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp_core/notes_readers.h"
#include "mcp_core/tool_call_test.h"
#include "mcp_core/tools.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "vault/cache/notes_index.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vault::cache::NoteKind;
using vault::cache::NoteSummary;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Each test writes its notes with write_file or note(), stores an index with write_index(), then
// calls a tool through the inherited result(), error() or call() and checks the JSON or message
// that comes back. The vault holds the note files and the cache directory holds the index, so the
// two can disagree on purpose: an entry may point at no file, or a file may have no entry. The
// index must be written before a tool that lists or searches notes is called, while the capture
// and recording tests work from vault files alone.
class NotesToolsTest : public testing::ToolCallTest {
 protected:
  // Writes the file at `rel` under the vault and an index entry pointing at it.
  NoteSummary note(std::string slug, std::string rel, std::string folder, std::string updated_at,
                   std::string text = "", std::string title = "") {
    // The path is built under the vault, so a test that needs an entry pointing elsewhere has to
    // overwrite `path` on the returned summary.
    fs::path path = vault() / rel;
    // Leaving `text` empty writes no file. That is how tests get an entry whose note is missing
    // from disk, and how they index a file they wrote themselves without overwriting it.
    if (!text.empty()) write_file(path, text);
    return NoteSummary{std::move(slug),
                       path,
                       title.empty() ? "Title" : std::move(title),
                       std::move(folder),
                       "2026-01-01T00:00:00+00:00",
                       std::move(updated_at),
                       NoteKind::User};
  }
  // Must return void, because ASSERT_TRUE leaves the function with a bare return. That return ends
  // only this helper, so a failed write is reported while the calling test runs on. A second call
  // in one test replaces the earlier index.
  void write_index(std::vector<NoteSummary> notes) {
    vault::cache::NotesIndex index;
    index.rebuilt_at = "2026-06-01T00:00:00+00:00";
    index.notes = std::move(notes);
    ASSERT_TRUE(vault::cache::write_notes_index(cache(), index));
  }

  // Keeps the order of the result, so one comparison checks which notes came back and how they
  // were sorted. `r` must hold a "notes" array, since a const lookup of an absent key has no
  // defined result in nlohmann::json.
  static std::vector<std::string> slugs(const Json& r) {
    std::vector<std::string> out;
    for (const auto& n : r["notes"]) out.push_back(n["slug"]);
    return out;
  }
};

// --- list_notes ---

TEST_F(NotesToolsTest, ListNotesSortsNewestFirstKeepingIndexOrderForTies) {
  // The two entries dated 05-03 are separated by an older one, so "tie-1" before "tie-2" shows
  // that equal times keep their index order rather than landing side by side by chance.
  write_index({note("first", "folders/a.md", "", "2026-05-01T10:00:00+00:00"),
               note("tie-1", "folders/b.md", "Work", "2026-05-03T10:00:00+00:00"),
               note("second", "folders/c.md", "Work/Q3", "2026-05-02T10:00:00+00:00"),
               note("tie-2", "folders/d.md", "", "2026-05-03T10:00:00+00:00")});
  auto r = result("list_notes", Json::object());
  EXPECT_EQ(slugs(r), (std::vector<std::string>{"tie-1", "tie-2", "second", "first"}));
  EXPECT_EQ(r["total"], 4);
  // Comparing the whole object also fixes the set of keys: a field added to the row, such as the
  // path or the creation time, would fail here.
  EXPECT_EQ(r["notes"][0],
            json::parse(R"({"folder":"Work","kind":"user","slug":"tie-1",)"
                        R"("title":"Title","updated_at":"2026-05-03T10:00:00+00:00"})")
                .value());
  // An empty folder string in the index, meaning a note outside the folders, reads as null in the
  // result.
  EXPECT_TRUE(r["notes"][1]["folder"].is_null());
}

TEST_F(NotesToolsTest, ListNotesLimitAndFolderFilter) {
  // Dates rise from a to d, so the unfiltered answer is d, c, b, a and a limit of 2 leaves d, c.
  write_index({note("a", "folders/Work/a.md", "Work", "2026-05-01"),
               note("b", "folders/Work/b.md", "Work", "2026-05-02"),
               note("c", "folders/Work/Q3/c.md", "Work/Q3", "2026-05-03"),
               note("d", "folders/d.md", "", "2026-05-04")});
  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // The limit may be a number or a numeric string, and a blank or non-string folder_id means no
  // filter. A folder is matched whole after trimming and without regard to case: " wORK " finds a
  // and b but not c in Work/Q3, and "Wor" finds nothing. With both arguments the filter comes
  // first, then the limit keeps the newest, which is b.
  const Case cases[] = {
      {{{"limit", 0}}, {}},
      {{{"limit", 2}}, {"d", "c"}},
      {{{"limit", "3"}}, {"d", "c", "b"}},
      {{{"limit", -1}}, {"d", "c", "b", "a"}},  // not a count: the default
      {{{"folder_id", "  \t"}}, {"d", "c", "b", "a"}},
      {{{"folder_id", 7}}, {"d", "c", "b", "a"}},
      {{{"folder_id", " wORK "}}, {"b", "a"}},
      {{{"folder_id", "work/q3"}}, {"c"}},
      {{{"folder_id", "Wor"}}, {}},
      {{{"folder_id", "Work"}, {"limit", 1}}, {"b"}},
  };
  for (const auto& c : cases) {
    auto r = result("list_notes", c.args);
    EXPECT_EQ(slugs(r), c.want) << c.args.dump();
    // "total" counts the notes returned, not those available: with a limit of 2 over four notes it
    // is 2.
    EXPECT_EQ(r["total"], c.want.size()) << c.args.dump();
  }
}

TEST_F(NotesToolsTest, MissingIndexListsNothingAndABrokenOneFails) {
  // No index has been written yet. That counts as an empty vault for the listing tools, and
  // read_note reports an unknown slug instead of an index failure.
  EXPECT_EQ(result("list_notes", Json::object()), json::parse(R"({"notes":[],"total":0})").value());
  EXPECT_EQ(result("list_folders", Json::object()), json::parse(R"({"folders":[]})").value());
  EXPECT_EQ(error("read_note", {{"slug", "x"}}), "no note with slug x");

  write_file(cache() / "notes-index.json", "{not json");
  // Both arguments are passed to every tool so that search_notes and read_note get past their own
  // argument checks. Otherwise a missing-argument error would satisfy the expectation without the
  // broken index being read.
  for (const char* tool : {"list_notes", "list_folders", "search_notes", "read_note"})
    EXPECT_FALSE(call(tool, {{"query", "x"}, {"slug", "x"}})) << tool;
}

// --- search_notes ---

TEST_F(NotesToolsTest, SearchNotesMatchesTitleOrWholeFileInIndexOrder) {
  // The update times 1, 9, 5, 2, 3 are out of order on purpose: a search that sorted by time like
  // list_notes would put "in-frontmatter" first and fail.
  write_index({
      note("title-only", "folders/t.md", "", "1", "nothing here\n", "Budget Review"),
      note("in-frontmatter", "folders/f.md", "", "9", "---\ntags: [budget]\n---\nBody\n"),
      note("no-match", "folders/n.md", "", "5", "other\n"),
      note("missing-file", "folders/gone.md", "", "2", "", "budget gone"),
      note("in-body", "folders/b.md", "Work", "3", "Line one\nThe BUDGET is due.\n"),
  });
  // The padded, mixed-case query matches "Budget" in a title, "budget" in a tag and "BUDGET" in a
  // body, so it is trimmed and compared without case.
  auto r = result("search_notes", {{"query", "  Budget "}});
  EXPECT_EQ(slugs(r),
            (std::vector<std::string>{"title-only", "in-frontmatter", "missing-file", "in-body"}));
  EXPECT_EQ(r["total"], 4);
  // A hit on the title alone has no excerpt key at all. The same holds for "missing-file" below,
  // which still counts as a hit although its text cannot be read.
  EXPECT_FALSE(r["notes"][0].contains("excerpt"));
  // The excerpt is cut from the whole file, frontmatter included, and loses the trailing newline.
  EXPECT_EQ(r["notes"][1]["excerpt"], "---\ntags: [budget]\n---\nBody");
  EXPECT_FALSE(r["notes"][2].contains("excerpt"));
  EXPECT_EQ(r["notes"][3]["excerpt"], "Line one\nThe BUDGET is due.");
  EXPECT_EQ(r["notes"][3]["folder"], "Work");

  // The limit keeps the first hits in index order, so the later matches "missing-file" and
  // "in-body" fall away.
  EXPECT_EQ(slugs(result("search_notes", {{"query", "budget"}, {"limit", 2}})),
            (std::vector<std::string>{"title-only", "in-frontmatter"}));
  EXPECT_EQ(result("search_notes", {{"query", "budget"}, {"limit", 0}}),
            json::parse(R"({"notes":[],"total":0})").value());
  // U+3000, the ideographic space, is trimmed like ASCII blanks, so that query counts as empty. A
  // query that is not a string is treated as absent.
  for (Json args : {Json::object(), Json{{"query", " \u3000"}}, Json{{"query", 5}}})
    EXPECT_EQ(error("search_notes", args), "search_notes needs a query");
}

TEST_F(NotesToolsTest, SearchNotesExcerptWindows) {
  // Longer than the window can show, so the cut after the match is visible: 200 characters counted
  // from the match are the 6 of NEEDLE and 194 of these.
  std::string after(300, 'z');
  std::string accented;
  // Each pass adds one "é", two bytes in UTF-8, giving 81 characters in 162 bytes. A window
  // measured as 81 bytes would open in the middle of a character.
  for (int i = 0; i < 81; ++i) accented += "\xC3\xA9";
  write_index({
      note("near-start", "folders/a.md", "", "1", std::string(30, 'x') + "NEEDLE" + after),
      note("far", "folders/b.md", "", "1", std::string(500, 'y') + "NEEDLE" + after),
      // 82 characters before the match, 81 of them two bytes long: the window is counted in
      // characters, not bytes.
      note("accented", "folders/c.md", "", "1", "b" + accented + "NEEDLE"),
  });
  auto r = result("search_notes", {{"query", "needle"}});
  ASSERT_EQ(r["total"], 3);
  // 30 characters before: from the start; 200 characters from the match on.
  EXPECT_EQ(r["notes"][0]["excerpt"], std::string(30, 'x') + "NEEDLE" + std::string(194, 'z'));
  // 500 characters before: the window opens 81 characters before the match.
  EXPECT_EQ(r["notes"][1]["excerpt"], std::string(81, 'y') + "NEEDLE" + std::string(194, 'z'));
  // Only the leading "b", the 82nd character before the match, falls outside the window.
  EXPECT_EQ(r["notes"][2]["excerpt"], accented + "NEEDLE");
}

TEST_F(NotesToolsTest, SearchNotesSurvivesLowerCasingThatGrowsTheText) {
  // "İ" (2 bytes) lower-cases to "i̇" (3 bytes), so the match position in the lower-cased text
  // lies past where the match stands in the text as read.
  std::string text;
  // 100 letters make 200 bytes as read but 300 once lower-cased. "needle" therefore starts at byte
  // 200 of a 206-byte text, yet at byte 300 of the lower-cased one, and using that offset on the
  // original would run off its end.
  for (int i = 0; i < 100; ++i) text += "\xC4\xB0";
  text += "needle";
  // The second text is 5 bytes long with "x" at byte 4. Lower-cased, the "x" moves to byte 6.
  write_index({note("dotted", "folders/a.md", "", "1", text),
               note("at-end", "folders/b.md", "", "1", "\xC4\xB0\xC4\xB0x")});
  auto r = result("search_notes", {{"query", "needle"}});
  ASSERT_EQ(r["total"], 1);
  auto excerpt = r["notes"][0]["excerpt"].get<std::string>();
  EXPECT_TRUE(excerpt.ends_with("needle")) << excerpt;
  EXPECT_TRUE(json::parse(json::dump(r)).has_value());  // valid UTF-8 throughout

  // A match whose lower-cased position lies past the end of the text as read.
  r = result("search_notes", {{"query", "x"}});
  // Neither the first text nor the default title "Title" contains an "x", so the one hit must be
  // "at-end".
  ASSERT_EQ(r["total"], 1);
  EXPECT_EQ(r["notes"][0]["excerpt"], "\xC4\xB0\xC4\xB0x");
}

// --- read_note ---

TEST_F(NotesToolsTest, ReadNoteByTrimmedSlug) {
  // Two entries share the slug "plan". The first in the index is the one read, even though the
  // second has a later update time.
  write_index({note("plan", "folders/Work/plan.md", "Work", "2026-05-01",
                    "---\ndisplay_name: Plan\n---\nSteps\n", "Plan"),
               note("plan", "folders/other.md", "", "2026-05-09", "second\n"),
               note("gone", "folders/gone.md", "", "2026-05-01")});
  auto r = result("read_note", {{"slug", " plan\n"}});
  // The body is the file as it stands, with frontmatter and final newline kept, unlike
  // read_capture, which separates the two.
  EXPECT_EQ(r,
            json::parse(R"({"body":"---\ndisplay_name: Plan\n---\nSteps\n","folder":"Work",)"
                        R"("kind":"user","slug":"plan","title":"Plan","updated_at":"2026-05-01"})")
                .value());
  EXPECT_EQ(error("read_note", {{"slug", "   "}}), "read_note needs a slug");
  // Slugs are compared with case, so the note's title "Plan" does not find the slug "plan".
  EXPECT_EQ(error("read_note", {{"slug", "Plan"}}), "no note with slug Plan");
  // Only the start is checked, because the rest of the message describes why the file could not be
  // read.
  EXPECT_TRUE(error("read_note", {{"slug", "gone"}}).starts_with("could not read gone: "));
}

// The notes index is outside input: an entry naming a file outside the vault, or a link in the
// vault that leads out of it, is skipped with a diagnostic line and nothing behind it is read.
TEST_F(NotesToolsTest, IndexEntriesOutsideTheVaultAreSkipped) {
  write_file(tmp_ / "outside/secret.md", "outside secret words\n");
  write_file(vault() / "folders/real.md", "inside secret words\n");
  fs::create_symlink(tmp_ / "outside/secret.md", vault() / "folders/link.md");
  // The relative target is resolved from the link's own directory, so it leads to folders/real.md.
  fs::create_symlink("real.md", vault() / "folders/inner-link.md");  // stays inside: kept
  // note() can only build paths under the vault, so the entry is made first and its path replaced
  // on the next line.
  NoteSummary forged = note("forged", "unused.md", "", "2026-05-01");
  forged.path = tmp_ / "outside/secret.md";
  write_index({forged, note("linked", "folders/link.md", "", "2026-05-01"),
               note("inner", "folders/inner-link.md", "", "2026-05-01"),
               note("real", "folders/real.md", "", "2026-05-01")});

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error("read_note", {{"slug", "forged"}}), "no note with slug forged");
  EXPECT_EQ(error("read_note", {{"slug", "linked"}}), "no note with slug linked");
  auto hits = result("search_notes", {{"query", "secret"}});
  // Taken after all three calls, so the captured text holds the diagnostics from both the lookups
  // and the search.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slugs(hits), (std::vector<std::string>{"inner", "real"}));
  // The secret file's text contains the word "outside", so this would catch its content, or its
  // path, leaking into any field of the hits.
  EXPECT_EQ(hits.dump().find("outside"), std::string::npos);
  EXPECT_NE(err.find("[mcp] notes index entry forged skipped: " +
                     (tmp_ / "outside/secret.md").string() + " lies outside the vault\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[mcp] notes index entry linked skipped: "), std::string::npos);
  EXPECT_EQ(result("read_note", {{"slug", "inner"}})["body"], "inside secret words\n");
}

// --- list_folders ---

TEST_F(NotesToolsTest, ListFoldersWalksTheTreeWithCountsAndARootRow) {
  // A directory holding meeting.md is counted as a meeting and gets no row of its own: Kickoff and
  // Standup do not appear among the folders below.
  write_file(vault() / "folders/Work/Q3/Kickoff/meeting.md", "---\ntitle: Kickoff\n---\n");
  write_file(vault() / "folders/Work/Standup/meeting.md", "---\ntitle: Standup\n---\n");
  fs::create_directories(vault() / "folders/Home");
  // None of these notes exists on disk. The note counts come from the index and the rows from the
  // directory tree.
  write_index({note("a", "folders/loose.md", "", "1"), note("b", "folders/Work/b.md", "Work", "1"),
               note("c", "folders/Work/Q3/c.md", "Work/Q3", "1"),
               note("d", "folders/Work/Q3/d.md", "Work/Q3", "1"),
               note("e", "folders/x.md", "", "1"),
               note("f", "folders/Gone/f.md", "Gone", "1"),    // no such folder: in no row
               note("g", "folders/work/g.md", "work", "1")});  // exact case only
  // Meetings are summed over the whole subtree, notes only for the folder itself. Work has 2
  // meetings, Standup and Q3/Kickoff, but 1 note, since c and d belong to Work/Q3. The root row
  // comes first, and a parent stands before its children.
  EXPECT_EQ(result("list_folders", Json::object()), json::parse(R"j({"folders":[
      {"folder_id":"","meetings":0,"name":"(root)","notes":2},
      {"folder_id":"Home","meetings":0,"name":"Home","notes":0},
      {"folder_id":"Work","meetings":2,"name":"Work","notes":1},
      {"folder_id":"Work/Q3","meetings":1,"name":"Q3","notes":2}]})j")
                                                        .value());

  // Without notes outside folders there is no root row.
  write_index({note("b", "folders/Work/b.md", "Work", "1")});
  EXPECT_EQ(result("list_folders", Json::object())["folders"][0]["folder_id"], "Home");
}

TEST_F(NotesToolsTest, ListFoldersWithoutAFoldersDirectory) {
  // The note filed under "Work" gets no row, because no such directory exists. Only the root row
  // for "a" is left.
  write_index({note("a", "folders/loose.md", "", "1"), note("b", "x.md", "Work", "1")});
  EXPECT_EQ(
      result("list_folders", Json::object()),
      json::parse(R"j({"folders":[{"folder_id":"","meetings":0,"name":"(root)","notes":1}]})j")
          .value());
  // A folders path that cannot be listed counts as an empty tree.
  write_file(vault() / "folders", "a file where the folder should be");
  EXPECT_EQ(result("list_folders", Json::object())["folders"].size(), 1u);
}

// --- read_capture ---

constexpr std::string_view kCapture =
    "---\nkind: capture\ndisplay_name: Pricing page\nsource_type: web\n"
    "captured_at: 2026-05-01T10:00:00Z\nauthor: Ann\n---\n\nCaptured text\n";

TEST_F(NotesToolsTest, ReadCaptureGivesFrontmatterAndBody) {
  write_file(vault() / "folders/Research/pricing.md", kCapture);
  auto r = result("read_capture", {{"rel_path", "folders/Research/pricing.md"}});
  // display_name comes back as "title", the absent source_url as null, and the author key is left
  // out. The blank line after the frontmatter is not part of the content.
  EXPECT_EQ(r, json::parse(R"({"content":"Captured text\n","frontmatter":{
      "captured_at":"2026-05-01T10:00:00Z","source_type":"web","source_url":null,
      "title":"Pricing page"},"rel_path":"folders/Research/pricing.md"})")
                   .value());
  // A rooted path inside the vault is taken as relative to it; rel_path comes back as given.
  auto full = (vault() / "folders/Research/pricing.md").string();
  EXPECT_EQ(result("read_capture", {{"rel_path", full}})["rel_path"], full);
}

TEST_F(NotesToolsTest, ReadCaptureErrorsShowOnlyTheTopMessage) {
  write_file(vault() / "folders/bad.md", "no frontmatter\n");
  EXPECT_EQ(error("read_capture", {{"rel_path", 42}}), "missing required argument: rel_path");
  EXPECT_EQ(error("read_capture", Json::array()), "missing required argument: rel_path");
  // A ".." segment is refused even though this path would resolve to x.md inside the vault.
  EXPECT_EQ(error("read_capture", {{"rel_path", "folders/../x.md"}}),
            "read_capture folders/../x.md: invalid capture rel_path 'folders/../x.md'");
  EXPECT_EQ(error("read_capture", {{"rel_path", "/elsewhere/x.md"}}),
            "read_capture /elsewhere/x.md: capture path is outside the vault: '/elsewhere/x.md'");
  // A file without frontmatter and a file that does not exist yield the same form of message, so
  // the caller of the tool cannot tell the cause from it.
  EXPECT_EQ(error("read_capture", {{"rel_path", "folders/bad.md"}}),
            "read_capture folders/bad.md: read capture folders/bad.md");
  EXPECT_EQ(error("read_capture", {{"rel_path", "folders/missing.md"}}),
            "read_capture folders/missing.md: read capture folders/missing.md");

  // The shared reader keeps the cause beneath its own message.
  auto note = read_capture_note(vault(), "folders/bad.md");
  // Stops the test here if a note was returned, since error() below may only be used on a failed
  // result.
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().message(), "read capture folders/bad.md");
  EXPECT_EQ(note.error().causes(),
            std::vector<std::string>{"missing leading --- frontmatter delimiter"});
}

// --- read_recording ---

std::string recording_note(bool optional_keys) {
  // The first piece must be a std::string, because two character pointers cannot be joined with +.
  // The flag controls only duration_secs and doc_generated_at; the other keys are written either
  // way.
  return std::string(
             "---\nkind: recording\ndisplay_name: Call with Sam\n"
             "recorded_at: 2026-05-01T10:00:00Z\n") +
         (optional_keys ? "duration_secs: 61.5\ndoc_generated_at: 2026-05-01T11:00:00Z\n" : "") +
         "media: audio\nsession_id: s-1\n---\nNotes\n";
}

void write_transcript(const fs::path& folder, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += fmt::format(R"({{"i":{0},"start_ms":{1},"end_ms":{2},"text":"line {0}"}})", i, i * 1000,
                        (i + 1) * 1000) +
            "\n";
  write_file(folder / "transcript.jsonl", text);
}

TEST_F(NotesToolsTest, ReadRecordingGivesNoteAndTranscriptTail) {
  write_file(vault() / "folders/Calls/sam/index.md", recording_note(true));
  write_transcript(vault() / "folders/Calls/sam", 60);
  auto by_folder = result("read_recording", {{"rel_path", "folders/Calls/sam"}});
  EXPECT_EQ(by_folder["frontmatter"], json::parse(R"({"doc_generated_at":"2026-05-01T11:00:00Z",
      "duration_secs":61.5,"media":"audio","recorded_at":"2026-05-01T10:00:00Z",
      "session_id":"s-1","title":"Call with Sam"})")
                                          .value());
  EXPECT_EQ(by_folder["content"], "Notes\n");
  EXPECT_EQ(by_folder["rel_path"], "folders/Calls/sam");
  ASSERT_EQ(by_folder["transcript_tail"].size(), 50u);
  // The "i" key written to the transcript is absent here: a tail entry carries only the times and
  // the text.
  EXPECT_EQ(by_folder["transcript_tail"][0],
            json::parse(R"({"end_ms":11000,"start_ms":10000,"text":"line 10"})").value());
  EXPECT_EQ(by_folder["transcript_tail"][49]["text"], "line 59");

  // Naming the note file gives the same answer, with either separator.
  for (const char* rel : {"folders/Calls/sam/index.md", "folders\\Calls\\sam\\index.md"}) {
    auto by_file = result("read_recording", {{"rel_path", rel}});
    EXPECT_EQ(by_file["rel_path"], rel);
    // rel_path echoes the argument and so differs between the calls. Levelling it lets the next
    // line compare everything else at once.
    by_file["rel_path"] = by_folder["rel_path"];
    EXPECT_EQ(by_file, by_folder) << rel;
  }

  struct Case {
    Json lines;
    size_t want;
  };
  // A numeric string is accepted, even padded and with a plus sign. A negative or fractional value
  // is no line count and falls back to 50, while 1000 gives just the 60 lines there are.
  for (const Case& c :
       {Case{0, 0}, Case{"10", 10}, Case{" +3 ", 3}, Case{-1, 50}, Case{2.5, 50}, Case{1000, 60}}) {
    auto tail = result("read_recording", {{"rel_path", "folders/Calls/sam"},
                                          {"transcript_lines", c.lines}})["transcript_tail"];
    // An assertion that ends the test, together with the check for a non-zero count, keeps back()
    // from being called on an empty array.
    ASSERT_EQ(tail.size(), c.want) << c.lines.dump();
    if (c.want > 0) {
      EXPECT_EQ(tail.back()["text"], "line 59");
    }
  }
}

TEST_F(NotesToolsTest, ReadRecordingWithoutTranscriptOrOptionalKeys) {
  // The recording lies directly under the vault, so the tool is not limited to the folders tree.
  write_file(vault() / "rec/index.md", recording_note(false));
  auto r = result("read_recording", {{"rel_path", "rec"}});
  EXPECT_TRUE(r["frontmatter"]["duration_secs"].is_null());
  EXPECT_TRUE(r["frontmatter"]["doc_generated_at"].is_null());
  EXPECT_EQ(r["transcript_tail"], Json::array());

  // A transcript that cannot be opened (a folder in its place) leaves the tail empty too.
  fs::create_directories(vault() / "rec/transcript.jsonl");
  EXPECT_EQ(result("read_recording", {{"rel_path", "rec"}})["transcript_tail"], Json::array());
}

TEST_F(NotesToolsTest, ReadRecordingErrorsShowOnlyTheTopMessage) {
  write_file(vault() / "rec/index.md", "---\ndisplay_name: x\n---\n");  // required keys missing
  EXPECT_EQ(error("read_recording", {{"transcript_lines", 1}}),
            "missing required argument: rel_path");
  EXPECT_EQ(error("read_recording", {{"rel_path", "../rec"}}),
            "read_recording ../rec: invalid recording rel_path '../rec'");
  // The note exists but lacks required keys, and the message has the same form as for the absent
  // recording below.
  EXPECT_EQ(error("read_recording", {{"rel_path", "rec"}}),
            "read_recording rec: read recording rec");
  EXPECT_EQ(error("read_recording", {{"rel_path", "nothing/here"}}),
            "read_recording nothing/here: read recording nothing/here");
}

// "folders" may be a link to another disk: what lies behind it is the vault's folders, and its
// notes and recordings read as any others. A link further down that leads out of it does not.
TEST_F(NotesToolsTest, NotesAndRecordingsBehindALinkedFoldersFolderRead) {
  const fs::path disk = tmp_ / "disk/folders";
  write_file(disk / "Work/plan.md", "---\ndisplay_name: Plan\n---\nPour the footings\n");
  write_file(disk / "Calls/sam/index.md", recording_note(true));
  write_transcript(disk / "Calls/sam", 3);
  write_file(tmp_ / "outside/secret.md", "outside footings\n");
  fs::create_symlink(tmp_ / "outside/secret.md", disk / "leak.md");
  // The vault directory must exist before the link can be made in it. Nothing has created it so
  // far, as the files above went to the other location.
  fs::create_directories(vault());
  fs::create_directory_symlink(disk, vault() / "folders");
  // No text is passed, so note() leaves the files already written behind the link untouched.
  write_index({note("plan", "folders/Work/plan.md", "Work", "2026-05-01", "", "Plan"),
               note("leak", "folders/leak.md", "", "2026-05-01")});

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(result("read_note", {{"slug", "plan"}})["body"],
            "---\ndisplay_name: Plan\n---\nPour the footings\n");
  auto hits = result("search_notes", {{"query", "footings"}});
  EXPECT_EQ(error("read_note", {{"slug", "leak"}}), "no note with slug leak");
  ::testing::internal::GetCapturedStderr();
  // Both files contain "footings", so a search that followed leak.md would return a second hit.
  EXPECT_EQ(slugs(hits), (std::vector<std::string>{"plan"}));
  EXPECT_EQ(hits["notes"][0]["excerpt"], "---\ndisplay_name: Plan\n---\nPour the footings");

  auto recording = result("read_recording", {{"rel_path", "folders/Calls/sam"}});
  EXPECT_EQ(recording["frontmatter"]["title"], "Call with Sam");
  // The transcript is shorter than the default tail, so all three lines come back.
  EXPECT_EQ(recording["transcript_tail"].size(), 3u);
}

}  // namespace
}  // namespace vellumio::mcp_core
