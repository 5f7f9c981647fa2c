/*
 * Drives the vault's folder code on real files in temporary directories and, for renames, on a
 * real session database, then compares the files, records and rows left behind. The first tests
 * cover the read side: how a file or directory is classified and how a folder record is put
 * together from index.md, the meeting file and the .folder.yml sidecar. The next ones change
 * folders (chrome, body, creation) and read the written text back, byte for byte in many cases.
 * The rename tests check that directory, meeting file and session rows move together or not at
 * all. Most cases depend on the files written just before the call, so the order of steps within a
 * test matters.
 */
#include "vault/folders/folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "db/db_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folder_tree.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A meeting file as the program writes it, with extra frontmatter lines.
std::string meeting_text(std::string_view title, std::string_view extra = "",
                         std::string_view body = "Body stays.\n") {
  // The extra text is spliced in as whole lines before modified_at, so a non-empty value must end
  // in a newline; without it, modified_at would join the last extra line and the frontmatter would
  // change meaning. The title goes in unquoted, so a caller that needs YAML quotes passes them
  // inside the title.
  return fmt::format(
      "---\ntitle: {}\ntype: meeting\ndate: 2024-01-01T09:00:00Z\nduration: 5m\n{}"
      "modified_at: 2024-01-01T10:00:00Z\n---\n\n{}",
      title, extra, body);
}

// ---- Classification --------------------------------------------------------------------------

TEST(FolderKinds, DocumentAndDirectoryTable) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string text;
    DocKind kind;
  };
  // Both the kind key and the path decide. An index.md with no kind, or with one that is not
  // recognised, counts as a meeting, while a Markdown file of another name is a page and a file
  // under people/ is a person without any frontmatter.
  const Case cases[] = {
      {"a/index.md", "---\nkind: folder\n---\n", DocKind::Page},
      {"b/index.md", "no frontmatter\n", DocKind::Meeting},
      {"c/index.md", "---\nkind: Folder\n---\n", DocKind::Meeting},           // case matters
      {"d/index.md", "---\nkind: !custom capture\n---\n", DocKind::Capture},  // tags looked through
      {"e/index.md", "---\nkind: recording\n---\n", DocKind::Recording},
      {"people/p.md", "plain", DocKind::Person},
      {"f/notes.md", "plain", DocKind::Page},
  };
  // The files stay on disk after the loop: the directory checks further down use a, b and e as
  // they were written here.
  for (const Case& c : cases) {
    write_file(dir / c.file, c.text);
    EXPECT_EQ(detect_folder_kind(dir.path(), dir / c.file), c.kind) << c.file;
  }
  // The transcript alone does not make a directory a meeting: g has one beside an index.md and
  // passes, h has nothing else and fails.
  write_file(dir / "g/transcript.jsonl", "");
  write_file(dir / "g/index.md", "---\ntitle: x\n---\n");  // no kind: a meeting file
  write_file(dir / "h/transcript.jsonl", "");              // no meeting file to classify
  write_file(dir / "i/meeting.yml", "");
  write_file(dir / "i/index.md", "---\nkind: page\n---\n");
  EXPECT_TRUE(is_meeting_dir(dir / "b"));
  EXPECT_FALSE(is_meeting_dir(dir / "a"));
  EXPECT_FALSE(is_meeting_dir(dir / "e"));
  EXPECT_TRUE(is_meeting_dir(dir / "g"));
  EXPECT_FALSE(is_meeting_dir(dir / "h"));
  EXPECT_TRUE(is_meeting_dir(dir / "i"));  // an empty meeting.yml wins over index.md
  EXPECT_TRUE(is_recording_dir(dir / "e"));
}

// ---- Folder records ------------------------------------------------------------------------

TEST(FolderFromDir, IdsParentsAndDefaults) {
  TempDir dir;
  const fs::path root = dir / "folders";
  fs::create_directories(root / "A/B");
  // The id is the path relative to the folders root, and the parent id is the id without its last
  // part. A folder directly under the root has no parent at all, which is nullopt and not an empty
  // string.
  Folder top = folder_from_dir(root / "A", root);
  EXPECT_EQ(top.id, "A");
  EXPECT_EQ(top.parent_id, std::nullopt);
  EXPECT_EQ(top.name, "A");
  EXPECT_EQ(top.position, 0);
  EXPECT_EQ(top.cover_position, 0.5);
  EXPECT_EQ(top.kind, FolderKind::Regular);
  EXPECT_THAT(top.created_at, ::testing::EndsWith("+00:00"));
  // The trailing slash gives the path an empty last component; the id and name must come from B,
  // not from that empty part.
  Folder nested = folder_from_dir(root / "A/B/", root);
  EXPECT_EQ(nested.id, "A/B");
  EXPECT_EQ(nested.parent_id, "A");
  // A path outside the root cannot be made relative to it, so the id and the parent id are both
  // empty strings. That keeps it distinct from a top-level folder, whose parent is nullopt. The
  // directory does not exist either, and the call still returns a record.
  Folder outside = folder_from_dir(dir / "elsewhere/x", root);
  EXPECT_EQ(outside.id, "");
  EXPECT_EQ(outside.parent_id, "");
}

TEST(FolderFromDir, IndexWinsAndTheSidecarFillsWhatItLacks) {
  TempDir dir;
  const fs::path root = dir / "folders";
  const fs::path full = root / "full";
  write_file(full / "index.md",
             "---\nkind: page\ndisplay_name: Full\nicon: \"\xF0\x9F\x9A\x80\"\nposition: 3\n"
             "description: kept\n---\n");
  // The sidecar offers a value for three keys the page already has, and loses each time: the name
  // stays Full, the icon stays the rocket and the position stays 3, not 9.
  write_file(full / ".folder.yml", "display_name: Stale\nicon: x\nposition: 9\n");
  Folder f = folder_from_dir(full, root);
  EXPECT_EQ(f.name, "Full");
  EXPECT_EQ(f.icon, IconValue(IconValue::Emoji{"\xF0\x9F\x9A\x80"}));
  EXPECT_EQ(f.position, 3);

  const fs::path partial = root / "partial";
  write_file(partial / "index.md",
             "---\nkind: page\ndisplay_name: Partial\ncover:\n  kind: gallery\n  id: aurora\n"
             "cover_position: 0.25\n---\n");
  // The merge goes field by field. The page has a name, so Old is dropped, but it has neither icon
  // nor position, so x and 9 come from the sidecar. A merge by whole file would lose one side or
  // the other.
  write_file(partial / ".folder.yml", "display_name: Old\nicon: x\nposition: 9\n");
  Folder p = folder_from_dir(partial, root);
  EXPECT_EQ(p.name, "Partial");
  EXPECT_EQ(p.icon, IconValue(IconValue::Emoji{"x"}));
  EXPECT_EQ(p.position, 9);
  EXPECT_EQ(p.cover, CoverValue(CoverValue::Gallery{"aurora"}));
  EXPECT_EQ(p.cover_position, 0.25);

  // A broken sidecar or page only loses its say.
  write_file(root / "broken/index.md", "---\nkind: page\nposition: [\n---\n");
  write_file(root / "broken/.folder.yml", "position: not a number\n");
  // With both sources unreadable, what is left is the default name, which is the directory's own
  // name. The call returns a plain record and not an error, so one bad folder cannot stop a
  // listing.
  EXPECT_EQ(folder_from_dir(root / "broken", root).name, "broken");
}

TEST(FolderFromDir, MeetingFolderTakesTheMeetingFile) {
  TempDir dir;
  const fs::path root = dir / "folders";
  const fs::path m = root / "standup";
  // In a meeting folder the title plays the part that display_name has in a page, while position
  // and cover_position are read under the same keys.
  write_file(m / "index.md", meeting_text("Daily standup", "position: 2\ncover_position: 0.1\n"));
  write_file(m / ".folder.yml", "display_name: Sidecar\nposition: 7\nicon: y\n");
  Folder f = folder_from_dir(m, root);
  EXPECT_EQ(f.kind, FolderKind::Meeting);
  EXPECT_EQ(f.name, "Daily standup");
  EXPECT_EQ(f.position, 2);
  EXPECT_EQ(f.cover_position, 0.1);
  EXPECT_EQ(f.icon, IconValue(IconValue::Emoji{"y"}));  // what the meeting lacks

  // The escaped quotes reach the file as a quoted string of two spaces, since unquoted spaces
  // would load as null. The title is then present but blank, and the name falls through to the
  // sidecar.
  write_file(m / "index.md", meeting_text("\"  \""));  // a blank title is no display name
  EXPECT_EQ(folder_from_dir(m, root).name, "Sidecar");
}

// Meeting files are read again only when they change, so that listing thousands of meetings
// costs a look at each: every kind of change is still seen.
TEST(FolderFromDir, AMeetingFileIsReadAgainAfterEveryChange) {
  TempDir dir;
  const fs::path root = dir / "folders";
  const fs::path m = root / "review";
  const fs::path file = m / "meeting.md";
  write_file(file, meeting_text("First"));
  EXPECT_EQ(folder_from_dir(m, root).name, "First");
  // Nothing changed between the two calls, so an answer kept from the first read must equal a
  // fresh one.
  EXPECT_EQ(folder_from_dir(m, root).name, "First");

  // In place, the same length: only the modification time differs.
  write_file(file, meeting_text("Other"));
  // First and Other have five letters each, so the file size gives nothing away. The time is
  // pushed two seconds ahead by hand because two quick writes can fall within one tick of the file
  // system clock, and the change would then be invisible by time too.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  EXPECT_EQ(folder_from_dir(m, root).name, "Other");

  // Replaced through a rename, as the program writes.
  write_file(m / "meeting.md.new", meeting_text("Renamed in", "icon: z\n"));
  // The rename puts a different file under the same path. The new text also adds an icon, which
  // shows that the whole record is renewed and not the name alone.
  fs::rename(m / "meeting.md.new", file);
  Folder f = folder_from_dir(m, root);
  EXPECT_EQ(f.name, "Renamed in");
  EXPECT_EQ(f.icon, IconValue(IconValue::Emoji{"z"}));

  // Another meeting with the same text is its own entry.
  write_file(root / "copy" / "meeting.md", meeting_text("Renamed in"));
  // The title equals the one in review, but this file has no icon line. Getting z here would mean
  // that the entry of the other meeting had been handed out for this path.
  EXPECT_EQ(folder_from_dir(root / "copy", root).icon, std::nullopt);
}

TEST(FolderJson, KeysInDeclaredOrderWithNulls) {
  Folder f;
  f.id = "A";
  f.name = "A";
  f.created_at = f.updated_at = "2024-01-01T00:00:00+00:00";
  // ordered_json keeps the order in which keys are inserted; the plain json type sorts them by
  // name and could not show the declared order. Unset optionals must appear as null and not be
  // left out.
  nlohmann::ordered_json j = f;
  EXPECT_EQ(
      j.dump(),
      R"({"id":"A","parent_id":null,"name":"A","icon":null,"cover":null,)"
      R"("cover_position":0.5,"position":0,"kind":"regular",)"
      R"("created_at":"2024-01-01T00:00:00+00:00","updated_at":"2024-01-01T00:00:00+00:00"})");
}

// ---- Chrome updates --------------------------------------------------------------------------

TEST(UpdateFolderChrome, FoldsTheSidecarIntoIndexAndTheTreeKeepsIt) {
  TempDir dir;
  const fs::path root = dir / "folders";
  const fs::path f = root / "proj";
  write_file(f / "index.md",
             "---\nkind: page\ndescription: Mine\ncover:\n  kind: url\n  href: https://x\n---\n\n"
             "Page body\n");
  // Page and sidecar both have a description, so one call shows both halves of the merge: Mine
  // stays because the page has it, while the name, icon and position come over because the page
  // lacks them.
  write_file(f / ".folder.yml", "display_name: Projects\nicon: P\nposition: 5\ndescription: Old\n");
  ChromeUpdate update;
  // The update itself touches a single field. Everything else that changes in the page comes from
  // folding in the sidecar.
  update.cover_position = 0.75;
  ASSERT_TRUE(update_folder_chrome(f, false, update));
  EXPECT_FALSE(fs::exists(f / ".folder.yml"));
  // The sidecar's bare icon P is written as a mapping with kind emoji, and the folded keys take
  // their place in the record's order and not at the end. The body below the frontmatter is
  // unchanged.
  EXPECT_EQ(read_file(f / "index.md"),
            "---\nkind: page\ndisplay_name: Projects\nicon:\n  kind: emoji\n  value: P\n"
            "position: 5\ndescription: Mine\ncover:\n  kind: url\n  href: https://x\n"
            "cover_position: 0.75\n---\n\nPage body\n");

  // The listing reads the page now that the sidecar is gone.
  fs::create_directories(root / "aaa");
  auto tree = list_folder_tree(dir.path());
  ASSERT_TRUE(tree) << tree.error().full_message();
  // Projects has a stored position of 5 and aaa has none. By name, aaa would come first, so
  // finding Projects at index 0 shows that a stored position ranks ahead of a folder without one.
  ASSERT_EQ(tree->tree.size(), 2u);
  EXPECT_EQ(tree->tree[0].name, "Projects");
  EXPECT_EQ(tree->tree[0].icon, "P");
  EXPECT_EQ(tree->tree[0].position, 5);
}

TEST(UpdateFolderChrome, NamedIndexIgnoresTheSidecarButStillRemovesIt) {
  TempDir dir;
  const fs::path f = dir / "named";
  write_file(f / "index.md", "---\nkind: page\ndisplay_name: Named\n---\n");
  // The page already has a display name, so this icon and position are not carried over. Compare
  // the previous test, where a page without a name takes in the sidecar's fields.
  write_file(f / ".folder.yml", "icon: x\nposition: 1\n");
  ChromeUpdate update;
  // Clearing the name does not bring the sidecar back into play: whether to fold is settled by the
  // page as it was before the update. The written page therefore has no position, though the
  // sidecar had one.
  update.display_name = FieldEdit<std::string>::clear();
  // Setting a field replaces it as a whole, and the icon is written with its kind, name and tint
  // as nested keys.
  update.icon = FieldEdit<IconValue>::set(IconValue::Lucide{"folder", IconTint::Blue});
  ASSERT_TRUE(update_folder_chrome(f, false, update));
  EXPECT_EQ(read_file(f / "index.md"),
            "---\nkind: page\nicon:\n  kind: lucide\n  name: folder\n  tint: blue\n---\n");
  EXPECT_FALSE(fs::exists(f / ".folder.yml"));
}

TEST(UpdateFolderChrome, RefusesWhatIsNotAFolderPage) {
  TempDir dir;
  const fs::path rec = dir / "rec";
  write_file(rec / "index.md", "---\nkind: recording\ntitle: R\n---\nbody\n");
  write_file(rec / ".folder.yml", "position: 1\n");
  // Even an update with no edits is refused, because the kind is checked first. A page rewritten
  // here would turn a recording into something else.
  auto r = update_folder_chrome(rec, false, ChromeUpdate{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(),
            "index.md at " + (rec / "index.md").string() + " is not a folder page");
  EXPECT_EQ(read_file(rec / "index.md"), "---\nkind: recording\ntitle: R\n---\nbody\n");
  EXPECT_TRUE(fs::exists(rec / ".folder.yml"));  // nothing written, nothing removed

  const fs::path bad = dir / "bad";
  // The kind is right but the position is not a number. Here the broken page is an error, unlike
  // in folder_from_dir, because writing it back from a partial read would lose what the user had
  // typed.
  write_file(bad / "index.md", "---\nkind: page\nposition: x\n---\n");
  auto b = update_folder_chrome(bad, false, ChromeUpdate{});
  ASSERT_FALSE(b);
  EXPECT_THAT(b.error().full_message(), ::testing::StartsWith("parsing FolderIndex at "));

  // The second argument says that the caller takes the folder for a meeting. The directory does
  // not exist, so there is no meeting file to edit, and none is created.
  auto none = update_folder_chrome(dir / "empty", true, ChromeUpdate{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_message(), "meeting marker missing in " + (dir / "empty").string());
}

TEST(UpdateFolderChrome, MeetingTitleIsSetButNeverCleared) {
  TempDir dir;
  const fs::path m = dir / "m";
  write_file(m / "index.md", meeting_text("Kickoff"));
  ChromeUpdate clear;
  // The clear is dropped without an error and the rest of the same update still applies, as the
  // description shows. A meeting without a title would have no name of its own.
  clear.display_name = FieldEdit<std::string>::clear();
  clear.description = FieldEdit<std::string>::set("About");
  ASSERT_TRUE(update_folder_chrome(m, true, clear));
  std::string text = read_file(m / "index.md");
  EXPECT_THAT(text, ::testing::HasSubstr("title: Kickoff\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("description: About\n"));
  EXPECT_THAT(text, ::testing::EndsWith("---\n\nBody stays.\n"));
  ChromeUpdate set;
  set.display_name = FieldEdit<std::string>::set("Renamed");
  ASSERT_TRUE(update_folder_chrome(m, true, set));
  EXPECT_THAT(read_file(m / "index.md"), ::testing::HasSubstr("title: Renamed\n"));
}

TEST(WriteFolderIndexBody, KeepsEveryFrontmatterKey) {
  TempDir dir;
  // The keys zeta and custom belong to no folder record, so a write that went through the typed
  // record would lose them. Values and key order are kept, but the style is not: the inline list
  // comes back as a block list.
  write_file(dir / "index.md", "---\nzeta: 1\nkind: page\ncustom: [a, b]\n---\nold\n");
  ASSERT_TRUE(write_folder_index_body(dir.path(), "new body\n"));
  EXPECT_EQ(read_file(dir / "index.md"),
            "---\nzeta: 1\nkind: page\ncustom:\n- a\n- b\n---\n\nnew body\n");
  // The directory fresh does not exist yet either; the write makes it along with the page.
  ASSERT_TRUE(write_folder_index_body(dir / "fresh", "x"));  // no index.md: a bare page
  EXPECT_EQ(read_file(dir / "fresh/index.md"), "---\nkind: page\n---\n\nx");
  write_file(dir / "nofm/index.md", "just text");
  // An index.md without frontmatter is refused and left as it is. Treating it like an absent page
  // would replace the user's text with the new body.
  auto r = write_folder_index_body(dir / "nofm", "y");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full_message(), ::testing::StartsWith("parsing frontmatter at "));
  EXPECT_EQ(read_file(dir / "nofm/index.md"), "just text");
}

// ---- Tree ----------------------------------------------------------------------------------

TEST(FolderTree, MeetingCountIncludesNestedMeetingsAndRowsCountDirectNotes) {
  TempDir dir;
  const fs::path f = dir / "folders";
  // Work holds three meetings at different depths: m1, then inner inside m1, then m2 below
  // Clients. They are marked in three ways, by index.md, meeting.yml and meeting.md, and all of
  // them count.
  write_file(f / "Work/m1/index.md", meeting_text("One"));
  write_file(f / "Work/m1/inner/meeting.yml", "");  // a meeting inside a meeting counts
  write_file(f / "Work/Clients/m2/meeting.md", "legacy");
  write_file(f / "Work/Clients/.folder.yml", "position: 1\n");
  // The positions come from different sources, Clients from a sidecar and Archive from its page,
  // and are still compared with each other: 0 lists before 1, so Archive is first.
  write_file(f / "Work/Archive/index.md", "---\nkind: page\nposition: 0\n---\n");
  write_file(f / "Home/x.md", "note");
  auto tree = list_folder_tree(dir.path());
  ASSERT_TRUE(tree) << tree.error().full_message();
  ASSERT_EQ(tree->tree.size(), 2u);
  // Index 1 holds because neither Home nor Work has a position, which leaves the name to order
  // them.
  const cache::FolderNode& work = tree->tree[1];
  EXPECT_EQ(work.path, "Work");
  EXPECT_EQ(work.meeting_count, 3u);
  ASSERT_EQ(work.children.size(), 2u);  // meeting folders are not nodes
  EXPECT_EQ(work.children[0].path, "Work/Archive");
  EXPECT_EQ(work.children[1].path, "Work/Clients");
  EXPECT_EQ(work.children[1].meeting_count, 1u);

  // Two notes are in Work itself and one is in Clients. Work must report 2 and not 3: meeting
  // counts include the folders below, note counts do not.
  std::vector<Note> notes(3);
  notes[0].folder_id = "Work";
  notes[1].folder_id = "Work/Clients";
  notes[2].folder_id = "Work";
  // The nested tree is flattened with a parent directly before its children, and folders without
  // notes get a row with 0. The keys come out in alphabetical order because this json type sorts
  // them.
  nlohmann::json rows = folder_rows(tree->tree, notes);
  EXPECT_EQ(rows.dump(),
            R"([{"folder_id":"Home","meetings":0,"name":"Home","notes":0},)"
            R"({"folder_id":"Work","meetings":3,"name":"Work","notes":2},)"
            R"({"folder_id":"Work/Archive","meetings":0,"name":"Archive","notes":0},)"
            R"({"folder_id":"Work/Clients","meetings":1,"name":"Clients","notes":1}])");
  std::vector<cache::NoteSummary> summaries(3);  // the notes index's entries count alike
  summaries[0].folder = "Work";
  summaries[1].folder = "Work/Clients";
  summaries[2].folder = "Work";
  EXPECT_EQ(folder_rows(tree->tree, summaries), rows);
}

// ---- Creation ------------------------------------------------------------------------------

class FolderOpsTest : public db::testing::DbTest {
 protected:
  fs::path scope() const { return root(); }
  // Rows store media paths relative to the scope, with vault/folders/ in front, so the literals in
  // the rename tests must agree with this layout.
  fs::path folders() const { return root() / "vault" / "folders"; }
};

TEST_F(FolderOpsTest, CreateSlugsTheNameAndSeedsTheIndex) {
  // The outer spaces are trimmed before anything else. The directory takes the lower-case slug,
  // while the name as typed goes into display_name and the heading, so nothing is lost by the
  // slug.
  auto first = create_vault_folder(scope(), std::nullopt, "  Reports  ");
  ASSERT_TRUE(first) << first.error().full_message();
  EXPECT_EQ(first->id, "reports");
  EXPECT_EQ(first->name, "Reports");
  EXPECT_EQ(read_file(folders() / "reports/index.md"),
            "---\nkind: page\ndisplay_name: Reports\n---\n\n# Reports\n\n");
  // An empty parent id means the top level, just as nullopt does. The slug reports is taken by the
  // first folder, so a number is appended, while the display name may repeat.
  auto second = create_vault_folder(scope(), "", "Reports");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "reports-1");
  // No character of this name survives the slug, and an empty slug would point at the folders root
  // itself, hence the fixed fallback. The display name keeps the punctuation.
  auto punct = create_vault_folder(scope(), std::nullopt, "?!");
  ASSERT_TRUE(punct);
  EXPECT_EQ(punct->id, "untitled");
  EXPECT_EQ(punct->name, "?!");
}

TEST_F(FolderOpsTest, CreateRefusals) {
  auto empty = create_vault_folder(scope(), std::nullopt, " \t ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_message(), "Folder name cannot be empty");
  // The id is checked before it is joined to a path, since one with .. in it would lead out of the
  // folders root.
  auto bad = create_vault_folder(scope(), "../x", "A");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_message(), "invalid folder_id: ../x");
  write_file(folders() / "meet/index.md", meeting_text("Meet"));
  auto inside = create_vault_folder(scope(), "meet", "Child");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().full_message(), "Cannot create a child folder inside a meeting folder");
}

// A parent picked from the tree may be gone by the time the request arrives (removed, renamed,
// or a file in its place): nothing is written, neither the parent nor a stray folder.
TEST_F(FolderOpsTest, CreateUnderAParentThatIsNotThereWritesNothing) {
  // A regular file passes a bare existence check, so the parent has to be tested for being a
  // directory. The answer is the same as for a path that is not there.
  write_file(folders() / "file-here", "not a folder");
  write_file(folders() / "rec/index.md", "---\nkind: recording\ntitle: R\n---\n");
  struct Case {
    const char* parent;
    const char* error;
  } cases[] = {
      {"New/Deep",
       "Parent folder 'New/Deep' not found; choose an existing folder or create it first"},
      {"file-here",
       "Parent folder 'file-here' not found; choose an existing folder or create it first"},
      {"rec", "Cannot create a child folder inside a recording folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    auto made = create_vault_folder(scope(), c.parent, "Leaf");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().full_message(), c.error);
  }
  EXPECT_FALSE(fs::exists(folders() / "New"));
  // The check uses the lower-case leaf because that is the directory the name Leaf would have been
  // given.
  EXPECT_FALSE(fs::exists(folders() / "rec/leaf"));
  // Without the folders root itself (a fresh vault), a top-level folder still makes it.
  fs::remove_all(folders());
  auto top = create_vault_folder(scope(), std::nullopt, "Leaf");
  ASSERT_TRUE(top) << top.error().full_message();
  EXPECT_EQ(top->id, "leaf");
}

// ---- Meeting-folder renaming -----------------------------------------------------------------

class RenameTest : public FolderOpsTest {
 protected:
  // The member starts out with the resolver alone, and the database that init_db returns takes its
  // place before each test body runs.
  void SetUp() override { db_ = init_db(); }

  void add_session(std::string id, std::optional<std::string> folder_id,
                   std::optional<std::string> audio = std::nullopt,
                   std::optional<std::string> video = std::nullopt,
                   std::optional<std::string> system = std::nullopt) {
    // Two fixed values serve as probes. The mic path is a bare file name with no folder in it, so
    // a rename must leave it alone. The old updated_at shows whether a rename touched the row: it
    // moves on for a renamed session and stays at the year 2000 for the others.
    db::MeetingSession s;
    s.id = std::move(id);
    s.started_at = "2024-01-01T09:00:00Z";
    s.status = "completed";
    s.folder_id = std::move(folder_id);
    s.audio_path = std::move(audio);
    s.video_path = std::move(video);
    s.mic_audio_path = "bare.wav";
    s.system_audio_path = std::move(system);
    s.updated_at = "2000-01-01 00:00:00";
    auto r = db_.insert_session(s);
    ASSERT_TRUE(r) << r.error().full_message();
  }
  std::string column(std::string_view id, std::string_view col) {
    // A new connection reads what has been committed, not the state of the one that did the
    // rename.
    db::Connection conn = connect();
    // A column name cannot be bound as a parameter, so it is formatted into the statement, while
    // the id is bound.
    auto st = conn.prepare(fmt::format("SELECT {} FROM sessions WHERE id = ?1", col));
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind_all(id));
    EXPECT_TRUE(*st->step());
    // A null column comes back as a marker text, so it cannot be mistaken for an empty string.
    return st->is_null(0) ? "<null>" : st->column_text(0);
  }

  db::MeetingDatabase db_{resolver()};
};

TEST_F(RenameTest, WildcardCharactersInTheNameRewriteExactlyItsOwnRows) {
  const std::string own = "vault/folders/Work/q_1%/";
  // The id appears in three forms: as a whole value, as the start of a longer id (with /sub) and
  // inside a different id that merely begins alike (with x). The first two must follow the rename
  // and the last must stay.
  write_file(folders() / "Work/q_1%/index.md",
             meeting_text("Old",
                          "folder: Work/q_1%\nrelated_meetings:\n- Work/q_1%/sub\n"
                          "- Work/q_1%x\nbelongs_to: 'Work/q_1%'\n"));
  // Read as a LIKE pattern, q_1% matches qa1zzz: the underscore takes the a and the percent sign
  // takes zzz.
  fs::create_directories(folders() / "Work/qa1zzz");
  // The system path contains the folder's prefix, but after other/. Replacing the text wherever it
  // occurs would change it; a match at the start of the path does not.
  add_session("own", "Work/q_1%", own + "audio.wav", own + "video.mp4", "other/" + own + "sys.wav");
  // "_" and "%" as wildcards, and ASCII case folding, would have matched these.
  add_session("look-alike", "Work/qa1zzz", "vault/folders/Work/qa1zzz/audio.wav");
  // LIKE in SQLite ignores ASCII case by default, so a pattern match would take in this row as
  // well.
  add_session("upper", "Work/Q_1%", "VAULT/FOLDERS/WORK/Q_1%/audio.wav");

  // The new title is trimmed and slugged, and the folder stays under its parent Work. The title in
  // the file keeps its capitals and inner space.
  auto renamed = rename_meeting_folder(db_, "Work/q_1%", "  Q1 Review ");
  ASSERT_TRUE(renamed) << renamed.error().full_message();
  EXPECT_EQ(renamed->id, "Work/q1-review");
  EXPECT_EQ(renamed->name, "Q1 Review");
  EXPECT_EQ(renamed->kind, FolderKind::Meeting);
  EXPECT_FALSE(fs::exists(folders() / "Work/q_1%"));

  EXPECT_EQ(column("own", "folder_id"), "Work/q1-review");
  EXPECT_EQ(column("own", "audio_path"), "vault/folders/Work/q1-review/audio.wav");
  EXPECT_EQ(column("own", "video_path"), "vault/folders/Work/q1-review/video.mp4");
  EXPECT_EQ(column("own", "mic_audio_path"), "bare.wav");
  EXPECT_EQ(column("own", "system_audio_path"), "other/" + own + "sys.wav");  // not leading
  EXPECT_NE(column("own", "updated_at"), "2000-01-01 00:00:00");
  for (const char* other : {"look-alike", "upper"}) {
    // Looking at folder_id is not enough, since a row could be written with its old values; the
    // untouched updated_at rules that out.
    EXPECT_NE(column(other, "folder_id"), "Work/q1-review") << other;
    EXPECT_EQ(column(other, "updated_at"), "2000-01-01 00:00:00") << other;
  }
  EXPECT_EQ(column("look-alike", "audio_path"), "vault/folders/Work/qa1zzz/audio.wav");
  EXPECT_EQ(column("upper", "audio_path"), "VAULT/FOLDERS/WORK/Q_1%/audio.wav");

  std::string text = read_file(folders() / "Work/q1-review/index.md");
  EXPECT_THAT(text, ::testing::HasSubstr("title: Q1 Review\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("folder: Work/q1-review\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("- Work/q1-review/sub\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("- Work/q_1%x\n"));  // another folder's id
  // The quotes around the old value do not survive the rename, though repoint_folder_id by itself
  // keeps them, as its table below shows.
  EXPECT_THAT(text, ::testing::HasSubstr("belongs_to: Work/q1-review\n"));
  EXPECT_THAT(text, ::testing::EndsWith("\n---\n\nBody stays.\n"));
}

// The recorder stores the media's absolute paths (the row's metadata, the meeting file's audio
// block, sidecars): after a rename none of them names the old folder.
TEST_F(RenameTest, EveryStoredPathFollowsTheMove) {
  // generic_string gives forward slashes on every platform, the form in which these paths are
  // stored in the files and rows.
  const std::string old_dir = (folders() / "Team/standup").generic_string();
  const std::string new_dir = (folders() / "Team/daily-standup").generic_string();
  write_file(
      folders() / "Team/standup/index.md",
      meeting_text("Standup", fmt::format("folder: Team/standup\naudio:\n  primary: {0}/m-mic.wav\n"
                                          "  mic: {0}/m-mic.wav\n  system: {0}/m.wav\n",
                                          old_dir)));
  // The second path starts with the same characters as the old folder but goes on with x, so it
  // names a sibling. The match has to end at a slash.
  write_file(
      folders() / "Team/standup/stems.json",
      fmt::format("{{\n  \"mic\": \"{0}/m-mic.wav\",\n  \"other\": \"{0}x/y.wav\"\n}}\n", old_dir));
  // A .jsonl file holds one JSON value per line and is not valid JSON as a whole, so it cannot be
  // handled like stems.json. The second line has no path and must come through unchanged.
  write_file(folders() / "Team/standup/events.jsonl",
             fmt::format("{{\"path\":\"{0}/a.wav\"}}\n{{\"n\":1}}\n", old_dir));
  add_session("m", "Team/standup", old_dir + "/m.wav", std::nullopt, old_dir + "/m.wav");
  {
    db::Connection conn = connect();
    // add_session does not fill metadata, so it is set by a statement. One path sits at the top
    // level, one in a list inside an object, and one belongs to a sibling folder whose name starts
    // with the old one.
    ASSERT_TRUE(conn.execute("UPDATE sessions SET metadata = ?1 WHERE id = 'm'",
                             fmt::format(R"({{"mic_path":"{0}/m-mic.wav","nested":{{"list":)"
                                         R"(["{0}/m.wav"]}},"kept":"{0}-other/z.wav"}})",
                                         old_dir)));
  }

  auto renamed = rename_meeting_folder(db_, "Team/standup", "Daily Standup");
  ASSERT_TRUE(renamed) << renamed.error().full_message();
  EXPECT_EQ(renamed->id, "Team/daily-standup");

  EXPECT_EQ(column("m", "folder_id"), "Team/daily-standup");
  EXPECT_EQ(column("m", "audio_path"), new_dir + "/m.wav");
  EXPECT_EQ(column("m", "system_audio_path"), new_dir + "/m.wav");
  EXPECT_EQ(column("m", "mic_audio_path"), "bare.wav");
  // The text is compared whole, so key order and compact spacing have to survive too. The
  // sibling's path still has the old directory in front.
  EXPECT_EQ(column("m", "metadata"),
            fmt::format(R"({{"mic_path":"{0}/m-mic.wav","nested":{{"list":["{0}/m.wav"]}},)"
                        R"("kept":"{1}-other/z.wav"}})",
                        new_dir, old_dir));
  const std::string text = read_file(folders() / "Team/daily-standup/index.md");
  // The search includes the slash, so that it looks for paths inside the old folder and not for
  // longer names that begin the same way.
  EXPECT_EQ(text.find(old_dir + "/"), std::string::npos) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("primary: " + new_dir + "/m-mic.wav\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("system: " + new_dir + "/m.wav\n"));
  const std::string stems = read_file(folders() / "Team/daily-standup/stems.json");
  EXPECT_THAT(stems, ::testing::HasSubstr("\"" + new_dir + "/m-mic.wav\""));
  EXPECT_THAT(stems, ::testing::HasSubstr("\"" + old_dir + "x/y.wav\""));  // another folder
  EXPECT_EQ(read_file(folders() / "Team/daily-standup/events.jsonl"),
            fmt::format("{{\"path\":\"{0}/a.wav\"}}\n{{\"n\":1}}\n", new_dir));
}

TEST_F(RenameTest, FailedDatabaseUpdateMovesTheFolderBack) {
  write_file(folders() / "A/x/index.md", meeting_text("Old", "folder: A/x\n"));
  // The session needs a video path here: the trigger below fires on an update of that column, so
  // the rename has to have a reason to write it.
  add_session("s", "A/x", "vault/folders/A/x/a.wav", "vault/folders/A/x/v.mp4");
  db::Connection conn = connect();
  // The failure is injected in the database and not in the file system, so it strikes when a
  // rename has to undo work on disk. RAISE(ABORT) hands its message to the caller, which lets the
  // test tell this failure from another.
  db::testing::exec(conn,
                    "CREATE TRIGGER no_video BEFORE UPDATE OF video_path ON sessions "
                    "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  auto renamed = rename_meeting_folder(db_, "A/x", "y");
  ASSERT_FALSE(renamed);
  EXPECT_THAT(renamed.error().full_message(), ::testing::HasSubstr("injected failure"));
  // The old path exists again and the new one is gone. Otherwise the rows, which still say A/x,
  // would point at a folder that is not there.
  EXPECT_TRUE(fs::exists(folders() / "A/x/index.md"));
  EXPECT_FALSE(fs::exists(folders() / "A/y"));
  // The one transaction left every row as it was, the folder_id update included.
  EXPECT_EQ(column("s", "folder_id"), "A/x");
  EXPECT_EQ(column("s", "audio_path"), "vault/folders/A/x/a.wav");
  // The meeting file must be back on the old id as well, not just the directory.
  EXPECT_THAT(read_file(folders() / "A/x/index.md"), ::testing::HasSubstr("folder: A/x\n"));
}

TEST_F(RenameTest, RefusalsAndNoMove) {
  write_file(folders() / "page/index.md", "---\nkind: page\n---\n");
  auto page = rename_meeting_folder(db_, "page", "x");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().full_message(),
            "rename_meeting_folder called on non-meeting folder 'page'");
  auto missing = rename_meeting_folder(db_, "gone", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_message(), "Folder 'gone' not found");

  write_file(folders() / "busy/index.md", meeting_text("Busy"));
  add_session("b", "busy");
  db::Connection conn = connect();
  // add_session stores sessions as completed, so the status is changed afterwards. A rename in
  // this state would pull the folder away from whatever is still writing into it.
  db::testing::exec(conn, "UPDATE sessions SET status = 'processing' WHERE id = 'b'");
  auto busy = rename_meeting_folder(db_, "busy", "Other");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().full_message(),
            "Cannot rename folder 'busy' while a meeting is still being recorded or processed");

  write_file(folders() / "same/index.md", meeting_text("Old"));
  // The slug of SAME! is same, which is the folder's present name. The folder counts as its own
  // and not as a clash, so there is no same-1, but the title is still updated.
  auto same = rename_meeting_folder(db_, "same", "SAME!");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, "same");
  EXPECT_EQ(same->name, "SAME!");
}

TEST_F(RenameTest, ATitleOfTheSameSlugKeepsTheMeetingsNumberedFolder) {
  // The second "Weekly sync" lives in weekly-sync-1; its title edited to another of the same
  // slug leaves it there, its rows and media paths untouched.
  write_file(folders() / "weekly-sync/index.md", meeting_text("Weekly sync"));
  write_file(folders() / "weekly-sync-1/index.md", meeting_text("Weekly sync"));
  add_session("s", "weekly-sync-1", "vault/folders/weekly-sync-1/a.wav");
  for (const char* title : {"Weekly Sync", "weekly sync!"}) {
    SCOPED_TRACE(title);
    // The second title starts from what the first one left, so a folder that crept up one number
    // per edit would show here.
    auto renamed = rename_meeting_folder(db_, "weekly-sync-1", title);
    ASSERT_TRUE(renamed) << renamed.error().full_message();
    EXPECT_EQ(renamed->id, "weekly-sync-1");
    EXPECT_EQ(renamed->name, title);
  }
  // Both weekly-sync and weekly-sync-1 are taken on disk. A search for a free name that did not
  // leave out the meeting's own folder would end at weekly-sync-2.
  EXPECT_FALSE(fs::exists(folders() / "weekly-sync-2"));
  EXPECT_EQ(column("s", "folder_id"), "weekly-sync-1");
  EXPECT_EQ(column("s", "audio_path"), "vault/folders/weekly-sync-1/a.wav");
}

TEST_F(RenameTest, BlankTitleUsesTheUtcMinuteAndStaysUnique) {
  FakeClock clock;
  // The seconds are set to 42 to show that they are dropped: 14:05:42 becomes 1405. The fixed
  // clock makes the expected name independent of when the test runs.
  clock.set_wall(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{14} +
                 std::chrono::minutes{5} + std::chrono::seconds{42});
  write_file(folders() / "m/index.md", meeting_text("Old"));
  // The generated name is occupied in advance, so the directory gets -1 appended. The title keeps
  // the name without a number, as with folders of equal name.
  fs::create_directories(folders() / "meeting-2025-03-07-1405");
  auto renamed = rename_meeting_folder(db_, "m", "   ", clock);
  ASSERT_TRUE(renamed) << renamed.error().full_message();
  EXPECT_EQ(renamed->id, "meeting-2025-03-07-1405-1");
  EXPECT_EQ(renamed->name, "meeting-2025-03-07-1405");
}

TEST(RepointFolderId, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A value is changed when it is the old id or continues it after a slash: A/x/sub follows and
  // A/xz does not. Quotes, trailing comments and CRLF line ends stay as they were, because the
  // text is edited in place and not loaded and written out again.
  const Case cases[] = {
      {"folder: A/x\n", "folder: A/y\n"},
      {"folder: A/x/sub # note\n", "folder: A/y/sub # note\n"},
      {"folder: \"A/x\"\r\n", "folder: \"A/y\"\r\n"},
      {"list:\n  - 'A/x'\n  - A/xz\n", "list:\n  - 'A/y'\n  - A/xz\n"},
      {"title: Meeting A/x\n", "title: Meeting A/x\n"},  // inside a longer text
      {"date: 2024-01-01\n", "date: 2024-01-01\n"},
      {"notes: |\n  A/x\nfolder: A/x\n", "notes: |\n  A/x\nfolder: A/y\n"},  // block text stays
      {"A/x: value\n", "A/x: value\n"},  // keys are not folder ids
  };
  for (const Case& c : cases) EXPECT_EQ(repoint_folder_id(c.in, "A/x", "A/y"), c.out) << c.in;
  // A top-level id that becomes a number or a boolean as plain text is quoted.
  EXPECT_EQ(repoint_folder_id("folder: old\n", "old", "2024"), "folder: '2024'\n");
  EXPECT_EQ(repoint_folder_id("folder: old\n", "old", "true"), "folder: 'true'\n");
  // The old id 1-1 also ends the date 2021-1-1. Only a match from the start of the value counts,
  // so the date stays.
  EXPECT_EQ(repoint_folder_id("folder: 1-1\ndate: 2021-1-1\n", "1-1", "q"),
            "folder: q\ndate: 2021-1-1\n");
}

}  // namespace
}  // namespace vellumio::vault
