/*
 * Runs ensure_vault_layout on real temporary folders and compares what ends up on disk, byte for
 * byte, with the constants below. Each layout test makes its own Roots, prepares an old, damaged
 * or blocked vault or cache when it needs one, makes the call, then checks files, log lines or the
 * error text. Together the failure tests pin the order of the work: read the stored version, make
 * the vault folders, make the cache folders, write the guide files, seed the content, store the
 * version last. The closing tests take vault_schema_version and write_if_changed on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/unchangeable_dir.h"
#include "util/log.h"
#include "vault/init.h"
#include "vault/migrate.h"
#include "vault/templates/template_builtins.h"
#include "vault/templates/template_file.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Expected bytes of both CLAUDE.md and GEMINI.md. The line ends in CR LF, as the guide's lines do,
// so an editor or tool that normalises line ends would break the comparison.
constexpr std::string_view kPointer =
    "This is a Vellumio vault. See [AGENTS.md](./AGENTS.md) for navigation conventions.\r\n";

// Each \xE2\x80\x94 is one dash of three UTF-8 bytes, so the 335 checked below counts bytes, not
// visible characters.
constexpr std::string_view kWelcome =
    "---\n"
    "kind: page\n"
    "display_name: Welcome to Vellumio\n"
    "---\n"
    "\n"
    "# Welcome to Vellumio\n"
    "\n"
    "This is your vault \xE2\x80\x94 everything you capture lives here as plain files on disk.\n"
    "\n"
    "- **Inbox** \xE2\x80\x94 a catch-all for quick notes and new recordings.\n"
    "- The folders you picked during setup live alongside it.\n"
    "\n"
    "Rename, move, or delete any folder \xE2\x80\x94 they're yours.\n";

constexpr std::string_view kInboxIndex =
    "---\n"
    "kind: page\n"
    "display_name: Inbox\n"
    "icon:\n"
    "  kind: lucide\n"
    "  name: inbox\n"
    "  tint: blue\n"
    "position: 0\n"
    "---\n"
    "\n"
    "# Inbox\n"
    "\n";

constexpr std::string_view kBundle =
    "id: builtin_default_meeting_bundle\n"
    "name: Default meeting\n"
    "description: Runs the built-in title, summary, and action-items prompts and splices each "
    "result into meeting.md.\n"
    "title_template_id: builtin_title\n"
    "summary_template_id: builtin_summary\n"
    "action_items_template_id: builtin_action_items\n"
    "is_builtin: true\n"
    "sort_order: 0\n"
    "created_at: 2026-01-01T00:00:00Z\n"
    "updated_at: 2026-01-01T00:00:00Z\n";

// Every entry under `root`, relative, "/" separated, folders ending in "/", sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The path is made relative to `root` because the temporary folder has a different name on
    // each run.
    std::string rel = fs::relative(e.path(), root).generic_string();
    // The trailing slash lets a comparison tell a folder from a file of the same name, such as a
    // `notes` file where `notes/` belongs.
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  // Directory iteration has no specified order, so two equal trees could otherwise give different
  // lists.
  std::sort(out.begin(), out.end());
  return out;
}

// The complete tree of a new vault: 17 fixed entries plus 23 template files, 40 in all. A folder
// or file added to the layout has to be added here as well, because the comparison is for equality
// and an extra entry fails it just as a missing one does.
std::vector<std::string> golden_vault_listing() {
  std::vector<std::string> out = {
      ".templates/",
      ".templates/bundles/",
      ".templates/bundles/builtin_default_meeting_bundle.yml",
      ".vellumio/",
      ".vellumio/rename-txn/",
      ".vellumio/schema-version",
      "AGENTS.md",
      "CLAUDE.md",
      "GEMINI.md",
      "chats/",
      "folders/",
      "folders/Inbox/",
      "folders/Inbox/index.md",
      "folders/Inbox/welcome.md",
      "notes/",
      "people/",
      "people/photos/",
  };
  for (std::string_view id : {"builtin_action_email",
                              "builtin_action_items",
                              "builtin_action_message",
                              "builtin_action_reply",
                              "builtin_action_rewrite",
                              "builtin_action_summarize",
                              "builtin_capture_summary",
                              "builtin_casual_tone",
                              "builtin_chat",
                              "builtin_dictation_cleanup",
                              "builtin_docs",
                              "builtin_email",
                              "builtin_meeting_transcript",
                              "builtin_notes",
                              "builtin_professional_tone",
                              "builtin_recording_doc",
                              "builtin_summary",
                              "builtin_theme_formal",
                              "builtin_theme_friendly",
                              "builtin_theme_punchy",
                              "builtin_theme_terse",
                              "builtin_theme_warm_professional",
                              "builtin_title"})
    out.push_back(".templates/" + std::string(id) + ".md");
  // The template names were appended after `people/photos/` but sort in among the `.templates/`
  // entries, so the list is put in the same order that listing() returns.
  std::sort(out.begin(), out.end());
  return out;
}

// Path -> bytes of every file, and every file's time pushed into the past so that a later
// write shows in its modification time.
std::map<std::string, std::string> snapshot_and_age(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A day back is far more than the one hour that touched_since is asked about, so an aged file
  // can't be mistaken for a new one however slowly the test runs.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are left out here and in touched_since, so a changed folder time goes unnoticed;
    // listing() is what catches added or removed folders.
    if (!e.is_regular_file()) continue;
    out[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
    fs::last_write_time(e.path(), old);
  }
  return out;
}

// Files written within the last `age`. It tells something only after snapshot_and_age has run:
// with an age of one hour, a file pushed back 24 hours is left out and one rewritten a moment ago
// is returned. The result comes in directory order, so a caller expecting several names sorts it
// first.
std::vector<std::string> touched_since(const fs::path& root, std::chrono::hours age) {
  std::vector<std::string> out;
  auto limit = fs::file_time_type::clock::now() - age;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && fs::last_write_time(e.path()) > limit)
      out.push_back(fs::relative(e.path(), root).generic_string());
  }
  return out;
}

// Two separate roots inside one temporary folder. `tmp` has to stay the first member, since
// members are initialised in declaration order and the two paths are built from it. Neither path
// exists at first, so the layout must also create the parents `users/anon`.
struct Roots {
  TempDir tmp;
  fs::path vault = tmp / "users" / "anon" / "vault";
  fs::path cache = tmp / "users" / "anon" / "cache";
};

TEST(VaultLayout, FreshLayoutMatchesTheGoldenListing) {
  Roots r;
  log::CaptureSink logs;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));

  EXPECT_EQ(listing(r.vault), golden_vault_listing());
  // The whole cache tree is compared, so anything beside `calendar/` fails the test.
  EXPECT_EQ(listing(r.cache), std::vector<std::string>{"calendar/"});

  EXPECT_EQ(read_file(r.vault / "CLAUDE.md"), kPointer);
  EXPECT_EQ(read_file(r.vault / "GEMINI.md"), kPointer);
  // Checks the constant itself: the file comparison above would still pass if the constant and the
  // product text were changed together, but the length would not.
  EXPECT_EQ(kPointer.size(), 84u);
  EXPECT_EQ(read_file(r.vault / "folders/Inbox/welcome.md"), kWelcome);
  EXPECT_EQ(kWelcome.size(), 335u);
  // The number is stored bare, without a line feed.
  EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), "5");
  EXPECT_EQ(read_file(r.vault / ".templates/bundles/builtin_default_meeting_bundle.yml"), kBundle);
  // A new vault's Inbox gets its index.md although the skeleton made the folder first.
  EXPECT_EQ(read_file(r.vault / "folders/Inbox/index.md"), kInboxIndex);

  std::string guide = read_file(r.vault / "AGENTS.md");
  EXPECT_EQ(guide, agent_guide_text());
  EXPECT_TRUE(guide.starts_with("# Vellumio Vault \xE2\x80\x94 Agent Guide\r\n"));
  EXPECT_TRUE(guide.ends_with("\r\n"));
  // Counting the CR LF pairs and then the line feeds shows that no line ends in a bare line feed:
  // if one of the 80 lines lost its CR, the first count would fall to 79 while the second stayed
  // at 80.
  size_t crlf = 0;
  for (size_t at = guide.find("\r\n"); at != std::string::npos; at = guide.find("\r\n", at + 2))
    ++crlf;
  EXPECT_EQ(crlf, 80u);
  EXPECT_EQ(std::count(guide.begin(), guide.end(), '\n'), 80);
  // The line ends around each heading make it match only as a whole line, not as words inside a
  // sentence or as part of a deeper heading.
  for (std::string_view heading :
       {"\r\n## Layout\r\n", "\r\n## Frontmatter conventions\r\n", "\r\n## How to find things\r\n",
        "\r\n## Cache files (rebuildable from vault/)\r\n", "\r\n## Schema notes (history)\r\n"})
    EXPECT_NE(guide.find(heading), std::string::npos) << heading;

  // Reads each seeded template back through the parser rather than comparing raw text, so it
  // checks that what was written can also be loaded. Both the system prompt and the default prompt
  // must come out as the spec's single prompt.
  for (const BuiltinTemplateRow& row : builtin_template_specs()) {
    auto file = read_template_file(r.vault / ".templates" / (std::string(row.id) + ".md"));
    ASSERT_TRUE(file) << row.id << ": " << file.error().full_message();
    auto spec = builtin_template_spec(row.id);
    EXPECT_EQ(file->frontmatter, spec->frontmatter) << row.id;
    EXPECT_EQ(file->system_prompt, spec->prompt) << row.id;
    EXPECT_EQ(file->default_prompt, spec->prompt) << row.id;
  }

  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 23 builtin template files"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 1 builtin bundle files"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 2 default folder items"));
}

// The layout runs on vaults that already exist, so a repeat has to be free of writes: a rewrite
// with equal bytes would still change the modification time, which touched_since detects and a
// comparison of contents would not.
TEST(VaultLayout, SecondCallChangesNothing) {
  Roots r;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  auto before = snapshot_and_age(r.vault);
  auto entries = listing(r.vault);

  // Created after the first call so that the first call's seeding messages are not counted.
  log::CaptureSink logs;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  // Must come before the second snapshot_and_age below, which sets the times back again and would
  // hide a rewrite.
  EXPECT_EQ(touched_since(r.vault, std::chrono::hours(1)), std::vector<std::string>{});
  EXPECT_EQ(listing(r.vault), entries);
  EXPECT_EQ(snapshot_and_age(r.vault), before);
  EXPECT_EQ(logs.count("seeded"), 0u);
  EXPECT_EQ(logs.count("refreshed"), 0u);
}

TEST(VaultLayout, GuideFilesAreRestoredAndNothingElseIsTouched) {
  Roots r;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  // Called only to age the files; the returned contents are not needed.
  snapshot_and_age(r.vault);
  write_file(r.vault / "AGENTS.md", "my own notes\n");
  fs::remove(r.vault / "CLAUDE.md");
  write_file(r.vault / "folders/Inbox/welcome.md", "edited welcome");

  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  EXPECT_EQ(read_file(r.vault / "AGENTS.md"), agent_guide_text());
  EXPECT_EQ(read_file(r.vault / "CLAUDE.md"), kPointer);
  EXPECT_EQ(read_file(r.vault / "folders/Inbox/welcome.md"), "edited welcome");
  auto touched = touched_since(r.vault, std::chrono::hours(1));
  std::sort(touched.begin(), touched.end());
  // The welcome page is in the list because the test edited it after the ageing. The layout's own
  // writes are the two guide files, while GEMINI.md, still correct, was not written.
  EXPECT_EQ(touched,
            (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "folders/Inbox/welcome.md"}));
}

// Default items are seeded only into a vault without a stored version. The first call stored one,
// so a page the user deletes stays deleted.
TEST(VaultLayout, DeletedWelcomePageIsNotSeededAgain) {
  Roots r;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  fs::remove(r.vault / "folders/Inbox/welcome.md");
  fs::remove(r.vault / "folders/Inbox/index.md");
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  EXPECT_FALSE(fs::exists(r.vault / "folders/Inbox/welcome.md"));
  EXPECT_FALSE(fs::exists(r.vault / "folders/Inbox/index.md"));
}

TEST(VaultLayout, CurrentOrNewerLayoutVersionIsLeftAlone) {
  // A newer version is not lowered to 5, and an equal one with blanks around it is not tidied up:
  // the file keeps its exact bytes. The folders, guides and templates are still filled in.
  for (std::string_view stored : {"7", " 5\n"}) {
    Roots r;
    write_file(r.vault / ".vellumio/schema-version", stored);
    ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
    EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), stored);
    EXPECT_TRUE(fs::is_directory(r.vault / "folders/Inbox"));
    EXPECT_TRUE(fs::is_empty(r.vault / "folders/Inbox"));  // no default-folder seeding
    EXPECT_EQ(read_file(r.vault / "GEMINI.md"), kPointer);
    EXPECT_TRUE(fs::exists(r.vault / ".templates/builtin_title.md"));
  }
}

// A stored 3 makes this an existing vault, so the migration steps run, `meetings/` becomes
// `folders/`, and the version ends at 5. The missing welcome page shows that an upgraded vault
// isn't seeded like a new one.
TEST(VaultLayout, OlderVersionRenamesMeetingsAndIsMigrated) {
  Roots r;
  write_file(r.vault / ".vellumio/schema-version", "3");
  write_file(r.vault / "meetings/standup/index.md", "---\nkind: meeting\n---\n");
  log::CaptureSink logs;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  EXPECT_FALSE(fs::exists(r.vault / "meetings"));
  EXPECT_TRUE(fs::exists(r.vault / "folders/standup/index.md"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] migrate v4: renamed meetings/ -> folders/"));
  EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), "5");
  EXPECT_FALSE(fs::exists(r.vault / "folders/Inbox/welcome.md"));
}

// Without a version file the vault counts as new, so no migration runs and a `meetings` folder
// that happens to be there is left in place.
TEST(VaultLayout, NewVaultDoesNotRenameMeetings) {
  Roots r;
  write_file(r.vault / "meetings/a.md", "x");
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  EXPECT_TRUE(fs::exists(r.vault / "meetings/a.md"));
}

TEST(VaultLayout, UnreadableVersionFailsBeforeAnythingIsCreated) {
  Roots r;
  write_file(r.vault / ".vellumio/schema-version", "five");
  auto st = ensure_vault_layout(r.vault, r.cache);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_message(), "invalid digit found in string");
  // Only what the test itself wrote is there, so the version is read before the first folder is
  // made.
  EXPECT_EQ(listing(r.vault), (std::vector<std::string>{".vellumio/", ".vellumio/schema-version"}));
  EXPECT_FALSE(fs::exists(r.cache));
}

TEST(VaultLayout, FolderThatIsAFileStopsTheLayout) {
  Roots r;
  write_file(r.vault / "people", "not a folder");
  auto st = ensure_vault_layout(r.vault, r.cache);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().full_message().starts_with("creating vault subdir " +
                                                    (r.vault / "people").string() + ": "))
      << st.error().full_message();
  // Folders are made in a fixed order and the first failure ends the call: `folders/Inbox` comes
  // before `people`, while `notes`, the guides and the cache come after it.
  EXPECT_TRUE(fs::is_directory(r.vault / "folders/Inbox"));
  EXPECT_FALSE(fs::exists(r.vault / "notes"));
  EXPECT_FALSE(fs::exists(r.vault / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(r.cache));
}

TEST(VaultLayout, CacheRootFailures) {
  {
    Roots r;
    write_file(r.cache, "file");
    auto st = ensure_vault_layout(r.vault, r.cache);
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().full_message().starts_with("creating cache root " + r.cache.string() + ": "));
    EXPECT_FALSE(fs::exists(r.vault / "AGENTS.md"));
  }
  {
    Roots r;
    write_file(r.cache / "calendar", "file");
    auto st = ensure_vault_layout(r.vault, r.cache);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().full_message().starts_with("creating cache subdir " +
                                                      (r.cache / "calendar").string() + ": "));
  }
}

// The error text names AGENTS.md whichever guide file failed. The vault and cache folders exist by
// then, but templates and version do not, so the next call still finds a vault without a version
// and treats it as new.
TEST(VaultLayout, GuideThatCannotBeWrittenStopsBeforeTheVersion) {
  for (std::string_view guide : {"AGENTS.md", "GEMINI.md"}) {
    Roots r;
    fs::create_directories(r.vault / guide);  // a folder where the file should be
    auto st = ensure_vault_layout(r.vault, r.cache);
    ASSERT_FALSE(st) << guide;
    EXPECT_TRUE(st.error().full_message().starts_with("seed AGENTS.md: "))
        << st.error().full_message();
    EXPECT_TRUE(fs::is_directory(r.vault / ".vellumio/rename-txn"));
    EXPECT_TRUE(fs::is_directory(r.cache / "calendar"));
    EXPECT_FALSE(fs::exists(r.vault / ".vellumio/schema-version"));
    EXPECT_FALSE(fs::exists(r.vault / ".templates/builtin_title.md"));
  }
}

TEST(VaultLayout, VersionWriteFailureKeepsEverythingBefore) {
  Roots r;
  // The layout's own folder, as the layout makes it, on a disk that then cannot be changed: the
  // version cannot be written there.
  fs::create_directories(r.vault / ".vellumio/rename-txn");
  // Declared after `r`, so it is destroyed first and has released the folder by the time the
  // TempDir removes it.
  testing::UnchangeableDir fixed(r.vault / ".vellumio");
  if (!fixed.made()) GTEST_SKIP() << "this file system has no immutable attribute";
  auto st = ensure_vault_layout(r.vault, r.cache);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().full_message().starts_with(
      "writing schema-version to " + (r.vault / ".vellumio/schema-version").string() + ": "))
      << st.error().full_message();
  // The seeded files are there although the call failed, which shows that the version is written
  // after them.
  EXPECT_EQ(read_file(r.vault / "folders/Inbox/welcome.md"), kWelcome);
  EXPECT_TRUE(fs::exists(r.vault / ".templates/bundles/builtin_default_meeting_bundle.yml"));
}

// The version is replaced whole (a new file renamed over the old), never truncated and written
// again in place, where a crash midway would leave an empty file no later start can read: a
// link kept to the old file still reads the old number.
TEST(VaultLayout, TheVersionIsReplacedWholeNotRewrittenInPlace) {
  Roots r;
  write_file(r.vault / ".vellumio/schema-version", "4");
  // A hard link shares the file's data, not its name. Writing in place would make this read "5",
  // and a symbolic link would follow the name and read "5" too.
  fs::create_hard_link(r.vault / ".vellumio/schema-version", r.vault / "old-version");
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), "5");
  EXPECT_EQ(read_file(r.vault / "old-version"), "4");
}

// Templates and bundles are extras: a failure there is logged as a warning and the call still
// succeeds and stores the version. Compare the `people` test above, where a file in the place of a
// layout folder ends the call.
TEST(VaultLayout, TemplateAndBundleFailuresDoNotStopTheLayout) {
  Roots r;
  write_file(r.vault / ".templates/bundles", "a file where the bundles folder goes");
  log::CaptureSink logs;
  ASSERT_TRUE(ensure_vault_layout(r.vault, r.cache));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[vault] seed_builtin_bundles failed: "));
  EXPECT_EQ(read_file(r.vault / ".vellumio/schema-version"), "5");
  EXPECT_TRUE(fs::exists(r.vault / ".templates/builtin_summary.md"));
}

TEST(SchemaVersion, ReadsTheStoredNumber) {
  struct Case {
    std::string_view text;
    std::optional<uint32_t> version;
    std::string_view error;
  };
  // An empty `error` marks a row that must parse. Blanks around the number and a leading plus are
  // accepted, a minus is reported as a bad digit, and the two large rows sit on either side of the
  // 32-bit limit: 4294967295 fits, one more does not.
  const Case cases[] = {
      {" 4\n", 4, ""},
      {"+3", 3, ""},
      {"0", 0, ""},
      {"4294967295", 4294967295u, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"  \n", std::nullopt, "cannot parse integer from empty string"},
      {"a", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"4294967296", std::nullopt, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    write_file(tmp / ".vellumio/schema-version", c.text);
    auto v = vault_schema_version(tmp.path());
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.text << ": " << v.error().full_message();
      EXPECT_EQ(*v, c.version) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().full_message(), c.error) << c.text;
    }
  }
  // No version file is a success holding no number, not an error; that is how a new vault is told
  // from one with a damaged version.
  TempDir none;
  auto v = vault_schema_version(none.path());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::nullopt);
}

TEST(WriteIfChanged, WritesOnlyWhatDiffers) {
  TempDir tmp;
  fs::path p = tmp / "f.md";
  ASSERT_TRUE(write_if_changed(p, "abc"));
  EXPECT_EQ(read_file(p), "abc");
  snapshot_and_age(tmp.path());
  ASSERT_TRUE(write_if_changed(p, "abc"));
  EXPECT_TRUE(touched_since(tmp.path(), std::chrono::hours(1)).empty());
  // The new text is a prefix of the old, so a comparison limited to the new length, or a write
  // that doesn't shorten the file, would leave "abc".
  ASSERT_TRUE(write_if_changed(p, "ab"));
  EXPECT_EQ(read_file(p), "ab");
  EXPECT_FALSE(write_if_changed(tmp / "missing-dir" / "f.md", "x"));
}

}  // namespace
}  // namespace vellumio::vault
