/*
 * Runs the vault migrations on real files in a temporary folder and compares the file texts and
 * log lines they leave behind. The first tests call one function at a time, merge_tree and the two
 * stamping steps, with small tables of names or of before and after texts. The later ones go
 * through migrate_vault_layout and ensure_vault_layout, where the stored schema version decides
 * which steps run. A CaptureSink has to exist before the call whose messages it checks.
 */
#include "vault/migrate.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/init.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Vault and cache lie side by side under one temporary folder. tmp has to stay the first member,
// since members are initialized in declaration order and both paths are built from it.
struct Roots {
  TempDir tmp;
  fs::path vault = tmp / "vault";
  fs::path cache = tmp / "cache";
};

// One file of a vault before and after a migration step.
struct FileCase {
  const char* path;
  std::string before;
  std::string after;
};

// Taking the table as a reference to an array lets the compiler deduce N. As a plain pointer it
// would lose its length and the range-for would not compile.
template <size_t N>
void write_befores(const fs::path& vault, const FileCase (&cases)[N]) {
  for (const FileCase& c : cases) write_file(vault / c.path, c.before);
}

template <size_t N>
void expect_afters(const fs::path& vault, const FileCase (&cases)[N]) {
  // EXPECT rather than ASSERT, so one wrong file does not hide the others; the path in the message
  // tells which row failed.
  for (const FileCase& c : cases) EXPECT_EQ(read_file(vault / c.path), c.after) << c.path;
}

// On a name clash the file already in dst keeps its name and text, and the incoming one gets the
// first free number.
TEST(MergeTree, CollidingNamesKeepBoth) {
  TempDir t;
  fs::path src = t / "src";
  fs::path dst = t / "dst";
  // The number goes before the last extension, so report.final.pdf becomes report.final-1.pdf. A
  // leading dot does not start an extension: .env becomes .env-1, not -1.env.
  struct Case {
    const char* name;
    const char* moved_to;
  } cases[] = {
      {"a.md", "a-2.md"},  // "a-1.md" is taken in dst already
      {".env", ".env-1"},
      {"report.final.pdf", "report.final-1.pdf"},
      {"README", "README-1"},
  };
  write_file(dst / "a-1.md", "older copy");
  for (const Case& c : cases) {
    // The two texts differ in their first word and carry the name, so an overwritten or swapped
    // file shows up in the comparison.
    write_file(src / c.name, std::string("moved ") + c.name);
    write_file(dst / c.name, std::string("kept ") + c.name);
  }
  write_file(src / "only-in-src.md", "new");
  ASSERT_TRUE(merge_tree(src, dst));
  for (const Case& c : cases) {
    EXPECT_EQ(read_file(dst / c.name), std::string("kept ") + c.name);
    EXPECT_EQ(read_file(dst / c.moved_to), std::string("moved ") + c.name);
  }
  EXPECT_EQ(read_file(dst / "a-1.md"), "older copy");
  EXPECT_EQ(read_file(dst / "only-in-src.md"), "new");
  // A complete merge also removes the emptied source root, not just its files.
  EXPECT_FALSE(fs::exists(src));
}

// Folders of the same name are merged level by level, so numbering happens at the file that
// clashes: Team/standup stays one folder and only index.md gets a sibling index-1.md.
TEST(MergeTree, FoldersMergeRecursivelyAndFilesDoNotBlockThem) {
  TempDir t;
  fs::path src = t / "src";
  fs::path dst = t / "dst";
  write_file(src / "Team/standup/index.md", "moved");
  write_file(src / "Team/new.md", "new");
  write_file(dst / "Team/standup/index.md", "kept");
  write_file(src / "notes/x.md", "folder");
  // A folder cannot merge into a file. The whole incoming folder is renamed to notes-1, and x.md
  // inside it keeps its name.
  write_file(dst / "notes", "a file named like the folder");
  ASSERT_TRUE(merge_tree(src, dst));
  EXPECT_EQ(read_file(dst / "Team/standup/index.md"), "kept");
  EXPECT_EQ(read_file(dst / "Team/standup/index-1.md"), "moved");
  EXPECT_EQ(read_file(dst / "Team/new.md"), "new");
  EXPECT_EQ(read_file(dst / "notes-1/x.md"), "folder");
  EXPECT_FALSE(fs::exists(src));

  // Nothing to merge is success; a destination that cannot be a folder is not.
  EXPECT_TRUE(merge_tree(t / "absent", dst));
  // The first merge removed src, so this write creates it again. dst/notes is still a regular
  // file, which makes the next merge fail, and the source file must survive that.
  write_file(src / "y.md", "y");
  EXPECT_FALSE(merge_tree(src, dst / "notes"));
  EXPECT_TRUE(fs::exists(src / "y.md"));
}

// The expected kind goes with the place of the file: page under folders/, person under people/,
// meeting for the notes.md that lies beside a transcript.jsonl.
TEST(StampKind, RewritesOnlyWhatIsWrong) {
  TempDir t;
  fs::path v = t.path();
  // A wrong value is replaced where it stands, so title, kind and x keep their order, while a
  // missing key is added at the end of the block. A block that is never closed counts as body
  // text, and a new block goes in front of it. Rewritten files get one blank line between block
  // and body, whatever was there before.
  const FileCase cases[] = {
      {"folders/plain.md", "  \n\nHello\n", "---\nkind: page\n---\n\nHello\n"},
      {"folders/old.md", "---\ntitle: Old\nkind: folder\nx: 1\n---\nBody",
       "---\ntitle: Old\nkind: page\nx: 1\n---\n\nBody"},
      {"folders/empty.md", "---\n\n---\nBody", "---\nkind: page\n---\n\nBody"},
      {"folders/right.md", "---\nkind:   page  # as is\n---\nBody",
       "---\nkind:   page  # as is\n---\nBody"},
      {"people/ann.md", "---\nname: Ann\n---\n", "---\nname: Ann\nkind: person\n---\n"},
      {"folders/Team/standup/transcript.jsonl", "{}", "{}"},
      {"folders/Team/standup/notes.md", "---\ntitle: S\n---\n",
       "---\ntitle: S\nkind: meeting\n---\n"},
      {"folders/unclosed.md", "---\ntitle: A\n", "---\nkind: page\n---\n\n---\ntitle: A\n"},
      // A list has no key to set: left as it is rather than losing it.
      {"folders/list.md", "---\n- a\n- b\n---\nBody", "---\n- a\n- b\n---\nBody"},
  };
  write_befores(v, cases);
  log::CaptureSink logs;
  // Six of the nine rows change: right.md already has its kind, the transcript is no page, and
  // list.md is skipped with a warning.
  EXPECT_EQ(migrate_v2_stamp_kind(v), 6u);
  expect_afters(v, cases);
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] migrate v2: stamped kind into 6 files"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[migrate] skip " + (v / "folders/list.md").string()));

  // Run again: every file is right now.
  log::CaptureSink again;
  // The step has to be repeatable, because a failed run leaves the old schema version in place and
  // the steps after that version come up again.
  EXPECT_EQ(migrate_v2_stamp_kind(v), 0u);
  EXPECT_TRUE(again.contains(log::Level::info, "[vault] migrate v2: stamped kind into 0 files"));
}

// The name comes from the first heading that has text, whatever its level, and from the file stem
// when the page has none, as with ideas.md.
TEST(StampDisplayName, NamesNotePagesFromTheirText) {
  TempDir t;
  fs::path v = t.path();
  // A display_name of blanks counts as missing, but the number 2024 counts as a name. In blank.md
  // the empty heading is passed over, and the CRLF line ends become LF because the file is
  // rewritten.
  const FileCase cases[] = {
      {"folders/q.md", "---\nkind: page\n---\n\n\n## Quarterly plan\nText\n",
       "---\nkind: page\ndisplay_name: Quarterly plan\n---\n\n## Quarterly plan\nText\n"},
      {"folders/ideas.md", "---\nkind: page\n---\n", "---\nkind: page\ndisplay_name: ideas\n---\n"},
      {"notes/blank.md", "---\ndisplay_name: '  '\n---\n#\r\n# Real\r\n",
       "---\ndisplay_name: Real\n---\n\n#\n# Real\n"},
      {"folders/named.md", "---\ndisplay_name: Kept\n---\n# Other\n",
       "---\ndisplay_name: Kept\n---\n# Other\n"},
      {"folders/year.md", "---\ndisplay_name: 2024\n---\n# Other\n",
       "---\ndisplay_name: 2024\n---\n# Other\n"},
      {"folders/broken.md", "---\nkey: [\n---\n# B\n", "---\nkey: [\n---\n# B\n"},
      {"folders/Team/index.md", "---\nkind: folder\n---\n# Team\n",
       "---\nkind: folder\n---\n# Team\n"},
      {"folders/m.md", "---\nkind: meeting\n---\n# M\n", "---\nkind: meeting\n---\n# M\n"},
  };
  write_befores(v, cases);
  log::CaptureSink logs;
  // Only q.md, ideas.md and blank.md change. The other five rows must come back exactly as
  // written, including broken.md, whose block does not parse.
  EXPECT_EQ(migrate_v3_stamp_display_name(v), 3u);
  expect_afters(v, cases);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[migrate] parse " + (v / "folders/broken.md").string() + ": "));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[vault] migrate v3: stamped display_name into 3 notes"));
}

TEST(ConsolidateFolders, FailureKeepsTheVersionAndSaysSo) {
  TempDir t;
  write_file(t / "folders/folder_inbox/n.md", "n");
  // This file occupies the name that folder_inbox should be renamed to, which makes the
  // consolidation fail.
  write_file(t / "folders/Inbox", "a file where the folder should be");
  log::CaptureSink logs;
  ASSERT_FALSE(migrate_vault_layout(t.path(), 3));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[vault] migrate v5 failed: "));
  // The escapes spell an em dash in UTF-8. The space after the last one ends it, since a hex
  // escape runs on through any hex digits that follow.
  EXPECT_TRUE(logs.contains(log::Level::warn, " \xE2\x80\x94 will retry next launch"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault] leaving schema-version at 3: at least one gated migration "
                            "failed and must be retried on the next launch"));
  // A failed consolidation must leave the note where it was, so that the retry still finds it.
  EXPECT_TRUE(fs::exists(t / "folders/folder_inbox/n.md"));
}

// A vault as an older build left it: a stranded meetings/ tree beside folders/, the old inbox
// folder, a page with a stale kind and a note without a display name.
void write_old_vault(const fs::path& v, std::string_view version) {
  write_file(v / ".vellumio/schema-version", version);
  write_file(v / "meetings/a.md", "---\nkind: page\ndisplay_name: From meetings\n---\n");
  write_file(v / "meetings/Team/standup/index.md", "---\nkind: meeting\n---\n");
  write_file(v / "folders/a.md", "---\nkind: page\ndisplay_name: Already here\n---\n");
  // This page has both a stale kind and no display name, so its final text shows which of the two
  // stamping steps ran.
  write_file(v / "folders/folder_inbox/todo.md", "---\nkind: folder\n---\n# Todo\n");
  write_file(v / "folders/Inbox/keep.md", "---\nkind: page\ndisplay_name: Keep\n---\n");
}

// Version 1 runs every step, 2 the display-name step and the consolidation, 3 (like 0 and 4)
// only the consolidation.
TEST(VaultMigration, OlderVersionsRunTheirSteps) {
  struct Case {
    std::string_view version;
    bool stamps_kind, stamps_name;
    std::string todo_after;
  } cases[] = {
      {"1", true, true, "---\nkind: page\ndisplay_name: Todo\n---\n\n# Todo\n"},
      {"2", false, true, "---\nkind: folder\ndisplay_name: Todo\n---\n\n# Todo\n"},
      {"3", false, false, "---\nkind: folder\n---\n# Todo\n"},
  };
  for (const Case& c : cases) {
    Roots r;
    write_old_vault(r.vault, c.version);
    log::CaptureSink logs;
    ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache)) << c.version;
    EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), "5");
    EXPECT_EQ(read_file(r.vault / "folders/Inbox/todo.md"), c.todo_after) << c.version;
    // Comparing with the expected flag also demands that the message is absent when the step
    // should have been passed over.
    EXPECT_EQ(logs.contains("[vault] migrate v2"), c.stamps_kind) << c.version;
    EXPECT_EQ(logs.contains("[vault] migrate v3"), c.stamps_name) << c.version;

    // The stranded trees are folded in, colliding names kept side by side.
    EXPECT_FALSE(fs::exists(r.vault / "meetings"));
    EXPECT_EQ(read_file(r.vault / "folders/a.md"),
              "---\nkind: page\ndisplay_name: Already here\n---\n");
    EXPECT_EQ(read_file(r.vault / "folders/a-1.md"),
              "---\nkind: page\ndisplay_name: From meetings\n---\n");
    EXPECT_TRUE(fs::exists(r.vault / "folders/Team/standup/index.md"));
    EXPECT_FALSE(fs::exists(r.vault / "folders/folder_inbox"));
    EXPECT_TRUE(fs::exists(r.vault / "folders/Inbox/keep.md"));
    EXPECT_TRUE(logs.contains(
        log::Level::info, "[migrate] v5: merging stranded meetings/ into folders/folder_inbox"));
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[migrate] v5: renaming folders/folder_inbox -> folders/Inbox"));
    EXPECT_TRUE(logs.contains(log::Level::info, "[vault] migrate v5: folder tree consolidated"));
  }
}

// 5 is the version a finished migration writes and 7 is above it. Neither may trigger a step, and
// 7 must not be lowered to 5.
TEST(VaultMigration, CurrentAndNewerVaultsAreLeftUntouched) {
  for (std::string_view version : {"5", "7"}) {
    Roots r;
    write_old_vault(r.vault, version);
    write_file(r.vault / "notes/n.md", "# Untitled note\n");
    log::CaptureSink logs;
    ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
    EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), version);
    // Only the meetings/ rename check runs, and folders/ is there already.
    EXPECT_TRUE(fs::exists(r.vault / "meetings/a.md")) << version;
    EXPECT_EQ(read_file(r.vault / "folders/folder_inbox/todo.md"),
              "---\nkind: folder\n---\n# Todo\n");
    EXPECT_EQ(read_file(r.vault / "notes/n.md"), "# Untitled note\n");
    // This is the common beginning of the step messages, so one check rules out v2, v3 and v5
    // together.
    EXPECT_FALSE(logs.contains("migrate v")) << version;
  }
}

}  // namespace
}  // namespace vellumio::vault
