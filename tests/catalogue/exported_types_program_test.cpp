// The desktop program under the headless shell answers in the shapes the catalogue gives: the
// settings record with the entry's fields in order, the shortcut change result, and the media
// scope under its one spelling.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/named_types.h"
#include "catalogue/wire_form.h"
#include "support/headless_program.h"

namespace vellumio::catalogue {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request_line;

// The answer to request `id` with its members in the order the program wrote them.
ordered_json ordered_answer(const HeadlessRun& run, int id) {
  for (const auto& line : run.raw_lines) {
    auto j = ordered_json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"] == id) return j;
  }
  return nullptr;
}

TEST(ExportedTypesProgram, AnswersInTheShapesTheCatalogueGives) {
  HeadlessProgram program(VELLUMIO_BIN);
  const HeadlessRun run = program.run(
      request_line(1, "get_default_settings") + request_line(2, "get_app_settings") +
      request_line(3, "change_binding", {{"id", "no_such_binding"}, {"binding", "ctrl+alt+k"}}) +
      request_line(4, "get_eviction_preview", {{"sessionId", "missing"}, {"scope", "video_only"}}) +
      request_line(5, "get_eviction_preview", {{"sessionId", "missing"}, {"scope", "videoOnly"}}));
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::string> catalogue;
  for (const auto& f : app_settings_fields()) catalogue.emplace_back(f.name);
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    ordered_json answer = ordered_answer(run, id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const ordered_json& settings =
        answer["ok"].contains("status") ? answer["ok"]["data"] : answer["ok"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : settings.items()) keys.push_back(key);
    EXPECT_EQ(keys, catalogue);
    EXPECT_EQ(wire_form_mismatch(types::AppSettings, settings), "");
  }

  ordered_json changed = ordered_answer(run, 3);
  ASSERT_TRUE(changed.contains("ok")) << changed.dump();
  EXPECT_EQ(wire_form_mismatch(types::BindingResponse, changed["ok"]), "");
  EXPECT_FALSE(changed["ok"]["success"].get<bool>());
  EXPECT_TRUE(changed["ok"]["binding"].is_null());

  // The snake-case spelling is refused by the argument's reader; the entry's spelling passes it
  // and the command goes on to find no such session.
  const json refused = run.answer(4), accepted = run.answer(5);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_NE(refused["err"].dump().find("unknown variant `video_only`"), std::string::npos)
      << refused.dump();
  ASSERT_TRUE(accepted.contains("err")) << accepted.dump();
  EXPECT_EQ(accepted["err"].dump().find("variant"), std::string::npos) << accepted.dump();
}

// The members of `export interface <name>` in the committed front-end declarations.
std::vector<std::string> generated_interface(const std::string& name) {
  std::ifstream in(std::string(VELLUMIO_SOURCE_DIR) + "/frontend/src/gen/types.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str(), head = "export interface " + name + " {\n";
  std::vector<std::string> out;
  size_t at = all.find(head);
  if (at == std::string::npos) return out;
  std::istringstream body(all.substr(at + head.size()));
  for (std::string line; std::getline(body, line) && line != "}";) {
    if (!line.starts_with("  ") || line.starts_with("   ") || line.starts_with("  /**")) continue;
    out.push_back(line.substr(2, line.find_first_of("?:") - 2));
  }
  return out;
}

// What the program answers has the keys the front-end's generated interface declares, in order:
// the workspace identity once it holds a colour (a missing colour leaves its optional key out,
// as the entry allows), and the default settings.
TEST(ExportedTypesProgram, AnswersCarryTheGeneratedInterfacesFields) {
  HeadlessProgram program(VELLUMIO_BIN);
  const json identity = {{"name", "Acme"}, {"avatar", ""}, {"accent_color", "#336699"}};
  const HeadlessRun run = program.run(
      request_line(1, "get_workspace_identity") +
      request_line(2, "set_workspace_identity", {{"identity", identity}}) +
      request_line(3, "get_workspace_identity") + request_line(4, "get_default_settings"));
  ASSERT_EQ(run.status, 0) << run.err;
  auto value_of = [&](int id) {
    ordered_json answer = ordered_answer(run, id);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer["ok"].is_object() && answer["ok"].contains("status") ? answer["ok"]["data"]
                                                                       : answer["ok"];
  };
  auto keys_of = [](const ordered_json& v) {
    std::vector<std::string> keys;
    for (const auto& [key, item] : v.items()) keys.push_back(key);
    return keys;
  };
  const ordered_json blank = value_of(1);
  EXPECT_EQ(wire_form_mismatch(types::WorkspaceIdentity, blank), "") << blank.dump();
  EXPECT_EQ(keys_of(value_of(3)), generated_interface("WorkspaceIdentity"));
  EXPECT_EQ(json(value_of(3)), identity);
  EXPECT_EQ(keys_of(value_of(4)), generated_interface("AppSettings"));
  EXPECT_EQ(generated_interface("AppSettings").size(), 113u);
}

}  // namespace
}  // namespace vellumio::catalogue
