// check_ollama_status and pull_ollama_model through the real program and its headless shell,
// against a loopback stand-in of the Ollama server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/http_stand_in.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedChunk;
using vellumio::testing::ScriptedResponse;

TEST(OllamaProgram, StatusAndPull) {
  HttpStandIn server;
  server.set_handler([](const vellumio::testing::RecordedRequest& r) {
    // The body is compared as text, so key order and the missing spaces matter. A pull of "nope"
    // falls through to the 404 below.
    if (r.path() == "/api/pull" && r.body == R"({"model":"llama3","stream":true})") {
      ScriptedResponse ok = ScriptedResponse::text(200, "", "application/x-ndjson");
      // The first JSON line is split between two chunks, and the second chunk also carries a whole
      // further line. Events must follow line feeds, not chunk borders.
      ok.chunks = {ScriptedChunk{R"({"status":"pulling )"},
                   ScriptedChunk{R"(manifest"})"
                                 "\n"
                                 R"({"status":"downloading","completed":3,)"
                                 R"("total":9})"
                                 "\n"},
                   ScriptedChunk{R"({"status":"success"})"
                                 "\n"}};
      return ok;
    }
    if (r.path() == "/api/pull") return ScriptedResponse::json(404, "{}");
    return ScriptedResponse::json(200, "{}");
  });
  HeadlessProgram program{VELLUMIO_BIN};
  // dump() adds the quotes and escapes, so the address can be spliced into the request text as a
  // JSON string.
  const std::string base = json(server.url("/v1/")).dump();
  auto answered = [](int id) {
    return [id](const vellumio::testing::HeadlessRun& r) { return !r.answer(id).is_null(); };
  };
  auto run = program.converse({
      {R"({"id":1,"cmd":"check_ollama_status","args":{"baseUrl":)" + base +
           R"(,"model":" llama3 "}})",
       answered(1)},
      {R"({"id":2,"cmd":"pull_ollama_model","args":{"baseUrl":)" + base + R"(,"model":"llama3"}})",
       answered(2)},
      {R"({"id":3,"cmd":"pull_ollama_model","args":{"baseUrl":)" + base + R"(,"model":"nope"}})",
       answered(3)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // The raw line is searched because a parsed json object sorts its keys and would hide their
  // order.
  std::string status_line;
  for (const auto& line : run.raw_lines)
    if (line.find(R"("id":1)") != std::string::npos) status_line = line;
  EXPECT_NE(status_line.find(R"({"running":true,"installed":true,"model_available":true})"),
            std::string::npos)
      << status_line;

  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"err", "Ollama returned status 404 Not Found"}}));
  std::vector<json> payloads;
  // The refused pull of "nope" adds no payload here.
  for (const auto& e : run.events("ollama-pull-progress")) payloads.push_back(e["payload"]);
  const std::vector<json> expected = {
      json::parse(
          R"({"model":"llama3","status":"pulling manifest","completed":null,"total":null})"),
      json::parse(R"({"model":"llama3","status":"downloading","completed":3,"total":9})"),
      json::parse(R"({"model":"llama3","status":"success","completed":null,"total":null})"),
  };
  EXPECT_EQ(payloads, expected);
  auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  // The model was sent as " llama3 " and is trimmed before it is asked for.
  EXPECT_EQ(requests[1].target, "/api/show");
  EXPECT_EQ(requests[1].body, R"({"model":"llama3"})");
}

}  // namespace
}  // namespace vellumio::commands
