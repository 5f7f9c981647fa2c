// vellumio-catalogue as a program: its JSON lines against the dispatcher's golden command table,
// and the typed command object it generates, run under Node with a stub `invoke`.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/model.h"
#include "support/temp_dir.h"

namespace vellumio::catalogue {
namespace {

struct Output {
  int status = -1;
  std::string text;
};

Output run(const std::string& command) {
  Output out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.text.append(buf, n);
  out.status = ::pclose(p);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<nlohmann::json> tool_lines(const std::string& what) {
  auto out = run(std::string(VELLUMIO_CATALOGUE_BIN) + " " + what);
  EXPECT_EQ(out.status, 0);
  std::vector<nlohmann::json> docs;
  for (const auto& l : lines_of(out.text)) docs.push_back(nlohmann::json::parse(l));
  return docs;
}

struct GoldenRow {
  std::string mode, args;
};

std::map<std::string, GoldenRow> golden_table(const char* file = VELLUMIO_TEST_DATA
                                              "/command_table.tsv") {
  std::map<std::string, GoldenRow> rows;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
    rows[f[0]] = {f[1], f[2]};
  }
  return rows;
}

// The table's argument notation: camelCase keys in order, optional ones in brackets, "-" for none.
std::string args_of(const nlohmann::json& command) {
  std::string out;
  for (const auto& p : command["parameters"]) {
    std::string key = lower_camel(p["name"].get<std::string>());
    bool optional = p["type"].is_object() && p["type"].contains("optional");
    out += (out.empty() ? "" : ",") + (optional ? "[" + key + "]" : key);
  }
  return out.empty() ? "-" : out;
}

TEST(CatalogueTool, CommandsAgreeWithTheGoldenCommandTable) {
  auto commands = tool_lines("commands");
  auto golden = golden_table();
  auto setting_rows = golden_table(VELLUMIO_TEST_DATA "/setting_commands.tsv");
  // The fixed 408, then the per-key setting commands of their own table.
  EXPECT_EQ(golden.size(), 408u);
  ASSERT_EQ(commands.size(), 408u + setting_rows.size());
  EXPECT_EQ(commands[407]["name"], "is_laptop");
  for (size_t i = 408; i < commands.size(); ++i)
    EXPECT_TRUE(setting_rows.contains(commands[i]["name"].get<std::string>())) << i;
  golden.merge(setting_rows);
  EXPECT_EQ(golden.size(), commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const auto& c = commands[i];
    std::string name = c["name"];
    SCOPED_TRACE(std::to_string(i) + " " + name);
    auto it = golden.find(name);
    ASSERT_NE(it, golden.end()) << "not in the command table";
    // The dispatcher answers a few commands itself; the catalogue calls them synchronous.
    if (it->second.mode != "dispatcher")
      EXPECT_EQ(it->second.mode, c["is_async"].get<bool>() ? "async" : "sync");
    else
      EXPECT_FALSE(c["is_async"].get<bool>());
    EXPECT_EQ(it->second.args, args_of(c));
  }
}

TEST(CatalogueTool, PrintsTheRegistryInKeyOrderAndRefusesUnknownRequests) {
  auto types = tool_lines("types");
  ASSERT_FALSE(types.empty());
  for (size_t i = 1; i < types.size(); ++i) {
    auto a = types[i - 1]["name"].get<std::string>(), b = types[i]["name"].get<std::string>();
    EXPECT_TRUE(a < b || (a == b && types[i - 1]["identity"].get<uint64_t>() <
                                        types[i]["identity"].get<uint64_t>()))
        << a << " before " << b;
  }
  // NoteWithContent holds the note's fields flattened, then its own `markdown`.
  for (const auto& t : types) {
    if (t["name"] != "NoteWithContent") continue;
    const auto& fields = t["shape"]["record"]["fields"];
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_TRUE(fields[0]["flatten"].get<bool>());
    EXPECT_EQ(fields[0]["type"]["record"]["name"], "Note");
    EXPECT_EQ(fields[1]["name"], "markdown");
  }
  EXPECT_NE(run(std::string(VELLUMIO_CATALOGUE_BIN) + " 2>/dev/null").status, 0);
  EXPECT_NE(run(std::string(VELLUMIO_CATALOGUE_BIN) + " everything 2>/dev/null").status, 0);
}

// The generated object against a stub `invoke` that records each call and answers from a table:
// a value, a rejection with the command's text, or a rejection with an Error of the front-end.
constexpr const char* kScript = R"JS(
import { makeCommands, nonWrappingCommands } from "./commands.ts";
const calls = [];
const answers = {
  change_binding: () => Promise.resolve({ success: true, binding: null, error: null }),
  change_ptt_setting: () => Promise.resolve(null),
  set_user_name: () => Promise.reject("name too long"),
  set_app_theme: () => Promise.reject(new TypeError("ipc closed")),
  get_keyboard_implementation: () => Promise.resolve("key_listener"),
  get_share_base_url: () => Promise.resolve("https://share.example"),
  cancel_operation: () => Promise.resolve(undefined),
  report_frontend_error: () => Promise.reject("unwrapped"),
  set_auth_session: () => Promise.resolve(null),
  set_log_level: () => Promise.reject({ code: 3 }),
};
// Records whether an argument object was passed at all.
const c = makeCommands((...a) => { calls.push(a); return answers[a[0]](); });
const out = {};
const settle = async (name, f) => {
  try { out[name] = { value: await f() }; } catch (e) { out[name] = { thrown: String(e), error: e instanceof Error }; }
};
await settle("binding", () => c.changeBinding("transcribe", "ctrl+space"));
await settle("setter", () => c.changePttSetting(true));
await settle("refused", () => c.setUserName("x".repeat(300)));
await settle("runtime", () => c.setAppTheme("dark"));
await settle("value", () => c.getKeyboardImplementation());
await settle("share", () => c.getShareBaseUrl());
await settle("none", () => c.cancelOperation());
await settle("noneRejected", () => c.reportFrontendError("window_error", "boom", null, null));
await settle("objectRefused", () => c.setLogLevel("info"));
await settle("session", () => c.setAuthSession({ access_token: "a", refresh_token: "r" }));
out.calls = calls;
out.nonWrapping = nonWrappingCommands;
out.methods = Object.keys(c);
console.log(JSON.stringify(out));
)JS";

// What the check script finds running the tool's generated command object under the pinned
// Node; null, with the failure recorded, when the tool or the script does not run.
nlohmann::json run_check_script() {
  testing::TempDir dir;
  auto ts = run(std::string(VELLUMIO_CATALOGUE_BIN) + " typescript");
  EXPECT_EQ(ts.status, 0);
  if (ts.status != 0) return nullptr;
  testing::write_file(dir / "commands.ts", ts.text);
  testing::write_file(dir / "check.mts", kScript);
  auto out = run("cd '" + dir.path().string() + "' && '" + VELLUMIO_NODE +
                 "' --no-warnings --experimental-strip-types check.mts 2>&1");
  EXPECT_EQ(out.status, 0) << out.text;
  if (out.status != 0) return nullptr;
  return nlohmann::json::parse(out.text);
}

TEST(CatalogueTool, GeneratedCommandObjectWrapsOnlySuccessOrErrorCommands) {
  if (!std::filesystem::exists(VELLUMIO_NODE)) GTEST_SKIP() << "no Node at " << VELLUMIO_NODE;
  nlohmann::json r = run_check_script();
  ASSERT_FALSE(r.is_null());

  EXPECT_EQ(r["binding"]["value"],
            nlohmann::json::parse(
                R"({"status":"ok","data":{"success":true,"binding":null,"error":null}})"));
  EXPECT_EQ(r["setter"]["value"], nlohmann::json::parse(R"({"status":"ok","data":null})"));
  EXPECT_EQ(r["refused"]["value"],
            nlohmann::json::parse(R"({"status":"error","error":"name too long"})"));
  EXPECT_EQ(r["runtime"]["thrown"], "TypeError: ipc closed");
  EXPECT_TRUE(r["runtime"]["error"].get<bool>());
  EXPECT_EQ(r["value"]["value"], "key_listener");
  EXPECT_EQ(r["share"]["value"], "https://share.example");
  EXPECT_FALSE(r["none"].contains("thrown"));
  EXPECT_EQ(r["noneRejected"]["thrown"], "unwrapped");
  EXPECT_FALSE(r["noneRejected"]["error"].get<bool>());
  // A rejection that is neither a text nor an Error of the front-end is still the envelope.
  EXPECT_EQ(r["objectRefused"]["value"],
            nlohmann::json::parse(R"({"status":"error","error":"{\"code\":3}"})"));

  // The methods that return the result itself are listed by command name: the 36 of the
  // binding list, and `estimate_cloud_tokens`, whose handler cannot fail either.
  std::set<std::string> direct;
  for (const auto& n : r["nonWrapping"]) direct.insert(n.get<std::string>());
  const std::set<std::string> expected = {"get_available_typing_tools",
                                          "get_keyboard_implementation",
                                          "cancel_operation",
                                          "get_telemetry_mode",
                                          "report_frontend_error",
                                          "track_product_event",
                                          "get_running_apps",
                                          "get_dictation_routing",
                                          "play_test_sound",
                                          "check_custom_sounds",
                                          "is_recording",
                                          "meeting_banner_dismiss",
                                          "toggle_recorder",
                                          "set_recorder_expanded",
                                          "set_recorder_collapsed",
                                          "check_microphone_permission_fresh",
                                          "get_microphone_permission_status",
                                          "can_open_microphone_preferences",
                                          "set_model_unload_timeout",
                                          "toggle_dictation_from_minibar",
                                          "resize_mini_bar_window",
                                          "companion_context",
                                          "check_browser_automation",
                                          "resize_quick_ask",
                                          "quick_ask_log",
                                          "get_processing_state",
                                          "get_share_base_url",
                                          "get_auth_session",
                                          "set_supabase_config",
                                          "is_authenticated",
                                          "last_integration_event",
                                          "apple_calendar_status",
                                          "handle_integrations_deep_link",
                                          "connectors_enabled_in_chat",
                                          "connector_usage",
                                          "connector_dependants",
                                          "estimate_cloud_tokens"};
  EXPECT_EQ(direct, expected);
  EXPECT_EQ(r["nonWrapping"].size(), expected.size());

  // Parameters positionally, sent under their camelCase keys; none: no argument object at all.
  const auto& calls = r["calls"];
  EXPECT_EQ(calls[0], nlohmann::json::parse(
                          R"(["change_binding",{"id":"transcribe","binding":"ctrl+space"}])"));
  EXPECT_EQ(calls[1], nlohmann::json::parse(R"(["change_ptt_setting",{"enabled":true}])"));
  EXPECT_EQ(calls[4], nlohmann::json::parse(R"(["get_keyboard_implementation"])"));
  EXPECT_EQ(calls[6], nlohmann::json::parse(R"(["cancel_operation"])"));
  EXPECT_EQ(
      calls[7],
      nlohmann::json::parse(
          R"(["report_frontend_error",{"source":"window_error","message":"boom","stack":null,"url":null}])"));

  // One method per command, in catalogue order: the fixed 408, then the per-key setting
  // commands of their own table.
  const auto& methods = r["methods"];
  ASSERT_EQ(methods.size(), 408u + golden_table(VELLUMIO_TEST_DATA "/setting_commands.tsv").size());
  EXPECT_EQ(methods[0], "changeBinding");
  EXPECT_EQ(methods[407], "isLaptop");
}

// The session is sent whole under its one key.
TEST(CatalogueTool, GeneratedSetAuthSessionSendsTheSessionUnderOneKey) {
  if (!std::filesystem::exists(VELLUMIO_NODE)) GTEST_SKIP() << "no Node at " << VELLUMIO_NODE;
  nlohmann::json r = run_check_script();
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["calls"].back(),
            nlohmann::json::parse(
                R"(["set_auth_session",{"session":{"access_token":"a","refresh_token":"r"}}])"));
  // Every method is the camel case of its command's name, in catalogue order.
  auto commands = tool_lines("commands");
  ASSERT_EQ(r["methods"].size(), commands.size());
  for (size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(r["methods"][i], lower_camel(commands[i]["name"].get<std::string>()));
}

// The members of `export interface <name> { ... }` in a generated declarations file.
std::vector<std::string> interface_members(const std::string& types_ts, const std::string& name) {
  std::vector<std::string> out;
  const std::string head = "export interface " + name + " {\n";
  size_t at = types_ts.find(head);
  if (at == std::string::npos) return out;
  std::istringstream body(types_ts.substr(at + head.size()));
  for (std::string line; std::getline(body, line) && line != "}";) {
    if (!line.starts_with("  ") || line.starts_with("   ") || line.starts_with("  /**")) continue;
    out.push_back(line.substr(2, line.find_first_of("?:") - 2));
  }
  return out;
}

// The declarations the tool writes: records as interfaces in field order with `?` and `| null`,
// plain enumerations as unions of their names, tagged ones as unions on the tag.
TEST(CatalogueTool, WritesOneDeclarationPerTypeInRegistryOrder) {
  auto ts = run(std::string(VELLUMIO_CATALOGUE_BIN) + " typescript-types");
  ASSERT_EQ(ts.status, 0);
  auto types = tool_lines("types");
  std::vector<std::string> declared;
  std::istringstream in(ts.text);
  for (std::string line; std::getline(in, line);) {
    for (std::string lead : {"export interface ", "export type "})
      if (line.starts_with(lead))
        declared.push_back(
            line.substr(lead.size(), line.find_first_of(" =", lead.size()) - lead.size()));
  }
  ASSERT_EQ(declared.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(declared[i], types[i]["name"]);

  for (const auto& t : types) {
    if (t["name"] != "AppSettings") continue;
    std::vector<std::string> fields;
    for (const auto& f : t["shape"]["record"]["fields"]) fields.push_back(f["name"]);
    EXPECT_EQ(interface_members(ts.text, "AppSettings"), fields);
    EXPECT_EQ(fields.size(), 113u);
  }
  const std::string kExpected[] = {
      "  bindings: Partial<Record<string, ShortcutBinding>>;\n",
      "  external_script_path: string | null;\n",
      "  custom_filler_words?: string[] | null;\n",
      "  audio_feedback_volume?: number;\n",
      "export type ModelUnloadTimeout =\n  | \"never\"\n  | \"immediately\"\n  | \"min2\"\n",
      "export type MediaScope =\n",
      "  | \"videoOnly\"\n",
      "  | { kind: \"emoji\"; value: string; }\n",
      "  | { kind: \"webhook\"; url: string;",
  };
  for (const auto& e : kExpected) EXPECT_NE(ts.text.find(e), std::string::npos) << e;
}

// The drift check: the committed files against the tool's output, passing when they agree and
// failing with the diff when the catalogue has moved on (here: a record's field that the
// committed declarations lack).
TEST(CatalogueTool, DriftCheckFailsWithTheDiffWhenTheCommittedFilesLag) {
  testing::TempDir root;
  std::filesystem::create_directories(root / "frontend" / "src" / "gen");
  auto types = run(std::string(VELLUMIO_CATALOGUE_BIN) + " typescript-types").text;
  auto commands = run(std::string(VELLUMIO_CATALOGUE_BIN) + " typescript").text;
  testing::write_file(root / "frontend" / "src" / "gen" / "commands.ts", commands);
  testing::write_file(root / "frontend" / "src" / "gen" / "types.ts", types);
  for (std::string what : {"events", "plugins"})
    testing::write_file(root / "frontend" / "src" / "gen" / (what + ".ts"),
                        run(std::string(VELLUMIO_CATALOGUE_BIN) + " typescript-" + what).text);
  auto check = [&] {
    return run(std::string(VELLUMIO_GEN_FRONTEND) + " " + VELLUMIO_CATALOGUE_BIN + " '" +
               root.path().string() + "' --check '" + (root / "out").string() + "' 2>&1");
  };
  auto agree = check();
  EXPECT_EQ(agree.status, 0) << agree.text;

  const std::string field = "  push_to_talk: boolean;\n";
  auto at = types.find(field);
  ASSERT_NE(at, std::string::npos);
  testing::write_file(root / "frontend" / "src" / "gen" / "types.ts",
                      types.substr(0, at) + types.substr(at + field.size()));
  auto lag = check();
  EXPECT_NE(lag.status, 0);
  EXPECT_NE(lag.text.find("\n+  push_to_talk: boolean;\n"), std::string::npos) << lag.text;
  EXPECT_NE(lag.text.find("run ./dev gen"), std::string::npos) << lag.text;

  // The committed copy in the checkout is current.
  auto committed =
      run(std::string(VELLUMIO_GEN_FRONTEND) + " " + VELLUMIO_CATALOGUE_BIN + " '" +
          VELLUMIO_SOURCE_DIR + "' --check '" + (root / "committed").string() + "' 2>&1");
  EXPECT_EQ(committed.status, 0) << committed.text;
}

}  // namespace
}  // namespace vellumio::catalogue
