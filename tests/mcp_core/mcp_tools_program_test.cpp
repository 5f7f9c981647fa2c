// The built vellumio-mcp driven through pipes on a fixture vault, as an outside AI client
// drives it: the protocol's own answers, the catalogue byte for byte, and a tools/call of each
// meeting and people tool, refusals included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mcp_core/catalogue_expected.h"
#include "mcp_core/tool_fixture.h"
#include "util/json.h"
#include "util/process.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using testing::ToolFixture;

class McpToolsProgramTest : public ToolFixture {
 protected:
  process::RunResult mcp(std::string input) {
    process::RunOptions options;
    options.argv = {VELLUMIO_MCP_BIN};
    options.env = {{"XDG_DATA_HOME", (tmp_ / "data").string()},
                   {"VELLUMIO_VAULT", vault().string()},
                   {"VELLUMIO_CACHE", cache().string()}};
    options.stdin_data = std::move(input);
    options.timeout = std::chrono::seconds(60);
    auto result = process::run(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? std::move(*result) : process::RunResult{};
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static std::string request(int id, std::string_view method, const Json& params) {
    Json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = params;
    return json::dump(r) + "\n";
  }
};

TEST_F(McpToolsProgramTest, ProtocolAnswersAndTheCatalogue) {
  auto r = mcp(request(1, "initialize", Json::object()) +
               "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
               request(2, "resources/list", nullptr) + "{\"jsonrpc\":\n" +
               request(3, "tools/list", nullptr));
  EXPECT_EQ(r.exit_code, 0);
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), 3u) << r.stdout_bytes;  // no answer to the notification or bad line
  Json init = json::parse(out[0]).value();
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "vellumio-mcp");
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"unknown method: )"
                    R"(resources/list"}})");
  EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":3,"result":{"tools":)" +
                        std::string(testing::kCatalogueJson) + "}}");
  Json tools = json::parse(out[2]).value()["result"]["tools"];
  ASSERT_EQ(tools.size(), 17u);
  EXPECT_EQ(tools[0]["name"], "search_meetings");
  EXPECT_EQ(tools[16]["name"], "vault_info");
  EXPECT_THAT(r.stderr_bytes, HasSubstr("[mcp] parse error: "));
}

TEST_F(McpToolsProgramTest, EachMeetingAndPeopleToolAnswersThroughThePipe) {
  struct Call {
    const char* tool;
    const char* args;
    const char* error;  // null: a result
  };
  const Call calls[] = {
      {"search_meetings", R"({"query":"budget"})", nullptr},
      {"search_meetings", R"({"query":"budget","limit":0})", nullptr},
      {"read_meeting", R"({"meeting_id":"s-weekly"})", nullptr},
      {"read_meeting", R"({"meeting_id":"../outside/evil"})", "meeting not found: ../outside/evil"},
      {"read_transcript", R"({"meeting_id":"2026-05-01-weekly","start_ms":2000})", nullptr},
      {"list_meetings", R"({"attendee_email":"team"})", nullptr},
      {"list_action_items", R"({"status":"open","assignee":"ops-team"})", nullptr},
      {"list_attendees", R"({"meeting_id":"2026-04-30-retro"})", nullptr},
      {"list_attendees", R"({"meeting_id":"nope"})", "meeting not found: nope"},
      {"find_people", R"({"query":"OPS"})", nullptr},
      {"read_person", R"({"slug":"ada"})", nullptr},
      {"read_person", R"({"slug":"../secrets"})", "person not found: ../secrets"},
      {"read_person", R"({"slug":"C:alex"})", "person not found: C:alex"},
      {"read_meeting", R"({})", "missing required argument: meeting_id"},
  };
  std::string input;
  int id = 10;
  for (const auto& c : calls) {
    input +=
        request(id++, "tools/call", {{"name", c.tool}, {"arguments", json::parse(c.args).value()}});
  }
  auto r = mcp(input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_bytes, "");
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), std::size(calls)) << r.stdout_bytes;

  id = 10;
  for (size_t k = 0; k < std::size(calls); ++k, ++id) {
    const Call& c = calls[k];
    std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
    if (c.error) {
      EXPECT_EQ(out[k],
                head + R"("error":{"code":-32603,"message":)" + json::dump(Json(c.error)) + "}}");
      continue;
    }
    // The program answers exactly what the dispatcher gives in process.
    auto envelope = call(c.tool, c.args);
    ASSERT_TRUE(envelope) << c.tool << ": " << envelope.error().message();
    EXPECT_EQ(out[k], head + R"("result":)" + json::dump(*envelope) + "}") << c.tool << c.args;
  }

  // And what it gives is the fixture's content.
  auto text_of = [&](size_t k) {
    Json line = json::parse(out[k]).value();
    return json::parse(line["result"]["content"][0]["text"].get<std::string>()).value();
  };
  EXPECT_EQ(text_of(0).at(0)["path"], "folders/Work/2026-05-01-weekly/transcript.jsonl");
  EXPECT_EQ(text_of(1), Json::array());
  EXPECT_THAT(text_of(2)["content"].get<std::string>(), HasSubstr("session_id: s-weekly"));
  EXPECT_EQ(text_of(4).size(), 2u);
  EXPECT_EQ(text_of(5).at(0)["id"], "s-weekly");
  EXPECT_EQ(text_of(6).at(0)["id"], "a1");
  EXPECT_EQ(text_of(7)["attendees"].size(), 3u);
  EXPECT_EQ(text_of(9).size(), 2u);
  EXPECT_EQ(text_of(10)["body"], "Met at the retro.\n");
}

TEST_F(McpToolsProgramTest, InvalidUtf8EndsTheSessionWithStatusOne) {
  auto r =
      mcp(request(1, "tools/call", {{"name", "read_person"}, {"arguments", {{"slug", "ada"}}}}) +
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"x\":\"\xFF\"}\n" +
          request(3, "tools/list", nullptr));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.stdout_bytes).size(), 1u);  // the line before it was answered
  EXPECT_THAT(r.stderr_bytes, ::testing::StartsWith("Error: "));
}

}  // namespace
}  // namespace vellumio::mcp_core
