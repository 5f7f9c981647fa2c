/*
 * Checks how a server program is registered in the JSON or TOML configuration files of four MCP
 * clients: finding the file, reading its state, building the entry, installing and uninstalling
 * it. The fixture gives each test a temporary home and redirects the environment variables that
 * decide the paths, so a test has to ask for a path after its changes to them. Most tests write a
 * file, call one function and compare the whole text of the file afterwards, because what
 * surrounds the entry must survive. One test sends the same work as commands through the built
 * program, and the last ones check the finer points of editing and quoting TOML.
 */
#include "commands/mcp/mcp_clients.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/ordinary_account.h"
#include "support/temp_dir.h"

namespace vellumio::commands::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// A temporary home with APPDATA unset and XDG_CONFIG_HOME inside it, and a stand-in server
// program (only its existence matters to registration).
class McpClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are copied into strings because the pointers from getenv may no longer hold after
    // setenv or unsetenv changes the environment.
    if (const char* a = std::getenv("APPDATA")) saved_appdata_ = a;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = x;
    unsetenv("APPDATA");
    // The claude-desktop file is looked up under this folder while APPDATA is unset, which keeps
    // it inside the temporary directory.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(home());
    write_file(server(), "#!/bin/sh\n");
  }
  // XDG_CONFIG_HOME is set in every SetUp, so it must be removed again when it had no value
  // before; otherwise later tests would see a path into a deleted directory.
  void TearDown() override {
    if (saved_appdata_) setenv("APPDATA", saved_appdata_->c_str(), 1);
    if (saved_xdg_)
      setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  fs::path home() const { return dir_ / "home"; }
  fs::path server() const { return dir_ / "bin" / "vellumio-mcp"; }
  // Takes the lookup result apart without a check, so pass only ids that are in the list. Unknown
  // ids are tested on find_mcp_client itself.
  const McpClient& client(std::string_view id) { return **find_mcp_client(id); }
  // The path is worked out anew at each call from the current environment, so it follows a change
  // of APPDATA within a test.
  fs::path file(std::string_view id) { return client(id).config_file(home()); }
  std::string snippet(std::string_view id) { return config_snippet(client(id), server()); }

  testing::TempDir dir_;
  std::optional<std::string> saved_appdata_, saved_xdg_;
};

TEST_F(McpClients, ListOnAMachineWithoutClientFolders) {
  std::vector<std::string> ids;
  for (const auto& c : mcp_clients()) {
    ClientState st = client_state(c, home());
    ids.push_back(st.id);
    // The claude-code file sits directly in the home folder, which SetUp has made. The other three
    // sit in folders of their own, which do not exist yet.
    EXPECT_EQ(st.detected, c.id == "claude-code") << c.id;
    EXPECT_FALSE(st.configured);
    EXPECT_FALSE(st.stale);
  }
  // The order is part of the check, and the test through the program relies on it when it picks
  // list entries by index.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "claude-desktop", "cursor", "codex"}));
  EXPECT_EQ(file("claude-code"), home() / ".claude.json");
  EXPECT_EQ(file("claude-desktop"), dir_ / "config" / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(file("cursor"), home() / ".cursor" / "mcp.json");
  EXPECT_EQ(file("codex"), home() / ".codex" / "config.toml");
  // XDG_CONFIG_HOME is still set here, so the next line shows that APPDATA wins over it.
  setenv("APPDATA", (dir_ / "roam").c_str(), 1);
  EXPECT_EQ(file("claude-desktop"), dir_ / "roam" / "Claude" / "claude_desktop_config.json");
  // Ids are matched with case: "cursor" is known, "Cursor" is not.
  EXPECT_EQ(find_mcp_client("Cursor").error().message(), "unknown client id: Cursor");
}

TEST_F(McpClients, SnippetsAndTheServerLookup) {
  // Keys come out in alphabetical order with two-space indents and no newline at the end. The TOML
  // form below does end with one.
  std::string expected =
      "{\n  \"mcpServers\": {\n    \"vellumio\": {\n      \"args\": [],\n"
      "      \"command\": \"" +
      server().string() +
      "\",\n      \"env\": {}\n"
      "    }\n  }\n}";
  for (auto id : {"claude-code", "claude-desktop", "cursor"}) EXPECT_EQ(snippet(id), expected);
  EXPECT_EQ(snippet("codex"), "[mcp_servers.vellumio]\ncommand = \"" + server().string() +
                                  "\"\nargs = []\nenv = {}\n");
  // The lookup takes the folder and adds the program's name itself. Its error names the full path
  // it tried, not just the folder.
  EXPECT_EQ(*mcp_binary_path(server().parent_path()), server());
  EXPECT_EQ(mcp_binary_path(dir_.path()).error().message(),
            "vellumio-mcp binary not found at " + (dir_ / "vellumio-mcp").string() +
                " \u2014 Vellumio install appears incomplete");
}

TEST_F(McpClients, InstallIntoMissingEmptyAndBlankFiles) {
  // claude-code is left out because the parent of its file is the home folder itself, which the
  // loop would delete.
  for (auto id : {"cursor", "codex", "claude-desktop"}) {
    // The three starting points are no file at all, an empty file and one with only blanks. All
    // must end in the same text.
    for (std::optional<std::string> before : {std::optional<std::string>(), {""}, {" \n\t\n"}}) {
      // Removing the folder and not just the file means that, in the first case, install has to
      // create the folder as well.
      fs::remove_all(file(id).parent_path());
      if (before) write_file(file(id), *before);
      auto st = install_client(client(id), server(), home());
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_TRUE(st->detected && st->configured && !st->stale) << id;
      // The result is exactly the snippet, so the blanks of the third case are not kept.
      EXPECT_EQ(read_file(file(id)), snippet(id)) << id;
    }
  }
}

TEST_F(McpClients, JsonInstallKeepsOtherMembersAndReplacesAPinnedEntry) {
  // The command points to the existing server, so the entry can only be stale because of
  // VELLUMIO_VAULT, which pins it to one user's folder.
  write_file(
      file("claude-code"),
      R"({"zeta":1.5,"mcpServers":{"other":{"command":"x"},"vellumio":{"command":")" +
          server().string() +
          R"(","env":{"VELLUMIO_VAULT":"/h/.local/share/com.vellumio.desktop/users/u1/vault"}}},"alpha":[true]})");
  EXPECT_TRUE(client_state(client("claude-code"), home()).stale);
  auto st = install_client(client("claude-code"), server(), home());
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->configured);
  EXPECT_FALSE(st->stale);
  // The file is written anew with sorted keys: "zeta" was first and is now last. The vellumio
  // entry is replaced as a whole, so its pinned env is gone, while "other" and the members outside
  // mcpServers keep their values.
  EXPECT_EQ(read_file(file("claude-code")),
            "{\n  \"alpha\": [\n    true\n  ],\n  \"mcpServers\": {\n    \"other\": {\n"
            "      \"command\": \"x\"\n    },\n    \"vellumio\": {\n      \"args\": [],\n"
            "      \"command\": \"" +
                server().string() +
                "\",\n      \"env\": {}\n    }\n  },\n"
                "  \"zeta\": 1.5\n}");
  // Uninstall keeps an emptied mcpServers and rewrites even without the entry.
  ASSERT_TRUE(uninstall_client(client("claude-code"), home()));
  ASSERT_TRUE(uninstall_client(client("claude-code"), home()));
  // The second uninstall found no entry, yet it succeeds and leaves the same text as the first.
  EXPECT_EQ(read_file(file("claude-code")),
            "{\n  \"alpha\": [\n    true\n  ],\n  \"mcpServers\": {\n    \"other\": {\n"
            "      \"command\": \"x\"\n    }\n  },\n  \"zeta\": 1.5\n}");
}

// Install must fail before it writes when the file does not parse or has the wrong shape. For
// Codex an inline table does not count as a table: `mcp_servers = { ... }` is refused just like a
// string.
TEST_F(McpClients, RefusalsLeaveTheFileAsItWas) {
  // In each message "{}" stands for the path of the file. The text is compared as a prefix, so a
  // message that ends in ": " leaves room for the parser's own words.
  struct Case {
    std::string id, text, message;
  } cases[] = {
      {"cursor", "[1, 2]", "config root at {} is not a JSON object"},
      {"cursor", R"({"mcpServers": "none"})", "mcpServers at {} is not a JSON object"},
      {"cursor", "{\"a\": 1,}", "parse existing config at {}: "},
      {"codex", "mcp_servers = { other = { command = \"x\" } }\n",
       "mcp_servers at {} is not a TOML table"},
      {"codex", "mcp_servers = \"x\"\n", "mcp_servers at {} is not a TOML table"},
      {"codex", "[a\n", "parse existing config at {}: "},
  };
  for (const auto& c : cases) {
    write_file(file(c.id), c.text);
    auto st = install_client(client(c.id), server(), home());
    ASSERT_FALSE(st) << c.text;
    std::string want = c.message;
    // Replaces the one placeholder, so every message in the table needs a "{}". Without it find
    // returns npos and replace throws.
    want.replace(want.find("{}"), 2, file(c.id).string());
    EXPECT_TRUE(st.error().message().starts_with(want)) << st.error().message();
    // The parser's words are not fixed here, but there must be some after the colon.
    if (want.ends_with(": ")) {
      EXPECT_GT(st.error().message().size(), want.size());
    }
    EXPECT_EQ(read_file(file(c.id)), c.text);
  }
  // The byte 0xff cannot occur in UTF-8. Such a file is refused as unreadable, before any parsing,
  // and uninstall gives the same message.
  write_file(file("cursor"), std::string("{\"a\":\"\xff\"}"));
  EXPECT_EQ(install_client(client("cursor"), server(), home()).error().message(),
            "read existing config");
  EXPECT_EQ(uninstall_client(client("cursor"), home()).error().message(), "read existing config");
}

// Uninstalling where there is nothing to remove is a success, and it must not leave an empty file
// behind.
TEST_F(McpClients, UninstallWithoutAFileCreatesNothing) {
  for (const auto& c : mcp_clients()) {
    auto st = uninstall_client(c, home());
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->configured);
    EXPECT_FALSE(fs::exists(c.config_file(home())));
  }
}

// An entry is configured when its command is a string. It is stale when that program does not
// exist, or when VELLUMIO_VAULT or VELLUMIO_CACHE holds a path with "com.vellumio.desktop/users/"
// in it. "Users" with a capital does not match, other variables are not looked at, and an env or
// value of the wrong type is ignored.
TEST_F(McpClients, Staleness) {
  // This program exists, so in the cases that use it only env can make the entry stale.
  std::string cmd = server().string();
  struct Case {
    std::string entry;
    bool configured, stale;
  } cases[] = {
      {R"({"command":")" + cmd + R"("})", true, false},
      {R"({"command":")" + cmd + R"(","env":"x"})", true, false},
      {R"({"command":")" + cmd + R"(","env":{"VELLUMIO_CACHE":"/d/com.vellumio.desktop/users/a"}})",
       true, true},
      {R"({"command":")" + cmd + R"(","env":{"VELLUMIO_CACHE":"/d/com.vellumio.desktop/Users/a"}})",
       true, false},
      {R"({"command":")" + cmd + R"(","env":{"VELLUMIO_VAULT":7}})", true, false},
      {R"({"command":")" + cmd + R"(","env":{"OTHER":"/d/com.vellumio.desktop/users/a"}})", true,
       false},
      {R"({"command":"/nowhere/vellumio-mcp"})", true, true},
      {R"({"command":5})", false, false},
      {R"("x")", false, false},
  };
  for (const auto& c : cases) {
    write_file(file("cursor"), R"({"mcpServers":{"vellumio":)" + c.entry + "}}");
    ClientState st = client_state(client("cursor"), home());
    EXPECT_EQ(st.configured, c.configured) << c.entry;
    EXPECT_EQ(st.stale, c.stale) << c.entry;
  }
  // The same test on a Codex table, whose env may be a standard table.
  write_file(file("codex"), "[mcp_servers.vellumio]\ncommand = \"" + cmd +
                                "\"\n[mcp_servers.vellumio.env]\n"
                                "VELLUMIO_VAULT = '/d/com.vellumio.desktop/users/a'\n");
  EXPECT_TRUE(client_state(client("codex"), home()).stale);
  // An entry written as an inline table is not recognised as configured, unlike the
  // [mcp_servers.vellumio] table above.
  write_file(file("codex"), "[mcp_servers]\nvellumio = { command = \"" + cmd + "\" }\n");
  EXPECT_FALSE(client_state(client("codex"), home()).configured);
}

// Replacing the path itself would turn the link into a plain file and leave the target at "{}".
// Both are checked: the link is still a link, and the new text is in the target.
TEST_F(McpClients, ASymlinkedConfigurationIsWrittenThroughToItsTarget) {
  fs::path target = dir_ / "dotfiles" / "mcp.json";
  write_file(target, "{}");
  fs::create_directories(file("cursor").parent_path());
  fs::create_symlink(target, file("cursor"));
  ASSERT_TRUE(install_client(client("cursor"), server(), home()));
  EXPECT_TRUE(fs::is_symlink(file("cursor")));
  EXPECT_EQ(read_file(target), snippet("cursor"));
}

// A client's file may hold other servers' tokens, and its owner may have closed it to others:
// rewriting it keeps its permission bits, whatever the umask.
TEST_F(McpClients, ARewrittenConfigurationKeepsItsPermissions) {
  // One client for each file format, since JSON and TOML are edited in different ways but must
  // both keep the permissions.
  for (auto id : {"claude-code", "codex"}) {
    fs::create_directories(file(id).parent_path());
    write_file(file(id), std::string_view(id) == "codex"
                             ? "[mcp_servers.github]\nenv = { TOKEN = \"secret\" }\n"
                             : "{\"mcpServers\":{\"github\":{\"env\":{\"TOKEN\":\"secret\"}}}}");
    fs::permissions(file(id), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(install_client(client(id), server(), home())) << id;
    EXPECT_EQ(fs::status(file(id)).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << id;
    ASSERT_TRUE(uninstall_client(client(id), home())) << id;
    EXPECT_EQ(fs::status(file(id)).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << id;
    // Shows that the other server's entry came through both rewrites, not just the permission
    // bits.
    EXPECT_NE(read_file(file(id)).find("secret"), std::string::npos) << id;
  }
}

// A file its owner made read-only is not replaced behind that: install and uninstall say so,
// with what to do, and leave it as it was.
TEST_F(McpClients, AReadOnlyConfigurationIsLeftAsItWas) {
  // A valid entry that is already installed, so that uninstall has something to remove and its
  // refusal is not just a case of nothing to do.
  const std::string installed =
      "{\"mcpServers\":{\"vellumio\":{\"command\":\"" + server().string() + "\"}}}";
  struct Case {
    std::string id, text;
    bool install;
  } cases[] = {
      {"cursor", "{\"mcpServers\":{\"github\":{\"command\":\"gh\"}}}", true},
      {"codex", "[mcp_servers.github]\ncommand = \"gh\"\n", true},
      {"claude-code", installed, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(file(c.id).parent_path());
    write_file(file(c.id), c.text);
    // Nobody has write permission now, the owner included, while reading still works. The refusal
    // is therefore about writing and not about an unreadable file.
    fs::permissions(file(c.id), fs::perms::owner_read | fs::perms::group_read);
    auto st = c.install ? install_client(client(c.id), server(), home())
                        : uninstall_client(client(c.id), home());
    ASSERT_FALSE(st) << c.id;
    EXPECT_EQ(st.error().message(),
              "atomic write " + file(c.id).string() +
                  ": the file is read-only \u2014 make it writable and try again, or use Copy "
                  "config and paste the entry into it yourself");
    EXPECT_EQ(read_file(file(c.id)), c.text) << c.id;
    EXPECT_EQ(fs::status(file(c.id)).permissions(), fs::perms::owner_read | fs::perms::group_read);
  }
  // claude-code was the uninstall case: its entry is still there and still recognised after the
  // refusal.
  EXPECT_TRUE(client_state(client("claude-code"), home()).configured);
}

// A writable file in a folder this user may not write in (made by another account, or on a
// read-only mount): the refusal names the system's reason and the way out, and the file stays.
TEST_F(McpClients, AConfigurationFolderThatCannotBeWrittenSaysWhy) {
  const fs::path folder = file("cursor").parent_path();
  fs::create_directories(folder);
  const std::string text = "{\"mcpServers\":{}}";
  write_file(file("cursor"), text);
  // The file itself is open to everyone, so only the folder can be the reason for the refusal.
  fs::permissions(file("cursor"), fs::perms::all);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // As the superuser every folder is writable: the install then runs as an ordinary account.
  for (fs::path p = folder.parent_path(); p != dir_.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  // The superuser is not held back by permission bits, so the bit is removed only for an ordinary
  // user, who owns the folder here. When run as the superuser, the switched account falls under
  // "others", who may read and enter the folder but not write in it.
  if (::geteuid() != 0) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  // The outcome comes back as a single string. An install that succeeds gives "installed", which
  // matches neither the start nor the end expected below.
  const std::string got = vellumio::testing::as_ordinary_account([&] {
    auto st = install_client(client("cursor"), server(), home());
    return st ? std::string("installed") : st.error().message();
  });
  // Put back before the checks, because the files in the folder can only be deleted while it is
  // writable.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  // The name of the temporary file is not fixed, so the message is compared by its start and its
  // end.
  const std::string start = "atomic write " + file("cursor").string() + ": creating tmp file ";
  EXPECT_TRUE(got.starts_with(start)) << got;
  EXPECT_TRUE(got.ends_with(": Permission denied \u2014 make " + folder.string() +
                            " writable and try again, or use Copy config and paste the entry "
                            "into the file yourself"))
      << got;
  EXPECT_EQ(read_file(file("cursor")), text);
}

TEST(McpCommands, ThroughTheProgram) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  // Moves the claude-desktop path, which the list below must show.
  program.set_env("APPDATA", (program.home() / "roam").string());
  // The commands run concurrently: those whose order matters go in runs of their own.
  auto first =
      program.run("{\"id\":1,\"cmd\":\"install_mcp_client\",\"args\":{\"clientId\":\"codex\"}}\n");
  auto run = program.run(
      "{\"id\":2,\"cmd\":\"list_mcp_clients\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"get_mcp_config_snippet\",\"args\":{\"clientId\":\"cursor\"}}\n"
      "{\"id\":5,\"cmd\":\"test_mcp_connection\",\"args\":{}}\n"
      "{\"id\":6,\"cmd\":\"uninstall_mcp_client\",\"args\":{\"clientId\":\"Cursor\"}}\n"
      "{\"id\":7,\"cmd\":\"install_mcp_client\",\"args\":{}}\n");
  // Runs after the list, which still has to see the codex entry that the first run installed.
  auto last = program.run(
      "{\"id\":4,\"cmd\":\"uninstall_mcp_client\",\"args\":{\"clientId\":\"codex\"}}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  // The program looks for the server in its own folder, so both must be built side by side.
  fs::path server = fs::path(VELLUMIO_BIN).parent_path() / "vellumio-mcp";
  fs::path codex = program.home() / ".codex" / "config.toml";
  json installed = {{"id", "codex"},    {"label", "Codex CLI"}, {"config_path", codex.string()},
                    {"detected", true}, {"configured", true},   {"stale", false}};
  EXPECT_EQ(first.answer(1)["ok"], installed);
  auto list = run.answer(2)["ok"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1]["config_path"],
            (program.home() / "roam" / "Claude" / "claude_desktop_config.json").string());
  // The state comes from the file: this run is another process than the one that installed the
  // entry, but it has the same home.
  EXPECT_EQ(list[3], installed);
  // Parsing the text and writing it again with two-space indents gives the same text, so the
  // snippet is valid JSON in just that layout.
  EXPECT_EQ(run.answer(3)["ok"], json::parse(run.answer(3)["ok"].get<std::string>()).dump(2));
  EXPECT_EQ(
      json::parse(run.answer(3)["ok"].get<std::string>())["mcpServers"]["vellumio"]["command"],
      server.string());
  EXPECT_EQ(last.answer(4)["ok"]["configured"], false);
  // The entry was all the file held. Uninstall leaves an empty file and does not delete it.
  EXPECT_EQ(read_file(codex), "");
  auto test = run.answer(5)["ok"];
  EXPECT_EQ(test["kind"], "ok");
  // The exact number of tools the server offers; it has to change here whenever a tool is added or
  // removed.
  EXPECT_EQ(test["tool_count"], 17);
  EXPECT_EQ(run.answer(6)["err"], "unknown client id: Cursor");
  // Only the name of the missing argument is checked, not the wording around it.
  EXPECT_TRUE(run.answer(7)["err"].get<std::string>().find("clientId") != std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands::mcp

namespace vellumio::commands::mcp {
namespace {

// Adds nothing to the fixture; it gives the tests on exact TOML text a suite name of their own.
class CodexFile : public McpClients {};

// Everything but the vellumio table keeps its bytes: comments, blank lines, quoted and dotted
// keys, multi-line strings and arrays that look like headers, other tables.
constexpr std::string_view kCodexHead =
    "# my codex settings\n"
    "model = \"o3\"  # fast\n"
    "notes = '''\n[mcp_servers.vellumio]\n'''\n"
    "\n"
    "[mcp_servers.\"other one\"]\n"
    "command = \"x\"\n"
    "args = [\n  \"a\", # comment ]\n  \"]\",\n]\n"
    "\n";
// All of this must go on install: the comment above the header, the dotted env key, the sub-table
// env2 and the blank line after it. The env path makes the entry stale before that.
constexpr std::string_view kCodexOldEntry =
    "# vellumio, installed by hand\n"
    "[mcp_servers.vellumio]\n"
    "command = '/old/vellumio-mcp'\n"
    "env.VELLUMIO_VAULT = \"/d/com.vellumio.desktop/users/a\"\n"
    "[mcp_servers.vellumio.env2]\n"
    "k = 1\n"
    "\n";
// A quoted table name, and a multi-line string whose middle line looks like a key. Both must come
// through byte for byte, although they follow the part that is cut out.
constexpr std::string_view kCodexTail =
    "[profiles.'work']\n"
    "model = \"\"\"\nx = 1\n\"\"\"\n";

TEST_F(CodexFile, InstallChangesOnlyTheVellumioTable) {
  std::string before =
      std::string(kCodexHead) + std::string(kCodexOldEntry) + std::string(kCodexTail);
  write_file(file("codex"), before);
  EXPECT_TRUE(client_state(client("codex"), home()).stale);
  auto st = install_client(client("codex"), server(), home());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->configured);
  EXPECT_FALSE(st->stale);
  // The new entry does not take the old one's place: it goes to the end of the file, after one
  // blank line. The header inside the `notes` string is left alone because it is text and not a
  // table.
  EXPECT_EQ(read_file(file("codex")),
            std::string(kCodexHead) + std::string(kCodexTail) + "\n" + snippet("codex"));
  // Installing again gives the same file.
  ASSERT_TRUE(install_client(client("codex"), server(), home()));
  // The old entry and the blank line before it are replaced together, so repeated installs do not
  // pile up blank lines.
  EXPECT_EQ(read_file(file("codex")),
            std::string(kCodexHead) + std::string(kCodexTail) + "\n" + snippet("codex"));
}

TEST_F(CodexFile, UninstallMovesTheEntrysCommentToTheFirstRemainingServer) {
  write_file(file("codex"),
             "model = 1\n\n# servers\n[mcp_servers.vellumio]\ncommand = \"c\"\n\n"
             "# other\n[mcp_servers.other]\ncommand = \"x\"\n");
  auto st = uninstall_client(client("codex"), home());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(st->configured);
  // "# servers" stood above the removed table and now stands above "# other", each with its blank
  // line before it, so a heading for the whole group is not lost.
  EXPECT_EQ(read_file(file("codex")),
            "model = 1\n\n# servers\n\n# other\n[mcp_servers.other]\ncommand = \"x\"\n");
  // Without the entry the file is written back as it stands, mcp_servers and all.
  ASSERT_TRUE(uninstall_client(client("codex"), home()));
  EXPECT_EQ(read_file(file("codex")),
            "model = 1\n\n# servers\n\n# other\n[mcp_servers.other]\ncommand = \"x\"\n");
  // The comment goes with the table when the first remaining item is no table.
  write_file(file("codex"), "[mcp_servers]\nx = 1\n# v\n[mcp_servers.vellumio]\ncommand = \"c\"\n");
  ASSERT_TRUE(uninstall_client(client("codex"), home()));
  // Here `x = 1` comes first in mcp_servers and is no table, so "# v" has nowhere to move and is
  // removed with the entry.
  EXPECT_EQ(read_file(file("codex")), "[mcp_servers]\nx = 1\n");
}

// A path is put in double quotes unless it has backslashes, which would need escaping there;
// single quotes take them as they are.
TEST(TomlString, FormChoice) {
  EXPECT_EQ(config_snippet(**find_mcp_client("codex"), "C:\\Apps\\Vellumio\\vellumio-mcp"),
            "[mcp_servers.vellumio]\ncommand = 'C:\\Apps\\Vellumio\\vellumio-mcp'\nargs = []\n"
            "env = {}\n");
  // The apostrophe rules out the single-quoted form, which has no way to escape one. The path goes
  // back to double quotes and its one backslash is doubled.
  EXPECT_EQ(config_snippet(**find_mcp_client("codex"), "/it's\\here"),
            "[mcp_servers.vellumio]\ncommand = \"/it's\\\\here\"\nargs = []\nenv = {}\n");
}

}  // namespace
}  // namespace vellumio::commands::mcp
