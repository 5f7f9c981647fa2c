/*
 * Checks how a raw title becomes a page on disk, how that file reads back as a note record, and
 * how later writes keep what the file holds. Apart from the title table, the tests work on real
 * files in a Scope of their own, so no state passes between them. Creating a note cleans the
 * title, picks an id that is still free and writes the page; an id leads back to a path through
 * the notes index first and a walk of the folders second. Within a test the order of writes
 * matters, because every file already there can take an id or change what a lookup finds.
 */
#include "vault/notes/notes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "support/temp_dir.h"
#include "util/time.h"
#include "vault/folders/folder_kind.h"
#include "vault/notes/pages.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A user scope with its vault; notes live under "vault/folders".
struct Scope {
  // The directories below are just paths under this one, and none exists until a test or the code
  // under test makes it. Creating, updating and locating take path(), the root of the scope, while
  // build_note_summary takes vault().
  TempDir tmp;
  fs::path vault() const { return tmp.path() / "vault"; }
  fs::path folders() const { return vault() / "folders"; }
  fs::path cache() const { return tmp.path() / "cache"; }
  const fs::path& path() const { return tmp.path(); }
};

// n counts copies, not bytes: 130 copies of a two-byte letter make 260 bytes.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A failed ASSERT_TRUE returns from this helper and not from the test that called it, and it
// compiles here only because the helper returns void.
void set_mtime(const fs::path& file, std::string_view rfc3339) {
  auto tp = time::parse_rfc3339(rfc3339);
  ASSERT_TRUE(tp);
  // The file clock may count from another epoch than the system clock, so the parsed time has to
  // be converted before it is set.
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(*tp));
}

// A title of up to 120 characters is kept. A longer one is cut to at most 119 characters plus an
// ellipsis, going back to the last white space if that lies beyond the first 60 bytes.
TEST(NoteTitle, CleanUpTable) {
  // 27 words of 11 characters with their space make 297, and "abc" brings it to 300. The first 119
  // characters end inside the eleventh word, so the cut goes back to the end of the tenth, at 109.
  const std::string ten_words = repeat("abcdefghij ", 27) + "abc";  // 300 characters
  ASSERT_EQ(ten_words.size(), 300u);
  // One character in two UTF-8 bytes. With it the table tells a limit on characters from one on
  // bytes, and would show a cut through the middle of a letter.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"# Weekly plan", "Weekly plan"},
      {"  ###   Deep  heading ##  ", "Deep  heading ##"},
      {"\n   \nSecond line\nThird line", "Second line"},
      {"\r\n\t\r\n## Windows\r\nrest", "Windows"},
      {"  ###  ", ""},
      {"", ""},
      {"#\nNext", ""},  // the first non-blank line decides, even when it cleans to nothing
      {"# Title #1", "Title #1"},
      // Ten whole words (109 characters) and the ellipsis.
      {ten_words, repeat("abcdefghij ", 9) + "abcdefghij\xE2\x80\xA6"},
      // No white space to cut at: 119 letters and the ellipsis.
      {repeat("x", 150), repeat("x", 119) + "\xE2\x80\xA6"},
      // Exactly 120 characters stay as they are.
      {repeat("y", 120), repeat("y", 120)},
      // Characters, not bytes, are counted.
      {repeat(e_acute, 130), repeat(e_acute, 119) + "\xE2\x80\xA6"},
      // White space within the first 60 bytes is not a cut point.
      {"Word " + repeat("z", 130), "Word " + repeat("z", 114) + "\xE2\x80\xA6"},
      // The cut drops the space before the ellipsis.
      {repeat("w", 70) + "   " + repeat("v", 60), repeat("w", 70) + "\xE2\x80\xA6"},
  };
  // In the last case the first 119 characters are 70 "w", three spaces and 46 "v". The last space
  // is past byte 60, so the cut falls there and the spaces before it are dropped too. "Word "
  // followed by 130 "z" has its space at byte 4, too early to count, so the cut goes through the
  // long word.
  for (const Case& c : cases) EXPECT_EQ(clean_note_title(c.in), c.out) << c.in;
}

TEST(CreateNote, WritesThePageAndReturnsItsRecord) {
  Scope s;
  auto note = create_note_file(s.path(), "Projects", "# Weekly plan");
  ASSERT_TRUE(note) << note.error().full_message();
  fs::path file = s.folders() / "Projects/weekly-plan.md";
  // The cleaned title is written twice, as display_name and as the heading, while the id and the
  // file name come from its slug.
  EXPECT_EQ(read_file(file),
            "---\nkind: page\ndisplay_name: Weekly plan\n---\n\n# Weekly plan\n\n");
  EXPECT_EQ(note->id, "weekly-plan");
  EXPECT_EQ(note->folder_id, "Projects");
  EXPECT_EQ(note->title, "Weekly plan");
  // file_path is relative to the vault, not to the scope, so it starts with "folders/".
  EXPECT_EQ(note->file_path, "folders/Projects/weekly-plan.md");
  EXPECT_EQ(note->kind, NoteKind::User);
  EXPECT_FALSE(note->content_hash);
  EXPECT_FALSE(note->icon);
  // The file has no cover_position, so 0.5 is the default that the record fills in.
  EXPECT_EQ(note->cover_position, 0.5);

  auto second = create_note_file(s.path(), "Projects", "# Weekly plan");
  ASSERT_TRUE(second);
  // The number goes into the id and the file name together, so the two still agree. The first page
  // is left alone.
  EXPECT_EQ(second->id, "weekly-plan-1");
  EXPECT_TRUE(fs::exists(s.folders() / "Projects/weekly-plan-1.md"));

  // An empty folder id stands for the top of the tree, and the page is written directly under
  // "folders".
  auto top = create_note_file(s.path(), "", "Loose idea");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->folder_id, "");
  EXPECT_EQ(top->file_path, "folders/loose-idea.md");
}

TEST(CreateNote, TakesAnIdNoOtherNoteAnswersTo) {
  // Opening, saving and deleting a page go by its id: a second "Agenda" in another folder, a
  // title a recording's or a top-level meeting's folder already answers to, each get an id of
  // their own, with or without a notes index.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "walked");
    Scope s;
    write_file(s.folders() / "clients/agenda.md", "# Agenda\n");
    // With "agenda" and "agenda-1" both taken, the count has to go on to "agenda-2".
    write_file(s.folders() / "clients/agenda-1.md", "# Agenda\n");
    write_file(s.folders() / "clients/rec/index.md", "---\nkind: recording\n---\n");
    write_file(s.folders() / "standup/index.md", "---\nkind: meeting\n---\n");
    if (indexed) {
      // The index built here leaves out the "standup" meeting. Its id must still count as taken in
      // the indexed round, so looking in the index alone is not enough.
      std::string notes;
      for (std::string_view rel :
           {"clients/agenda.md", "clients/agenda-1.md", "clients/rec/index.md"}) {
        const fs::path file = s.folders() / rel;
        // A note stored as "index.md" is known by its folder's name, any other by its file name
        // without the extension: "clients/rec/index.md" is "rec" and "clients/agenda.md" is
        // "agenda".
        const std::string slug = file.filename() == "index.md"
                                     ? file.parent_path().filename().string()
                                     : file.stem().string();
        notes += std::string(notes.empty() ? "" : ",") + R"({"slug": ")" + slug +
                 R"(", "path": ")" + file.string() +
                 R"(", "title": "T", "created_at": "", "updated_at": ""})";
      }
      write_file(s.cache() / "notes-index.json",
                 R"({"schema_version": 1, "rebuilt_at": "2024-01-01T00:00:00+00:00", "notes": [)" +
                     notes + "]}");
    }
    struct Case {
      std::string title, want_id;
    } cases[] = {
        {"Agenda", "agenda-2"}, {"Rec", "rec-1"}, {"Standup", "standup-1"}, {"Fresh", "fresh"}};
    for (const Case& c : cases) {
      auto note = create_note_file(s.path(), "projects", c.title);
      ASSERT_TRUE(note) << note.error().full_message();
      EXPECT_EQ(note->id, c.want_id) << c.title;
      EXPECT_EQ(note->file_path, "folders/projects/" + c.want_id + ".md");
    }
    // The new "Agenda" went to another id, so the page that already had the name keeps its text.
    EXPECT_EQ(read_file(s.folders() / "clients/agenda.md"), "# Agenda\n");
  }
}

TEST(CreateNote, TitlesThatNameAFoldersOwnFilesGetAPageOfTheirOwn) {
  // "meeting.md" marks a meeting's folder and "index.md" is a folder's own page: a page titled
  // after either, made or moved there, leaves its folder what it was and is listed as a page.
  Scope s;
  // One folder has a page of its own and the other has none, since the names must be refused
  // whether or not such a file is already there.
  write_file(s.folders() / "projects/index.md", "---\nkind: page\ndisplay_name: Projects\n---\n");
  fs::create_directories(s.folders() / "bare");
  struct Case {
    std::string folder, title, want_id;
  } cases[] = {
      {"projects", "Meeting", "meeting-1"}, {"projects", "# MEETING!", "meeting-2"},
      {"projects", "Index", "index-1"},     {"bare", "Index", "index-2"},
      {"bare", "Meeting", "meeting-3"},
  };
  // The cases build on one another, because ids are unique across folders: "meeting-1" and
  // "meeting-2" in "projects" push the one in "bare" to "meeting-3". "# MEETING!" counts as the
  // same name, as it has the same slug.
  for (const Case& c : cases) {
    auto note = create_note_file(s.path(), c.folder, c.title);
    ASSERT_TRUE(note) << note.error().full_message();
    EXPECT_EQ(note->id, c.want_id) << c.title;
    EXPECT_EQ(note->kind, NoteKind::User) << c.title;
  }
  for (const char* folder : {"projects", "bare"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(fs::exists(s.folders() / folder / "meeting.md"));
    EXPECT_FALSE(is_meeting_dir(s.folders() / folder));
  }
  EXPECT_FALSE(fs::exists(s.folders() / "bare/index.md"));
  EXPECT_EQ(read_file(s.folders() / "projects/index.md"),
            "---\nkind: page\ndisplay_name: Projects\n---\n");
}

TEST(CreateNote, RefusesEmptyTitlesAndFoldersOutsideTheTree) {
  Scope s;
  auto empty = create_note_file(s.path(), "Projects", " ## \n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_message(), "Note title cannot be empty");
  // The title is refused before anything is written, so not even the vault directory has been
  // made.
  EXPECT_FALSE(fs::exists(s.vault()));

  auto escape = create_note_file(s.path(), "../outside", "Plan");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().full_message(), "invalid folder_id: ../outside");
  // Joined to "vault/folders", the id "../outside" would lead to this path, so the check shows
  // that no directory was made there before the refusal.
  EXPECT_FALSE(fs::exists(s.path() / "vault/outside"));
}

TEST(NoteSummary, TimesAreTheFilesOwn) {
  Scope s;
  fs::path file = s.folders() / "plan.md";
  write_file(file, "# Plan\n");
  // Late December must not show as the next year.
  for (std::string_view when :
       {"2023-12-31T22:30:15Z", "2024-12-18T08:00:00Z", "2024-06-15T12:00:00Z"}) {
    // At 22:30 UTC on 31 December it is already the next year two hours further east, so the
    // expected text comes out only if the time is formatted in UTC.
    set_mtime(file, when);
    Note note = build_note_summary(s.vault(), file, "plan");
    EXPECT_EQ(note.updated_at, when);
    // The test sets the modification time but has no hold on the creation time, so only the form
    // of created_at is checked.
    EXPECT_TRUE(std::regex_match(note.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << note.created_at;
  }
}

TEST(NoteSummary, FallsBackForMissingFilesAndBrokenFrontmatter) {
  Scope s;
  // A missing file is no error here. The title falls back to the id passed in, both times to the
  // epoch, and the folder and file_path are worked out from the path alone.
  Note missing = build_note_summary(s.vault(), s.folders() / "Team/gone.md", "gone");
  EXPECT_EQ(missing.title, "gone");
  EXPECT_EQ(missing.created_at, "1970-01-01T00:00:00Z");
  EXPECT_EQ(missing.updated_at, "1970-01-01T00:00:00Z");
  EXPECT_EQ(missing.folder_id, "Team");
  EXPECT_EQ(missing.file_path, "folders/Team/gone.md");

  fs::path broken = s.folders() / "broken.md";
  // The list opened after "icon:" is never closed, so the block does not parse. The title is then
  // taken from the first line of the whole text, which is "---", and not from the heading further
  // down.
  write_file(broken, "---\nicon: [\n---\n\n## Heading\n");
  Note note = build_note_summary(s.vault(), broken, "broken");
  EXPECT_EQ(note.title, "---");  // no readable block: the whole text is the body
  EXPECT_FALSE(note.icon);
  EXPECT_EQ(note.cover_position, 0.5);

  // A path outside the vault cannot be made relative to it, so it is returned in full.
  Note outside = build_note_summary(s.vault(), s.path() / "elsewhere.md", "elsewhere");
  EXPECT_EQ(outside.file_path, (s.path() / "elsewhere.md").string());
}

TEST(NoteSummary, ChromeAndKindFromTheFile) {
  Scope s;
  fs::path capture = s.folders() / "Inbox/clip.md";
  write_file(capture,
             "---\nkind: capture\ndisplay_name: Clip\nicon:\n  kind: emoji\n  value: x\n"
             "cover_position: 0.25\n---\nbody\n");
  Note note = build_note_summary(s.vault(), capture, "clip");
  EXPECT_EQ(note.kind, NoteKind::Capture);
  EXPECT_EQ(note.title, "Clip");
  ASSERT_TRUE(note.icon);
  EXPECT_EQ(*note.icon, IconValue(IconValue::Emoji{"x"}));
  EXPECT_EQ(note.cover_position, 0.25);

  // A recording note is named by its folder and belongs to the folder holding that folder.
  fs::path rec = s.folders() / "Team/standup-rec/index.md";
  // Without a display_name the title comes from the first heading of the body.
  write_file(rec, "---\nkind: recording\n---\n\n# Standup\n");
  Note r = build_note_summary(s.vault(), rec, "standup-rec");
  EXPECT_EQ(r.kind, NoteKind::Recording);
  EXPECT_EQ(r.folder_id, "Team");
  EXPECT_EQ(r.title, "Standup");
}

TEST(UpdateNote, KeepsEveryKeyAndReplacesTitleAndBody) {
  Scope s;
  fs::path file = s.folders() / "Work/plan.md";
  // The block is already in the layout the writer produces, so the comparisons below are exact: a
  // key that moved or was lost would show.
  const std::string block =
      "---\nzeta: 1\nicon:\n  kind: emoji\n  value: x\ndisplay_name: Old\ntags:\n- a\n- b\n"
      "---\n";
  write_file(file, block + "\nold body\n");

  // The old display_name is replaced where it stands, between "icon" and "tags". The file lies in
  // "Work", which the call does not mention: the id alone finds it.
  auto titled = update_note_file(s.path(), "plan", "new body\n", "New title");
  ASSERT_TRUE(titled) << titled.error().full_message();
  EXPECT_EQ(read_file(file),
            "---\nzeta: 1\nicon:\n  kind: emoji\n  value: x\ndisplay_name: New title\ntags:\n"
            "- a\n- b\n---\n\nnew body\n");
  EXPECT_EQ(titled->title, "New title");
  EXPECT_EQ(titled->folder_id, "Work");
  ASSERT_TRUE(titled->icon);

  // Without a title the display_name stays as it was. The body is written as given, with no line
  // end added.
  auto untitled = update_note_file(s.path(), "plan", "second body", std::nullopt);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(read_file(file),
            "---\nzeta: 1\nicon:\n  kind: emoji\n  value: x\ndisplay_name: New title\ntags:\n"
            "- a\n- b\n---\n\nsecond body");

  // A title is taken as given, and a missing display_name goes last.
  write_file(file, "---\nkind: page\ntags: [x]\n---\nbody");
  // The quotes in the expected text are needed because plain YAML would lose the outer spaces and
  // read "#" as the start of a comment. The flow list "[x]" comes back in block form, so the
  // values are kept but not the layout.
  ASSERT_TRUE(update_note_file(s.path(), "plan", "b", "  # raw  "));
  EXPECT_EQ(read_file(file), "---\nkind: page\ntags:\n- x\ndisplay_name: '  # raw  '\n---\n\nb");
}

TEST(UpdateNote, UnreadableBlocksGetAFreshOne) {
  Scope s;
  fs::path file = s.folders() / "loose.md";
  // Three ways of having no usable keys: no block at all, a block that does not parse, and one
  // that holds a list instead of a mapping. The new block has a display_name only when a title is
  // given.
  struct Case {
    std::string old_text;
    std::optional<std::string_view> title;
    std::string expected;
  } cases[] = {
      {"just text\n", "Loose", "---\nkind: page\ndisplay_name: Loose\n---\n\nnew"},
      {"---\nbroken: [\n---\nx", std::nullopt, "---\nkind: page\n---\n\nnew"},
      {"---\n- a list\n---\nx", std::nullopt, "---\nkind: page\n---\n\nnew"},
  };
  for (const Case& c : cases) {
    write_file(file, c.old_text);
    ASSERT_TRUE(update_note_file(s.path(), "loose", "new", c.title)) << c.old_text;
    EXPECT_EQ(read_file(file), c.expected) << c.old_text;
  }
}

TEST(UpdateNote, RefusesMissingAndUnreadableNotes) {
  Scope s;
  auto missing = update_note_file(s.path(), "nope", "x", std::nullopt);
  ASSERT_FALSE(missing);
  // An id that leads to no file gets this message, while a note that is found but cannot be read
  // gets the "reading note" one below.
  EXPECT_EQ(missing.error().full_message(), "Note 'nope' not found");

  // Not valid UTF-8: the note cannot be read as text, and rewriting it would lose its keys.
  fs::path file = s.folders() / "latin.md";
  // The byte E9 opens a three-byte sequence in UTF-8, and the "]" after it cannot continue one.
  const std::string bytes = "---\ntags: [caf\xE9]\nowner: ann\n---\nbody\n";
  write_file(file, bytes);
  auto st = update_note_file(s.path(), "latin", "new", "Title");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().full_message().starts_with("reading note " + file.string() + ": "))
      << st.error().full_message();
  EXPECT_EQ(read_file(file), bytes);

  // A stale index entry whose folder is gone: refused, and the folder is not made again.
  cache::NotesIndex index;
  index.rebuilt_at = "2026-01-03T00:00:00+00:00";
  cache::NoteSummary gone;
  gone.slug = "gone";
  // The lookup accepts the indexed path without checking the disk, so the call fails when it reads
  // the file and not with "not found".
  gone.path = s.folders() / "Removed/gone.md";
  index.notes.push_back(gone);
  ASSERT_TRUE(cache::write_notes_index(s.cache(), index));
  auto stale = update_note_file(s.path(), "gone", "x", std::nullopt);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().full_message().starts_with("reading note "))
      << stale.error().full_message();
  EXPECT_FALSE(fs::exists(s.folders() / "Removed"));
}

TEST(LocateNote, IndexFirstThenTheWalk) {
  Scope s;
  // Two pages answer to "plan". The test does not say which of them the walk would pick, and asks
  // for "plan" only once the index settles it.
  write_file(s.folders() / "A/plan.md", "# In A\n");
  write_file(s.folders() / "B/plan.md", "# In B\n");
  write_file(s.folders() / "A/index.md", "---\nkind: folder\n---\n");
  write_file(s.folders() / "A/rec-1/index.md", "---\nkind: recording\n---\n");
  write_file(s.folders() / "A/standup/index.md", "---\nkind: meeting\n---\n");

  // No index: the walk decides.
  auto rec = locate_note(s.path(), "rec-1");
  // There are three outcomes: an error, a success without a path, and a path. Hence the two checks
  // here, and two dereferences to reach the path.
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ(**rec, s.folders() / "A/rec-1/index.md");
  // A plain folder's or a meeting's "index.md" is not a note, and an id has no extension, so
  // "plan.md" finds nothing even though files of that name exist.
  for (std::string_view id : {"index", "standup", "missing", "plan.md"}) {
    auto none = locate_note(s.path(), id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << id;
  }

  // An index entry wins over the walk, even for a path the walk would not give.
  fs::path listed = s.folders() / "elsewhere/plan.md";
  write_file(s.cache() / "notes-index.json",
             R"({"schema_version": 1, "rebuilt_at": "2024-01-01T00:00:00+00:00", "notes": [
                 {"slug": "plan", "path": ")" +
                 listed.string() + R"(", "title": "P", "created_at": "", "updated_at": ""}]})");
  auto from_index = locate_note(s.path(), "plan");
  ASSERT_TRUE(from_index && *from_index);
  EXPECT_EQ(**from_index, listed);
  // A note the index does not know yet is still found.
  auto fresh = locate_note(s.path(), "rec-1");
  ASSERT_TRUE(fresh && *fresh);

  write_file(s.cache() / "notes-index.json", "{");
  // An index that does not parse is an error. The lookup does not fall back to the walk, which
  // would have found a "plan".
  EXPECT_FALSE(locate_note(s.path(), "plan"));
}

TEST(NotePage, ChromeWriteKeepsBodyAndKeyOrder) {
  Scope s;
  auto note = create_note_file(s.path(), "", "Weekly plan");
  ASSERT_TRUE(note);
  // file_path is relative to the vault and has to be joined to it before the file can be opened.
  fs::path file = s.vault() / note->file_path;
  std::string text = read_file(file);
  auto parsed = parse_note_frontmatter(text);
  ASSERT_TRUE(parsed);
  NoteFrontmatter fm = parsed->frontmatter;
  fm.icon = IconValue(IconValue::Emoji{"x"});
  // Only the icon changed. The body is taken from the text read before the write, which is how the
  // page keeps it.
  ASSERT_TRUE(write_note_page(file, fm, note_body(text)));
  // The record's own fields are written first and the keys it merely keeps come after them, so
  // "kind" moves from the top of the block to its end.
  EXPECT_EQ(read_file(file),
            "---\ndisplay_name: Weekly plan\nicon:\n  kind: emoji\n  value: x\nkind: page\n---\n"
            "\n# Weekly plan\n\n");

  // A block holding a list is an error here, whereas update_note_file replaces such a block with a
  // fresh one.
  auto list = parse_note_frontmatter("---\n- a\n---\n");
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().full_message().find("expected struct NoteFrontmatter"), std::string::npos);
  EXPECT_TRUE(list.error().full_message().starts_with("parsing YAML frontmatter: "));

  // A folder where the file should be: the atomic write fails and is passed on.
  fs::create_directories(s.folders() / "dir.md");
  EXPECT_FALSE(write_note_page(s.folders() / "dir.md", fm, "b"));
}

}  // namespace
}  // namespace vellumio::vault
