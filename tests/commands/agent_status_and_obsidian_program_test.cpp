// harness_status and the three Obsidian plugin commands through the real program and its
// headless shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Keeps variables of the test's own environment (which the program inherits) out of its way.
class UnsetForTest {
 public:
  // The value is copied before unsetenv, since the pointer from getenv may no longer be valid once
  // the environment changes.
  explicit UnsetForTest(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    unsetenv(name);
  }
  // Only a variable that was set comes back; one that was absent stays absent, which is why the
  // saved value is optional.
  ~UnsetForTest() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> saved_;
};

void write_script(const fs::path& p, std::string_view body) {
  write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  // Without the execute bit the script could not be started. By default this call replaces the
  // whole mode, so group and others get no access.
  fs::permissions(p, fs::perms::owner_all);
}

// The first run checks the whole record; the table then varies shell, search path and key, and
// checks only the three fields that depend on them.
TEST(AgentStatusProgram, HarnessStatusProbesThroughTheLoginShell) {
  // Both stay unset until the test ends, so the table's runs below also see a key only where a
  // case sets one.
  UnsetForTest key("ANTHROPIC_API_KEY"), token("ANTHROPIC_AUTH_TOKEN");
  testing::TempDir dir;
  write_script(dir / "bin" / "claude", "printf '2.1.224\\n'");
  write_script(dir / "login-shell", "printf '%s' '" + (dir / "bin").string() + "'");
  write_script(dir / "silent-shell", "exit 0");

  testing::HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("SHELL", (dir / "login-shell").string());
  // The fake binary's directory is left out here, so the expected path can only come from the
  // shell's output.
  program.set_env("PATH", "/usr/bin:/bin");
  auto run = program.run(R"({"id":1,"cmd":"harness_status"})"
                         "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // Comparing parsed JSON ignores key order but demands exactly one record. The version equals
  // min_version, which pins the boundary: 2.1.224 against a minimum of 2.1.224 is ready.
  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"([{"backend_id":"claude_code","binary":"claude",
      "path":")" + (dir / "bin" / "claude").string() +
                                             R"(","version":"2.1.224",
      "min_version":"2.1.224","readiness":"ready","credential_source":"subscription"}])"));

  struct Case {
    const char* name;
    fs::path shell;
    std::string own_path;
    // nullopt means the variable is not set at all for that run.
    std::optional<std::string> api_key;
    // Held as JSON so that a case can expect null as well as a string.
    json path;
    std::string readiness, credential_source;
  };
  const Case cases[] = {
      // The login shell gives nothing and the program's own search path is empty.
      {"nothing to search", dir / "silent-shell", "", std::nullopt, nullptr, "no_binary",
       "subscription"},
      // The program's own search path serves when the shell gives nothing.
      {"own path, key set", dir / "silent-shell", (dir / "bin").string(), "",
       (dir / "bin" / "claude").string(), "api_key_shadowing", "api_key_shadowing"},
      {"login path, key set", dir / "login-shell", "", "sk-test", (dir / "bin" / "claude").string(),
       "api_key_shadowing", "api_key_shadowing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program for each case, so no variable set for one case carries over to the next.
    testing::HeadlessProgram p(VELLUMIO_BIN);
    p.set_env("SHELL", c.shell.string());
    p.set_env("PATH", c.own_path);
    if (c.api_key) p.set_env("ANTHROPIC_API_KEY", *c.api_key);
    auto r = p.run(R"({"id":2,"cmd":"harness_status"})"
                   "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const json rec = r.answer(2)["ok"][0];
    EXPECT_EQ(rec["path"], c.path);
    EXPECT_EQ(rec["readiness"], c.readiness);
    EXPECT_EQ(rec["credential_source"], c.credential_source);
  }
}

TEST(ObsidianProgram, ListInstallUninstallWithTheShippedPlugin) {
  UnsetForTest appdata("APPDATA");
  testing::HeadlessProgram program(VELLUMIO_BIN);
  const fs::path vault = program.home() / "Notes";
  fs::create_directories(vault);
  // The key abc123 is what the list command must report as the vault's id.
  write_file(program.home() / "config" / "obsidian" / "obsidian.json",
             json{{"vaults", {{"abc123", {{"path", vault.string()}, {"open", true}}}}}}.dump());
  // A plugin enabled beforehand shows that install and uninstall leave other entries alone.
  write_file(vault / ".obsidian" / "community-plugins.json", R"(["calendar"])");

  // Dumping adds the quotes and escapes, so the path can be spliced straight into the request
  // lines and the expected raw answers.
  const std::string v = json(vault.string()).dump();
  // Asynchronous commands may overlap: each line goes in once the previous one is answered.
  const std::vector<std::string> lines = {
      R"({"id":1,"cmd":"list_obsidian_vaults"})",
      R"({"id":2,"cmd":"install_obsidian_plugin","args":{"vaultPath":)" + v + "}}",
      R"({"id":3,"cmd":"list_obsidian_vaults"})",
      R"({"id":4,"cmd":"uninstall_obsidian_plugin","args":{"vaultPath":)" + v + "}}",
      R"({"id":5,"cmd":"install_obsidian_plugin","args":{}})"};
  std::vector<testing::HeadlessProgram::Step> steps;
  // Step i waits for answer i + 1, so the ids in the lines must run from 1 without gaps. The index
  // is captured by value because the predicate is called after the loop has moved on.
  for (size_t i = 0; i < lines.size(); ++i)
    steps.push_back(
        {lines[i], [i](const testing::HeadlessRun& r) { return !r.answer(int(i + 1)).is_null(); }});
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  const fs::path shipped = fs::path(VELLUMIO_BIN).parent_path() / "resources" / "obsidian-plugin";
  // Reading the version from the shipped manifest keeps the expectations right when the plugin's
  // version changes.
  const std::string version = json::parse(read_file(shipped / "manifest.json"))["version"];
  // The id is a parameter because the list reports the registered key, while install and
  // uninstall, which are given only a path, report that path as the id.
  auto state = [&](const char* id, bool installed, bool enabled) {
    return json{{"id", id},
                {"name", "Notes"},
                {"path", vault.string()},
                {"exists", true},
                {"installed", installed},
                {"stale", false},
                {"installed_version", installed ? json(version) : json(nullptr)},
                {"enabled", enabled}};
  };
  EXPECT_EQ(run.answer(1)["ok"], json::array({state("abc123", false, false)}));
  EXPECT_EQ(run.answer(2)["ok"], state(vault.string().c_str(), true, true));
  EXPECT_EQ(run.answer(3)["ok"], json::array({state("abc123", true, true)}));
  EXPECT_EQ(run.answer(4)["ok"], state(vault.string().c_str(), false, false));
  EXPECT_TRUE(run.answer(5).contains("err"));  // the dispatcher's argument error
  // Keys in the record's order, an empty version as null.
  auto line = [&](int id) {
    // Parsed objects sort their keys, so the order has to be checked on the raw text. The comma
    // after the number keeps id 1 from matching 10.
    for (const auto& l : run.raw_lines)
      if (l.starts_with("{\"id\":" + std::to_string(id) + ",")) return l;
    return std::string();
  };
  EXPECT_EQ(line(1), R"({"id":1,"ok":[{"id":"abc123","name":"Notes","path":)" + v +
                         R"(,"exists":true,"installed":false,"stale":false,)"
                         R"("installed_version":null,"enabled":false}]})");
  EXPECT_EQ(line(3), R"({"id":3,"ok":[{"id":"abc123","name":"Notes","path":)" + v +
                         R"(,"exists":true,"installed":true,"stale":false,"installed_version":)" +
                         json(version).dump() + R"(,"enabled":true}]})");

  // Between install and uninstall the shipped files were in the vault; now only the list is.
  EXPECT_FALSE(fs::exists(vault / ".obsidian" / "plugins" / "vellumio-sync"));
  // The list was seeded on one line, so this exact text also pins the rewritten layout: two-space
  // indent and a final newline.
  EXPECT_EQ(read_file(vault / ".obsidian" / "community-plugins.json"), "[\n  \"calendar\"\n]\n");
}

// Unlike the test above, the vault starts without an .obsidian folder, so the install has to
// create the whole path itself.
TEST(ObsidianProgram, InstalledFilesAreTheShippedOnes) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  const fs::path vault = program.home() / "Vault";
  fs::create_directories(vault);
  write_file(program.home() / "config" / "obsidian" / "obsidian.json",
             json{{"vaults", {{"v1", {{"path", vault.string()}}}}}}.dump());
  auto run = program.run(R"({"id":1,"cmd":"install_obsidian_plugin","args":{"vaultPath":)" +
                         json(vault.string()).dump() + "}}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // Stops here if the install failed, before the reads below look for files that would not exist.
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  const fs::path shipped = fs::path(VELLUMIO_BIN).parent_path() / "resources" / "obsidian-plugin";
  const fs::path installed = vault / ".obsidian" / "plugins" / "vellumio-sync";
  for (const char* f : {"main.js", "manifest.json"})
    EXPECT_EQ(read_file(installed / f), read_file(shipped / f)) << f;
  // The manifest's id must agree with the name of the folder the plugin is installed in.
  EXPECT_EQ(json::parse(read_file(installed / "manifest.json"))["id"], "vellumio-sync");
}

}  // namespace
}  // namespace vellumio::commands
