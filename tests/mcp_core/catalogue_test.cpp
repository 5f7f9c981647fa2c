/*
 * Checks the MCP tool catalogue: its serialised form must equal a fixed text, and its entries must
 * follow the dispatch table in order.
 */
#include "mcp_core/catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp_core/catalogue_expected.h"
#include "mcp_core/tools.h"
#include "util/json.h"

namespace vellumio::mcp_core {
namespace {

TEST(Catalogue, WrittenOutEqualsTheFixedTexts) {
  EXPECT_EQ(json::dump(tool_definitions()), testing::kCatalogueJson);
}

TEST(Catalogue, FollowsTheDispatchTableAndIsFreshOnEveryCall) {
  auto tools = tool_definitions();
  ASSERT_EQ(tools.size(), tool_table().size());
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i]["name"], tool_table()[i].name);
    EXPECT_EQ(tools[i].size(), 3u);  // name, description, inputSchema and nothing else
  }
  // Changes to one returned copy must not show in the next call.
  tools[0]["name"] = "changed";
  tools.erase(1);
  EXPECT_EQ(tool_definitions().size(), 17u);
  EXPECT_EQ(tool_definitions()[0]["name"], "search_meetings");
}

}  // namespace
}  // namespace vellumio::mcp_core
