// The window capability: the table, the glob rule and the two plugin-wide scopes.
#include "shell/capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vellumio::shell;

// Checks the rules that decide what a window may reach: its label against a command key, a URL
// against the opener's schemes, and a path against the file scope. After the table's own test,
// each test walks rows of input and expected answer and prints the input when a row fails. Only
// the file scope test builds a tree on disk, because there links and files that do not exist yet
// bear on the answer.
TEST(Capability, TableHoldsEveryKeyOnceInByteOrder) {
  auto table = allowed_commands();
  ASSERT_EQ(table.size(), 172u);
  // The order is by byte, where '|' (0x7C) comes after '-' and the lowercase letters, so a key
  // must be placed by its raw bytes and not by plugin name first.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  std::set<std::string> plugins;
  for (const auto& c : table) {
    ASSERT_TRUE(c.key.starts_with("plugin:")) << c.key;
    // Has to stop the test before the substr below: without a '|', find returns npos, and npos - 7
    // would take the whole rest of the key as a plugin name.
    ASSERT_NE(c.key.find('|'), std::string::npos) << c.key;
    // The prefix is 7 characters long. In "plugin:fs|read_file" the '|' is at index 9, so 9 - 7 =
    // 2 characters give "fs"; the set then folds all commands of one plugin into one entry.
    plugins.insert(c.key.substr(7, c.key.find('|') - 7));
    EXPECT_FALSE(c.grants.empty()) << c.key;
  }
  EXPECT_EQ(plugins.size(), 22u);
  // Grant counts where the data says more than one.
  EXPECT_EQ(grants_for("plugin:autostart|enable").size(), 3u);
  EXPECT_EQ(grants_for("plugin:fs|read_file").size(), 2u);
  EXPECT_EQ(grants_for("plugin:fs|read_dir").size(), 1u);
  // A key outside the table gives an empty list. That is distinct from a listed key, since the
  // loop above wants at least one grant for each entry.
  EXPECT_TRUE(grants_for("plugin:fs|remove").empty());
}

TEST(Capability, WindowLabelAgainstKey) {
  struct Row {
    const char* label;
    const char* key;
    bool allowed;
  };
  // The same key can be open to one window and closed to another, as with autostart for main and
  // mini_bar. The banner labels pin the pattern's edge: a suffix is accepted, one missing letter
  // is not. The last row keeps a second '|' from being dropped as trailing text.
  const Row rows[] = {
      {"main", "plugin:autostart|enable", true},
      {"mini_bar", "plugin:autostart|enable", false},
      {"quick_ask_panel", "plugin:autostart|is_enabled", false},
      {"meeting_banner", "plugin:dialog|open", true},
      {"meeting_banner_2", "plugin:store|get", true},
      {"meeting_banne", "plugin:store|get", false},
      {"suggestion_overlay", "plugin:os|locale", true},
      {"other_window", "plugin:os|locale", false},
      {"main", "plugin:fs|write_text_file", true},
      {"companion_panel", "plugin:fs|write_text_file", false},
      {"mini_bar", "plugin:opener|open_path", false},
      {"mini_bar", "plugin:opener|open_url", true},
      // Nothing that writes, removes or renames files, reads the clipboard or runs programs.
      {"main", "plugin:fs|remove", false},
      {"main", "plugin:fs|rename", false},
      {"main", "plugin:clipboard-manager|read_text", false},
      {"main", "plugin:shell|execute", false},
      {"main", "plugin:window|close", false},
      {"main", "plugin:window|hide", false},
      {"main", "plugin:no-such|thing", false},
      {"main", "plugin:app|version|x", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(allowed(r.label, r.key), r.allowed) << r.label << " " << r.key;
}

TEST(Capability, GlobRule) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text. For "a*b*c" against "aXbYbZc" the stars can take "X" and
  // "YbZ"; against "aXbYcZ" a "Z" is left over after the last "c", so it fails. A '*' may take
  // nothing, a '?' needs exactly one character.
  const Row rows[] = {
      {"meeting_banner*", "meeting_banner", true},
      {"meeting_banner*", "meeting_banner_x", true},
      {"meeting_banner*", "xmeeting_banner", false},
      {"main", "main", true},
      {"main", "main2", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*b*", "abc", true},
      {"*", "", true},
      {"https://*", "https://example.org", true},
      {"https://*", "http://example.org", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(glob_match(r.pattern, r.text), r.match) << r.pattern << " " << r.text;
}

TEST(Capability, OpenerScopeTakesOnlyFourSchemes) {
  struct Row {
    const char* url;
    bool allowed;
  };
  // The scheme has to stand at the very start, so a single leading space is enough to refuse an
  // otherwise good address, and an empty string is refused too.
  const Row rows[] = {
      {"https://example.org", true},      {"http://example.org/a?b", true},
      {"mailto:a@example.org", true},     {"tel:+100", true},
      {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
      {" https://example.org", false},    {"vellumio://auth/callback", false},
      {"data:text/html,<b>x</b>", false}, {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(opener_url_allowed(r.url), r.allowed) << r.url;
}

TEST(Capability, FsScopeResolvesLinksAndDotsBeforeMatching) {
  vellumio::testing::TempDir dir;
  const fs::path data = dir / "data", res = dir / "res", out = dir / "outside";
  const fs::path scope = data / "users" / "anon", vault = scope / "vault";
  for (const auto& p : {vault / "notes", res / "sub", out}) fs::create_directories(p);
  vellumio::testing::write_file(vault / "notes" / "a.md", "x");
  vellumio::testing::write_file(data / "settings_store.json", "{}");
  vellumio::testing::write_file(out / "secret.txt", "x");
  fs::create_symlink(out / "secret.txt", vault / "link.txt");
  PathGrants grants;
  UserFileRoots user{{vault}, {scope / "cache"}, data / "users", scope};
  // The resource root is resolved first so that it has the same form as the resolved paths it is
  // compared with. The scope holds a pointer to the grants, which must therefore outlive it.
  FsScope scope_now{*resolve_path(res), user, &grants};

  struct Row {
    fs::path path;
    bool allowed;
  };
  const Row rows[] = {
      {vault / "notes" / "a.md", true},        // the user's vault
      {vault / "notes" / "not-yet.md", true},  // a file still to be written
      {res, true},                             // "$RESOURCE"
      {res / "sub" / "x.onnx", true},          // "$RESOURCE/**"
      {data, false},                           // the data folder is no root of its own
      {data / "settings_store.json", false},
      {scope / "meetings.db", false},
      {vault / "notes" / ".." / ".." / ".." / ".." / ".." / "outside" / "secret.txt", false},
      {vault / "link.txt", false},  // a link that leads out
      {out / "secret.txt", false},
      {dir / "res2" / "x", false},  // a sibling that shares the prefix
  };
  for (const auto& r : rows) {
    // Resolving must succeed even where the file does not exist, as for not-yet.md, or the test
    // stops here. The scope judges the result, so link.txt is judged as outside/secret.txt.
    auto resolved = resolve_path(r.path);
    ASSERT_TRUE(resolved) << r.path;
    EXPECT_EQ(scope_now.allows(*resolved), r.allowed) << r.path;
  }
  // A dialog pick joins the scope, wherever it is.
  grants.grant_file(out / "secret.txt");
  // The same scope object now accepts a path its rows refused, so a grant counts without building
  // a new scope. Granting before the loop would break the rows for secret.txt and for the link to
  // it.
  EXPECT_TRUE(scope_now.allows(*resolve_path(out / "secret.txt")));
}

// What no page reaches in any folder, and what only the media roots serve.
TEST(Capability, PrivateAndMediaFilesByName) {
  struct Row {
    const char* path;
    bool is_private;
    bool is_media;
  };
  // The name decides, with no need for the files to exist. A private name still counts with ".bak"
  // or "-wal" after it, and a .git folder makes the file inside private, but the word "secret"
  // alone does not. The media extension is matched in either case, as "rec.WAV" shows.
  const Row rows[] = {
      {"/d/settings_secrets.json", true, false},
      {"/d/settings_store.json", true, false},
      {"/d/settings_store.json.bak", true, false},
      {"/d/supabase-auth.json", true, false},
      {"/d/users/anon/meetings.db", true, false},
      {"/d/users/anon/history.db-wal", true, false},
      {"/d/x/index.sqlite", true, false},
      {"/v/.git/config", true, false},
      {"/v/team-secrets.json", true, false},
      {"/v/notes/secret plans.png", false, true},
      {"/v/notes/a.md", false, false},
      {"/r/rec.WAV", false, true},
      {"/r/screen.mp4", false, true},
      {"/c/cover.webp", false, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_private_file(r.path), r.is_private) << r.path;
    EXPECT_EQ(is_media_file(r.path), r.is_media) << r.path;
  }
}

TEST(Capability, PathGlob) {
  struct Row {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Row rows[] = {
      {"/a/**", "/a", true},     {"/a/**", "/a/b/c", true},      {"/a/**/*", "/a", false},
      {"/a/**/*", "/a/b", true}, {"/a/*.png", "/a/x.png", true}, {"/a/*.png", "/a/b/x.png", false},
      {"/a/**/x", "/a/x", true}, {"/a", "/ab", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(path_glob_match(r.pattern, r.path), r.match) << r.pattern << " " << r.path;
}

}  // namespace
