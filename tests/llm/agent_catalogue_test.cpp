/*
 * Checks the agent's tool catalogue and the connector meta tools against stored JSON, so that a
 * changed name, description, schema or position fails a test. The expected list is put together in
 * two parts, first the vault tools converted from the MCP listing and then the agent-only tools of
 * the golden file, and is compared index by index. Further tests pass in damaged definitions and
 * make sure that editing one catalogue leaves the next one whole.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "llm/agent/catalogue.h"
#include "mcp_core/catalogue.h"
#include "mcp_core/catalogue_expected.h"

namespace vellumio::llm::agent {
namespace {

using nlohmann::json;

json golden() {
  // If the file cannot be read, the parse throws and the test fails, rather than going on with an
  // empty value.
  std::ifstream in(std::string(VELLUMIO_TEST_DATA) + "/agent_tools.json");
  return json::parse(in);
}

// The hand-written tools/list answer, in the agent's function form.
std::vector<json> vault_tools_expected() {
  std::vector<json> out;
  for (auto& d : json::parse(mcp_core::testing::kCatalogueJson))
    out.push_back({{"type", "function"},
                   {"function",
                    {{"name", d["name"]},
                     {"description", d["description"]},
                     {"parameters", d["inputSchema"]}}}});
  return out;
}

TEST(AgentCatalogue, EqualsTheGoldenDefinitions) {
  auto cat = agent_tool_catalogue();
  auto want = vault_tools_expected();
  // Fatal, because the fixed positions below rest on it: 17 vault tools take indices 0 to 16, so
  // the first agent-only tool sits at 17.
  ASSERT_EQ(want.size(), 17u);
  for (auto& t : golden()["agent_only"]) want.push_back(t);
  ASSERT_EQ(cat.tools.size(), 25u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(cat.tools[i], want[i]) << i;
  EXPECT_EQ(cat.tools[15]["function"]["name"], "view_image");
  EXPECT_EQ(cat.gated_tools,
            (std::set<std::string>{"create_note", "create_folder", "update_note",
                                   "complete_action_item", "run_command", "view_image"}));
  // No "required" at all on the two read tools; the default is a number.
  EXPECT_FALSE(cat.tools[17]["function"]["parameters"].contains("required"));
  EXPECT_FALSE(cat.tools[18]["function"]["parameters"].contains("required"));
  EXPECT_TRUE(
      cat.tools[17]["function"]["parameters"]["properties"]["hours"]["default"].is_number());
}

TEST(AgentCatalogue, MissingFieldsOfAVaultDefinition) {
  auto defs = mcp_core::tool_definitions();
  // Three kinds of damage, one per definition: a lost schema becomes an object schema without
  // properties, a lost description becomes null, and an entry that is no object still yields a
  // tool, with a null name.
  defs[0].erase("inputSchema");
  defs[1].erase("description");
  defs[2] = "not an object";
  auto cat = agent_tool_catalogue(defs);
  EXPECT_EQ(cat.tools[0]["function"]["parameters"],
            json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_TRUE(cat.tools[1]["function"]["description"].is_null());
  EXPECT_TRUE(cat.tools[2]["function"]["name"].is_null());
  EXPECT_EQ(cat.tools[2]["function"]["parameters"]["properties"], json::object());
}

TEST(AgentCatalogue, FreshCopiesAndStableWireForm) {
  auto first = agent_tool_catalogue();
  auto second = agent_tool_catalogue();
  EXPECT_EQ(json(first.tools).dump(), json(second.tools).dump());
  // Both members of the first catalogue are edited before the third is built. Were they shared
  // between calls, the third would show 24 tools and no gate.
  std::erase_if(first.tools, [](auto& t) { return t["function"]["name"] == "view_image"; });
  first.gated_tools.erase("view_image");
  auto third = agent_tool_catalogue();
  EXPECT_EQ(third.tools.size(), 25u);
  EXPECT_TRUE(third.gated_tools.contains("view_image"));
}

TEST(ConnectorMetaTools, GoldenForOneAndTwoToolkits) {
  auto g = golden();
  auto one = connector_meta_tools({"GMAIL"});
  ASSERT_EQ(one.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(one[i], g["meta_gmail"][i]) << i;
  auto two = connector_meta_tools({"GMAIL", "NOTION"});
  // The toolkit list shows up in the first meta tool alone; the other two stay equal whatever is
  // connected.
  EXPECT_EQ(two[0], g["meta_gmail_notion_first"]);
  EXPECT_EQ(two[1], one[1]);
  EXPECT_EQ(two[2], one[2]);

  // A connector_run call without "arguments" satisfies the schema's required keys.
  json call = {{"action", "GMAIL_SEND_EMAIL"}};
  for (auto& key : one[2]["function"]["parameters"]["required"])
    EXPECT_TRUE(call.contains(key.get<std::string>())) << key;
}

}  // namespace
}  // namespace vellumio::llm::agent
