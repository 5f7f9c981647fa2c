/*
 * Checks how a model's reply becomes the argument limits for a routine's tools, using a scripted
 * local HTTP server in place of the provider. A test queues replies, calls `plan_tool_scope`, and
 * compares the returned scope with `routine_scope_ceiling()` plus the few changes it expects. The
 * recorded requests and captured log lines show what was sent and reported on the way. Whatever
 * goes wrong with the call or its answer, the expected result is the ceilings and not an error. A
 * reply has to be queued before the call that consumes it.
 */
#include "routines/scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "routines/toolset.h"
#include "support/http_stand_in.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::routines {
namespace {

using nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// The order matters: the request test expects these names in the same sequence in the user message
// and in the schema's `enum`. `search_meetings` has no ceiling of its own, so cases that use it
// show declared values without any merging.
const std::vector<std::string> kTools = {"read_note", "open_commitments", "GMAIL_FETCH_EMAILS",
                                         "search_meetings"};

// `managed` switches the base path as well as the flag, because the two provider kinds are reached
// under different URLs. The server has to outlive the calls made with the returned model, which
// holds just its address.
ScopePlannerModel model_at(const HttpStandIn& server, bool managed = false) {
  ScopePlannerModel m;
  m.provider.id = managed ? "vellumio" : "custom";
  m.provider.label = m.provider.id;
  m.provider.base_url = managed ? server.url("/api/llm") : server.url("/v1");
  m.provider.managed_by_vellumio = managed;
  m.api_key = "sk-test";
  m.model = "small-model";
  return m;
}

// A chat answer whose reply text is `content` (null: a reply without text).
ScriptedResponse reply(const json& content) {
  // The extra pair of braces around the message makes `choices` a one-element array holding an
  // object; with one pair fewer it would be a plain object.
  return ScriptedResponse::json(
      200,
      json{{"choices", {{{"message", {{"content", content}}}, {"finish_reason", "stop"}}}}}.dump());
}

// The ceilings with `change` applied.
ToolScope ceilings_with(const std::function<void(ToolScope&)>& change = {}) {
  // Starts from the live ceilings instead of copied numbers, so a changed ceiling does not break
  // cases that don't depend on its value. An empty `change` is skipped, since calling an empty
  // `std::function` throws.
  ToolScope s = llm::routine_scope_ceiling();
  if (change) change(s);
  return s;
}

TEST(ScopePlanner, RequestCarriesTheDeclarationRequest) {
  HttpStandIn server;
  server.push(reply(R"({"plan":[]})"));
  // The blank space around the instruction is deliberate: the expected user message below holds
  // the trimmed sentence.
  plan_tool_scope(model_at(server), kTools, "  \n Summarise what my inbox says.\n\n");
  ASSERT_EQ(server.request_count(), 1u);
  auto request = server.requests()[0];
  EXPECT_EQ(request.path(), "/v1/chat/completions");
  json body = json::parse(request.body);

  // Pins the prompt's length, so an edit to the prompt has to be repeated here on purpose.
  EXPECT_EQ(text::char_count(kScopePlannerSystemPrompt), 423u);
  EXPECT_EQ(body["model"], "small-model");
  // The prompt is pasted unescaped into a JSON literal. A quote, backslash or line break in it
  // would make this expected value fail to parse or differ from the prompt.
  EXPECT_EQ(
      body["messages"],
      json::parse(R"([{"role":"system","content":")" + std::string(kScopePlannerSystemPrompt) +
                  R"("},{"role":"user","content":)"
                  R"("Tools available:\nread_note\nopen_commitments\nGMAIL_FETCH_EMAILS\n)"
                  R"(search_meetings\n\nInstruction:\nSummarise what my inbox says."}])"));
  EXPECT_EQ(body["max_tokens"], 512);
  // Compared as parsed JSON, so the order of object keys is free, but the order of array elements
  // such as the `enum` names is not.
  EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_schema","json_schema":{
    "name":"scope_declaration","strict":true,"schema":{
      "type":"object","additionalProperties":false,"required":["plan"],
      "properties":{"plan":{"type":"array","items":{
        "type":"object","additionalProperties":false,"required":["tool"],
        "properties":{
          "tool":{"type":"string","enum":["read_note","open_commitments","GMAIL_FETCH_EMAILS","search_meetings"]},
          "limits":{"type":"object","description":"Numeric argument ceilings, e.g. {\"max_results\": 20}.","additionalProperties":{"type":"integer"}},
          "pin":{"type":"object","description":"Boolean arguments to fix, e.g. {\"include_payload\": false}.","additionalProperties":{"type":"boolean"}}}}}}}}})"));
  // A plain provider gets neither the usage label nor the reasoning switch.
  EXPECT_FALSE(body.contains("operation"));
  EXPECT_FALSE(body.contains("reasoning"));
}

TEST(ScopePlanner, CloudProviderGetsTheUsageLabelAndReasoningOff) {
  HttpStandIn server;
  // The managed endpoint answers in another shape: `result` holds the plan as a string of JSON,
  // not as `choices` with a message.
  server.push(ScriptedResponse::json(200, R"({"result":"{\"plan\":[]}"})"));
  EXPECT_EQ(plan_tool_scope(model_at(server, true), kTools, "x"), ceilings_with());
  ASSERT_EQ(server.request_count(), 1u);
  json body = json::parse(server.requests()[0].body);
  EXPECT_EQ(body["operation"], "tool_scope");
  EXPECT_FALSE(body.contains("session_id"));
  EXPECT_EQ(body["reasoning"], json::parse(R"({"enabled":false})"));
  EXPECT_EQ(body["max_tokens"], 512);
  // No prompt caching: the system text goes as a plain string.
  EXPECT_TRUE(body["messages"][0]["content"].is_string());
}

TEST(ScopePlanner, AnswersMergeOntoTheCeilings) {
  // `answer` is a JSON string holding the model's raw text, so `"{}"` here means a two-character
  // reply and not an empty object. `nullptr` becomes a JSON null, which `reply` sends as a message
  // without text.
  struct Case {
    const char* what;
    json answer;  // the reply text (null: no text)
    ToolScope want;
  };
  // A declared limit can lower a ceiling but not raise it: 100 for `max_results` leaves the
  // ceiling, 5 replaces it. Bad members are dropped singly, so `read_note` with a list for
  // `limits` and a number for `pin` still gets an entry, an empty one. A repeated `plan` key voids
  // the whole answer, although nlohmann's parser would by default accept it.
  const Case cases[] = {
      {"a limit above the ceiling is held to it",
       R"({"plan":[{"tool":"GMAIL_FETCH_EMAILS","limits":{"max_results":100}}]})", ceilings_with()},
      {"a smaller limit is kept with the dependent cap",
       R"({"plan":[{"tool":"GMAIL_FETCH_EMAILS","limits":{"max_results":5}}]})",
       ceilings_with([](ToolScope& s) { s["GMAIL_FETCH_EMAILS"].ceilings["max_results"] = 5; })},
      {"a tool without ceiling keeps what it declares",
       R"({"plan":[{"tool":"search_meetings","limits":{"limit":7,"no_such_arg":3},)"
       R"("pin":{"include_transcript":false,"loud":"yes"}}]})",
       ceilings_with([](ToolScope& s) {
         // `no_such_arg` is kept: argument names are not checked against the tool. `loud` is
         // dropped below because a pin has to be a boolean.
         s["search_meetings"].ceilings = {{"limit", 7}, {"no_such_arg", 3}};
         s["search_meetings"].forced_flags = {{"include_transcript", false}};
       })},
      {"an undeclared ceiling argument stays",
       R"({"plan":[{"tool":"open_commitments","limits":{"limit":10}}]})",
       ceilings_with([](ToolScope& s) { s["open_commitments"].ceilings["limit"] = 10; })},
      {"fractional, exponent and oversized numbers are ignored",
       R"({"plan":[{"tool":"GMAIL_FETCH_EMAILS","limits":{"max_results":20.5}},)"
       R"({"tool":"search_meetings","limits":{"a":1e2,"b":9223372036854775808,)"
       R"("c":9223372036854775807,"d":"4"}}]})",
       ceilings_with([](ToolScope& s) {
         // `1e2` equals 100 but parses as a floating-point number, so `a` is dropped. `b` is 2^63,
         // one above the largest signed 64-bit value, while `c` is exactly that value and stays.
         // `d` is a string.
         s["search_meetings"].ceilings = {{"c", 9223372036854775807ull}};
       })},
      {"negative limits are skipped",
       R"({"plan":[{"tool":"upcoming_meetings","limits":{"hours":-5}},)"
       R"({"tool":"search_meetings","limits":{"limit":-1,"offset":0}}]})",
       ceilings_with([](ToolScope& s) {
         // Zero is a valid limit, so `offset` stays while `limit` at -1 goes. The -5 for `hours`
         // leaves that tool as the ceilings have it.
         s["search_meetings"].ceilings = {{"offset", 0}};
       })},
      {"the later element for a tool wins completely",
       R"({"plan":[{"tool":"GMAIL_FETCH_EMAILS","limits":{"max_results":5}},)"
       R"({"tool":"search_meetings","limits":{"limit":3}},)"
       R"({"tool":"GMAIL_FETCH_EMAILS"},{"tool":"search_meetings","pin":{"x":true}}]})",
       ceilings_with([](ToolScope& s) {
         // The second `search_meetings` element has no limits, so the earlier `limit` of 3 is gone
         // too. `GMAIL_FETCH_EMAILS` likewise returns to its ceiling instead of keeping 5.
         s["search_meetings"].forced_flags = {{"x", true}};
       })},
      {"malformed elements and members are skipped",
       R"({"plan":[1,{"tool":5},{"limits":{"a":1}},{"tool":"read_note","limits":[1],"pin":3}]})",
       ceilings_with([](ToolScope& s) { s["read_note"] = {}; })},
      {"an empty object", "{}", ceilings_with()},
      {"an empty plan", R"({"plan":[]})", ceilings_with()},
      {"a plan that is not a list", R"({"plan":{"tool":"read_note"}})", ceilings_with()},
      {"not an object", "[1]", ceilings_with()},
      {"not JSON", "Sure! Here is the plan.", ceilings_with()},
      {"a key given twice", R"({"plan":[],"plan":[{"tool":"read_note"}]})", ceilings_with()},
      {"blank text", " \n ", ceilings_with()},
      {"no text", nullptr, ceilings_with()},
  };
  // One server serves the whole table. Each round queues one reply and makes one call, which keeps
  // replies and cases in step.
  HttpStandIn server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.push(reply(c.answer));
    // A new sink per round, created before the call, keeps one case's log lines out of the next
    // case's count.
    log::CaptureSink logs;
    EXPECT_EQ(plan_tool_scope(model_at(server), kTools, "Do it."), c.want);
    // Only a reply without text is worth a line.
    EXPECT_EQ(logs.count("scope planner returned nothing"), c.answer.is_null() ? 1u : 0u);
  }
}

TEST(ScopePlanner, FailedCallsFallBackToTheCeilings) {
  HttpStandIn server;
  // One failure by status and one by content: the second has status 200 but no chat answer in it.
  server.push(ScriptedResponse::json(500, R"({"error":"boom"})"));
  server.push(ScriptedResponse::text(200, "<html>not a chat answer</html>"));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    log::CaptureSink logs;
    EXPECT_EQ(plan_tool_scope(model_at(server), kTools, "Do it."), ceilings_with());
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[routines] scope planner returned nothing; using the ceiling"));
    EXPECT_EQ(logs.count("scope planner"), 1u);
  }
  // Two calls made two requests, so the 500 was not retried; a retry would have used up the HTML
  // reply meant for the second round.
  EXPECT_EQ(server.request_count(), 2u);

  // Nobody listening.
  ScopePlannerModel gone = model_at(server);
  gone.provider.base_url = HttpStandIn::unreachable_url("/v1");
  EXPECT_EQ(plan_tool_scope(gone, kTools, "Do it."), ceilings_with());
}

TEST(ScopePlanner, NoNamedToolMeansNoRequest) {
  HttpStandIn server;
  // Neither entry yields a name: the first has a number where the name belongs, the second is not
  // an object.
  std::vector<json> nameless = {json{{"type", "function"}, {"function", {{"name", 1}}}},
                                json("not a tool")};
  auto names = scope_tool_names(nameless);
  EXPECT_TRUE(names.empty());
  // No reply is queued, because an empty name list has to return the ceilings before anything is
  // sent.
  EXPECT_EQ(plan_tool_scope(model_at(server), names, "Do it."), ceilings_with());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ScopePlanner, ToolNamesFollowTheToolset) {
  RoutineToolSet set;
  set.definitions = {json{{"function", {{"name", "b"}}}}, json{{"function", "a"}},
                     write_meeting_section_definition(), json{{"function", {{"name", "a"}}}}};
  // Names keep the order of the definitions, unsorted. The second entry is skipped since its
  // `function` is a string, so the `a` here comes from the last one.
  EXPECT_EQ(scope_tool_names(set.definitions),
            (std::vector<std::string>{"b", "write_meeting_section", "a"}));
}

}  // namespace
}  // namespace vellumio::routines
