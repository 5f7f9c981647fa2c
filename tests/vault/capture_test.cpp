/*
 * Checks the guard that decides where a capture note may be written, and the reading and writing
 * of that note's YAML frontmatter. The path cases go through expect_resolves, which compares
 * either the vault-relative path that comes back or the full error text. The frontmatter cases
 * parse text in memory or pass through files in temporary folders, and the last test joins the two
 * halves by reading from a path the guard returned.
 */
#include "vault/notes/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

Result<CaptureNote> parse(std::string_view text) {
  return parse_frontmatter(text, &CaptureFrontmatter::from_yaml);
}

enum class Outcome { Ok, Invalid, OutsideVault, NotInFolders };

// Only Ok looks at `expected`. An ASSERT that fails here returns from this helper only, so the
// calling test goes on to its next case. The error texts quote `rel` as it was passed in,
// backslashes included.
void expect_resolves(const fs::path& root, std::string_view rel, Outcome outcome,
                     std::string_view expected = {}) {
  auto r = resolve_capture_path(root, rel);
  switch (outcome) {
    case Outcome::Ok:
      ASSERT_TRUE(r) << rel << ": " << r.error().full_message();
      EXPECT_EQ(*r, expected) << rel;
      return;
    case Outcome::Invalid:
      ASSERT_FALSE(r) << rel;
      EXPECT_EQ(r.error().full_message(), fmt::format("invalid capture rel_path '{}'", rel));
      return;
    case Outcome::OutsideVault:
      ASSERT_FALSE(r) << rel;
      EXPECT_EQ(r.error().full_message(),
                fmt::format("capture path is outside the vault: '{}'", rel));
      return;
    case Outcome::NotInFolders:
      ASSERT_FALSE(r) << rel;
      EXPECT_EQ(
          r.error().full_message(),
          fmt::format("capture path is not a markdown note under the vault folders: '{}'", rel));
      return;
  }
}

TEST(CapturePath, RelativeAndAbsoluteForms) {
  TempDir vault;
  const std::string v = vault.path().string();
  // Backslashes count as separators, and empty or `.` segments vanish. A `..` segment is refused
  // even where the result would stay in the vault, as in `folders/Inbox/..`. An absolute path
  // loses the root at a segment boundary: the root plus `x/a.md` shares the root's text but is
  // another folder, and the root by itself leaves nothing to name. The extension is matched by
  // case and needs a stem, so `a.MD` and `.md` fail.
  struct Case {
    std::string rel;
    Outcome outcome;
    std::string_view expected = {};
  } cases[] = {
      {"folders/Inbox/a.md", Outcome::Ok, "folders/Inbox/a.md"},
      {"folders\\Inbox\\a.md", Outcome::Ok, "folders/Inbox/a.md"},
      {"folders//Inbox/./a.md", Outcome::Ok, "folders/Inbox/a.md"},
      {"folders/a.md", Outcome::Ok, "folders/a.md"},
      {v + "/folders/a.md", Outcome::Ok, "folders/a.md"},
      {v + "/folders\\Inbox\\a.md", Outcome::Ok, "folders/Inbox/a.md"},
      {"", Outcome::Invalid},
      {"..", Outcome::Invalid},
      {"folders/../x", Outcome::Invalid},
      {"folders\\..\\x", Outcome::Invalid},
      {"folders/Inbox/..", Outcome::Invalid},
      {v, Outcome::Invalid},
      {v + "/", Outcome::Invalid},
      {v + "/folders/../people/ada.md", Outcome::Invalid},
      {"/w/folders/a.md", Outcome::OutsideVault},
      {v + "x/a.md", Outcome::OutsideVault},
      {"C:\\vault\\folders\\a.md", Outcome::OutsideVault},
      {"\\\\server\\share\\folders\\a.md", Outcome::OutsideVault},
      // Only markdown notes inside the folders tree: a capture write must never land on the
      // guides, person pages, the hidden state folder or another kind of file.
      {"people/ada.md", Outcome::NotInFolders},
      {v + "/people/ada.md", Outcome::NotInFolders},
      {"Getting Started.md", Outcome::NotInFolders},
      {".vellumio/state.md", Outcome::NotInFolders},
      {"notes/x.md", Outcome::NotInFolders},
      {"folders", Outcome::NotInFolders},
      {"folders/Inbox", Outcome::NotInFolders},
      {"folders/Inbox/a.txt", Outcome::NotInFolders},
      {"folders/Inbox/a.MD", Outcome::NotInFolders},
      {"folders/Inbox/.md", Outcome::NotInFolders},
      {"./folders/a.md", Outcome::Ok, "folders/a.md"},
  };
  // Nothing was created in the vault, so the Ok rows also show that neither the note nor its
  // parent folders have to exist yet.
  for (const auto& c : cases) expect_resolves(vault.path(), c.rel, c.outcome, c.expected);
}

// A spelling that looks right is not enough: the place a link leads to must also lie in the
// folders tree. `Out` leaves the vault, while `People` stays in it but reaches the person pages,
// and both are refused.
TEST(CapturePath, LinksMustStayInsideTheFoldersTree) {
  TempDir vault, elsewhere;
  fs::create_directories(vault / "folders/Inbox");
  fs::create_directories(vault / "people");
  write_file(vault / "people/ada.md", "---\nslug: ada\n---\n");
  fs::create_directory_symlink(elsewhere.path(), vault / "folders/Out");
  fs::create_directory_symlink(vault / "people", vault / "folders/People");
  fs::create_directory_symlink(vault / "folders/Inbox", vault / "folders/InboxLink");
  fs::create_directory_symlink(vault / "nowhere", vault / "folders/Dangling");
  // Here the note itself is the link and its parent is an ordinary folder, so checking the parent
  // alone would let this through.
  fs::create_symlink(vault / "people/ada.md", vault / "folders/Inbox/ada.md");
  write_file(vault / "folders/Inbox/a.md", "");
  fs::create_symlink(vault / "folders/Inbox/a.md", vault / "folders/Inbox/alias.md");
  // `gone.md` is never created. A plain path that does not exist yet is accepted, but a link with
  // nothing behind it is not.
  fs::create_symlink(vault / "folders/Inbox/gone.md", vault / "folders/Inbox/stale.md");

  expect_resolves(vault.path(), "folders/Out/a.md", Outcome::NotInFolders);
  expect_resolves(vault.path(), "folders/People/ada.md", Outcome::NotInFolders);
  expect_resolves(vault.path(), "folders/Inbox/ada.md", Outcome::NotInFolders);
  // A link whose target is gone cannot be checked.
  expect_resolves(vault.path(), "folders/Dangling/a.md", Outcome::NotInFolders);
  expect_resolves(vault.path(), "folders/Inbox/stale.md", Outcome::NotInFolders);
  // The result keeps the link's own name and is not replaced by its target.
  expect_resolves(vault.path(), "folders/InboxLink/a.md", Outcome::Ok, "folders/InboxLink/a.md");
  expect_resolves(vault.path(), "folders/Inbox/alias.md", Outcome::Ok, "folders/Inbox/alias.md");
  EXPECT_EQ(read_file(vault / "people/ada.md"), "---\nslug: ada\n---\n");
}

// Being inside is judged against the place `folders` leads to, not against the vault root;
// otherwise `storage/Inbox` would count as outside and no capture could be written to such a
// vault.
TEST(CapturePath, FoldersTreeThatIsItselfALinkStillWorks) {
  TempDir vault, storage;
  fs::create_directories(storage / "Inbox");
  fs::create_directory_symlink(storage.path(), vault / "folders");
  expect_resolves(vault.path(), "folders/Inbox/a.md", Outcome::Ok, "folders/Inbox/a.md");
}

// Laid out exactly as the writer does it, so it serves as both input and expected output.
// `display_name` is the text `true`, which needs its quotes: bare, it would be a YAML boolean.
constexpr std::string_view kFullNote =
    "---\n"
    "kind: capture\n"
    "display_name: 'true'\n"
    "source_url: https://example.com/a?b=1\n"
    "source_type: podcast\n"
    "captured_at: 2025-03-01T10:15:00Z\n"
    "author: Ada\n"
    "duration_secs: 93\n"
    "original: a.mp3\n"
    "summarized_at: 2025-03-02T10:15:00Z\n"
    "read_at: 2025-03-01T11:00:00Z\n"
    "---\n"
    "\n"
    "## Transcript\n";

TEST(CaptureFrontmatter, WritesKeysInTableOrder) {
  auto note = parse(kFullNote);
  ASSERT_TRUE(note) << note.error().full_message();
  EXPECT_EQ(note->frontmatter.display_name, "true");
  EXPECT_EQ(note->frontmatter.duration_secs, 93u);
  EXPECT_TRUE(note->frontmatter.is_read());
  TempDir dir;
  // `folders/Inbox` does not exist in the new temporary folder, so the write has to create the
  // parents.
  ASSERT_TRUE(write_capture_file(dir / "folders/Inbox/a.md", *note));
  EXPECT_EQ(read_file(dir / "folders/Inbox/a.md"), kFullNote);
}

TEST(CaptureFrontmatter, UnknownKeysAreDroppedAndNullsAreAbsent) {
  auto note = parse(
      "---\ntags:\n- a\n- b\ndisplay_name: A\nsource_type: web\ncaptured_at: t\n"
      "read_at: ~\nduration_secs: null\nauthor:\n---\nBody\n");
  ASSERT_TRUE(note) << note.error().full_message();
  EXPECT_EQ(note->frontmatter.kind, "capture");
  EXPECT_FALSE(note->frontmatter.is_read());
  EXPECT_FALSE(note->frontmatter.duration_secs);
  EXPECT_FALSE(note->frontmatter.author);
  EXPECT_EQ(*yaml::emit(note->frontmatter.to_yaml()),
            "kind: capture\ndisplay_name: A\nsource_type: web\ncaptured_at: t\n");
}

// Rows with more than one problem pin the order of the checks. The repeated `author` is reported
// although `source_type` and `captured_at` are missing too, and an empty block names
// `display_name` first.
TEST(CaptureFrontmatter, RequiredKeysAndRefusedValues) {
  struct Case {
    std::string_view yaml;
    std::string_view error;
  } cases[] = {
      {"", "missing field `display_name`"},
      {"source_type: web\ncaptured_at: t\n", "missing field `display_name`"},
      {"display_name: A\ncaptured_at: t\n", "missing field `source_type`"},
      {"display_name: A\nsource_type: web\n", "missing field `captured_at`"},
      {"display_name: A\nsource_type: web\ncaptured_at: t\nduration_secs: 12.5\n", "duration_secs"},
      {"display_name: A\nsource_type: web\ncaptured_at: t\nduration_secs: -1\n", "duration_secs"},
      {"display_name: A\nauthor: B\nauthor: C\n", "duplicate field `author`"},
      {"kind: capture\nkind: capture\n", "duplicate field `kind`"},
      {"display_name: [A]\n", "expected a string"},
      {"- a\n", "invalid type: sequence, expected struct CaptureFrontmatter"},
  };
  for (const auto& c : cases) {
    auto r = parse(fmt::format("---\n{}\n---\n", c.yaml));
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_THAT(r.error().full_message(), StartsWith("parsing YAML frontmatter: ")) << c.yaml;
    EXPECT_THAT(r.error().full_message(), HasSubstr(c.error)) << c.yaml;
  }
  // Integers may carry a sign and a hex prefix, so `+0x10` reads as 16. An unquoted 7 is taken as
  // text for `display_name`, whereas the list `[A]` above is refused.
  auto hex =
      parse("---\ndisplay_name: 7\nsource_type: web\ncaptured_at: t\nduration_secs: +0x10\n---\n");
  ASSERT_TRUE(hex) << hex.error().full_message();
  EXPECT_EQ(hex->frontmatter.duration_secs, 16u);
  EXPECT_EQ(hex->frontmatter.display_name, "7");
}

TEST(CaptureFrontmatter, ReadsFromTheResolvedPath) {
  TempDir vault;
  write_file(vault / "folders/Inbox/a.md", kFullNote);
  auto rel = resolve_capture_path(vault.path(), "folders/Inbox/a.md");
  ASSERT_TRUE(rel);
  auto note = read_capture_frontmatter(vault / *rel);
  ASSERT_TRUE(note) << note.error().full_message();
  // The blank line between the closing fence and the text is not part of the body, which starts at
  // the heading.
  EXPECT_EQ(note->body, "## Transcript\n");

  auto missing = read_capture_frontmatter(vault / "folders/Inbox/b.md");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().full_message(),
              StartsWith("reading frontmatter file " + (vault / "folders/Inbox/b.md").string()));
}

}  // namespace
}  // namespace vellumio::vault
