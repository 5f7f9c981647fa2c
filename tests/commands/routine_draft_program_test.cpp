// draft_routine_from_prompt through the built program: the configured chat model is a loopback
// stand-in that answers from a script and keeps every request, so the test reads the exact
// messages, schema and limits the composer sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/agent_program_settings.h"
#include "commands/routines/routine_draft_texts.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::routines {
namespace {

using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HttpStandIn;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;

// A one-element "choices" array around an assistant message, sent with status 200. The content is
// a string even when it holds JSON, so a draft in it is parsed a second time, after the envelope.
ScriptedResponse model_reply(std::string content) {
  json message{{"role", "assistant"}, {"content", std::move(content)}};
  return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
}

// system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date whatever
// the machine's zone. The result is zero-padded, as in "2025-03-07": ten characters and the
// terminator, which fit the buffer.
std::string utc_day(std::chrono::system_clock::time_point t) {
  const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                unsigned(d.day()));
  return out;
}

// Six calls go through one run of the program, but the model has three scripted answers: calls 2,
// 3 and 4 use them in that order, while calls 1, 5 and 6 must fail before any model request.
TEST(RoutineDraftProgram, DraftsFromTheModelsAnswer) {
  HttpStandIn model;
  HeadlessProgram program{VELLUMIO_BIN};
  // Signed out, and the product's cloud is nobody: the connector service never loads a state.
  program.set_env("VELLUMIO_API_URL", HttpStandIn::unreachable_url());
  // An address with no usable transport keeps the program off the desktop's session bus, so the
  // result does not depend on the machine running the test.
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  program.mark_data_migrations_done();
  agent::testing::write_chat_model_settings(program, model.url("/v1"), "m1");

  // The blanks around the name and the empty does_summary are deliberate: the first must survive
  // into the draft and the second must be replaced.
  const std::string weekly =
      R"({"display_name":" Weekly ","trigger_kind":"schedule","schedule":"0 15 * * 5",)"
      R"("lead_minutes":null,"external_guests_only":null,"tools":[],)"
      R"("instructions":"Summarise the week.","when_summary":"Fridays at 15:00, your time zone",)"
      R"("does_summary":""})";
  // Answers are taken in the order pushed, so these three lines must follow the order of the calls
  // that reach the model.
  model.push(model_reply(weekly));
  // The same valid draft inside a Markdown fence, so the fence alone accounts for the error
  // expected from call 3.
  model.push(model_reply("```json\n" + weekly + "\n```"));
  // Two repairs in one answer: a schedule trigger without a schedule, and a tool that was not
  // offered because nothing is connected.
  model.push(model_reply(R"({"trigger_kind":"schedule","schedule":null,"instructions":"Go",)"
                         R"("tools":["GMAIL_FETCH_EMAILS"]})"));

  // Times taken on both sides of the run bracket the moment the program read its clock, which
  // matters when the run crosses midnight UTC.
  const auto before = std::chrono::system_clock::now();
  // Each request is paired with a wait for its own answer, which keeps the calls in step with the
  // scripted replies.
  std::vector<HeadlessProgram::Step> steps = {
      {request(1, "draft_routine_from_prompt",
               {{"prompt", "  \n "}, {"timezone", "Europe/Berlin"}}),
       answered(1)},
      {request(2, "draft_routine_from_prompt",
               {{"prompt", " Every Friday at three, recap my week \n"},
                {"timezone", "America/New_York"}}),
       answered(2)},
      {request(3, "draft_routine_from_prompt", {{"prompt", "Weekly"}, {"timezone", "UTC"}}),
       answered(3)},
      {request(4, "draft_routine_from_prompt", {{"prompt", "Whenever"}, {"timezone", "  "}}),
       answered(4)},
      {request(5, "draft_routine_from_prompt", {{"prompt", "Weekly"}}), answered(5)},
      {request(6, "draft_routine_from_prompt", {{"prompt", 5}, {"timezone", "UTC"}}), answered(6)},
  };
  auto run = program.converse(steps);
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["err"], "Describe what the routine should do.");

  const json draft = run.answer(2)["ok"];
  ASSERT_TRUE(draft.is_object()) << run.answer(2);
  EXPECT_EQ(draft["frontmatter"]["enabled"], false);
  // The name is kept with its blanks; a trimmed "Weekly" would fail.
  EXPECT_EQ(draft["frontmatter"]["display_name"], " Weekly ");
  EXPECT_EQ(draft["frontmatter"]["schedule"], "0 15 * * 5");
  EXPECT_EQ(draft["frontmatter"]["timezone"], "America/New_York");
  EXPECT_EQ(draft["frontmatter"]["trigger"]["kind"], "schedule");
  EXPECT_EQ(draft["frontmatter"]["sandbox"], "sandboxed");
  EXPECT_EQ(draft["frontmatter"]["trust"], "read_only");
  EXPECT_EQ(draft["instructions"], "Summarise the week.");
  EXPECT_EQ(draft["when_summary"], "Fridays at 15:00, your time zone");
  // The answer's does_summary was empty, so the instructions stand in for it.
  EXPECT_EQ(draft["does_summary"], "Summarise the week.");
  EXPECT_EQ(draft["missing_toolkits"], json::array());

  const std::string fence_error = run.answer(3)["err"];
  // Just the start is compared, because the rest is the JSON library's own wording.
  EXPECT_TRUE(fence_error.starts_with("The model's answer was not valid JSON: [json.exception."))
      << fence_error;

  // The unusable schedule turns into a manual trigger with no schedule, the blank timezone becomes
  // UTC, and the tool that was not offered is dropped. The call still succeeds.
  const json fallback = run.answer(4)["ok"];
  EXPECT_EQ(fallback["frontmatter"]["trigger"]["kind"], "manual");
  EXPECT_EQ(fallback["frontmatter"]["schedule"], nullptr);
  EXPECT_EQ(fallback["frontmatter"]["timezone"], "UTC");
  EXPECT_EQ(fallback["frontmatter"]["tools"], json::array());
  EXPECT_EQ(fallback["when_summary"], "On demand \u2014 set a schedule in the editor");

  // An absent key and a value of the wrong type give different messages; the next check covers the
  // second kind.
  EXPECT_EQ(run.answer(5)["err"],
            "invalid args `timezone` for command `draft_routine_from_prompt`: command "
            "draft_routine_from_prompt missing required key timezone");
  EXPECT_EQ(run.answer(6)["err"],
            "invalid args `prompt` for command `draft_routine_from_prompt`: invalid type: "
            "integer `5`, expected a string");

  // The blank prompt and the argument errors reached no model.
  const auto requests = model.requests();
  // Fixes the indexes used below: request 0 comes from call 2 and request 2 from call 4.
  ASSERT_EQ(requests.size(), 3u);
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(requests[0].path(), "/v1/chat/completions");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], kComposerSystemText);
  const std::string user = body["messages"][1]["content"];
  // The description ends without the blank and newline that the prompt carried, so the prompt was
  // trimmed before it was sent.
  const std::string rest =
      ".\n\nNo connectors are connected, so no connector tools are available.\n"
      "Description:\nEvery Friday at three, recap my week";
  // Either date is right when midnight passes during the run; on other runs the two strings are
  // equal.
  EXPECT_TRUE(user ==
                  "The user's timezone is America/New_York. Today is " + utc_day(before) + rest ||
              user == "The user's timezone is America/New_York. Today is " + utc_day(after) + rest)
      << user;
  EXPECT_EQ(body["max_tokens"], 2048);
  const json& format = body["response_format"];
  EXPECT_EQ(format["type"], "json_schema");
  EXPECT_EQ(format["json_schema"]["name"], "routine_draft");
  EXPECT_EQ(format["json_schema"]["strict"], true);
  // With no tools to offer, the list of allowed values is left out rather than sent empty, and the
  // description asks for an empty list.
  EXPECT_FALSE(format["json_schema"]["schema"]["properties"]["tools"]["items"].contains("enum"));
  EXPECT_EQ(format["json_schema"]["schema"]["properties"]["tools"]["description"],
            "No connectors are connected. Return an empty list.");
  EXPECT_FALSE(body.contains("reasoning"));
  // The blank timezone is replaced before the request is built, so the model is told the same zone
  // that the draft records.
  EXPECT_NE(json::parse(requests[2].body)["messages"][1]["content"].get<std::string>().find(
                "The user's timezone is UTC. Today is "),
            std::string::npos);

  // The repairs do not show up as errors in the answer, so the program's log is where their
  // warnings can be checked.
  const std::string log = vellumio::testing::read_file(
      program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  EXPECT_NE(log.find("[routines] composer returned a schedule trigger with no usable cron"),
            std::string::npos);
  EXPECT_NE(log.find("[routines] draft named an unavailable tool: GMAIL_FETCH_EMAILS"),
            std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands::routines
