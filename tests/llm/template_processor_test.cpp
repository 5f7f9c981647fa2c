/*
 * Runs process_with_template end to end against a scripted HTTP server and a folder of template
 * files, then checks the result and the request bodies it sent. The fixture owns the server, the
 * templates and the settings: a test scripts the replies, adjusts settings, calls run and then
 * reads the recorded requests. Cases in one test share that state, so loops restore the settings
 * or count requests from an offset. The last two tests pass strings straight to the title clean-up
 * and the JSON field extraction.
 */
#include "llm/template_processor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/template_fixture.h"
#include "settings/app_settings.h"
#include "support/http_stand_in.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using testing::HttpStandIn;
using testing::ScriptedResponse;
using testing_support::TemplateDir;
using Type = ProcessingKind::Type;

// Wraps the content as the message of a single choice. dump() escapes it, so a reply that is
// itself JSON arrives as a string and not as a nested object.
std::string reply_with(std::string_view content) {
  json::Json j = {{"choices", {{{"message", {{"content", content}}}}}}};
  return j.dump();
}

// Both providers share one server under different paths: remote needs a key and accepts schemas,
// local needs no key. GoogleTest builds a new fixture for each test, so changed settings do not
// leak into the next one.
class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() {
    settings::PostProcessProvider remote;
    remote.id = "remote";
    remote.label = "Remote";
    remote.base_url = server.url("/openrouter/v1/");
    remote.requires_api_key = true;
    remote.supports_structured_output = true;
    settings::PostProcessProvider local;
    local.id = "local";
    local.label = "Local";
    local.base_url = server.url("/local/v1");
    local.requires_api_key = false;
    settings.post_process_providers = {remote, local};
    settings.post_process_provider_id = "remote";
    settings.post_process_api_keys = {{"remote", "sk-r"}};
    settings.post_process_models = {{"remote", "model-r"}, {"local", "model-l"}};
    // Unset, so that the per-provider models above decide; a value here would win in runs with
    // overrides.
    settings.meeting_processing_model.reset();
  }

  ProcessingRequest text_request(ProcessingKind kind, std::string text = "Some input") {
    ProcessingRequest r;
    r.session_id = "s-1";
    r.text = std::move(text);
    r.kind = std::move(kind);
    return r;
  }

  // Reads settings at the moment of the call, so a test has to change them first. Without a
  // provider argument, the one selected in settings is used.
  auto run(const ProcessingRequest& r, std::optional<std::string> provider = std::nullopt,
           std::optional<std::string> key = std::nullopt) {
    return process_with_template(templates.resolver(), r, settings, provider, key);
  }

  json::Json body(size_t i) { return *json::parse(server.requests().at(i).body); }

  HttpStandIn server;
  TemplateDir templates;
  settings::AppSettings settings;
};

TEST_F(ProcessorTest, PreparationErrorsComeBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::function<void(settings::AppSettings&)> change;
    ProcessingRequest request;
    std::string message;
  };
  ProcessingRequest blank_segments;
  blank_segments.session_id = "s-2";
  blank_segments.kind = ProcessingKind::of(Type::summary);
  std::vector<Case> cases = {
      {"no provider id", [](auto& s) { s.post_process_provider_id = ""; },
       text_request(ProcessingKind::of(Type::summary)), "Post-process provider '' not found"},
      {"no key", [](auto& s) { s.post_process_api_keys.clear(); },
       text_request(ProcessingKind::of(Type::summary)),
       "No API key configured for the post-process provider"},
      {"no model, key set", [](auto& s) { s.post_process_models.clear(); },
       text_request(ProcessingKind::of(Type::summary)),
       "No model configured for the post-process provider"},
      {"template not found", [](auto&) {}, text_request(ProcessingKind::templated("nope")),
       "Template 'nope' not found"},
      {"an id that leaves the folder", [](auto&) {},
       text_request(ProcessingKind::templated("../notes/secret")),
       "Template '../notes/secret' not found"},
      {"white-space input", [](auto&) {}, text_request(ProcessingKind::of(Type::summary), " \n "),
       "Input text is empty"},
      {"no segments", [](auto&) {}, blank_segments, "Input text is empty"},
  };
  // The note an id like the one above would reach.
  std::filesystem::create_directories(templates.root / "vault" / "notes");
  // With the file in place, "not found" for the crafted id cannot be put down to a missing file.
  templates.write("../notes/secret.md", "secret", "summary", "Do not send me");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this copy and the restore below, the empty provider id of the first case would carry
    // over, and later cases would fail with the provider message instead of their own.
    settings::AppSettings saved = settings;
    c.change(settings);
    auto r = run(c.request);
    settings = saved;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().session_id, c.request.session_id);
    EXPECT_EQ(r.error().kind, c.request.kind);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ProcessorTest, ProviderModelAndKeySelection) {
  server.set_fallback(ScriptedResponse::json(200, reply_with("Done.")));
  // A local provider runs without a key.
  auto r = run(text_request(ProcessingKind::of(Type::dictation_cleanup)), "local");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output, "Done.");
  EXPECT_EQ(r->model, "model-l");
  EXPECT_EQ(r->provider_id, "local");
  EXPECT_FALSE(server.requests().back().has_header("authorization"));

  // A blank meeting model falls back to the provider's model; a set one wins with an override.
  settings.meeting_processing_model = "  ";
  // The last argument says whether the meeting model may be used: with false it is ignored even
  // when set. White space counts as blank in that choice, but a chosen value is not trimmed, as
  // the trailing space below shows.
  EXPECT_EQ(resolve_processing_model(settings, "remote", true), "model-r");
  settings.meeting_processing_model = "big-model ";
  EXPECT_EQ(resolve_processing_model(settings, "remote", true), "big-model ");
  EXPECT_EQ(resolve_processing_model(settings, "remote", false), "model-r");
  EXPECT_EQ(resolve_processing_model(settings, "unknown", false), "");

  r = run(text_request(ProcessingKind::of(Type::summary)), "remote", "token-override");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->model, "big-model ");
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer token-override");
}

TEST_F(ProcessorTest, FirstRequestBody) {
  server.set_fallback(ScriptedResponse::json(200, reply_with("{\"title\":\"Plan\"}")));
  auto req = text_request(ProcessingKind::of(Type::title), "  Alice: hello  ");
  req.system_suffix = "  Be brief. ";
  req.reference_context = "notes";
  auto r = run(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output, "Plan");
  json::Json b = body(0);
  auto title = builtin_system_prompt(ProcessingKind::of(Type::title));
  EXPECT_EQ(b["model"], "model-r");
  EXPECT_EQ(b["messages"][0]["content"], title->system_prompt + "\n\nBe brief.");
  // The input is trimmed and closes the user message; comparing just the end leaves open what
  // stands before it.
  EXPECT_TRUE(
      b["messages"][1]["content"].get<std::string>().ends_with("## Transcript\n\nAlice: hello"));
  EXPECT_EQ(b["response_format"]["json_schema"]["name"], "session_title");
  // The preset holds its schema as text, but it has to go out as a JSON object, hence the parse
  // before comparing.
  EXPECT_EQ(b["response_format"]["json_schema"]["schema"], *json::parse(*title->json_schema));
  EXPECT_FALSE(b.contains("max_tokens"));
  EXPECT_FALSE(b.contains("reasoning"));
  EXPECT_FALSE(b.contains("operation"));  // only the product's proxy gets the labels

  // Without structured output no schema goes out; a short freeform reply caps its tokens.
  settings.post_process_providers[0].supports_structured_output = false;
  server.set_fallback(ScriptedResponse::json(200, reply_with("Sure")));
  // The true flag marks the reply as short, which caps the tokens and turns reasoning off on the
  // first attempt already.
  ASSERT_TRUE(run(text_request(ProcessingKind::freeform("Translate", true))));
  b = body(1);
  EXPECT_FALSE(b.contains("response_format"));
  EXPECT_EQ(b["max_tokens"], 2048);
  EXPECT_EQ(b["reasoning"], (json::Json{{"enabled", false}}));
  EXPECT_EQ(b["messages"][0]["content"], "Translate");
}

TEST_F(ProcessorTest, ReplyExtractionAndCleanUp) {
  // Names an extract field but no schema, so extraction has to work from the field name alone.
  templates.write("list_t.md", "list_t", "notes", "Topics.", "all", 0, "extract_field: topics\n");
  // Stands in front of the built-in summary preset and has no extract field, so the summary case
  // below depends on the shape of the reply.
  templates.write("builtin_summary.md", "builtin_summary", "summary", "Summarise.");
  struct Case {
    std::string name;
    ProcessingKind kind;
    std::string reply;
    std::string output;
  };
  // In the fenced case the braces of {text} sit inside a string and do not end the object. A list
  // value is written back without spaces, while a reply that lacks the field stays as it came,
  // spaces included. For the title, extraction first yields the text with its quotes and
  // backticks, and clean-up then peels off both layers.
  for (const auto& c : std::vector<Case>{
           {"fenced object", ProcessingKind::of(Type::dictation_cleanup),
            "Here you go:\n```json\n{\"transcription\": \"Clean {text}\"}\n```", "Clean {text}"},
           {"list value as compact JSON", ProcessingKind::templated("list_t"),
            R"({"topics": ["a", {"b": 1}]})", R"(["a",{"b":1}])"},
           {"missing field keeps the raw reply", ProcessingKind::templated("list_t"),
            R"({"other": 1})", R"({"other": 1})"},
           {"summary object form without an extract field", ProcessingKind::of(Type::summary),
            "{\"summary\": \"The gist\"}", "The gist"},
           {"invisible characters and think blocks", ProcessingKind::of(Type::casual_tone),
            "<think>hmm</think>\u200BHey\u00AD there\uFEFF", "Hey there"},
           {"quoted title", ProcessingKind::of(Type::title), "{\"title\": \"\\\"`Q3 plan`\\\"\"}",
            "Q3 plan"},
       }) {
    SCOPED_TRACE(c.name);
    server.push(ScriptedResponse::json(200, reply_with(c.reply)));
    auto r = run(text_request(c.kind));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, c.output);
  }
}

// An empty result is a valid answer for action items, is tried once more for a summary, and is an
// error at once for freeform.
TEST_F(ProcessorTest, EmptyRepliesAndTheRetry) {
  // Not blank as sent: it becomes empty when the think block is removed, so emptiness has to be
  // judged after clean-up.
  const std::string think_only = reply_with("<think>nothing to say</think>");
  // As a meeting bundle saves its action-items template: its own schema name, output type
  // action items.
  templates.write("my_items.md", "my_items", "action_items", "List the follow-ups.", "meeting");
  struct Case {
    std::string name;
    ProcessingKind kind;
    std::vector<std::string> replies;
    size_t requests;
    std::optional<std::string> output;  // nullopt: the error below
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"action items accept nothing",
            ProcessingKind::of(Type::action_items),
            {think_only},
            1,
            "",
            ""},
           {"a user's action-items template accepts nothing",
            ProcessingKind::templated("my_items"),
            {think_only},
            1,
            "",
            ""},
           {"summary retries once",
            ProcessingKind::of(Type::summary),
            {think_only, reply_with("Second try")},
            2,
            "Second try",
            ""},
           {"summary empty twice",
            ProcessingKind::of(Type::summary),
            {think_only, think_only},
            2,
            std::nullopt,
            "LLM returned an empty summary result"},
           {"freeform fails at once",
            ProcessingKind::freeform("Do", false),
            {think_only},
            1,
            std::nullopt,
            "LLM returned an empty freeform_instruction result"},
       }) {
    SCOPED_TRACE(c.name);
    // The server's count runs on from case to case; this offset also finds the bodies of the
    // current case below.
    size_t before = server.request_count();
    for (const auto& reply : c.replies) server.push(ScriptedResponse::json(200, reply));
    log::CaptureSink logs;
    auto r = run(text_request(c.kind));
    EXPECT_EQ(server.request_count() - before, c.requests);
    // An empty string here means success with nothing found, unlike nullopt, which means an error
    // is expected.
    if (c.output) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->output, *c.output);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
    // Holds for both summary cases, since the warning and the changed request come before it is
    // known whether the second reply is any better.
    if (c.requests == 2) {
      json::Json first = body(before), retry = body(before + 1);
      EXPECT_FALSE(first.contains("max_tokens"));
      EXPECT_FALSE(first.contains("reasoning"));
      EXPECT_EQ(retry["max_tokens"], 8192);
      EXPECT_EQ(retry["reasoning"], (json::Json{{"enabled", false}}));
      EXPECT_TRUE(logs.contains(log::Level::warn,
                                "[llm] LLM returned empty summary for session "
                                "s-1 \u2014 retrying once with reasoning "
                                "disabled"));
    }
  }
}

// The retry is for empty replies, not for failed calls: a 500 comes back as an error with the
// status, the body and a hint.
TEST_F(ProcessorTest, ProviderErrorsAreNotRetried) {
  server.push(ScriptedResponse::json(500, "boom"));
  auto r = run(text_request(ProcessingKind::of(Type::summary)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "LLM API call failed: API request failed with status 500 Internal Server Error: boom"
            " \u2014 the service is not answering as it should: try again in a few minutes");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(TitleCleanUp, Table) {
  struct Case {
    std::string in, out;
  };
  std::string long_words;  // 150 characters of words
  while (long_words.size() < 150) long_words += "planning ";
  // Seventeen repeats of nine characters make 153, so cutting to 150 leaves a broken last word.
  long_words.resize(150);
  std::string hundred(100, 'x');
  // Long titles are cut at 120 characters. Thirteen words with their spaces take 117, so the cut
  // falls inside the fourteenth and backs up to 116; the y's offer no space and stop at exactly
  // 120. The two dash titles are 89 and 88 characters long, yet only the one with 26 characters
  // before the dash loses its tail, as five are too few to stand alone.
  for (const auto& c : std::vector<Case>{
           {"\"Quarterly review\"", "Quarterly review"},
           {"`'Budget'`", "Budget"},
           {"\n  \n  First line  \nsecond", "First line"},
           {"Roadmap sync with the team \u2014 " + std::string(60, 'z'),
            "Roadmap sync with the team"},
           {"Short \u2014 " + std::string(80, 'z'), "Short \u2014 " + std::string(80, 'z')},
           {hundred, hundred},
           {long_words,
            "planning planning planning planning planning planning planning planning "
            "planning planning planning planning planning"},
           {std::string(150, 'y'), std::string(120, 'y')},
           {"", ""},
       }) {
    EXPECT_EQ(format_processing_output(c.in), c.out) << c.in;
  }
}

// Finding the object, parsing it and looking up the field each fail with their own message. In the
// second case the only closing brace is inside a string, so the object stays open. In the third
// the braces match, but the duplicate key fails the parse. An array parses, yet has no field to
// offer.
TEST(StructuredField, Problems) {
  struct Case {
    std::string reply, error;
  };
  for (const auto& c :
       std::vector<Case>{{"no json here", "No JSON object or array found in response"},
                         {"text {\"a\": \"}\" ", "No JSON object or array found in response"},
                         {"x {\"a\":1,\"a\":2} y", "JSON parse error: "},
                         {"[1, 2]", "Missing 'f' field"},
                         {"{\"g\": 1}", "Missing 'f' field"}}) {
    auto r = extract_structured_field(c.reply, "f");
    ASSERT_FALSE(r) << c.reply;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  // The escaped quote does not end the string, so the brace after it is still text and the object
  // runs on to the last brace.
  EXPECT_EQ(*extract_structured_field("pre {\"f\": \"a \\\" } b\"} post", "f"), "a \" } b");
}

}  // namespace
}  // namespace vellumio::llm
