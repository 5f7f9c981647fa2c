/*
 * Exercises vault folder creation against real temporary directories, judging results by the files
 * left on disk, the returned value and the captured log lines. Folder specs can be created at once
 * by `create_onboarding_folders`, or written to a JSON buffer in the app directory and turned into
 * folders later by `replay_pending_workspace_folders`. The buffer outlives an anonymous session or
 * a failed replay and is removed once a replay succeeds. The Inbox takes a separate path:
 * onboarding skips it and `seed_default_folders` fills it in.
 */
#include "vault/folders/default_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The whole file is compared byte for byte, so key order, the two-space icon indent and the blank
// lines around the heading are all fixed. The position of -4 shows that negative values are
// written as they are.
TEST(SeededFolder, WritesTheIndexWithHeading) {
  TempDir tmp;
  auto made = create_seeded_folder(tmp / "folders", "Notes", "folder", IconTint::Green, -4);
  ASSERT_TRUE(made) << made.error().full_message();
  EXPECT_TRUE(*made);
  EXPECT_EQ(read_file(tmp / "folders/Notes/index.md"),
            "---\n"
            "kind: page\n"
            "display_name: Notes\n"
            "icon:\n"
            "  kind: lucide\n"
            "  name: folder\n"
            "  tint: green\n"
            "position: -4\n"
            "---\n"
            "\n"
            "# Notes\n"
            "\n");
}

TEST(SeededFolder, AnythingAlreadyThereIsLeftUntouched) {
  TempDir tmp;
  write_file(tmp / "folders/Plain", "a file");
  fs::create_directories(tmp / "folders/Empty");
  // The link target does not exist, so `fs::exists`, which follows links, would report false here.
  // The name must still count as taken.
  fs::create_symlink("nowhere", tmp / "folders/Link");
  for (std::string_view name : {"Plain", "Empty", "Link"}) {
    auto made = create_seeded_folder(tmp / "folders", name, "folder", IconTint::Default, 0);
    // The result has two layers: the outer test says that no error occurred, the inner bool says
    // whether a folder was made. A taken name is a success with false.
    ASSERT_TRUE(made) << name;
    EXPECT_FALSE(*made) << name;
  }
  EXPECT_EQ(read_file(tmp / "folders/Plain"), "a file");
  EXPECT_TRUE(fs::is_empty(tmp / "folders/Empty"));
  EXPECT_TRUE(fs::is_symlink(tmp / "folders/Link"));
}

// The parent path is a regular file, so the directory cannot be made. The error has to name the
// folder that was attempted, not just the parent.
TEST(SeededFolder, DirectoryFailureIsReported) {
  TempDir tmp;
  write_file(tmp / "folders", "not a folder");
  auto made = create_seeded_folder(tmp / "folders", "X", "folder", IconTint::Default, 0);
  ASSERT_FALSE(made);
  EXPECT_TRUE(
      made.error().full_message().starts_with("creating folder " + (tmp / "folders/X").string()))
      << made.error().full_message();
}

TEST(OnboardingNames, EachRuleHasItsReason) {
  // The string is 63 + 2 = 65 bytes but 64 characters, and it is accepted, so the limit counts
  // characters rather than bytes. Appending `b` gives 65 characters and is refused.
  const std::string sixty_four = std::string(63, 'a') + "\xC3\xA9";  // é counts once
  // Each row pairs a name with the expected reason, where nullopt means accepted. A colon is
  // refused after a single leading letter, as in `C:` and `c:notes`, while `Re: notes` passes. In
  // the U+0085 and U+00A0 rows the trailing `z` also ends the hex escape, since it is not a hex
  // digit; a letter from a to f there would be read as part of it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Projects", std::nullopt},
      {sixty_four, std::nullopt},
      {sixty_four + "b", "folder name is longer than 64 characters"},
      {"", "folder name is empty"},
      {".vellumio", "folder name may not start with a dot"},
      {".templates", "folder name may not start with a dot"},
      {"..", "folder name may not start with a dot"},
      {"a\tb", "folder name contains control characters"},
      {"a\x7f", "folder name contains control characters"},
      {"a\xC2\x85z", "folder name contains control characters"},  // U+0085
      {"a\xC2\xA0z", std::nullopt},                               // U+00A0 is not a control
      {"a/b", "folder name may not contain path separators"},
      {"a\\b", "folder name may not contain path separators"},
      {"C:", "folder name may not contain path separators"},
      {"c:notes", "folder name may not contain path separators"},
      {"Re: notes", std::nullopt},
      {"/", "folder name may not contain path separators"},
  };
  for (const auto& [name, reason] : cases)
    EXPECT_EQ(onboarding_folder_name_error(name), reason) << name;
}

// Four specs yield one folder. `Inbox` and `  inbox ` are both skipped, so that match ignores case
// and outer spaces. The second `Projects` finds the folder already there, so the first spec's
// briefcase icon and red tint win.
TEST(OnboardingFolders, InboxAndDuplicatesAreCreatedOnce) {
  TempDir tmp;
  log::CaptureSink logs;
  std::vector<WorkspaceFolderSpec> specs = {{"Inbox", "inbox", IconTint::Blue, 0},
                                            {"  inbox ", "", IconTint::Default, 1},
                                            {"Projects", "briefcase", IconTint::Red, 2},
                                            {"Projects", "folder", IconTint::Gray, 3}};
  auto n = create_onboarding_folders(tmp.path(), specs);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  // These skips are silent, unlike names that break a naming rule, which log a warning.
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(fs::exists(tmp / "folders/Inbox"));
  EXPECT_NE(read_file(tmp / "folders/Projects/index.md").find("  name: briefcase\n  tint: red\n"),
            std::string::npos);
}

// Spaces and tabs are trimmed before the name is used for both the directory and the heading. An
// icon of only spaces falls back to `folder`, while tint and position are kept.
TEST(OnboardingFolders, NamesAreTrimmedAndABlankIconIsFolder) {
  TempDir tmp;
  auto n = create_onboarding_folders(tmp.path(), {{"  Notes\t", "   ", IconTint::Purple, 7}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(read_file(tmp / "folders/Notes/index.md"),
            "---\nkind: page\ndisplay_name: Notes\nicon:\n  kind: lucide\n  name: folder\n"
            "  tint: purple\nposition: 7\n---\n\n# Notes\n\n");
}

// A refused name costs only its own entry: the batch goes on and `Good`, the last spec, is still
// created. The count of 1 covers created folders only, so neither refused names nor `Taken` add to
// it.
TEST(OnboardingFolders, RefusedAndPresentNamesAreSkipped) {
  TempDir tmp;
  write_file(tmp / "folders/Taken", "plain file");
  log::CaptureSink logs;
  auto n = create_onboarding_folders(tmp.path(), {{"  ", "", IconTint::Default, 0},
                                                  {".hidden", "", IconTint::Default, 0},
                                                  {"a/b", "", IconTint::Default, 0},
                                                  {"Taken", "", IconTint::Default, 0},
                                                  {"Good", "", IconTint::Default, 0}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault] skipping onboarding folder: folder name "
                            "is empty"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault] skipping onboarding folder: folder name "
                            "may not start with a dot"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault] skipping onboarding folder: folder name "
                            "may not contain path separators"));
  EXPECT_EQ(read_file(tmp / "folders/Taken"), "plain file");
  // If `a/b` were used as a path, its first part would appear as a directory, so both places where
  // it could land are checked.
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_FALSE(fs::exists(tmp / "folders/a"));
}

// Without the `folders` directory no entry can be created, so the call returns an error instead of
// skipping entries one by one.
TEST(OnboardingFolders, FoldersDirectoryFailureIsTheOnlyError) {
  TempDir tmp;
  write_file(tmp / "folders", "file");
  auto n = create_onboarding_folders(tmp.path(), {{"A", "", IconTint::Default, 0}});
  ASSERT_FALSE(n);
  EXPECT_TRUE(
      n.error().full_message().starts_with("creating " + (tmp / "folders").string() + ": "));
}

// The text is pinned exactly, with two-space indent and no final newline. The empty `lucide` stays
// empty in the buffer, as the fallback icon is applied only when folders are created. Reading the
// text back must give equal specs.
TEST(WorkspaceBuffer, WrittenFormIsPrettyJsonInFieldOrder) {
  std::vector<WorkspaceFolderSpec> specs = {{"Projects", "briefcase", IconTint::Blue, 1},
                                            {"Ideas", "", IconTint::Default, -9}};
  EXPECT_EQ(pending_workspace_json(specs),
            "[\n"
            "  {\n"
            "    \"name\": \"Projects\",\n"
            "    \"lucide\": \"briefcase\",\n"
            "    \"tint\": \"blue\",\n"
            "    \"position\": 1\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Ideas\",\n"
            "    \"lucide\": \"\",\n"
            "    \"tint\": \"default\",\n"
            "    \"position\": -9\n"
            "  }\n"
            "]");
  auto back = parse_pending_workspace_json(pending_workspace_json(specs));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, specs);
}

TEST(WorkspaceBuffer, ReaderForms) {
  const WorkspaceFolderSpec projects{"P", "x", IconTint::Blue, 3};
  // Three spellings of one spec: an object with keys in another order plus an unknown key, an
  // array holding the fields by position, and a tint given as a one-key map with a null value.
  // Whitespace around the document is also accepted.
  for (std::string_view text : {
           R"([{"position": 3, "tint": "blue", "lucide": "x", "name": "P", "other": [1]}])",
           R"([["P", "x", "blue", 3]])",
           R"( [{"name": "P", "lucide": "x", "tint": {"blue": null}, "position": 3}] )",
       }) {
    auto specs = parse_pending_workspace_json(text);
    ASSERT_TRUE(specs) << text << ": " << specs.error().full_message();
    ASSERT_EQ(specs->size(), 1u);
    EXPECT_EQ(specs->front(), projects) << text;
  }
  // This is the lowest value an int64 can hold. The same digits without the minus sign are one
  // above the maximum and appear among the refusals below.
  auto big = parse_pending_workspace_json(
      R"([{"name": "a", "lucide": "", "tint": "red", "position": -9223372036854775808}])");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->front().position, INT64_MIN);
  EXPECT_EQ(parse_pending_workspace_json("[]")->size(), 0u);
}

TEST(WorkspaceBuffer, ReaderRefusals) {
  // Each row holds the input and a fragment that the error must contain. `find` locates an empty
  // fragment in any message, so a row with one checks only that parsing fails. Tint names are
  // case-sensitive, a repeated key is refused, and the array form needs exactly four elements: 3
  // and 5 both fail.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name": "a"})", "invalid type: map, expected a sequence"},
      {R"([{"name": "a", "lucide": "", "tint": "red"}])", "missing field `position`"},
      {R"([{"name": "a", "lucide": "", "tint": "Blue", "position": 1}])", "unknown variant `Blue`"},
      {R"([{"name": "a", "lucide": "", "tint": "red", "position": 1.5}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"name": "a", "lucide": "", "tint": "red", "position": 9223372036854775808}])",
       "integer `9223372036854775808`, expected i64"},
      {R"([{"name": 5, "lucide": "", "tint": "red", "position": 1}])",
       "invalid type: integer `5`, expected a string"},
      {R"([["a", "", "red"]])", "invalid length 3"},
      {R"([["a", "", "red", 1, 2]])", "invalid length 5"},
      {R"(["a"])", "invalid type: string \"a\", expected struct WorkspaceFolderSpec"},
      {R"([] x)", ""},
      {R"([{"name": "a", "name": "b", "lucide": "", "tint": "red", "position": 1}])", "name"},
      {"", ""},
  };
  for (const auto& [text, needle] : cases) {
    auto specs = parse_pending_workspace_json(text);
    ASSERT_FALSE(specs) << text;
    EXPECT_NE(specs.error().full_message().find(needle), std::string::npos)
        << text << ": " << specs.error().full_message();
  }
}

// Gives each replay test its own app and vault paths under one temporary root. Neither directory
// is created here, which lets a test check that a held replay leaves the vault absent.
class WorkspaceReplay : public ::testing::Test {
 protected:
  fs::path buffer() { return app / std::string(kPendingWorkspaceFile); }

  // Must stay declared before `app` and `vault`: members are initialized in declaration order, and
  // both paths are built from it.
  TempDir tmp;
  fs::path app = tmp / "app";
  fs::path vault = tmp / "vault";
};

// Covers the states in which a replay creates nothing and leaves the buffer as it was: no file, an
// empty list, broken JSON, an unknown tint, and a valid list while anonymous. Corrupt content is
// dropped from the replay, but the file keeps its bytes.
TEST(WorkspaceBuffer, StatesThatKeepTheFile) {
  struct Case {
    std::optional<std::string_view> content;  // nullopt: no buffer
    bool anonymous;
    std::string_view logged;  // "" : nothing logged
  };
  const Case cases[] = {
      {std::nullopt, false, ""},
      {"[]", false, ""},
      {"[{", false, "[vault] discarding corrupt pending-workspace buffer: "},
      {R"([{"name": "A", "lucide": "", "tint": "nope", "position": 0}])", false,
       "[vault] discarding corrupt pending-workspace buffer: "},
      {R"([{"name": "A", "lucide": "", "tint": "red", "position": 0}])", true,
       "[vault] pending workspace folders held until sign-in"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    fs::path app = tmp / "app";
    if (c.content) write_file(app / std::string(kPendingWorkspaceFile), *c.content);
    // Created after the buffer is written, so it captures only what the replay logs.
    log::CaptureSink logs;
    replay_pending_workspace_folders(app, tmp / "vault", c.anonymous);
    if (c.logged.empty()) {
      EXPECT_TRUE(logs.lines().empty()) << c.content.value_or("<none>");
    } else {
      ASSERT_EQ(logs.lines().size(), 1u) << c.content.value_or("<none>");
      // Only the start is compared, because the corrupt-buffer line goes on with the parser's own
      // message.
      EXPECT_TRUE(logs.lines()[0].text.starts_with(c.logged)) << logs.lines()[0].text;
    }
    if (c.content) {
      EXPECT_EQ(read_file(app / std::string(kPendingWorkspaceFile)), *c.content);
    } else {
      EXPECT_FALSE(fs::exists(app / std::string(kPendingWorkspaceFile)));
    }
    EXPECT_FALSE(fs::exists(tmp / "vault/folders/A"));
  }
}

// Of the three specs `Inbox` is skipped, which is why the replay reports 2 created. The anonymous
// call must touch neither the buffer nor the vault.
TEST_F(WorkspaceReplay, HeldWhileAnonymousThenReplayedAfterSignIn) {
  ASSERT_TRUE(write_pending_workspace_buffer(app, {{"Projects", "briefcase", IconTint::Blue, 1},
                                                   {"Inbox", "", IconTint::Default, 0},
                                                   {"Reading", "", IconTint::Default, 2}}));
  replay_pending_workspace_folders(app, vault, true);
  EXPECT_TRUE(fs::exists(buffer()));
  EXPECT_FALSE(fs::exists(vault));

  log::CaptureSink logs;
  replay_pending_workspace_folders(app, vault, false);
  EXPECT_FALSE(fs::exists(buffer()));
  EXPECT_TRUE(fs::exists(vault / "folders/Projects/index.md"));
  EXPECT_TRUE(fs::exists(vault / "folders/Reading/index.md"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] cleared pending-workspace buffer"));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[vault] replayed pending workspace folders: 2 created"));

  // Nothing left to replay: silent.
  log::CaptureSink later;
  // A second sink is used because `logs` still holds the lines of the replay above.
  replay_pending_workspace_folders(app, vault, false);
  EXPECT_TRUE(later.lines().empty());
}

// A file in place of `folders` makes creation fail. The buffer has to survive this, since it holds
// the specs that a later replay needs.
TEST_F(WorkspaceReplay, FailedReplayKeepsTheBuffer) {
  ASSERT_TRUE(write_pending_workspace_buffer(app, {{"A", "", IconTint::Default, 0}}));
  write_file(vault / "folders", "file");
  log::CaptureSink logs;
  replay_pending_workspace_folders(app, vault, false);
  EXPECT_TRUE(fs::exists(buffer()));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault] replay of pending workspace folders failed: creating "));
}

// Clearing depends on the replay finishing without an error, not on how many folders it made;
// otherwise a list holding only `Inbox` would be replayed again on each call.
TEST_F(WorkspaceReplay, AllPresentStillClearsTheBuffer) {
  ASSERT_TRUE(write_pending_workspace_buffer(app, {{"Inbox", "", IconTint::Default, 0}}));
  log::CaptureSink logs;
  replay_pending_workspace_folders(app, vault, false);
  EXPECT_FALSE(fs::exists(buffer()));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[vault] replayed pending workspace folders: 0 created"));
}

// The first write puts a file in place, so that the second, with no specs, has something to
// remove. An empty list deletes the buffer instead of storing `[]`.
TEST_F(WorkspaceReplay, EmptyListRemovesTheBuffer) {
  ASSERT_TRUE(write_pending_workspace_buffer(app, {{"A", "", IconTint::Default, 0}}));
  ASSERT_TRUE(write_pending_workspace_buffer(app, {}));
  EXPECT_FALSE(fs::exists(buffer()));
  log::CaptureSink logs;
  clear_pending_workspace_buffer(app);  // missing: silent
  EXPECT_TRUE(logs.lines().empty());
}

// Seeding decides per file, so an existing Inbox directory still receives its missing `index.md`
// and `welcome.md`, the 2 items in the log line. `create_seeded_folder` differs: it leaves an
// existing directory alone even when it is empty.
TEST(DefaultFolders, InboxWithoutIndexIsSeeded) {
  TempDir tmp;
  fs::create_directories(tmp / "folders/Inbox");
  log::CaptureSink logs;
  seed_default_folders(tmp.path());
  EXPECT_TRUE(read_file(tmp / "folders/Inbox/index.md").starts_with("---\nkind: page\n"));
  // Pins the length of the welcome text in bytes, so any edit that changes its length must update
  // this number too.
  EXPECT_EQ(fs::file_size(tmp / "folders/Inbox/welcome.md"), 335u);
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 2 default folder items"));

  // Present items are kept; with nothing to seed there is no line.
  write_file(tmp / "folders/Inbox/index.md", "mine");
  log::CaptureSink again;
  seed_default_folders(tmp.path());
  EXPECT_EQ(read_file(tmp / "folders/Inbox/index.md"), "mine");
  EXPECT_TRUE(again.lines().empty());
}

// The call hands back no result to check, so the warning is the only sign of failure. The file
// occupying the Inbox path must keep its content.
TEST(DefaultFolders, FailureIsLoggedNotReturned) {
  TempDir tmp;
  write_file(tmp / "folders/Inbox", "a file where the Inbox goes");
  log::CaptureSink logs;
  seed_default_folders(tmp.path());
  EXPECT_TRUE(logs.contains(log::Level::warn, "[vault] seed_default_folders failed: creating "));
  EXPECT_EQ(read_file(tmp / "folders/Inbox"), "a file where the Inbox goes");
}

}  // namespace
}  // namespace vellumio::vault
