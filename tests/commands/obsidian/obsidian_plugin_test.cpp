// The Obsidian plugin commands over a temporary configuration folder, a temporary resource
// folder with the shipped plugin and temporary vaults.
#include "commands/obsidian/obsidian_plugin.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/ordinary_account.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::commands::obsidian {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The exact bytes expected when the plugin's id is the sole entry: two-space indent, one id per
// line, newline at the end. The tests compare whole file text, so a change in how the list is laid
// out shows up here.
const std::string kOnlyId = "[\n  \"vellumio-sync\"\n]\n";

// Builds the world that the commands work on under one temporary folder: "app" holds the shipped
// plugin, "config" holds Obsidian's vault list and "vaults" holds the vaults. GoogleTest creates a
// new fixture object for each test, so a test may break the shipped files or the list without
// affecting another.
class ObsidianPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This version is the one that installed copies are compared with, so a vault whose manifest
    // says 1.9.0 is not stale. No styles.css is shipped, which lets the tests cover a program file
    // that is absent from the shipped folder.
    write_file(shipped() / "manifest.json", R"({"id":"vellumio-sync","version":"1.9.0"})");
    write_file(shipped() / "main.js", "new code");
    write_file(shipped() / "versions.json", R"({"1.9.0":"1.0.0"})");
  }
  fs::path resources() const { return dir_ / "app"; }
  fs::path shipped() const { return resources() / "resources" / "obsidian-plugin"; }
  fs::path config() const { return dir_ / "config"; }
  // Creates the folder as well as naming it, and keeps what is already there when called again
  // with the same name. A test that needs a missing vault has to build the path from dir_ itself.
  fs::path vault(std::string_view name) const {
    fs::path v = dir_ / "vaults" / name;
    fs::create_directories(v);
    return v;
  }
  // Only composes the path. Nothing is created, so a test can tell whether a command made the
  // folder.
  fs::path plugin(const fs::path& v) const { return v / ".obsidian" / "plugins" / "vellumio-sync"; }
  fs::path list_file(const fs::path& v) const { return v / ".obsidian" / "community-plugins.json"; }
  void write_vault_list(std::string_view text) const {
    write_file(config() / "obsidian" / "obsidian.json", text);
  }

  Result<std::vector<ObsidianVaultState>> list() const {
    return list_obsidian_vaults(resources(), config());
  }
  // Install and uninstall act only on vaults Obsidian lists: the vault is listed first.
  void ensure_listed(const fs::path& v) const {
    const fs::path file = config() / "obsidian" / "obsidian.json";
    nlohmann::json doc = nlohmann::json::object();
    if (fs::exists(file)) {
      // With exceptions switched off, malformed text parses to a discarded value, which is not an
      // object and so is replaced by an empty one on the next line. A test that wants a broken
      // vault list must therefore not go through install() or uninstall(), as these would repair
      // it first.
      doc = nlohmann::json::parse(read_file(file), nullptr, false);
      if (!doc.is_object()) doc = nlohmann::json::object();
    }
    if (!doc.contains("vaults") || !doc["vaults"].is_object())
      doc["vaults"] = nlohmann::json::object();
    // Paths are compared as exact text, so "/v" and "/v/" count as two vaults. The entries must be
    // objects, because value() throws on any other JSON type.
    for (const auto& [id, entry] : doc["vaults"].items())
      if (entry.value("path", "") == v.string()) return;
    // The count is taken before the new key is inserted: the first vault in an empty list becomes
    // "listed-0", the next "listed-1". Entries that a test wrote itself are kept.
    doc["vaults"]["listed-" + std::to_string(doc["vaults"].size())] = {{"path", v.string()}};
    write_vault_list(doc.dump());
  }
  // Lists the vault and then runs the real command with the same path text, so a refusal seen
  // through this helper has a cause other than the vault not being listed. Tests about the listing
  // rule call the command directly.
  Result<ObsidianVaultState> install(const fs::path& v) const {
    ensure_listed(v);
    return install_obsidian_plugin(resources(), config(), v.string());
  }
  Result<ObsidianVaultState> uninstall(const fs::path& v) const {
    ensure_listed(v);
    return uninstall_obsidian_plugin(resources(), config(), v.string());
  }

  testing::TempDir dir_;
};

TEST_F(ObsidianPluginTest, VaultListsWithoutVaults) {
  auto none = list();  // no obsidian.json: Obsidian never opened a vault
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // A missing "vaults" key means the same as an empty map, and unknown keys beside it are
  // accepted.
  for (const char* text : {"{}", R"({"vaults":{}})", R"( {"vaults":{},"updateDisabled":true} )"}) {
    write_vault_list(text);
    auto r = list();
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_TRUE(r->empty()) << text;
  }
}

TEST_F(ObsidianPluginTest, UnreadableVaultListsFailWithLineAndColumn) {
  struct Case {
    const char* text;
    const char* cause;
  };
  // An existing but empty file is an error, whereas a missing file is an empty list. A repeated
  // "path" or "vaults" field is refused too, unlike a repeated vault id, which the listing test
  // shows to be accepted.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {R"({"vaults":{"a":{"ts":1}}})", "missing field `path`"},
      {"{\"vaults\":{\n\"a\":{\"path\":\"/v\"},\n\"b\":{\"open\":true}}}", "missing field `path`"},
      {R"({"vaults":{"a":{"path":1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"vaults":{"a":{"path":"/x","path":"/y"}}})", "duplicate field `path`"},
      {R"({"vaults":{},"vaults":{}})", "duplicate field `vaults`"},
      {R"({"vaults":[]})", "invalid type: sequence, expected a map"},
      {R"({"vaults":{"a":"/v"}})",
       "invalid type: string \"/v\", expected struct ObsidianVaultEntry"},
      {"[]", "invalid type: sequence, expected struct ObsidianConfig"},
      {R"({"vaults":{}} x)", "trailing characters"},
  };
  // The prefix check in the loop pins the cause, and this pattern pins the rest: regex_match must
  // cover the whole message, so nothing may follow the column number.
  const std::regex shape(
      R"(could not read Obsidian's vault list: .* at line [0-9]+ column [0-9]+)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_vault_list(c.text);
    auto r = list();
    ASSERT_FALSE(r);
    const std::string& m = r.error().message();
    EXPECT_TRUE(m.starts_with(std::string("could not read Obsidian's vault list: ") + c.cause))
        << m;
    EXPECT_TRUE(std::regex_match(m, shape)) << m;
  }
  write_vault_list("{\"vaults\":{\n\"b\":{\"open\":true}\n}}");
  // The position is where the entry without a path ends. Lines count from 1, and in the second
  // line, "b":{"open":true}, the closing brace is the 17th character.
  EXPECT_EQ(list().error().message(),
            "could not read Obsidian's vault list: missing field `path` at line 2 column 17");
}

TEST_F(ObsidianPluginTest, ListingSortsExistingVaultsByNameBytesAndMissingOnesLast) {
  nlohmann::json vaults = nlohmann::json::object();
  vaults["1"] = {{"path", vault("beta").string()}, {"ts", 1}};
  // Built without vault(), so the folder does not exist. By bytes "Aardvark" would come before
  // "Alpha", so its place at the end shows that existence is compared before the name.
  vaults["2"] = {{"path", (dir_ / "gone" / "Aardvark").string()}};
  vaults["3"] = {{"path", vault("alpha").string()}};
  // The trailing slash must not leave the name empty: this vault is still called "Alpha". It sorts
  // before "alpha" because an upper-case A (0x41) is a smaller byte than a lower-case one (0x61).
  vaults["4"] = {{"path", vault("Alpha").string() + "/"}};
  write_vault_list(nlohmann::json{{"vaults", vaults}, {"frame", "x"}}.dump());
  auto r = list();
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> names, ids;
  for (const auto& s : *r) {
    names.push_back(s.name);
    ids.push_back(s.id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "Aardvark"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "1", "2"}));
  const ObsidianVaultState& gone = r->back();
  EXPECT_EQ(gone, (ObsidianVaultState{.id = "2",
                                      .name = "Aardvark",
                                      .path = (dir_ / "gone" / "Aardvark").string(),
                                      .exists = false}));

  // A vault id given twice: the later entry wins.
  write_vault_list(R"({"vaults":{"x":{"path":"/first"},"x":{"path":"/second"}}})");
  // Written as raw text because a JSON object built in memory cannot hold the same key twice.
  // Neither folder needs to exist, since missing vaults are listed as well.
  r = list();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].path, "/second");
}

// The name is normally the last path component. A path that has none to offer, such as "/" or one
// ending in "..", is shown whole, while a final "." is skipped and gives the component before it.
// The paths are handled as text here and need not exist.
TEST_F(ObsidianPluginTest, NamesOfPathsWithoutALastComponent) {
  EXPECT_EQ(build_vault_state("r", "/", "1").name, "/");
  EXPECT_EQ(build_vault_state("p", "/a/b/..", "1").name, "/a/b/..");
  EXPECT_EQ(build_vault_state("d", "/a/b/.", "1").name, "b");
}

// A vault counts as installed only when its manifest is an object with a text version; a number, a
// missing field or malformed JSON all read as not installed. Stale means that the version text
// differs from the shipped one, not that it is older: 1.10.0 against 1.9.0 is stale.
TEST_F(ObsidianPluginTest, InstalledVersionAndStaleness) {
  struct Case {
    const char* manifest;  // null: no plugin folder
    bool installed;
    bool stale;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {nullptr, false, false, std::nullopt},
      {R"({"version":"1.9.0"})", true, false, "1.9.0"},
      {R"({"version":"1.10.0"})", true, true, "1.10.0"},  // newer, texts compared
      {R"({"version":"1.8.0"})", true, true, "1.8.0"},
      {R"({"id":"vellumio-sync"})", false, false, std::nullopt},
      {R"({"version":190})", false, false, std::nullopt},
      {"not json", false, false, std::nullopt},
      {R"(["1.9.0"])", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest ? c.manifest : "none");
    fs::path v = vault("v");
    // The cases share one vault, so the previous case's manifest has to go first. Otherwise the
    // case without a plugin folder would find an old one.
    fs::remove_all(v / ".obsidian");
    if (c.manifest) write_file(plugin(v) / "manifest.json", c.manifest);
    ObsidianVaultState s = build_vault_state("id", v, "1.9.0");
    EXPECT_TRUE(s.exists);
    EXPECT_EQ(s.installed, c.installed);
    EXPECT_EQ(s.stale, c.stale);
    EXPECT_EQ(s.installed_version, c.version);
  }
}

// The enabled flag follows the vault's list alone, whether or not the plugin's files are there.
// The list must be one array made up only of strings: a number beside the right id, text after the
// array or a byte order mark makes the whole list count as not enabling the plugin. The id is
// matched with its case.
TEST_F(ObsidianPluginTest, EnabledReadsTheListOnly) {
  struct Case {
    const char* list;  // null: no list file
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"(["vellumio-sync"])", true},  // enabled without a plugin folder
      {" [ \"other\", \"vellumio-sync\" ]\n", true},
      {R"(["other"])", false},
      {R"(["Vellumio-Sync"])", false},
      {R"(["vellumio-sync", 3])", false},
      {R"({"vellumio-sync":true})", false},
      {R"(["vellumio-sync"] [])", false},
      {"\xEF\xBB\xBF[\"vellumio-sync\"]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list ? c.list : "none");
    fs::path v = vault("v");
    fs::remove_all(v / ".obsidian");
    if (c.list) write_file(list_file(v), c.list);
    ObsidianVaultState s = build_vault_state("id", v, "1.9.0");
    EXPECT_EQ(s.enabled, c.enabled);
    // No case creates a plugin folder, so being enabled must not make the vault look installed.
    EXPECT_FALSE(s.installed);
  }
}

TEST_F(ObsidianPluginTest, InstallIntoAVaultWithoutObsidianFolder) {
  fs::path v = vault("fresh");
  auto s = install(v);
  ASSERT_TRUE(s) << s.error().message();
  // The state returned by install carries the vault path as its id, not the key under which
  // ensure_listed() stored the vault.
  EXPECT_EQ(*s, (ObsidianVaultState{.id = v.string(),
                                    .name = "fresh",
                                    .path = v.string(),
                                    .exists = true,
                                    .installed = true,
                                    .stale = false,
                                    .installed_version = "1.9.0",
                                    .enabled = true}));
  EXPECT_EQ(read_file(plugin(v) / "main.js"), "new code");
  EXPECT_EQ(read_file(plugin(v) / "manifest.json"), read_file(shipped() / "manifest.json"));
  EXPECT_EQ(read_file(plugin(v) / "versions.json"), read_file(shipped() / "versions.json"));
  // A styles.css that is not shipped is skipped without an error, unlike main.js, whose absence
  // makes install fail.
  EXPECT_FALSE(fs::exists(plugin(v) / "styles.css"));
  EXPECT_EQ(read_file(list_file(v)), kOnlyId);
  // The ordered type keeps the keys as they were inserted, so the dump also pins the field order;
  // the plain json type would sort them. The path is pasted in unescaped, which works as long as
  // it holds no character that JSON must escape.
  nlohmann::ordered_json j = *s;
  EXPECT_EQ(j.dump(), R"({"id":")" + v.string() + R"(","name":"fresh","path":")" + v.string() +
                          R"(","exists":true,"installed":true,"stale":false,)"
                          R"("installed_version":"1.9.0","enabled":true})");
}

TEST_F(ObsidianPluginTest, ReinstallUpdatesProgramFilesAndKeepsSettingsAndList) {
  fs::path v = vault("used");
  write_file(plugin(v) / "main.js", "old code");
  write_file(plugin(v) / "manifest.json", R"({"version":"1.0.0"})");
  // Install copies over what is shipped and does not clear the folder first, so a program file
  // with no shipped counterpart keeps its old content.
  write_file(plugin(v) / "styles.css", "old styles");  // the shipped folder has none
  write_file(plugin(v) / "data.json", R"({"progress":42})");
  write_file(list_file(v), R"(["a","vellumio-sync","b"])");
  // Confirms the starting point, 1.0.0 against 1.9.0, so that the later check for not stale proves
  // that install changed something.
  ASSERT_TRUE(build_vault_state("x", v, "1.9.0").stale);

  auto s = install(v);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(s->stale);
  EXPECT_EQ(read_file(plugin(v) / "main.js"), "new code");
  EXPECT_EQ(read_file(plugin(v) / "styles.css"), "old styles");
  EXPECT_EQ(read_file(plugin(v) / "data.json"), R"({"progress":42})");
  // The id was already there, so it is not added again and the order stays; only the layout
  // changes, as the list is written out afresh.
  EXPECT_EQ(read_file(list_file(v)), "[\n  \"a\",\n  \"vellumio-sync\",\n  \"b\"\n]\n");
}

// Install only makes sure that the id is present and does not tidy up duplicates. Uninstall has to
// remove each occurrence, since a single one left behind would keep the plugin enabled.
TEST_F(ObsidianPluginTest, IdListedTwiceInstallKeepsBothUninstallRemovesBoth) {
  fs::path v = vault("twice");
  write_file(list_file(v), R"(["vellumio-sync","x","vellumio-sync"])");
  ASSERT_TRUE(install(v));
  EXPECT_EQ(read_file(list_file(v)), "[\n  \"vellumio-sync\",\n  \"x\",\n  \"vellumio-sync\"\n]\n");
  auto s = uninstall(v);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(read_file(list_file(v)), "[\n  \"x\"\n]\n");
  EXPECT_FALSE(s->enabled);
  EXPECT_FALSE(s->installed);
}

// A hand-edited or half-written list is kept beside the new one instead of being dropped.
TEST_F(ObsidianPluginTest, MalformedListIsBackedUpThenReplaced) {
  fs::path v = vault("broken");
  // The closing bracket is missing, so the text does not parse, yet it still names plugins that
  // the user would lose if it were overwritten without a copy.
  const std::string broken = "[\"calendar\", \"dataview\"";
  write_file(list_file(v), broken);
  fs::path backup = v / ".obsidian" / "community-plugins.json.bak";

  // Uninstall leaves such a list alone.
  ASSERT_TRUE(uninstall(v));
  EXPECT_EQ(read_file(list_file(v)), broken);

  // When even the copy cannot be made, install fails and the list stays as it was.
  write_file(backup / "occupied", "x");
  auto refused = install(v);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("could not enable the plugin: "))
      << refused.error().message();
  EXPECT_EQ(read_file(list_file(v)), broken);
  // Frees the backup path; the install below would otherwise be refused for the same reason.
  fs::remove_all(backup);

  // Has to exist before the install it observes, because the warning that names the backup is
  // logged during that call.
  log::CaptureSink sink;
  auto s = install(v);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(read_file(list_file(v)), kOnlyId);
  EXPECT_EQ(read_file(backup), broken);
  EXPECT_TRUE(sink.contains(log::Level::warn, "community-plugins.json.bak"));
}

TEST_F(ObsidianPluginTest, UninstallTwice) {
  fs::path v = vault("twice-removed");
  ASSERT_TRUE(install(v));
  // Stands for settings written after the install. It is not a shipped file, so uninstall must
  // leave it, and with it the plugin folder.
  write_file(plugin(v) / "data.json", "{}");
  auto first = uninstall(v);
  ASSERT_TRUE(first) << first.error().message();
  // What install added goes; the plugin's own settings stay, in their folder.
  EXPECT_FALSE(fs::exists(plugin(v) / "main.js"));
  EXPECT_FALSE(fs::exists(plugin(v) / "manifest.json"));
  EXPECT_FALSE(fs::exists(plugin(v) / "versions.json"));
  EXPECT_EQ(read_file(plugin(v) / "data.json"), "{}");
  EXPECT_EQ(read_file(list_file(v)), "[]\n");
  // The fields not named here keep their defaults: not installed, not stale, no version and not
  // enabled, although the plugin folder still exists for data.json.
  EXPECT_EQ(*first,
            (ObsidianVaultState{
                .id = v.string(), .name = "twice-removed", .path = v.string(), .exists = true}));
  // Uses a compact layout without the plugin's id, so the indented text found afterwards shows
  // that uninstall writes a valid list even when there is nothing to take out.
  write_file(list_file(v), R"(["other"])");
  auto second = uninstall(v);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(list_file(v)), "[\n  \"other\"\n]\n");  // written again

  // A missing vault: nothing to remove, its state says so.
  auto gone = uninstall(dir_ / "nowhere");
  // Uninstall succeeds for a listed vault whose folder is gone, whereas install refuses the same
  // situation.
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(gone->exists);
}

// A plugin folder that is a link to a folder elsewhere goes as a link; what it points at stays.
TEST_F(ObsidianPluginTest, UninstallRemovesALinkedPluginFolderAsALink) {
  fs::path v = vault("linked");
  fs::path outside = dir_ / "outside" / "plugin-dev";
  write_file(outside / "main.js", "work in progress");
  // In a real plugin folder this file would keep the folder in place. Behind a link it must not:
  // the link goes, and both outside files remain.
  write_file(outside / "data.json", "{}");
  fs::create_directories(plugin(v).parent_path());
  fs::create_directory_symlink(outside, plugin(v));
  ASSERT_TRUE(uninstall(v));
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left dangling after its target was deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugin(v))));
  EXPECT_EQ(read_file(outside / "main.js"), "work in progress");
  EXPECT_TRUE(fs::exists(outside / "data.json"));
}

TEST_F(ObsidianPluginTest, InstallRefusals) {
  fs::path v = vault("v");
  fs::path file = dir_ / "a-file";
  write_file(file, "x");
  // Both paths are put in the vault list by install(), so the refusal comes from the check for an
  // existing folder. A regular file fails it just as a missing path does.
  for (const fs::path& p : {file, dir_ / "missing"}) {
    auto r = install(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "vault folder no longer exists: " + p.string());
  }

  // A regular file sits where the "plugins" folder belongs, so the plugin folder below it cannot
  // be created. The message names the full folder that was wanted.
  write_file(v / ".obsidian" / "plugins", "not a folder");
  auto blocked = install(v);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(
      blocked.error().message().starts_with("could not create " + plugin(v).string() + ": "))
      << blocked.error().message();
  // Clears the blocking file, so that the next install can fail only because of the incomplete
  // shipped folder.
  fs::remove_all(v / ".obsidian");

  fs::remove(shipped() / "main.js");
  auto incomplete = install(v);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message(), "bundled plugin is missing main.js");
}

// Only a vault Obsidian lists, named by its absolute path, is written into or cleaned.
// A vault whose ".obsidian" folder this user may not write in: the refusal carries the
// system's reason, not only the step that failed.
TEST_F(ObsidianPluginTest, AnUnwritableObsidianFolderSaysWhy) {
  const fs::path v = vault("Shared");
  // Done up front under the test's own account, because the command is called directly further
  // down and not through install().
  ensure_listed(v);
  // The plugin folder is made beforehand and opened to everyone, so that copying the program files
  // succeeds and the failure falls on the next step, writing the list in ".obsidian".
  fs::create_directories(plugin(v));
  fs::permissions(plugin(v), fs::perms::all);
  // Lets another account reach the vault: each folder from the vault up to and including dir_ gets
  // read and search rights for others. The loop ends at the parent of dir_, which it leaves
  // unchanged.
  for (fs::path p = v; p != dir_.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  // Taking away the owner's write right blocks new files in ".obsidian" even if the ordinary
  // account is the one that owns it.
  fs::permissions(v / ".obsidian", fs::perms::owner_write, fs::perm_options::remove);
  const std::string got = vellumio::testing::as_ordinary_account([&] {
    auto st = install_obsidian_plugin(resources(), config(), v.string());
    return st ? std::string("installed") : st.error().message();
  });
  // Restored before the checks, so that the folder's contents can be deleted again whatever the
  // checks find.
  fs::permissions(v / ".obsidian", fs::perms::owner_write, fs::perm_options::add);
  // The start names the step that failed and the end gives the system's reason; the temporary
  // file's name in between is left open.
  EXPECT_TRUE(got.starts_with("could not enable the plugin: creating tmp file ")) << got;
  EXPECT_TRUE(got.ends_with(": Permission denied")) << got;
  EXPECT_FALSE(fs::exists(list_file(v)));
}

TEST_F(ObsidianPluginTest, OnlyListedVaultsByAbsolutePath) {
  fs::path listed = vault("listed");
  fs::path other = vault("other");
  // Written by hand with one vault. The commands below are called directly, because the helpers
  // would list each path first and nothing would be refused.
  write_vault_list(nlohmann::json{{"vaults", {{"a", {{"path", listed.string()}}}}}}.dump());
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  // A trailing slash still matches the listed vault, and a relative path is refused before the
  // question of listing arises. The path with ".." leads to the unlisted vault and is reported
  // just as it was given, not in a resolved form.
  const Case cases[] = {
      {listed.string(), ""},
      {listed.string() + "/", ""},
      {other.string(), "not a vault that Obsidian lists: " + other.string()},
      {"vaults/listed", "not an absolute vault path: vaults/listed"},
      {(listed / ".." / "other").string(),
       "not a vault that Obsidian lists: " + (listed / ".." / "other").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Install runs before uninstall, so an accepted path is left without the plugin for the next
    // case. A refused path must give the same message from both commands.
    auto installed = install_obsidian_plugin(resources(), config(), c.path);
    auto removed = uninstall_obsidian_plugin(resources(), config(), c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(installed) << installed.error().message();
      EXPECT_TRUE(removed) << removed.error().message();
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message(), c.error);
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().message(), c.error);
    }
  }
  // A refusal comes before any writing: the unlisted vault has not even received an ".obsidian"
  // folder.
  EXPECT_FALSE(fs::exists(other / ".obsidian"));
}

TEST_F(ObsidianPluginTest, ShippedFolderProblemsEndEveryCommand) {
  fs::path v = vault("v");
  write_vault_list(R"({"vaults":{}})");
  // A manifest without a version: install still installs and enables, then fails.
  write_file(shipped() / "manifest.json", R"({"id":"vellumio-sync"})");
  EXPECT_EQ(list().error().message(), "bundled plugin manifest has no version");
  EXPECT_EQ(install(v).error().message(), "bundled plugin manifest has no version");
  EXPECT_TRUE(fs::exists(plugin(v) / "main.js"));
  EXPECT_EQ(read_file(list_file(v)), kOnlyId);
  // The version is needed only for the state that is returned, so uninstall has already removed
  // the files when it fails. The folder goes as well, since it holds no settings here.
  EXPECT_EQ(uninstall(v).error().message(), "bundled plugin manifest has no version");
  EXPECT_FALSE(fs::exists(plugin(v)));

  fs::remove(shipped() / "manifest.json");
  fs::create_directories(shipped() / "manifest.json");  // a folder is no manifest
  const std::string missing = "bundled Obsidian plugin missing at " + shipped().string() +
                              " \xE2\x80\x94 install appears incomplete";
  EXPECT_EQ(list().error().message(), missing);
  EXPECT_EQ(install(v).error().message(), missing);

  // The commands take the folders as results that may hold an error, so a caller can pass on a
  // failed lookup unchecked. A failure for the resource folder gets a prefix that says what was
  // being resolved.
  Result<fs::path> unresolved = fail("no executable");
  EXPECT_EQ(list_obsidian_vaults(unresolved, config()).error().message(),
            "resolving bundled plugin: no executable");
  EXPECT_EQ(uninstall_obsidian_plugin(unresolved, config(), v.string()).error().message(),
            "resolving bundled plugin: no executable");

  fs::remove_all(shipped() / "manifest.json");
  // With a valid manifest back in place, the configuration folder is the only thing left that can
  // fail. Its error is handed on as it is, without a prefix.
  write_file(shipped() / "manifest.json", R"({"version":"1"})");
  Result<fs::path> no_config = fail("could not determine the user's configuration folder");
  EXPECT_EQ(list_obsidian_vaults(resources(), no_config).error().message(),
            "could not determine the user's configuration folder");
}

}  // namespace
}  // namespace vellumio::commands::obsidian
