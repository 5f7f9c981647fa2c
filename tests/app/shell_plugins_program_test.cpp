// The plugin router and the asset server through the real program under the headless shell:
// window capability, page origins, the opener's and the file commands' scopes, dialog picks,
// the store across restarts, and pages and local files as the windowed shell's scheme handlers
// get them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

// Builds one request as a line of the program's input. The id comes back in the answer, and
// `run.answer(id)` finds it there, so ids within one run have to differ. The window label is part
// of the request, which lets a test speak for a window other than "main". The closing newline ends
// the request, so results of this helper can be joined with `+`.
std::string line(int id, std::string_view cmd, const json& args = json::object(),
                 std::string_view window = "main") {
  return json{{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}}.dump() + "\n";
}

// Like `line`, but the request names the page origin it comes from and no window. The arguments
// stay an empty object, as the origin cases in the table turn on the command and the origin alone.
std::string from_origin(int id, std::string_view cmd, std::string_view origin) {
  return json{{"id", id}, {"cmd", cmd}, {"args", json::object()}, {"origin", origin}}.dump() + "\n";
}

// Queues what the person answers in a dialog. It has to stand in the input before the dialog call
// it is meant for: a path for a file pick, true for a question, null for none.
std::string dialog_answer(const json& value) {
  return json{{"shell_answer", "dialog"}, {"value", value}}.dump() + "\n";
}

// Picks the output lines that report an effect of the given kind and keeps their order, so index 0
// is the first such effect of the run. Answers to requests carry no "shell" key; the empty default
// passes over them.
std::vector<json> effects(const HeadlessRun& run, std::string_view kind) {
  std::vector<json> out;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == kind) out.push_back(l);
  return out;
}

// The application's own data folder, which holds store files such as prefs.json and the secrets
// file. The signed-in user's files are reached through `program.scope()` instead, and the file
// commands treat the two differently.
fs::path data_root(const HeadlessProgram& p) { return p.data_home() / "com.vellumio.desktop"; }

TEST(ShellPluginsProgram, CapabilityOriginAndOpenerTable) {
  HeadlessProgram program(VELLUMIO_BIN);
  // LC_ALL and LC_MESSAGES take precedence over LANG, and an empty value counts as unset. Clearing
  // both leaves LANG to decide whatever the host's locale is, so pt_BR.UTF-8 has to come back as
  // "pt-BR" in row 15.
  program.set_env("LC_ALL", "");
  program.set_env("LC_MESSAGES", "");
  program.set_env("LANG", "pt_BR.UTF-8");
  const fs::path entry = program.home() / "config" / "autostart" / "com.vellumio.desktop.desktop";

  // The id stands twice in a row, here and inside `input`. The two must agree, since the answer is
  // looked up by this one.
  struct Row {
    int id;
    std::string input;
    json want;  // {"ok":…} or {"err":…}
  };
  // The order matters for autostart: row 2 enables, row 3 reads the state, row 21 disables. Rows 4
  // to 6 pin the window labels: "meeting_banner" and "meeting_banner_2" are accepted, the
  // shortened "meeting_bann" is not. Row 14 shows that an origin which merely begins with the
  // accepted one is refused. Row 8 passes the capability check and fails later, hence its
  // different text, while the unknown plugin in row 22 gets the same refusal as a known command
  // that the window may not use.
  const std::vector<Row> rows = {
      {1,
       line(1, "plugin:autostart|enable", {}, "mini_bar"),
       {{"err", "Command plugin:autostart|enable not allowed for window mini_bar"}}},
      {2, line(2, "plugin:autostart|enable"), {{"ok", nullptr}}},
      {3, line(3, "plugin:autostart|is_enabled"), {{"ok", true}}},
      {4, line(4, "plugin:app|version", {}, "meeting_banner_2"), {{"ok", "1.11.16"}}},
      {5, line(5, "plugin:app|identifier", {}, "meeting_banner"), {{"ok", "com.vellumio.desktop"}}},
      {6,
       line(6, "plugin:app|name", {}, "meeting_bann"),
       {{"err", "Command plugin:app|name not allowed for window meeting_bann"}}},
      {7,
       line(7, "plugin:shell|execute", {{"program", "sh"}}),
       {{"err", "Command plugin:shell|execute not allowed for window main"}}},
      {8,
       line(8, "plugin:window|theme"),
       {{"err", "plugin:window|theme is not supported on this platform"}}},
      {9,
       line(9, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
       {{"err", "Not allowed to open url file:///etc/passwd"}}},
      {10,
       line(10, "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
       {{"err", "Not allowed to open url javascript:alert(1)"}}},
      {11,
       line(11, "plugin:opener|open_url", {{"url", "https://example.org"}}, "mini_bar"),
       {{"ok", nullptr}}},
      {12,
       from_origin(12, "get_settings", "https://evil.example"),
       {{"err", "Command get_settings not allowed from https://evil.example"}}},
      {13, from_origin(13, "plugin:app|name", "vellumio-app://localhost"), {{"ok", "Vellumio"}}},
      {14,
       from_origin(14, "plugin:app|name", "vellumio-app://localhost.evil.example"),
       {{"err", "Command plugin:app|name not allowed from vellumio-app://localhost.evil.example"}}},
      {15, line(15, "plugin:os|locale"), {{"ok", "pt-BR"}}},
      {16,
       line(16, "plugin:clipboard-manager|write_text", {{"text", "copied"}}),
       {{"ok", nullptr}}},
      {17, line(17, "plugin:notification|is_permission_granted"), {{"ok", true}}},
      {18,
       line(18, "plugin:notification|notify",
            {{"options", {{"title", "Done"}, {"body", "Saved"}}}}),
       {{"ok", nullptr}}},
      {19, line(19, "plugin:updater|check"), {{"err", "this build has no update feed"}}},
      {20, line(20, "plugin:deep-link|get_current"), {{"ok", nullptr}}},
      {21, line(21, "plugin:autostart|disable"), {{"ok", nullptr}}},
      {22,
       line(22, "plugin:no-such|thing"),
       {{"err", "Command plugin:no-such|thing not allowed for window main"}}},
  };
  // Recorded while the program is still running, because row 21 removes the entry again before
  // `converse` returns.
  bool appeared = false;
  std::vector<HeadlessProgram::Step> steps;
  for (const auto& r : rows) {
    std::string in = r.input;
    // Both helpers end their text with a newline, while a step takes the request without one.
    in.pop_back();
    // Copied for the lambda, which runs after this loop iteration is over. `appeared` and `entry`
    // can be captured by reference because they outlive the conversation.
    const int id = r.id;
    steps.push_back({in, [&, id](const HeadlessRun& run) {
                       // The step is not done until its answer is there, so the check for row 2
                       // below looks at the disk after the enable has been answered.
                       if (run.answer(id).is_null()) return false;
                       if (id == 2) appeared = fs::exists(entry);
                       return true;
                     }});
  }
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& r : rows) {
    json got = run.answer(r.id);
    // With the id gone, the comparison covers the whole answer: an unexpected extra key fails the
    // row as much as a wrong value does.
    got.erase("id");
    EXPECT_EQ(got, r.want) << r.input;
  }
  EXPECT_TRUE(appeared) << "enable wrote no autostart entry";
  EXPECT_FALSE(fs::exists(entry)) << "disable left the entry";

  // The effects that reached the shell, and nothing for the refused calls.
  std::vector<json> opened = effects(run, "open");
  // Three rows ask to open a URL. The file: and javascript: ones are refused and must leave no
  // trace here; the https one goes through although it comes from mini_bar.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], json({{"shell", "open"}, {"url", "https://example.org"}}));
  // Start-up reports the setting's state first; then the enable and the disable.
  auto autostart = effects(run, "autostart");
  // Row 1, the enable refused to mini_bar, must not add a fourth.
  ASSERT_EQ(autostart.size(), 3u);
  EXPECT_EQ(autostart[1]["enabled"], true);
  EXPECT_EQ(autostart[2]["enabled"], false);
  auto clip = effects(run, "clipboard");
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0], json({{"shell", "clipboard"}, {"op", "write"}, {"text", "copied"}}));
  auto notes = effects(run, "notify");
  ASSERT_EQ(notes.size(), 1u);
  // The title and body arrive nested under "options" in the request and stand at the top level of
  // the effect.
  EXPECT_EQ(notes[0]["title"], "Done");
  EXPECT_EQ(notes[0]["body"], "Saved");
}

TEST(ShellPluginsProgram, FileScopeWidensOnlyThroughDialogPicks) {
  HeadlessProgram program(VELLUMIO_BIN);
  // The file commands reach the signed-in user's files, never the data folder's own.
  const fs::path root = program.scope() / "vault";
  fs::create_directories(root);
  // 19 bytes long, which is the size that request 12 expects from `stat`.
  vellumio::testing::write_file(root / "notes.txt", "under the data root");
  // These two lie in the data folder but outside the vault: one at its top, one directly in the
  // user's scope. Requests 16 and 17 ask for them and must be refused, although the vault beside
  // them is readable.
  vellumio::testing::write_file(data_root(program) / "settings_secrets.json", "{}");
  vellumio::testing::write_file(program.scope() / "meetings.db", "db");
  // By its name the link is inside the vault, by its target outside. Request 4 goes through it and
  // must be refused, so checking the spelled path alone would not be enough.
  fs::create_symlink("/etc/hostname", root / "hostname-link");
  // The content differs from host to host, so it is read here and compared with what the program
  // returns after the pick.
  const std::string hostname = vellumio::testing::read_file("/etc/hostname");

  // The order carries the test. Request 3 asks for /etc/hostname before any pick, and request 8
  // asks for the same path after it. The queued path stands after request 6, which therefore finds
  // no answer, and before request 7, which takes it. Moved ahead of request 6, it would be used up
  // there and request 7 would have nothing to return.
  const std::string input =
      line(1, "plugin:fs|read_text_file", {{"path", (root / "notes.txt").string()}}) +
      line(2, "plugin:fs|read_file", {{"path", (root / "notes.txt").string()}}, "quick_ask_panel") +
      line(3, "plugin:fs|read_text_file", {{"path", "/etc/hostname"}}) +
      line(4, "plugin:fs|read_text_file", {{"path", (root / "hostname-link").string()}}) +
      line(5, "plugin:fs|read_text_file",
           {{"path", (root / ".." / ".." / ".." / ".." / "etc" / "hostname").string()}}) +
      line(6, "plugin:dialog|open", {{"options", {{"title", "Pick"}}}}) +  // nothing queued
      dialog_answer("/etc/hostname") +
      line(7, "plugin:dialog|open", {{"options", {{"title", "Pick"}}}}) +
      line(8, "plugin:fs|read_text_file", {{"path", "/etc/hostname"}}) +
      line(9, "plugin:fs|exists", {{"path", (root / "nothing.txt").string()}}) +
      line(10, "plugin:fs|write_text_file",
           {{"path", (root / "out.txt").string()}, {"data", "written"}}) +
      line(11, "plugin:fs|write_text_file", {{"path", (root / "out2.txt").string()}, {"data", "x"}},
           "mini_bar") +
      line(12, "plugin:fs|stat", {{"path", (root / "notes.txt").string()}}) + dialog_answer(true) +
      line(13, "plugin:dialog|ask", {{"message", "Sure?"}}) +
      line(14, "plugin:fs|read_text_file", {{"path", "relative.txt"}}) +
      line(15, "plugin:opener|reveal_item_in_dir", {{"path", (root / "notes.txt").string()}}) +
      line(16, "plugin:fs|read_text_file",
           {{"path", (data_root(program) / "settings_secrets.json").string()}}) +
      line(17, "plugin:fs|read_text_file", {{"path", (program.scope() / "meetings.db").string()}});
  auto run = program.run(input);
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], "under the data root");
  const std::string text = "under the data root";
  // `read_file` answers with a list of byte values rather than text, so the expected list begins
  // with 117 for 'u'.
  std::vector<int> bytes(text.begin(), text.end());
  EXPECT_EQ(run.answer(2)["ok"], json(bytes));
  EXPECT_EQ(run.answer(3)["err"], "forbidden path: /etc/hostname");
  // The message names the path as it was asked for, not the target of the link.
  EXPECT_EQ(run.answer(4)["err"], "forbidden path: " + (root / "hostname-link").string());
  // The path climbs out of the vault through "..". Only the start of the message is compared,
  // which leaves open how the path is spelled in it.
  EXPECT_TRUE(run.answer(5)["err"].get<std::string>().starts_with("forbidden path: "))
      << run.answer(5);
  EXPECT_EQ(run.answer(6)["ok"], nullptr);  // cancelled
  EXPECT_EQ(run.answer(7)["ok"], "/etc/hostname");
  EXPECT_EQ(run.answer(8)["ok"], hostname);
  // A missing file within the scope is an ordinary false, not an error.
  EXPECT_EQ(run.answer(9)["ok"], false);
  EXPECT_EQ(run.answer(10)["ok"], nullptr);
  // The answer to a write is just null, so the file itself is what shows that the text arrived.
  EXPECT_EQ(vellumio::testing::read_file(root / "out.txt"), "written");
  EXPECT_EQ(run.answer(11)["err"],
            "Command plugin:fs|write_text_file not allowed for window mini_bar");
  // A refusal must come before the file is touched: not even an empty file may appear.
  EXPECT_FALSE(fs::exists(root / "out2.txt"));
  EXPECT_EQ(run.answer(12)["ok"]["isFile"], true);
  EXPECT_EQ(run.answer(12)["ok"]["size"], 19);
  EXPECT_EQ(run.answer(13)["ok"], true);
  EXPECT_EQ(run.answer(14)["err"], "forbidden path: relative.txt");
  EXPECT_TRUE(run.answer(16)["err"].get<std::string>().starts_with("forbidden path: "))
      << run.answer(16);
  EXPECT_TRUE(run.answer(17)["err"].get<std::string>().starts_with("forbidden path: "))
      << run.answer(17);
  auto reveal = effects(run, "reveal");
  ASSERT_EQ(reveal.size(), 1u);
  EXPECT_EQ(reveal[0]["path"], (root / "notes.txt").string());
}

// Arguments beside the pages' typed forms: wrong types, keys left out, the older spellings and
// the options standing in the arguments themselves, each answered as the router reads it.
TEST(ShellPluginsProgram, ArgumentsOffTheTypedFormsAreReadLeniently) {
  HeadlessProgram program(VELLUMIO_BIN);
  const fs::path root = program.scope() / "vault";
  fs::create_directories(root);
  vellumio::testing::write_file(root / "one.txt", "1");
  vellumio::testing::write_file(root / "two.txt", "2");
  // The write rows share this file, so their order decides its final text: "one", then "!" in its
  // place, then "two" appended, giving "!two". The rows with no text or a number as data fail and
  // must leave it unchanged.
  const std::string a = (root / "a.txt").string();
  // Rows carry no id. Both loops below count from 1 in table order, so a row can be inserted
  // without renumbering.
  struct Row {
    json args;
    std::string cmd;
    json want;                                  // {"ok":…} or {"err":…}
    // A null given here is still a queued answer, as in the `message` row, where it leads to
    // false. Left out, nothing is queued at all.
    std::optional<json> dialog = std::nullopt;  // the dialog's answer queued before the call
  };
  // The store rows build on each other: the first load yields resource id 1, and "n" and "m" are
  // then set, which makes the length 2. The refused delete and the refused close in between must
  // not change that. `get` answers a pair of value and found flag, so a stored null reads as null
  // and true. 4294967296 is one past the 32-bit range and must be reported whole, not cut down to
  // 0. In the dialog rows `{"/p"}` is a list of one, while "/r" is a plain string because "yes" is
  // not true.
  const std::vector<Row> rows = {
      {{{"path", "prefs.json"}}, "plugin:store|load", {{"ok", 1}}},
      {{{"rid", "1"}, {"key", "k"}}, "plugin:store|get", {{"err", "missing or invalid `rid`"}}},
      // The store is looked up before the key is read.
      {{{"rid", 99}}, "plugin:store|get", {{"err", "the resource id 99 is invalid"}}},
      {{{"rid", -1}, {"key", "k"}}, "plugin:store|get", {{"err", "the resource id -1 is invalid"}}},
      {{{"rid", 1}}, "plugin:store|get", {{"err", "missing or invalid `key`"}}},
      // The store keeps any JSON value, and null for none.
      {{{"rid", 1}, {"key", "n"}, {"value", 5}}, "plugin:store|set", {{"ok", nullptr}}},
      {{{"rid", 1}, {"key", "n"}}, "plugin:store|get", {{"ok", {5, true}}}},
      {{{"rid", 1}, {"key", "m"}}, "plugin:store|set", {{"ok", nullptr}}},
      {{{"rid", 1}, {"key", "m"}}, "plugin:store|get", {{"ok", {nullptr, true}}}},
      {{{"rid", 1}, {"key", 3}}, "plugin:store|delete", {{"err", "missing or invalid `key`"}}},
      {{{"rid", 4294967296LL}},
       "plugin:resources|close",
       {{"err", "the resource id 4294967296 is invalid"}}},
      {{{"rid", 1}}, "plugin:store|length", {{"ok", 2}}},
      // "contents" when there is no "data"; the path is checked before the text is read.
      {{{"path", a}, {"contents", "one"}}, "plugin:fs|write_text_file", {{"ok", nullptr}}},
      {{{"path", a}, {"data", "!"}, {"options", {{"append", "yes"}}}},
       "plugin:fs|write_text_file",
       {{"ok", nullptr}}},
      {{{"path", a}, {"data", "two"}, {"options", {{"append", true}}}},
       "plugin:fs|write_text_file",
       {{"ok", nullptr}}},
      {{{"path", "/etc/x"}}, "plugin:fs|write_text_file", {{"err", "forbidden path: /etc/x"}}},
      {{{"path", a}}, "plugin:fs|write_text_file", {{"err", "missing or invalid `contents`"}}},
      {{{"path", a}, {"data", 7}},
       "plugin:fs|write_text_file",
       {{"err", "missing or invalid `data`"}}},
      {{{"path", 1}}, "plugin:fs|exists", {{"err", "missing or invalid `path`"}}},
      {{{"paths", {(root / "one.txt").string(), (root / "two.txt").string()}}},
       "plugin:opener|reveal_item_in_dir",
       {{"ok", nullptr}}},
      {{{"paths", json::array()}},
       "plugin:opener|reveal_item_in_dir",
       {{"err", "missing or invalid `path`"}}},
      {json::object(), "plugin:opener|reveal_item_in_dir", {{"err", "missing or invalid `path`"}}},
      {{{"paths", {"/etc/hostname"}}},
       "plugin:opener|reveal_item_in_dir",
       {{"err", "forbidden path: /etc/hostname"}}},
      {{{"path", 2}}, "plugin:opener|open_path", {{"err", "missing or invalid `path`"}}},
      {{{"url", 5}}, "plugin:opener|open_url", {{"err", "missing or invalid `url`"}}},
      {{{"text", 5}},
       "plugin:clipboard-manager|write_text",
       {{"err", "missing or invalid `text`"}}},
      // A notification's options may stand in the arguments; a body of another type is none.
      {{{"title", "Bare"}, {"body", 4}}, "plugin:notification|notify", {{"ok", nullptr}}},
      {{{"options", {{"body", "x"}}}},
       "plugin:notification|notify",
       {{"err", "missing or invalid `title`"}}},
      // Several may be picked: one path comes back as a list, options or not.
      {{{"options", {{"multiple", true}}}}, "plugin:dialog|open", {{"ok", {"/p"}}}, "/p"},
      {{{"multiple", true}, {"directory", true}}, "plugin:dialog|open", {{"ok", {"/q"}}}, "/q"},
      {{{"options", {{"multiple", "yes"}}}}, "plugin:dialog|open", {{"ok", "/r"}}, "/r"},
      {{{"options", {{"defaultPath", "x.md"}, {"filters", {{{"extensions", {"md", 3}}}, "junk"}}}}},
       "plugin:dialog|save",
       {{"ok", "/s.md"}},
       "/s.md"},
      {{{"message", 3}}, "plugin:dialog|message", {{"ok", false}}, nullptr},
      {{{"message", "Go?"}, {"okLabel", 1}}, "plugin:dialog|confirm", {{"ok", true}}, true},
  };
  std::string input;
  int id = 0;
  for (const auto& r : rows) {
    // The answer goes in directly ahead of its own call, so that no earlier dialog row can take
    // it.
    if (r.dialog) input += dialog_answer(*r.dialog);
    input += line(++id, r.cmd, r.args);
  }
  // Placed last because it ends the program; the rows before it need their answers first.
  input += line(++id, "plugin:process|exit", {{"code", "3"}});
  auto run = program.run(input);
  id = 0;
  // Repeats the numbering of the first loop. The two have to stay in step, or each answer is held
  // against the wrong row.
  for (const auto& r : rows) {
    json got = run.answer(++id);
    got.erase("id");
    EXPECT_EQ(got, r.want) << r.cmd << " " << r.args.dump();
  }
  EXPECT_EQ(run.answer(++id)["ok"], nullptr);
  // A code that is not a whole number ends the program as none does.
  EXPECT_EQ(run.status, 0) << run.err;
  // A flag of another type is no flag: the second write replaced the first.
  EXPECT_EQ(vellumio::testing::read_file(root / "a.txt"), "!two");
  auto reveal = effects(run, "reveal");
  // One call with two paths gives two effects in the order of the list. The calls with an empty
  // list, with no path and with /etc/hostname give none.
  ASSERT_EQ(reveal.size(), 2u);
  EXPECT_EQ(reveal[1]["path"], (root / "two.txt").string());
  auto notes = effects(run, "notify");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "Bare");
  // The body was the number 4, which is dropped rather than turned into text. The call without a
  // title failed, so this is the sole notification.
  EXPECT_EQ(notes[0]["body"], nullptr);
}

// Both runs use the same `HeadlessProgram` and so the same home folder, which is what carries the
// file over. Resource ids do not carry over: each run loads the store anew and gets 1.
TEST(ShellPluginsProgram, StoreValueSurvivesARestart) {
  HeadlessProgram program(VELLUMIO_BIN);
  // "theme" enters through the defaults and "window" through a set, and the save writes both.
  // Requests 4 and 5 try a name that climbs out of the data folder and an absolute one; both are
  // refused by name.
  auto first = program.run(
      line(1, "plugin:store|load",
           {{"path", "prefs.json"}, {"options", {{"defaults", {{"theme", "light"}}}}}}) +
      line(2, "plugin:store|set",
           {{"rid", 1}, {"key", "window"}, {"value", {{"w", 800}, {"h", 600}}}}) +
      line(3, "plugin:store|save", {{"rid", 1}}) +
      line(4, "plugin:store|load", {{"path", "../escape.json"}}) +
      line(5, "plugin:store|load", {{"path", "/tmp/abs.json"}}));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.answer(1)["ok"], 1);
  EXPECT_EQ(first.answer(3)["ok"], nullptr);
  EXPECT_EQ(first.answer(4)["err"], "invalid store path: ../escape.json");
  EXPECT_EQ(first.answer(5)["err"], "invalid store path: /tmp/abs.json");
  EXPECT_TRUE(fs::exists(data_root(program) / "prefs.json"));

  // No defaults are given this time, so "theme" can come from the file alone. Request 6 asks for a
  // store that is already open and gets its existing id, and request 8 uses that id after request
  // 7 has closed it.
  auto second = program.run(line(1, "plugin:store|load", {{"path", "prefs.json"}}) +
                            line(2, "plugin:store|get", {{"rid", 1}, {"key", "window"}}) +
                            line(3, "plugin:store|entries", {{"rid", 1}}) +
                            line(4, "plugin:store|delete", {{"rid", 1}, {"key", "theme"}}) +
                            line(5, "plugin:store|keys", {{"rid", 1}}) +
                            line(6, "plugin:store|get_store", {{"path", "prefs.json"}}) +
                            line(7, "plugin:resources|close", {{"rid", 1}}) +
                            line(8, "plugin:store|length", {{"rid", 1}}));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.answer(2)["ok"], json::array({{{"w", 800}, {"h", 600}}, true}));
  // The order of the two entries counts in this comparison; the order of "h" and "w" inside the
  // object does not.
  EXPECT_EQ(second.answer(3)["ok"],
            json::parse(R"([["theme","light"],["window",{"h":600,"w":800}]])"));
  EXPECT_EQ(second.answer(4)["ok"], true);
  EXPECT_EQ(second.answer(5)["ok"], json::array({"window"}));
  EXPECT_EQ(second.answer(6)["ok"], 1);
  EXPECT_EQ(second.answer(8)["err"], "the resource id 1 is invalid");
}

TEST(ShellPluginsProgram, SignInClientSessionLivesInTheCredentialStoreNotTheAuthFile) {
  HeadlessProgram program(VELLUMIO_BIN);
  // The file-backed credential store, never a desktop session's Secret Service.
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // This is a string that happens to hold JSON, not an object. It must come back character for
  // character, which is why the later checks compare it as text.
  const std::string item = R"({"access_token":"tok-access-1","refresh_token":"tok-refresh-1"})";
  auto first = program.run(
      line(1, "plugin:store|load", {{"path", "supabase-auth.json"}}) +
      line(2, "plugin:store|set", {{"rid", 1}, {"key", "hosted-auth-session"}, {"value", item}}) +
      line(3, "plugin:store|set", {{"rid", 1}, {"key", "other"}, {"value", "plain"}}) +
      line(4, "plugin:store|save", {{"rid", 1}}) +
      line(5, "plugin:store|get", {{"rid", 1}, {"key", "hosted-auth-session"}}) +
      line(6, "plugin:store|entries", {{"rid", 1}}));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.answer(2)["ok"], nullptr) << first.answer(2);
  // The caller sees the full item and cannot tell that it is kept elsewhere than "other".
  EXPECT_EQ(first.answer(5)["ok"], json::array({item, true}));
  const std::string file = vellumio::testing::read_file(data_root(program) / "supabase-auth.json");
  // Both tokens begin with "tok-", so one search covers the access and the refresh token.
  EXPECT_EQ(file.find("tok-"), std::string::npos) << file;
  // The file keeps the key with a bare true, which records that an item exists without saying what
  // it is. The ordinary key beside it is written as it was set.
  EXPECT_EQ(json::parse(file)["hosted-auth-session"], true);
  EXPECT_EQ(json::parse(file)["other"], "plain");
  const std::string secrets =
      vellumio::testing::read_file(data_root(program) / "settings_secrets.json");
  // The entry is itself a string containing the JSON form of the value. As the value is a string
  // too, it is quoted and escaped once more, hence `json(item).dump()` and not `item`.
  EXPECT_EQ(json::parse(secrets)["auth/client-session"], json(item).dump());

  // The next run reads the item back; deleting it drops the credential entry too.
  auto second =
      program.run(line(1, "plugin:store|load", {{"path", "supabase-auth.json"}}) +
                  line(2, "plugin:store|get", {{"rid", 1}, {"key", "hosted-auth-session"}}) +
                  line(3, "plugin:store|delete", {{"rid", 1}, {"key", "hosted-auth-session"}}) +
                  line(4, "plugin:store|get", {{"rid", 1}, {"key", "hosted-auth-session"}}) +
                  line(5, "plugin:store|save", {{"rid", 1}}));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.answer(2)["ok"], json::array({item, true}));
  EXPECT_EQ(second.answer(3)["ok"], true);
  // False in second place means that the key is absent; a key that holds null would answer null
  // and true.
  EXPECT_EQ(second.answer(4)["ok"], json::array({nullptr, false}));
  EXPECT_FALSE(
      json::parse(vellumio::testing::read_file(data_root(program) / "settings_secrets.json"))
          .contains("auth/client-session"));
  EXPECT_FALSE(json::parse(vellumio::testing::read_file(data_root(program) / "supabase-auth.json"))
                   .contains("hosted-auth-session"));
}

TEST(ShellPluginsProgram, AssetServerPagesRangesAndScope) {
  HeadlessProgram program(VELLUMIO_BIN);
  vellumio::testing::TempDir pages;
  vellumio::testing::write_file(pages / "index.html", "<!doctype html><title>Vellumio</title>");
  // Has the program serve its pages from this folder, so the expected body is the short text
  // written above.
  program.set_env("VELLUMIO_PAGES_DIR", pages.path().string());
  const fs::path vault = program.scope() / "vault";
  fs::create_directories(vault / "notes");
  // 1 << 20 is 1048576 bytes, the total expected in the Content-Range headers below. The letters
  // repeat every 26 bytes, so byte 99 is 'v' (99 % 26 = 21), and a slice taken a few bytes off
  // would not match.
  std::string big(1 << 20, 'a');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  vellumio::testing::write_file(vault / "notes" / "clip.mp4", big);
  vellumio::testing::TempDir outside;
  vellumio::testing::write_file(outside / "private.txt", "private");
  // A link inside the vault to a file outside it, for the last fetch.
  fs::create_symlink(outside / "private.txt", vault / "notes" / "leak.txt");

  // Builds a fetch as the page's scheme handler would receive it. Without a range the key is left
  // out altogether instead of being sent empty.
  auto fetch = [](const std::string& uri, const std::string& range = "") {
    json f{{"uri", uri}};
    if (!range.empty()) f["range"] = range;
    return json{{"fetch", f}}.dump() + "\n";
  };
  // An absolute path brings its own leading slash, so the URI has two after the host.
  auto asset = [](const fs::path& p) { return "asset://localhost/" + p.string(); };
  // Fetches have no id. Their results are matched by position, so the order here is the order of
  // `served` below.
  auto run = program.run(fetch("vellumio-app://localhost/no/such/page") +
                         fetch(asset(vault / "notes" / "clip.mp4"), "bytes=0-99") +
                         fetch(asset(vault / "notes" / "clip.mp4"), "bytes=2000000-") +
                         fetch(asset(outside / "private.txt")) +
                         fetch(asset(vault / "notes" / "leak.txt")));
  ASSERT_EQ(run.status, 0) << run.err;
  auto served = effects(run, "fetch");
  ASSERT_EQ(served.size(), 5u) << run.err;

  // No such page exists, yet the answer is 200 with index.html, which leaves the route to the
  // page's own script.
  EXPECT_EQ(served[0]["status"], 200);
  EXPECT_EQ(served[0]["body"], "<!doctype html><title>Vellumio</title>");
  EXPECT_EQ(served[0]["headers"]["Content-Type"], "text/html; charset=utf-8");
  EXPECT_TRUE(served[0]["headers"].contains("Content-Security-Policy"));

  EXPECT_EQ(served[1]["status"], 206);
  // Both ends of a byte range are included, so 0-99 is 100 bytes.
  EXPECT_EQ(served[1]["length"], 100);
  EXPECT_EQ(served[1]["body"], big.substr(0, 100));
  EXPECT_EQ(served[1]["headers"]["Content-Range"], "bytes 0-99/1048576");

  EXPECT_EQ(served[2]["status"], 416);
  EXPECT_EQ(served[2]["headers"]["Content-Range"], "bytes */1048576");
  // The first path is plainly outside the vault; the second is inside by name and outside by
  // target. Both are refused alike.
  EXPECT_EQ(served[3]["status"], 403);
  EXPECT_EQ(served[4]["status"], 403);
}

}  // namespace
