// Listing a folder's notes, reading, deleting and moving one note, over a user scope whose
// notes index the tests write themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/chat/capture_chat.h"
#include "vault/notes/notes.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A scope root with vault/ and cache/ below it; path() is what the note functions receive. Files
// and index are written separately, so a test can make them disagree on purpose.
struct Scope {
  TempDir tmp;
  fs::path vault() const { return tmp.path() / "vault"; }
  fs::path folders() const { return vault() / "folders"; }
  fs::path cache() const { return tmp.path() / "cache"; }
  const fs::path& path() const { return tmp.path(); }

  // Builds an index row without looking at the disk: the file may be missing or lie outside the
  // vault. The default title "T" appears in no test file, so a title taken from the index can be
  // told from one found elsewhere.
  cache::NoteSummary entry(std::string slug, const fs::path& file, std::string folder,
                           std::string title = "T",
                           cache::NoteKind kind = cache::NoteKind::User) const {
    cache::NoteSummary s;
    s.slug = std::move(slug);
    s.path = file;
    s.title = std::move(title);
    s.folder = std::move(folder);
    s.created_at = "2025-01-01T00:00:00+00:00";
    s.updated_at = "2025-01-02T00:00:00+00:00";
    s.note_kind = kind;
    return s;
  }
  // Each call writes a whole new index, so rows from an earlier call are gone. A failing
  // ASSERT_TRUE leaves only this helper; the calling test carries on.
  void index(std::vector<cache::NoteSummary> notes) const {
    cache::NotesIndex idx;
    idx.rebuilt_at = "2025-01-03T00:00:00+00:00";
    idx.notes = std::move(notes);
    ASSERT_TRUE(cache::write_notes_index(cache(), idx));
  }
  // A meeting is a folder named by its id with the page in index.md. It gets no row in the notes
  // index, so the functions under test have to find it on disk.
  void meeting(const std::string& id, const std::string& title) const {
    write_file(folders() / id / "index.md",
               "---\ntype: meeting\ntitle: " + title +
                   "\ndate: 2026-01-01T09:00:00Z\nduration: 0s\n---\n\n# Notes\n");
  }
};

// Keeps the order of the list, so comparing with it checks the sorting as well as the membership.
std::vector<std::string> ids(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const Note& n : notes) out.push_back(n.id);
  return out;
}

// No note file is written here: the index alone is enough to list a folder.
TEST(ListNotesInFolder, KeepsTheEntriesOfExactlyThatFolder) {
  Scope s;
  // The folder names are picked to catch loose matching: "b" is the end of both "ab" and "a/b",
  // and "a" is the start of both. The two rows of b are kept apart to show that index order is
  // preserved.
  s.index({s.entry("in-b", s.folders() / "b/in-b.md", "b"),
           s.entry("in-ab", s.folders() / "ab/in-ab.md", "ab"),
           s.entry("in-a-b", s.folders() / "a/b/in-a-b.md", "a/b"),
           s.entry("top", s.folders() / "top.md", ""),
           s.entry("legacy", s.vault() / "notes/legacy.md", ""),
           s.entry("in-b-2", s.folders() / "b/in-b-2.md", "b")});
  struct Case {
    std::string folder;
    std::vector<std::string> want;
  };
  // Listing does not descend, so "a" is empty although a/b holds a note. "notes" and the empty
  // string both give the notes without a folder, wherever their files lie. A path that climbs out,
  // such as "../b", gives an empty list rather than an error.
  for (const Case& c : std::vector<Case>{
           {"b", {"in-b", "in-b-2"}},
           {"ab", {"in-ab"}},
           {"a/b", {"in-a-b"}},
           {"a", {}},
           {"notes", {"top", "legacy"}},
           {"", {"top", "legacy"}},
           {"../b", {}},
       }) {
    SCOPED_TRACE(c.folder);
    auto listed = list_notes_in_folder(s.path(), c.folder);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(ids(*listed), c.want);
  }
  auto notes = list_notes_in_folder(s.path(), "b");
  ASSERT_TRUE(notes);
  const Note& n = notes->front();
  EXPECT_EQ(n.folder_id, "b");
  // The index row holds an absolute path, but the note reports it relative to the vault.
  EXPECT_EQ(n.file_path, "folders/b/in-b.md");
  EXPECT_EQ(n.created_at, "2025-01-01T00:00:00+00:00");
  // There is no file to read an icon or cover from, and that is not an error.
  EXPECT_FALSE(n.icon || n.cover);
  // A row with an empty folder comes back with folder_id "notes", the name under which such notes
  // are listed.
  EXPECT_EQ((*list_notes_in_folder(s.path(), "notes")).front().folder_id, "notes");
}

TEST(ListNotesInFolder, MeetingPageFirstAndIndexErrors) {
  Scope s;
  s.meeting("m", "From the file");
  s.index({s.entry("in-m", s.folders() / "m/in-m.md", "m")});
  auto listed = list_notes_in_folder(s.path(), "m");
  ASSERT_TRUE(listed);
  // The meeting's own page leads the list under the folder's id, ahead of the indexed notes.
  ASSERT_EQ(ids(*listed), (std::vector<std::string>{"m", "in-m"}));
  const Note& page = listed->front();
  EXPECT_EQ(page.kind, NoteKind::MeetingCanonical);
  EXPECT_EQ(page.folder_id, "m");
  EXPECT_EQ(page.title, "From the file");
  // Unlike the plain notes above, the meeting page reports its full path.
  EXPECT_EQ(page.file_path, (s.folders() / "m/index.md").string());
  EXPECT_FALSE(page.created_at.empty());

  // The meetings index names the meeting first.
  cache::MeetingsIndex meetings;
  // The row points at the meeting's folder, not at index.md. Its title differs from the one in the
  // file, so the check below can tell which source won.
  cache::MeetingSummary m;
  m.path = s.folders() / "m";
  m.title = "From the index";
  meetings.meetings.push_back(m);
  ASSERT_TRUE(cache::write_meetings_index(s.cache(), meetings));
  EXPECT_EQ((*list_notes_in_folder(s.path(), "m")).front().title, "From the index");

  // A missing index counts as an empty one: the meeting page still comes from disk, and a folder
  // without one gives an empty list.
  fs::remove(s.cache() / "notes-index.json");
  EXPECT_EQ(ids(*list_notes_in_folder(s.path(), "m")), std::vector<std::string>{"m"});
  EXPECT_EQ(ids(*list_notes_in_folder(s.path(), "b")), std::vector<std::string>{});

  // An index that exists but does not parse is an error, even for a folder whose meeting page
  // could be listed without it.
  write_file(s.cache() / "notes-index.json", "{");
  auto broken = list_notes_in_folder(s.path(), "m");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Failed to open notes view: "))
      << broken.error().message();
}

TEST(GetNote, IndexThenWalkThenNotFound) {
  Scope s;
  // The position 0.2 differs from the 0.5 reported further down for a note without a file, so a
  // value that was never read cannot pass for the right one.
  const std::string chrome =
      "---\nkind: page\nicon:\n  kind: emoji\n  value: \"📘\"\n"
      "cover:\n  kind: gallery\n  id: aurora\ncover_position: 0.2\n"
      "---\nBody text\n";
  write_file(s.folders() / "a/indexed.md", chrome);
  write_file(s.folders() / "a/walked.md", chrome);
  write_file(s.folders() / "a/bare.md", "no block here\n");
  s.meeting("m", "Standup");
  s.index({s.entry("indexed", s.folders() / "a/indexed.md", "a", "Indexed"),
           s.entry("stale", s.folders() / "a/gone.md", "a", "Stale")});

  auto indexed = get_note(s.path(), "indexed");
  ASSERT_TRUE(indexed);
  // The file has no title, so this one can only come from the index row.
  EXPECT_EQ(indexed->note.title, "Indexed");
  // The index keeps no chrome: it comes from the file, in the lists too.
  EXPECT_EQ(indexed->note.icon, IconValue(IconValue::Emoji{"📘"}));
  EXPECT_EQ(indexed->note.cover, CoverValue(CoverValue::Gallery{"aurora"}));
  EXPECT_EQ(indexed->note.cover_position, 0.2);
  // The front matter block is cut off and only the body is returned.
  EXPECT_EQ(indexed->markdown, "Body text\n");
  auto listed = list_notes_in_folder(s.path(), "a");
  ASSERT_TRUE(listed);
  // walked.md and bare.md lie in the same folder but have no row, and a list holds what the index
  // names. The row without a file is still listed.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], indexed->note);

  // With no row to go by, the note is found by walking the vault for its file name, and folder_id
  // is worked out from where the file lies.
  auto walked = get_note(s.path(), "walked");
  ASSERT_TRUE(walked);
  EXPECT_TRUE(walked->note.icon && walked->note.cover);
  EXPECT_EQ(walked->note.cover_position, 0.2);
  EXPECT_EQ(walked->note.folder_id, "a");
  EXPECT_EQ(walked->markdown, "Body text\n");

  EXPECT_EQ(get_note(s.path(), "bare")->markdown, "no block here\n");
  auto stale = get_note(s.path(), "stale");
  ASSERT_TRUE(stale);
  // A row whose file is gone still counts as found: the note has empty text, no icon or cover, and
  // the default position.
  EXPECT_EQ(stale->markdown, "");
  EXPECT_FALSE(stale->note.icon || stale->note.cover);
  EXPECT_EQ(stale->note.cover_position, 0.5);
  EXPECT_EQ((*listed)[1], stale->note);

  auto page = get_note(s.path(), "m");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->note.kind, NoteKind::MeetingCanonical);
  // A meeting page is returned whole, front matter included, where a plain note loses its block.
  EXPECT_EQ(page->markdown, read_file(s.folders() / "m/index.md"));

  auto missing = get_note(s.path(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Note 'nope' not found");

  // Removing the index must not lose the note, since the walk finds it by its stem.
  fs::remove(s.cache() / "notes-index.json");
  EXPECT_TRUE(get_note(s.path(), "indexed"));
}

// A note is found by the index as it is now, however many notes were looked up in an earlier
// one: the lookup is made once per written index, and a note listed twice is the first entry.
TEST(GetNote, FollowsTheIndexAsItIsNow) {
  Scope s;
  write_file(s.folders() / "a/one.md", "---\nkind: page\n---\nfirst\n");
  write_file(s.folders() / "b/two.md", "---\nkind: page\n---\nsecond\n");
  s.index({s.entry("n", s.folders() / "a/one.md", "a", "One"),
           s.entry("other", s.folders() / "b/two.md", "b", "Other")});
  // Looking up another note first makes sure a lookup for this index already exists when the index
  // is replaced below.
  ASSERT_TRUE(get_note(s.path(), "other"));
  auto before = get_note(s.path(), "n");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->note.title, "One");
  EXPECT_EQ(before->markdown, "first\n");

  // Moved: the index written anew names it twice, the new file first.
  s.index({s.entry("n", s.folders() / "b/two.md", "b", "Two"),
           s.entry("n", s.folders() / "a/one.md", "a", "One")});
  auto after = get_note(s.path(), "n");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->note.title, "Two");
  EXPECT_EQ(after->note.folder_id, "b");
  EXPECT_EQ(after->markdown, "second\n");
  // Gone from the index and from the vault.
  fs::remove(s.folders() / "a/one.md");
  fs::remove(s.folders() / "b/two.md");
  // This empty index has to displace the earlier lookup. If the old rows were still used, "n"
  // would be found even without its file, as the stale note in the test above is.
  s.index({});
  EXPECT_FALSE(get_note(s.path(), "n"));
}

// Until the first index is written below, the notes to delete are found by walking the vault.
TEST(DeleteNote, PlainRecordingAndUnknown) {
  Scope s;
  write_file(s.folders() / "a/plan.md", "# Plan\n");
  write_file(s.folders() / "a/keep.md", "# Keep\n");
  // A recording is a folder whose index.md says so, and its id is the folder name. Deleting it
  // takes the folder with the audio, but not the parent folder.
  write_file(s.folders() / "a/rec-1/index.md", "---\nkind: recording\n---\n");
  write_file(s.folders() / "a/rec-1/audio.wav", "RIFF");

  ASSERT_TRUE(delete_note(s.path(), "plan"));
  EXPECT_FALSE(fs::exists(s.folders() / "a/plan.md"));
  EXPECT_TRUE(fs::exists(s.folders() / "a/keep.md"));
  ASSERT_TRUE(delete_note(s.path(), "rec-1"));
  EXPECT_FALSE(fs::exists(s.folders() / "a/rec-1"));
  EXPECT_TRUE(fs::exists(s.folders() / "a"));
  // Deleting an unknown id succeeds, because the wanted state already holds.
  EXPECT_TRUE(delete_note(s.path(), "never-was"));

  // A stale index entry whose file is gone is no error either.
  s.index({s.entry("gone", s.folders() / "a/gone.md", "a")});
  EXPECT_TRUE(delete_note(s.path(), "gone"));
  // With an index that does not parse, the delete is refused instead of falling back to the walk,
  // and keep.md stays although the walk could have found it.
  write_file(s.cache() / "notes-index.json", "[");
  EXPECT_FALSE(delete_note(s.path(), "keep"));
  EXPECT_TRUE(fs::exists(s.folders() / "a/keep.md"));
}

TEST(DeleteNote, AnIndexEntryOutsideTheVaultIsNeverFollowed) {
  Scope s;
  TempDir outside;
  // What an edited or stale index could name: a recording folder and a plain file elsewhere,
  // and a path through a link inside the folders tree that leads out.
  write_file(outside.path() / "rec-9/index.md", "---\nkind: recording\n---\n");
  write_file(outside.path() / "rec-9/audio.wav", "RIFF");
  write_file(outside.path() / "plan.md", "# Not the vault's\n");
  fs::create_directories(s.folders());
  // Through this link a path can begin with the folders directory and still end up elsewhere, so
  // comparing path text is not enough. It also puts the outer plan.md within reach of a walk that
  // follows directory links.
  fs::create_directory_symlink(outside.path(), s.folders() / "away");
  // The four rows leave the vault in three ways: by a plain absolute path, through the link, and
  // by climbing. The last one goes from folders to vault to the scope root and so names plan.md
  // there.
  s.index({s.entry("rec-9", outside.path() / "rec-9/index.md", "a"),
           s.entry("plan", outside.path() / "plan.md", "a"),
           s.entry("via-link", s.folders() / "away/plan.md", "away"),
           s.entry("dotdot", s.folders() / "../../plan.md", "a")});

  for (const char* id : {"rec-9", "plan", "via-link", "dotdot"}) {
    EXPECT_TRUE(delete_note(s.path(), id)) << id;  // nothing of that name inside: no error
    // Unlike the delete, an update has text to store, so finding no note inside the vault has to
    // be reported as a failure.
    EXPECT_FALSE(update_note_file(s.path(), id, "overwritten\n", std::nullopt)) << id;
  }
  EXPECT_TRUE(fs::exists(outside.path() / "rec-9/audio.wav"));
  EXPECT_EQ(read_file(outside.path() / "plan.md"), "# Not the vault's\n");
  // This is the file the climbing row names. It did not exist before, so its presence would mean
  // that the update had written through that row.
  EXPECT_FALSE(fs::exists(s.path() / "plan.md"));
}

// One row of the move table: the files to create, the move to make, and what must exist or be gone
// afterwards. The expected id is not listed, as it is the stem of want_file.
struct MoveCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // under folders/
  std::string note_id;
  std::string target;
  std::string want_file;                                   // under folders/, after the move
  std::vector<std::pair<std::string, std::string>> after;  // under folders/: expected text
  std::vector<std::string> gone;                           // under folders/
  // Left empty, no index is written and the note is found by the walk. The rows where both a/ and
  // b/ hold a plan.md set it, since "plan" alone would not say which one is meant.
  std::string indexed = {};  // under folders/: the file the notes index names for `note_id`
};

TEST(MoveNote, Table) {
  // The original key names a companion file beside the page, which has to move with it and be
  // renamed after it.
  const std::string pdf_note =
      "---\nkind: capture\noriginal: plan.pdf\ntitle: Plan\n---\n\n# Plan\n";
  // A move into the note's own folder still renames it, because plan.md is taken by the note
  // itself. For a companion the page name is settled first: b/plan.md is taken, so the page
  // becomes plan-1.md, its PDF would be plan-1.pdf, that is taken too, and it ends as plan-1-1.pdf
  // with original rewritten to match. A companion that does not exist leaves the text alone.
  const std::vector<MoveCase> cases = {
      {"own folder",
       {{"a/plan.md", "# Plan\n"}},
       "plan",
       "a",
       "a/plan-1.md",
       {{"a/plan-1.md", "# Plan\n"}},
       {"a/plan.md"}},
      {"onto an existing name",
       {{"a/plan.md", "# Mine\n"}, {"b/plan.md", "# Theirs\n"}},
       "plan",
       "b",
       "b/plan-1.md",
       {{"b/plan.md", "# Theirs\n"}, {"b/plan-1.md", "# Mine\n"}},
       {"a/plan.md"},
       "a/plan.md"},
      {"doubled extension", {{"a/x.md.md", "# X\n"}}, "x.md", "b", "b/x.md", {}, {"a/x.md.md"}},
      {"companion beside a taken name",
       {{"a/plan.md", pdf_note},
        {"a/plan.pdf", "%PDF"},
        {"b/plan.md", "# Theirs\n"},
        {"b/plan-1.pdf", "other"}},
       "plan",
       "b",
       "b/plan-1.md",
       {{"b/plan-1-1.pdf", "%PDF"},
        {"b/plan-1.pdf", "other"},
        {"b/plan-1.md",
         "---\nkind: capture\noriginal: plan-1-1.pdf\ntitle: Plan\n---\n\n# Plan\n"}},
       {"a/plan.pdf"},
       "a/plan.md"},
      {"companion without extension",
       {{"a/plan.md", "---\noriginal: blob\n---\n\nB\n"}, {"a/blob", "bytes"}, {"b/plan", "x"}},
       "plan",
       "b",
       "b/plan.md",
       {{"b/plan-1", "bytes"}, {"b/plan", "x"}, {"b/plan.md", "---\noriginal: plan-1\n---\n\nB\n"}},
       {"a/blob"}},
      {"companion missing",
       {{"a/plan.md", "---\noriginal: lost.pdf\n---\nB\n"}},
       "plan",
       "b",
       "b/plan.md",
       {{"b/plan.md", "---\noriginal: lost.pdf\n---\nB\n"}},
       {}},
      {"new folders are made",
       {{"a/n.md", "N\n"}},
       "n",
       "c/d",
       "c/d/n.md",
       {{"c/d/n.md", "N\n"}},
       {"a/n.md"}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scope for each row, so that files left by one move cannot take names in the next.
    Scope s;
    for (const auto& [rel, text] : c.files) write_file(s.folders() / rel, text);
    // The folder of the row is fixed to "a", so a case that sets indexed has to keep that file
    // directly under a/.
    if (!c.indexed.empty()) s.index({s.entry(c.note_id, s.folders() / c.indexed, "a")});
    auto moved = move_note(s.path(), c.note_id, c.target);
    ASSERT_TRUE(moved) << moved.error().message();
    // The moved page answers to its new stem ("plan" may be another page's by now).
    EXPECT_EQ(moved->id, fs::path(c.want_file).stem().string());
    // Like the lists, a move reports the path relative to the vault.
    EXPECT_EQ(moved->file_path, "folders/" + c.want_file);
    EXPECT_TRUE(fs::exists(s.folders() / c.want_file));
    for (const auto& [rel, text] : c.after) EXPECT_EQ(read_file(s.folders() / rel), text) << rel;
    for (const auto& rel : c.gone) EXPECT_FALSE(fs::exists(s.folders() / rel)) << rel;
  }
}

TEST(MoveNote, TakesANameNoOtherPageAnswersTo) {
  Scope s;
  write_file(s.folders() / "a/plan.md", "# Mine\n");
  write_file(s.folders() / "b/plan.md", "# Theirs\n");
  write_file(s.folders() / "b/plan-1.md", "# Also theirs\n");
  // Two rows share the id "plan", and the first one, b/plan.md, is the note that gets moved.
  s.index({s.entry("plan", s.folders() / "b/plan.md", "b"),
           s.entry("plan-1", s.folders() / "b/plan-1.md", "b"),
           s.entry("plan", s.folders() / "a/plan.md", "a")});
  // Into a third folder: "plan" and "plan-1" are the pages of b.
  auto moved = move_note(s.path(), "plan", "c");
  ASSERT_TRUE(moved) << moved.error().message();
  // Folder c is empty, so the number does not come from a file name clash. a/plan.md still answers
  // to "plan" and b/plan-1.md to "plan-1", which leaves plan-2 as the first id that is free in the
  // whole index.
  EXPECT_EQ(moved->file_path, "folders/c/plan-2.md");
  EXPECT_EQ(moved->id, "plan-2");
  EXPECT_EQ(read_file(s.folders() / "c/plan-2.md"), "# Theirs\n");  // the first "plan" found

  // A page whose own id is free keeps it, its own entry not counting as another page's.
  write_file(s.folders() / "a/notes.md", "# Notes\n");
  s.index({s.entry("notes", s.folders() / "a/notes.md", "a")});
  auto kept = move_note(s.path(), "notes", "c");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->id, "notes");
  EXPECT_EQ(kept->file_path, "folders/c/notes.md");
}

// Only a plain file name counts as a companion. Climbing, absolute and nested paths are ignored
// with a warning, and the page itself still moves.
TEST(MoveNote, OriginalOutsideTheNotesFolderStaysPut) {
  for (std::string original : {"../outside.txt", "../../secret", "/etc/hostname", "sub/file.txt"}) {
    SCOPED_TRACE(original);
    Scope s;
    const std::string note = "---\nkind: capture\noriginal: " + original + "\n---\nBody\n";
    write_file(s.folders() / "a/plan.md", note);
    // These files really exist where the first two values lead from a/: one level up is folders/,
    // two levels up is the vault. That they stay put is therefore not due to a missing file.
    write_file(s.folders() / "outside.txt", "keep me");
    write_file(s.vault() / "secret", "keep me too");
    write_file(s.folders() / "a/sub/file.txt", "nested");
    log::CaptureSink logs;
    auto moved = move_note(s.path(), "plan", "b");
    ASSERT_TRUE(moved) << moved.error().message();
    // The original line is kept word for word, because nothing was moved that it would have to
    // follow.
    EXPECT_EQ(read_file(s.folders() / "b/plan.md"), note);
    EXPECT_EQ(read_file(s.folders() / "outside.txt"), "keep me");
    EXPECT_EQ(read_file(s.vault() / "secret"), "keep me too");
    EXPECT_TRUE(fs::exists(s.folders() / "a/sub/file.txt"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "move_original_sibling: ignoring original " +
                                                    original + ": not a plain file name"));
    // Counting the entries shows that the page arrived alone, which also rules out a companion
    // copied under some unexpected name.
    size_t entries = 0;
    for (auto it = fs::directory_iterator(s.folders() / "b"); it != fs::directory_iterator(); ++it)
      ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

TEST(MoveNote, ThePagesOwnFilesGoAlongAndOtherPagesKeepTheirs) {
  Scope s;
  const fs::path a = s.folders() / "a";
  const fs::path b = s.folders() / "b";
  // Holds one link of each sort: a picture used twice, an HTML src attribute, a shared attachment,
  // another page, a missing file, a path out of the folder and a symbolic link.
  write_file(a / "plan.md",
             "# Plan\n\n![board](./board.png)\n\n<video src=\"./demo.mp4\" controls></video>\n\n"
             "[shared.pdf](./shared.pdf)\n[Other](./other.md)\n[gone](./missing.png)\n"
             "![up](./../up.png) ![link](./link.png) ![board again](./board.png)\n");
  write_file(a / "board.png", "PNG");
  write_file(a / "demo.mp4", "MP4");
  write_file(a / "shared.pdf", "PDF");
  // This second link makes shared.pdf belong to two pages, so it has to be copied rather than
  // moved.
  write_file(a / "other.md", "# Other\n[again](./shared.pdf)\n");
  write_file(s.folders() / "up.png", "UP");
  fs::create_symlink("/etc/hostname", a / "link.png");
  // Takes the name board.png in the target folder, so the arriving picture becomes board-1.png.
  write_file(b / "board.png", "THEIRS");

  auto moved = move_note(s.path(), "plan", "b");
  ASSERT_TRUE(moved) << moved.error().message();
  // The picture whose name was taken there arrives under a free one, and both links follow it.
  EXPECT_EQ(read_file(b / "plan.md"),
            "# Plan\n\n![board](./board-1.png)\n\n<video src=\"./demo.mp4\" controls></video>\n\n"
            "[shared.pdf](./shared.pdf)\n[Other](./other.md)\n[gone](./missing.png)\n"
            "![up](./../up.png) ![link](./link.png) ![board again](./board-1.png)\n");
  EXPECT_EQ(read_file(b / "board-1.png"), "PNG");
  EXPECT_EQ(read_file(b / "board.png"), "THEIRS");
  // An attachment used by this page alone is moved, leaving no copy in the old folder.
  EXPECT_FALSE(fs::exists(a / "board.png"));
  EXPECT_EQ(read_file(b / "demo.mp4"), "MP4");
  EXPECT_FALSE(fs::exists(a / "demo.mp4"));
  // Another page of the old folder links the attachment too: each folder has it.
  EXPECT_EQ(read_file(b / "shared.pdf"), "PDF");
  EXPECT_EQ(read_file(a / "shared.pdf"), "PDF");
  // Pages, links out of the folder and links that are no plain file stay where they are.
  EXPECT_TRUE(fs::exists(a / "other.md"));
  EXPECT_FALSE(fs::exists(b / "other.md"));
  EXPECT_EQ(read_file(s.folders() / "up.png"), "UP");
  EXPECT_TRUE(fs::is_symlink(a / "link.png"));
  // symlink_status looks at the link itself. A plain exists follows it and would miss a link whose
  // target is absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "link.png")));
}

TEST(MoveNote, ErrorsAndStub) {
  Scope s;
  write_file(s.folders() / "a/plan.md", "# Plan\n");
  // All three are refused before anything is touched. The last one starts inside but climbs out:
  // into a, back to folders/, then up to the vault.
  for (std::string bad : {"../x", "/abs", "a/../../x"}) {
    auto refused = move_note(s.path(), "plan", bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid folder_id: " + bad);
  }
  EXPECT_TRUE(fs::exists(s.folders() / "a/plan.md"));
  auto missing = move_note(s.path(), "nope", "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Note 'nope' not found");

  // A located note whose file vanished leaves a stub page at the destination.
  s.index({s.entry("ghost", s.folders() / "a/ghost.md", "a")});
  auto stub = move_note(s.path(), "ghost", "b");
  ASSERT_TRUE(stub) << stub.error().message();
  // The heading and the title are the note's id, not the "T" that the index row carries.
  EXPECT_EQ(read_file(s.folders() / "b/ghost.md"), "# ghost\n\n");
  EXPECT_EQ(stub->title, "ghost");
}

TEST(MoveNote, CarriesTheCaptureChat) {
  Scope s;
  write_file(s.folders() / "a/clip.md", "---\nkind: capture\n---\nC\n");
  write_file(s.folders() / "a/plain.md", "P\n");
  // The chat file is found from the note's path within the vault, so moving the note changes where
  // its chat is looked for, and the file has to move along.
  fs::path old_chat = capture_chat_file(s.vault(), "folders/a/clip.md");
  write_file(old_chat, "{\"role\":\"user\"}\n");
  ASSERT_TRUE(move_note(s.path(), "clip", "b/c"));
  fs::path new_chat = capture_chat_file(s.vault(), "folders/b/c/clip.md");
  EXPECT_FALSE(fs::exists(old_chat));
  EXPECT_EQ(read_file(new_chat), "{\"role\":\"user\"}\n");

  // A note without a chat leaves "chats" as it is.
  ASSERT_TRUE(move_note(s.path(), "plain", "b"));
  // The one file counted is the chat of clip.md. Moving plain.md must not create an empty chat for
  // it.
  size_t chats = 0;
  for (auto it = fs::directory_iterator(s.vault() / "chats/captures");
       it != fs::directory_iterator(); ++it)
    ++chats;
  EXPECT_EQ(chats, 1u);
}

}  // namespace
}  // namespace vellumio::vault
