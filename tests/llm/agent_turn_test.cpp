/*
 * Drives send_agent_turn against a local HTTP server that plays scripted answers, and checks the
 * requests it makes, the reply it builds and the errors it gives up with. Time is replaced through
 * AgentTurnEnv: a fake clock feeds the delay calculation and a fake sleep records each delay and
 * returns at once, so the retry tests do not wait. One test uses the real wait to show that a stop
 * request cuts it short. The cache markers, the delay formula and the transient-error check are
 * also called directly.
 */
#include "llm/agent_turn.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/http_stand_in.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpStandIn;
using testing::ScriptedResponse;

// For text that is valid JSON, since the result is unwrapped directly.
json parse(std::string_view text) { return *vellumio::json::parse(text); }

// A complete good answer: text, one tool call and token usage. It names no cached tokens, so
// BodyAndReply expects 0 for them.
const std::string kOk =
    R"({"choices":[{"message":{"role":"assistant","content":"done","tool_calls":[{"id":"c1","function":{"name":"search","arguments":"{}"}}]}}],"usage":{"prompt_tokens":5,"completion_tokens":2}})";

// Requests and recorded delays pile up over a whole test, so a test that makes several calls
// clears delays or compares counts from before and after. env points at clock and its sleep
// captures this, so env must not outlive the fixture.
class AgentTurnTest : public ::testing::Test {
 protected:
  AgentTurnTest() {
    args.provider.id = "or";
    args.provider.label = "or";
    // The trailing slash has to vanish at the join: BodyAndReply expects
    // /openrouter/v1/chat/completions.
    args.provider.base_url = server.url("/openrouter/v1/");
    args.api_key = "k";
    args.model = "gpt-x";
    args.messages = {json{{"role", "system"}, {"content", "S"}},
                     json{{"role", "user"}, {"content", "U"}}};
    // The time lies 417000123 ns past a full second. That part matters, because a delay computed
    // at a full second carries no random-looking extra, as AgentDelays shows.
    clock.set_wall(Clock::Wall(std::chrono::seconds(1'700'000'000) + 417'000'123ns));
    env.clock = &clock;
    // Returning true lets the next attempt go ahead. The stop token is ignored here, which is why
    // the stop test brings its own env.
    env.sleep = [this](std::chrono::milliseconds d, std::stop_token) {
      delays.push_back(d);
      return true;
    };
  }
  // i counts from the first request of the test, not from the latest call.
  json body(size_t i) { return parse(server.requests().at(i).body); }

  HttpStandIn server;
  AgentTurnArgs args;
  FakeClock clock;
  AgentTurnEnv env;
  std::vector<std::chrono::milliseconds> delays;
};

// max_retries counts the attempts after the first one, so 3 gives four requests with three waits
// between them.
TEST_F(AgentTurnTest, RetriesWithGrowingDelays) {
  server.set_fallback(ScriptedResponse::json(503, "busy"));
  args.max_retries = 3;
  log::CaptureSink logs;
  auto r = send_agent_turn(args, {}, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "API request failed with status 503 Service Unavailable: busy"
            " \u2014 the service is not answering as it should: try again in a few minutes");
  EXPECT_EQ(server.request_count(), 4u);
  ASSERT_EQ(delays.size(), 3u);
  // The lower bounds double from 2000 ms and each upper bound is one and a half times its lower
  // one, which leaves room for the part taken from the clock.
  std::pair<int, int> ranges[] = {{2000, 3000}, {4000, 6000}, {8000, 12000}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(delays[i].count(), ranges[i].first);
    EXPECT_LE(delays[i].count(), ranges[i].second);
  }
  // The attempt number runs against max_retries, not against the four requests. The wait in the
  // text is built from the recorded delay, so the log must name the wait that was really asked
  // for.
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[agent] transient provider error (attempt 1/3, "
                            "retrying in " +
                                format_seconds(delays[0]) +
                                "): API request "
                                "failed with status 503 Service Unavailable"));
  // No retries allowed: the first error comes back at once.
  args.max_retries = 0;
  // The three waits from the first half would otherwise make the check for no waits fail.
  delays.clear();
  EXPECT_FALSE(send_agent_turn(args, {}, env));
  EXPECT_TRUE(delays.empty());
}

TEST_F(AgentTurnTest, StopRequestEndsTheBackOff) {
  server.set_fallback(ScriptedResponse::json(503, "busy"));
  args.max_retries = 3;
  AgentTurnEnv real;  // the real, interruptible wait
  std::stop_source source;
  // Waiting for the first request makes sure the stop does not arrive before anything was sent,
  // which would leave the request count at 0.
  std::thread stopper([&] {
    server.wait_for_requests(1);
    source.request_stop();
  });
  auto r = send_agent_turn(args, source.get_token(), real);
  // Joined before the ASSERT: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the process.
  stopper.join();
  ASSERT_FALSE(r);
  // The caller sees the cancellation, not the 503 that led to the wait.
  EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::operation_canceled));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(AgentTurnTest, WhichFailuresAreRetried) {
  args.max_retries = 1;
  struct Case {
    int status;
    std::string body;
    bool retried;
  };
  // Not every 5xx status is worth a retry: 501 fails at once like 400, while 408 and 429 are
  // retried although they are 4xx.
  for (const auto& c : std::vector<Case>{{408, "t", true},
                                         {429, "", true},
                                         {500, "x", true},
                                         {502, "x", true},
                                         {504, "x", true},
                                         {529, "x", true},
                                         {400, "x", false},
                                         {501, "x", false}}) {
    SCOPED_TRACE(c.status);
    delays.clear();
    size_t before = server.request_count();
    server.push(ScriptedResponse::json(c.status, c.body));
    // Queued just for rows that should retry. In the others it would stay in the queue and answer
    // the next row's request.
    if (c.retried) server.push(ScriptedResponse::json(200, kOk));
    auto r = send_agent_turn(args, {}, env);
    EXPECT_EQ(server.request_count() - before, c.retried ? 2u : 1u);
    EXPECT_EQ(r.has_value(), c.retried);
  }

  // An answer whose connection broke off is retried, and then says what to do.
  {
    ScriptedResponse cut = ScriptedResponse::json(200, kOk);
    cut.cut_after = 10;
    // Two copies, because one retry is allowed and both attempts have to break off. The body
    // itself is good, so the cut is the cause of the failure.
    server.push(cut);
    server.push(cut);
    delays.clear();
    auto broken = send_agent_turn(args, {}, env);
    ASSERT_FALSE(broken);
    EXPECT_EQ(delays.size(), 1u);
    EXPECT_TRUE(broken.error().message().starts_with("HTTP request failed: "))
        << broken.error().message();
    EXPECT_TRUE(broken.error().message().ends_with(
        " \u2014 the connection to the language model broke off before its answer was complete: "
        "check that the model's server is running, then ask again"))
        << broken.error().message();
  }

  // A transport failure is retried too.
  args.provider.base_url = HttpStandIn::unreachable_url("/v1");
  delays.clear();
  auto r = send_agent_turn(args, {}, env);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("HTTP request failed: "));
  EXPECT_EQ(delays.size(), 1u);

  // is_transient_agent_error judges by the message text alone, so rewording an error can change
  // what counts as transient. The status word is not trimmed: "503" passes, but "503:" does not.
  struct Word {
    std::string error;
    bool transient;
  };
  // The status is the first word after the prefix, read whole.
  for (const auto& w : std::vector<Word>{{"API request failed with status 503 Service", true},
                                         {"API request failed with status 503: x", false},
                                         {"API request failed with status 70000 x", false},
                                         {"API request failed with status abc", false},
                                         {"HTTP request failed", true},
                                         {"Failed to parse API response: x", false}}) {
    EXPECT_EQ(is_transient_agent_error(w.error), w.transient) << w.error;
  }
}

TEST_F(AgentTurnTest, ManagedProvider) {
  args.provider.id = "vellumio";
  args.provider.managed_by_vellumio = true;
  args.provider.base_url = server.url("/api/cloud-ai-proxy/");
  args.session_id = "s-9";
  // Retries are allowed, so the single request counted below shows that a 401 is not retried.
  args.max_retries = 3;
  server.push(ScriptedResponse::json(401, "expired"));
  auto r = send_agent_turn(args, {}, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kManagedSessionExpired);
  EXPECT_EQ(server.request_count(), 1u);

  // Created after the refused call, so it captures the turns that follow and not that one.
  log::CaptureSink logs;
  server.push(ScriptedResponse::json(200, R"({"result":{"content":"hi","tool_calls":[]}})"));
  r = send_agent_turn(args, {}, env);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->content, "hi");
  EXPECT_FALSE(r->usage);
  EXPECT_TRUE(
      logs.contains("[llm] managed proxy reported no token usage; response keys "
                    "[\"result\"], usage keys []"));
  auto got = server.requests().back();
  EXPECT_EQ(got.target, "/api/cloud-ai-proxy");
  // Index 1, since the refused call was request 0.
  json b = body(1);
  EXPECT_EQ(b["service"], "llm");
  EXPECT_EQ(b["operation"], "agent");
  EXPECT_EQ(b["session_id"], "s-9");

  // The proxy's result may be a bare text as well as an object, and its usage comes under
  // token_usage with input and output as the names.
  server.push(ScriptedResponse::json(
      200, R"({"result":"plain text","token_usage":{"input":3,"output":1}})"));
  r = send_agent_turn(args, {}, env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, "plain text");
  EXPECT_EQ(r->usage, (TokenUsage{3, 1, 0}));
  server.push(ScriptedResponse::json(200, "not json"));
  r = send_agent_turn(args, {}, env);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to parse proxy response: "));
}

TEST_F(AgentTurnTest, BodyAndReply) {
  args.session_id = "s-1";
  server.push(ScriptedResponse::json(200, kOk));
  auto r = send_agent_turn(args, {}, env);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->content, "done");
  ASSERT_EQ(r->tool_calls.size(), 1u);
  EXPECT_EQ(r->tool_calls[0].function.name, "search");
  EXPECT_EQ(r->usage, (TokenUsage{5, 2, 0}));
  json b = body(0);
  EXPECT_EQ(server.requests().at(0).target, "/openrouter/v1/chat/completions");
  EXPECT_FALSE(b.contains("tools"));
  EXPECT_FALSE(b.contains("tool_choice"));
  // session_id is set in the arguments but left out for a provider that is not managed, and so is
  // service. operation goes to both kinds, as ManagedProvider shows.
  EXPECT_FALSE(b.contains("session_id"));
  EXPECT_FALSE(b.contains("service"));
  EXPECT_EQ(b["operation"], "agent");
  for (const char* key : {"stream", "max_tokens", "reasoning", "response_format"})
    EXPECT_FALSE(b.contains(key)) << key;

  args.tools = {json{{"type", "function"}, {"function", {{"name", "search"}}}}};
  // A choice without a message is still a successful turn, with no content, no reasoning and no
  // tool calls.
  server.push(ScriptedResponse::json(200, R"({"choices":[{"finish_reason":"stop"}]})"));
  r = send_agent_turn(args, {}, env);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->content);
  EXPECT_FALSE(r->reasoning);
  EXPECT_TRUE(r->tool_calls.empty());
  b = body(1);
  EXPECT_EQ(b["tools"], json(args.tools));
  EXPECT_EQ(b["tool_choice"], "auto");

  // An empty list of choices is an error here, whereas chat_completion takes it as a reply without
  // text.
  server.push(ScriptedResponse::json(200, R"({"choices":[]})"));
  r = send_agent_turn(args, {}, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API response contained no choices");
}

TEST(AgentCacheMarkers, Table) {
  // A marker cannot sit on a bare string, so marked content becomes an array with one text part
  // that carries cache_control.
  auto marked = [](std::string text) {
    return json::array(
        {json{{"type", "text"}, {"text", text}, {"cache_control", {{"type", "ephemeral"}}}}});
  };
  settings::PostProcessProvider openrouter;
  openrouter.id = "or";
  openrouter.base_url = "https://openrouter.ai/api/v1";
  settings::PostProcessProvider direct = openrouter;
  direct.base_url = "https://api.example.invalid/v1";

  json system{{"role", "system"}, {"content", "S"}};
  json user{{"role", "user"}, {"content", "U"}};
  json assistant{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array()}};
  json tool{{"role", "tool"}, {"content", "T"}};

  // The last message stays plain: U is unmarked here, where it comes last, and marked in the
  // longer list below, where others follow it.
  auto two = cache_marked_messages(openrouter, "anthropic/Claude-3", {system, user});
  EXPECT_EQ(two[0]["content"], marked("S"));
  EXPECT_EQ(two[1]["content"], "U");

  auto four = cache_marked_messages(openrouter, "claude", {system, user, assistant, tool});
  EXPECT_EQ(four[0]["content"], marked("S"));
  EXPECT_EQ(four[1]["content"], marked("U"));
  // Null content is passed over and stays null, and the marker lands on the user message before
  // it.
  EXPECT_TRUE(four[2]["content"].is_null());
  EXPECT_EQ(four[3]["content"], "T");

  // Both conditions are needed: a claude model on another base stays unmarked, and so does another
  // model on the openrouter base.
  auto none = cache_marked_messages(direct, "claude", {system, user, assistant, tool});
  EXPECT_EQ(none[0]["content"], "S");
  EXPECT_EQ(none[1]["content"], "U");
  EXPECT_EQ(cache_marked_messages(openrouter, "gpt-4o", {system, user})[0]["content"], "S");
}

TEST(AgentDelays, FormatAndCap) {
  // Zeros at the end of the fraction are dropped, and the point goes too when nothing is left
  // after it.
  EXPECT_EQ(format_seconds(2417ms), "2.417s");
  EXPECT_EQ(format_seconds(2000ms), "2s");
  EXPECT_EQ(format_seconds(4500ms), "4.5s");
  Clock::Wall whole(std::chrono::seconds(1'700'000'000));
  EXPECT_EQ(agent_retry_delay(1, whole), 2000ms);
  // 2000 ms doubled three times. The next doubling would give 32000 and is held at 30000.
  EXPECT_EQ(agent_retry_delay(4, whole), 16000ms);
  EXPECT_EQ(agent_retry_delay(5, whole), 30000ms);
  // Doubling 39 times would give about 1.1e15 ms, so the cap has to hold far beyond the range of
  // 32 bits.
  EXPECT_EQ(agent_retry_delay(40, whole), 30000ms);
  // The nanoseconds past the second, modulo 1001, are added as milliseconds: 2500 % 1001 is 498,
  // which makes 2498 ms.
  EXPECT_EQ(agent_retry_delay(1, whole + 2500ns), 2000ms + std::chrono::milliseconds(2500 % 1001));
}

}  // namespace
}  // namespace vellumio::llm
