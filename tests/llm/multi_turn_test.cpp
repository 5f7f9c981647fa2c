#include "llm/llm_client/multi_turn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "llm/provider_fixture.h"
#include "settings/types.h"
#include "support/http_stand_in.h"
#include "util/log.h"

namespace vellumio::llm::llm_client {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::ScriptedResponse;

using llm::test::provider;

// The second role is spelled "System" on purpose: roles go out as given, and only the exact
// "system" gets the cached form below.
const std::vector<ChatTurn> kTurns = {{"system", "Be brief."},
                                      {"System", "capital"},
                                      {"user", "Hi"},
                                      {"assistant", "Hello"},
                                      {"user", "And now?"}};

class MultiTurnTest : public ::testing::Test {
 protected:
  HttpStandIn server;
};

// Bodies are compared as strings, so the order of the keys matters as well as their values.
TEST_F(MultiTurnTest, AddressAndBodyPerProvider) {
  struct Case {
    const char* name;
    settings::PostProcessProvider provider;
    std::string model;
    std::string path;
    std::string body;
  };
  const std::string plain_messages =
      R"([{"role":"system","content":"Be brief."},{"role":"System","content":"capital"},)"
      R"({"role":"user","content":"Hi"},{"role":"assistant","content":"Hello"},)"
      R"({"role":"user","content":"And now?"}])";
  // Differs from the plain list in the first turn only: its content becomes a list with one text
  // block that carries the cache mark. The turn with the capital letter keeps its plain string.
  const std::string cached_messages =
      R"([{"role":"system","content":[{"type":"text","text":"Be brief.","cache_control":)"
      R"({"type":"ephemeral"}}]},{"role":"System","content":"capital"},)"
      R"({"role":"user","content":"Hi"},{"role":"assistant","content":"Hello"},)"
      R"({"role":"user","content":"And now?"}])";
  // A plain provider loses its trailing slashes and gets /chat/completions appended; the proxy is
  // posted to at its own address, also without the slash, and gets "service" as the last key. The
  // cache mark needs both the proxy and a Claude model, as the last two cases show: claude-x on a
  // plain provider gets the plain list.
  const Case cases[] = {
      {"plain provider, trailing slashes", provider("custom", server.url("/v1///")), "gpt-x",
       "/v1/chat/completions", R"({"model":"gpt-x","messages":)" + plain_messages + "}"},
      {"managed proxy posts to its own address", provider("cloud", server.url("/proxy/"), true),
       "gpt-x", "/proxy",
       R"({"model":"gpt-x","messages":)" + plain_messages + R"(,"service":"llm"})"},
      {"managed proxy with a Claude model caches the system prompt",
       provider("cloud", server.url("/proxy"), true), "anthropic/claude-x", "/proxy",
       R"({"model":"anthropic/claude-x","messages":)" + cached_messages + R"(,"service":"llm"})"},
      {"Claude on a plain provider stays plain", provider("custom", server.url("/v1")), "claude-x",
       "/v1/chat/completions", R"({"model":"claude-x","messages":)" + plain_messages + "}"},
  };
  // Holds both reply shapes, choices for plain providers and result for the proxy, so one fallback
  // answers every case.
  server.set_fallback(
      ScriptedResponse::json(200, R"({"choices":[{"message":{"content":"ok"}}],"result":"ok"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.request_count();
    auto reply = chat_multi_turn(c.provider, "k", c.model, kTurns);
    ASSERT_TRUE(reply) << reply.error().full_message();
    EXPECT_EQ(*reply, "ok");
    // The count taken before the call is the index of the request this call makes.
    auto sent = server.requests().at(before);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("authorization"), "Bearer k");
  }
}

// Separates three outcomes: a text, a valid reply without text, and an error.
TEST_F(MultiTurnTest, Replies) {
  struct Case {
    const char* name;
    bool managed;
    ScriptedResponse answer;
    std::optional<std::optional<std::string>> want;  // outer empty: an error
    std::string error_start;
  };
  using R = ScriptedResponse;
  // The two ways of writing "empty" differ: std::nullopt leaves the outer optional empty and
  // expects an error, while std::optional<std::string>() fills it with an empty inner one and
  // expects success without text. An empty choices list is such a success, but a missing one is a
  // parse error. Text keeps its blanks, and statuses up to 299 count as success while 300 does
  // not.
  const Case cases[] = {
      {"proxy result string", true, R::json(200, R"({"result":"  text\n"})"), "  text\n", ""},
      {"proxy result number", true, R::json(200, R"({"result":5})"), std::optional<std::string>(),
       ""},
      {"proxy result array", true, R::json(200, R"({"result":["a"]})"),
       std::optional<std::string>(), ""},
      {"proxy without result", true, R::json(200, R"({"other":"a"})"), std::optional<std::string>(),
       ""},
      {"proxy top-level array", true, R::json(200, R"(["a"])"), std::optional<std::string>(), ""},
      {"proxy not JSON", true, R::text(200, "<html>"), std::nullopt,
       "Failed to parse proxy response: "},
      {"empty choices", false, R::json(200, R"({"choices":[]})"), std::optional<std::string>(), ""},
      {"null content", false, R::json(200, R"({"choices":[{"message":{"content":null}}]})"),
       std::optional<std::string>(), ""},
      {"no choices", false, R::json(200, R"({"id":"x"})"), std::nullopt,
       "Failed to parse API response: "},
      {"two choices: the first counts", false,
       R::json(200,
               R"({"choices":[{"message":{"content":" first "}},{"message":{"content":"2"}}]})"),
       " first ", ""},
      {"299 is success", false, R::json(299, R"({"choices":[{"message":{"content":"a"}}]})"), "a",
       ""},
      {"300 is an error", false, R::text(300, "moved"), std::nullopt,
       "API request failed with status 300 Multiple Choices: moved"},
      {"404", false, R::text(404, "nope"), std::nullopt,
       "API request failed with status 404 Not Found: nope"},
      {"429", false, R::text(429, "slow down"), std::nullopt,
       "API request failed with status 429 Too Many Requests: slow down \u2014 the service is "
       "limiting requests: wait a minute, then try again"},
      {"500", false, R::json(500, R"({"error":"boom"})"), std::nullopt,
       R"(API request failed with status 500 Internal Server Error: {"error":"boom"})"
       " \u2014 the service is not answering as it should: try again in a few minutes"},
      {"599", false, R::text(599, "odd"), std::nullopt,
       "API request failed with status 599 <unknown status code>: odd \u2014 the service is not "
       "answering as it should: try again in a few minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(c.answer);
    auto reply = chat_multi_turn(provider("p", server.url("/v1"), c.managed), "", "m", kTurns);
    // Tests the outer optional only; the comparison below then also accepts a reply without text
    // where that is expected.
    if (c.want) {
      ASSERT_TRUE(reply) << reply.error().full_message();
      EXPECT_EQ(*reply, *c.want);
    } else {
      ASSERT_FALSE(reply);
      // Only the start is compared, because the parse errors continue with the parser's own words.
      EXPECT_TRUE(reply.error().message().starts_with(c.error_start)) << reply.error().message();
    }
  }
}

// Covers a success body cut short, an error body cut short, a server that never answers and an
// address nobody listens on.
TEST_F(MultiTurnTest, LostAnswersGiveClearErrors) {
  // Applies to the whole process. 300 ms without data keeps the stalled request short.
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms});
  ScriptedResponse cut =
      ScriptedResponse::json(200, R"({"choices":[{"message":{"content":"a"}}]})");
  cut.cut_after = 10;
  ScriptedResponse cut_error = ScriptedResponse::text(500, "a long error body");
  cut_error.cut_after = 3;
  ScriptedResponse stall;
  stall.stall = true;
  // Responses are used up in the order they are queued, so the three calls below must follow the
  // same order.
  server.push(cut);
  server.push(cut_error);
  server.push(stall);
  auto p = provider("slow", server.url("/v1"));
  auto truncated = chat_multi_turn(p, "", "m", kTurns);
  auto error_cut = chat_multi_turn(p, "", "m", kTurns);
  auto timed_out = chat_multi_turn(p, "", "m", kTurns);
  // Goes to another address and takes nothing from the queue.
  auto refused =
      chat_multi_turn(provider("gone", HttpStandIn::unreachable_url("/v1")), "", "m", kTurns);
  // Comes before the first assertion, because a failed ASSERT returns from the test and would
  // leave the short timeouts to the tests that follow.
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s});
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().message().starts_with("HTTP request failed: "))
      << truncated.error().message();
  // An answer cut short says what to do about it.
  EXPECT_TRUE(truncated.error().message().ends_with(
      " \u2014 the connection to the language model broke off before its answer was complete: "
      "check that the model's server is running, then ask again"))
      << truncated.error().message();
  ASSERT_FALSE(error_cut);
  // The status survives the loss of the body, so the hint for a 500 is still added after the note
  // that the response could not be read.
  EXPECT_EQ(
      error_cut.error().message(),
      "API request failed with status 500 Internal Server Error: Failed to read error "
      "response \u2014 the service is not answering as it should: try again in a few minutes");
  // A request that got no answer says what the person can do about it.
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().message().starts_with("HTTP request failed: "));
  EXPECT_TRUE(timed_out.error().message().ends_with(
      " \u2014 the service did not answer in time: try again in a few minutes"))
      << timed_out.error().message();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("HTTP request failed: "));
  EXPECT_TRUE(refused.error().message().ends_with(
      " \u2014 the service cannot be reached: check the network connection and the service's "
      "address, then try again"))
      << refused.error().message();
}

// The address is logged at debug level, so the level is set to let that line through.
TEST_F(MultiTurnTest, LogsTheAddressOnly) {
  log::set_level(log::Level::debug);
  log::CaptureSink logs;
  server.push(ScriptedResponse::json(200, R"({"choices":[]})"));
  auto reply = chat_multi_turn(provider("p", server.url("/v1")), "sk-secret", "m", {});
  log::set_level(log::Level::trace);  // back to the floor every test starts from
  // An empty choices list is a success without text, so this holds although the model said
  // nothing.
  ASSERT_TRUE(reply);
  EXPECT_TRUE(logs.contains(log::Level::debug, "Sending multi-turn chat request to: " +
                                                   server.url("/v1/chat/completions")));
  EXPECT_FALSE(logs.contains(log::Level::debug, "secret"));
  // An empty message list goes out as it is.
  EXPECT_EQ(server.requests().back().body, R"({"model":"m","messages":[]})");
}

}  // namespace
}  // namespace vellumio::llm::llm_client
