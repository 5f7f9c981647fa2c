/*
 * Checks chat_completion from its arguments to the bytes on the wire and from the answer back to
 * text or an error. A local server records requests and plays scripted answers; the kind of
 * provider decides the address, the key header, the extra body members and the shape of the reply.
 * Body building, client reuse and the claude check are also tested directly, without sending
 * anything. The cached device id and the log level live outside the tests, so whatever changes
 * them has to put them back.
 */
#include "llm/chat_completion.h"

#include <gtest/gtest.h>

#include "auth/device_id_cache.h"
#include "llm/http_client.h"
#include "llm/provider_fixture.h"
#include "support/http_stand_in.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using testing::HeaderList;
using testing::HttpStandIn;
using testing::ScriptedResponse;

using test::provider;

// Read as a provider answer and as a proxy answer alike.
const std::string kReply = R"({"choices":[{"message":{"content":"hello"}}],"result":"hello"})";

// The headers as sent, without the ones that carry the port or the length.
HeaderList sent_headers(const testing::RecordedRequest& r) {
  HeaderList out;
  // Order, letter case and repeats are kept, so comparing two lists also compares the order in
  // which the headers were sent.
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "Content-Length") out.push_back(h);
  return out;
}

// The order and the letter case of the names count, because the lists are compared as they stand.
const HeaderList kDefaults = {
    {"Accept", "*/*"},
    {"content-type", "application/json"},
    {"referer", "https://github.com/vellumio/vellumio"},
    {"user-agent", "Vellumio/0.0.1 (+https://github.com/vellumio/vellumio)"},
    {"X-Title", "Vellumio"}};

// Headers that depend on the provider are expected after the defaults, so they go at the end.
HeaderList with_defaults(HeaderList extra) {
  HeaderList out = kDefaults;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

class ChatCompletionTest : public ::testing::Test {
 protected:
  // The cached id outlives the fixture, and a later test with a managed provider could otherwise
  // send it.
  void TearDown() override { auth::set_cached_device_id(std::nullopt); }
  HttpStandIn server;
};

TEST_F(ChatCompletionTest, RequestBytesPerProvider) {
  struct Case {
    std::string name;
    settings::PostProcessProvider provider;
    std::string key;
    std::optional<std::string> device_id;
    std::string target;
    HeaderList headers;
    std::string body;
  };
  // One answer serves all rows, because it carries both choices for a plain provider and result
  // for the managed one.
  server.set_fallback(ScriptedResponse::json(200, kReply));
  // Slashes at the end of the base are trimmed, so /v1// leads to /v1/chat/completions, while the
  // managed provider is called at its base with no path added. The id is matched by exact case:
  // anthropic gets x-api-key, Anthropic gets a bearer header. An empty key sends no key header at
  // all. The ollama row has a device id cached as well, which shows that the id goes out to the
  // managed provider and not to a local one.
  std::vector<Case> cases = {
      {"plain provider, base ending in //", provider("openai", server.url("/v1//")), "sk-1",
       std::nullopt, "/v1/chat/completions", with_defaults({{"Authorization", "Bearer sk-1"}}),
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})"},
      {"anthropic id", provider("anthropic", server.url("/a")), "ak", std::nullopt,
       "/a/chat/completions",
       with_defaults({{"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}}),
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})"},
      {"Anthropic id is a bearer provider", provider("Anthropic", server.url("/b")), "ak",
       std::nullopt, "/b/chat/completions", with_defaults({{"Authorization", "Bearer ak"}}),
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})"},
      {"managed provider, empty key",
       provider("vellumio", server.url("/api/cloud-ai-proxy/"), true), "", "dev-42",
       "/api/cloud-ai-proxy", with_defaults({{"x-vellumio-device-id", "dev-42"}}),
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("service":"llm","operation":"summary","session_id":"s-1"})"},
      {"local provider, empty key", provider("ollama", server.url("/v1")), "", "dev-42",
       "/v1/chat/completions", kDefaults,
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every row, also to nullopt, so that no row inherits the id of the one before.
    auth::set_cached_device_id(c.device_id);
    ChatCompletionArgs args;
    args.provider = c.provider;
    args.api_key = c.key;
    args.model = "m";
    args.system_prompt = "S";
    args.user_message = "U";
    // Given in every row, yet expected in the managed body alone, as operation and session_id.
    args.meta = {"summary", "s-1"};
    size_t before = server.request_count();
    auto r = chat_completion(args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "hello");
    // Has to stop the test on a mismatch: without a new request, back() would return the one from
    // the previous row.
    ASSERT_EQ(server.request_count(), before + 1);
    auto got = server.requests().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(sent_headers(got), c.headers);
    EXPECT_EQ(got.body, c.body);
    // sent_headers drops the length, so it is checked here against the expected body.
    EXPECT_EQ(got.header("content-length"), std::to_string(c.body.size()));
  }
}

// The body is built but not sent, so the provider addresses need not lead anywhere. Texts are
// compared whole, which pins the order of the members as well as their presence.
TEST(ChatRequestBody, OptionalMembers) {
  struct Case {
    std::string name;
    settings::PostProcessProvider provider;
    std::string model;
    bool cache = false;
    bool no_reasoning = false;
    std::optional<std::string> schema_name;
    std::optional<uint32_t> max_tokens;
    bool with_schema = false;
    std::string body;
  };
  const std::string user = R"({"role":"user","content":"U"})";
  // Caching changes the shape of the system message: its content becomes an array with one part,
  // which carries the marker.
  const std::string cached_system =
      R"({"role":"system","content":[{"type":"text","text":"S","cache_control":{"type":"ephemeral"}}]})";
  const std::string plain_system = R"({"role":"system","content":"S"})";
  auto managed = provider("vellumio", "https://proxy.invalid/api", true);
  auto openrouter = provider("or", "https://openrouter.ai/api/v1");
  auto custom = provider("custom", "https://llm.invalid/v1");
  auto ollama = provider("ollama", "http://localhost:11434/v1");
  // cache_system_prompt and disable_reasoning are wishes that the provider may not get. The first
  // four rows all ask for caching, but the marker appears just for a claude model, in any letter
  // case, through the proxy or openrouter. Likewise the reasoning member goes to openrouter and
  // the proxy and is left out for ollama. A schema without a name is sent as transcription_output.
  // The managed body has service even without meta, but then no operation or session_id.
  std::vector<Case> cases = {
      {"claude through the proxy caches",
       managed,
       "claude-sonnet",
       true,
       false,
       {},
       {},
       false,
       R"({"model":"claude-sonnet","messages":[)" + cached_system + "," + user +
           R"(],"service":"llm"})"},
      {"Claude through openrouter caches",
       openrouter,
       "Anthropic/CLAUDE-3",
       true,
       false,
       {},
       {},
       false,
       R"({"model":"Anthropic/CLAUDE-3","messages":[)" + cached_system + "," + user + "]}"},
      {"claude on a custom base does not",
       custom,
       "claude-3",
       true,
       false,
       {},
       {},
       false,
       R"({"model":"claude-3","messages":[)" + plain_system + "," + user + "]}"},
      {"other model does not",
       openrouter,
       "gpt-4o",
       true,
       false,
       {},
       {},
       false,
       R"({"model":"gpt-4o","messages":[)" + plain_system + "," + user + "]}"},
      {"schema without a name",
       custom,
       "m",
       false,
       false,
       {},
       {},
       true,
       R"({"model":"m","messages":[)" + plain_system + "," + user +
           R"(],"response_format":{"type":"json_schema","json_schema":{"name":"transcription_output","strict":true,"schema":{"properties":{"a":{"type":"string"}},"type":"object"}}}})"},
      {"schema with a name",
       custom,
       "m",
       false,
       false,
       "title_output",
       {},
       true,
       R"({"model":"m","messages":[)" + plain_system + "," + user +
           R"(],"response_format":{"type":"json_schema","json_schema":{"name":"title_output","strict":true,"schema":{"properties":{"a":{"type":"string"}},"type":"object"}}}})"},
      {"reasoning off through openrouter",
       openrouter,
       "m",
       false,
       true,
       {},
       512,
       false,
       R"({"model":"m","messages":[)" + plain_system + "," + user +
           R"(],"max_tokens":512,"reasoning":{"enabled":false}})"},
      {"reasoning off through the proxy",
       managed,
       "m",
       false,
       true,
       {},
       {},
       false,
       R"({"model":"m","messages":[)" + plain_system + "," + user +
           R"(],"service":"llm","reasoning":{"enabled":false}})"},
      {"no reasoning key for a local server",
       ollama,
       "m",
       false,
       true,
       {},
       {},
       false,
       R"({"model":"m","messages":[)" + plain_system + "," + user + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatCompletionArgs args;
    args.provider = c.provider;
    args.model = c.model;
    args.system_prompt = "S";
    args.user_message = "U";
    args.cache_system_prompt = c.cache;
    args.disable_reasoning = c.no_reasoning;
    args.schema_name = c.schema_name;
    // An unset value leaves the member out of the body; it is not sent as null.
    args.max_tokens = c.max_tokens;
    // Keys out of order in the text: the value goes out sorted.
    if (c.with_schema)
      args.response_schema = R"({"type":"object","properties":{"a":{"type":"string"}}})";
    auto body = to_json_text(build_chat_request(args));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, c.body);
  }
  // Without a system prompt the message list starts with the user message; no empty system message
  // is sent.
  ChatCompletionArgs no_system;
  no_system.provider = custom;
  no_system.model = "m";
  no_system.user_message = "U";
  EXPECT_EQ(*to_json_text(build_chat_request(no_system)),
            R"({"model":"m","messages":[)" + user + "]}");
}

TEST_F(ChatCompletionTest, BadKeyIsRefusedBeforeSending) {
  ChatCompletionArgs args;
  args.model = "m";
  args.user_message = "U";
  args.provider = provider("openai", server.url("/v1"));
  // The line break would end the header and start a second one, so this key cannot be used as a
  // header value.
  args.api_key = "sk-1\nX-Evil: 1";
  auto r = chat_completion(args);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Invalid authorization header value: "))
      << r.error().message();
  // The message may end up in a log or on the screen, so it must not repeat any of the key.
  EXPECT_EQ(r.error().message().find("sk-1"), std::string::npos);
  // The same key now belongs in x-api-key instead of the bearer header, and the error names the
  // other header.
  args.provider.id = "anthropic";
  r = chat_completion(args);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Invalid API key header value: "));
  // Covers both calls: neither of them reached the server.
  EXPECT_EQ(server.request_count(), 0u);
}

// Clients are compared by address, so equal pointers mean that one client is reused. A slash at
// the end of the base makes no difference, but another id does, even with the same base.
TEST(LlmHttpClient, CacheKeyIsIdAndTrimmedBase) {
  auto a = build_llm_http_client(provider("one", "http://127.0.0.1:9/v1"));
  auto b = build_llm_http_client(provider("two", "http://127.0.0.1:9/v1"));
  auto c = build_llm_http_client(provider("one", "http://127.0.0.1:9/v1/"));
  auto d = build_llm_http_client(provider("one", "http://127.0.0.1:9/v2"));
  ASSERT_TRUE(a && b && c && d);
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ(a->get(), c->get());
  EXPECT_NE(a->get(), d->get());
}

TEST(LlmHttpClient, ProviderFlavor) {
  struct Case {
    settings::PostProcessProvider provider;
    std::string model;
    bool want;
  };
  // True needs a model name with claude in it, in any letter case, and either a managed provider
  // or the openrouter.ai base. The base, unlike the model, is matched by case, so OpenRouter.ai
  // does not count. Anthropic's own address gives false too, although the model is claude.
  for (const auto& c : std::vector<Case>{
           {provider("or", "https://openrouter.ai/api/v1/"), "Anthropic/Claude-3.5", true},
           {provider("vellumio", "https://proxy.invalid", true), "claude-haiku", true},
           {provider("vellumio", "https://proxy.invalid", true), "", false},
           {provider("custom", "https://llm.invalid"), "claude-3", false},
           {provider("anthropic", "https://api.anthropic.com/v1"), "claude-3", false},
           {provider("or", "https://OpenRouter.ai/api"), "claude-3", false},
           {provider("or", "https://openrouter.ai/api"), "gpt-4o", false}}) {
    EXPECT_EQ(detect_provider_flavor(c.provider, c.model), c.want)
        << c.provider.base_url << " " << c.model;
  }
}

TEST_F(ChatCompletionTest, Answers) {
  struct Case {
    std::string name;
    bool managed;
    ScriptedResponse response;
    // The two levels mean different things: an empty inner optional is a successful call without
    // text. std::nullopt in a row empties the outer level, so rows for a reply without text have
    // to write std::optional<std::string>() instead.
    std::optional<std::optional<std::string>> reply;  // nullopt: an error is expected
    // Despite the name, some rows hold the whole message; the check at the end of the loop tells
    // them apart by how they begin.
    std::string error_prefix;
  };
  auto json = ScriptedResponse::json;
  // In the array form the nesting stands for the answer, its choices, one choice and its message,
  // so "arr" is the content and "stop" follows the message inside the choice. Empty choices or
  // null content are replies without text, but a missing choices member is a parse error. For the
  // proxy, valid JSON that is not an object is a reply without text, while broken JSON is an
  // error. A 500 with an empty body leaves out the colon and goes straight to the advice.
  std::vector<Case> cases = {
      {"first choice wins", false,
       json(200,
            R"({"id":"x","choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})"),
       std::optional<std::string>("a"), ""},
      {"array form", false, json(200, R"([[[["arr"],"stop"]]])"), std::optional<std::string>("arr"),
       ""},
      {"reply kept exactly", false, json(200, R"({"choices":[{"message":{"content":"  x \n"}}]})"),
       std::optional<std::string>("  x \n"), ""},
      {"empty choices", false, json(200, R"({"choices":[]})"), std::optional<std::string>(), ""},
      {"null content", false, json(200, R"({"choices":[{"message":{"content":null}}]})"),
       std::optional<std::string>(), ""},
      {"500 with empty body", false, json(500, ""), std::nullopt,
       "API request failed with status 500 Internal Server Error \u2014 the service is not "
       "answering as it should: try again in a few minutes"},
      {"429 with body", false, json(429, "slow down"), std::nullopt,
       "API request failed with status 429 Too Many Requests: slow down \u2014 the service is "
       "limiting requests: wait a minute, then try again"},
      {"529", false, json(529, "busy"), std::nullopt,
       "API request failed with status 529 <unknown status code>: busy \u2014 the service is not "
       "answering as it should: try again in a few minutes"},
      // A refused key says where to change it; the service's words come after.
      {"401", false, json(401, R"({"error":"bad key"})"), std::nullopt,
       "p refused the API key (401 Unauthorized). Change the key in Settings \u2192 Models. "
       "The service said: {\"error\":\"bad key\"}"},
      {"403", false, json(403, "denied"), std::nullopt,
       "p refused the API key (403 Forbidden). Change the key in Settings \u2192 Models. The "
       "service said: denied"},
      {"not JSON", false, json(200, "<html>"), std::nullopt, "Failed to parse API response: "},
      {"duplicate key", false, json(200, R"({"choices":[],"choices":[]})"), std::nullopt,
       "Failed to parse API response: "},
      {"missing choices", false, json(200, R"({"id":"x"})"), std::nullopt,
       "Failed to parse API response: "},
      {"proxy result", true, json(200, R"({"result":"p","usage":{}})"),
       std::optional<std::string>("p"), ""},
      {"proxy non-object", true, json(200, R"("p")"), std::optional<std::string>(), ""},
      {"proxy not JSON", true, json(200, "oops"), std::nullopt, "Failed to parse proxy response: "},
      // The proxy refuses an account whose session is gone: the person signs back in.
      {"proxy 401", true, json(401, R"({"error":"jwt expired"})"), std::nullopt,
       std::string(kManagedSessionExpired)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued just before the call, so each row consumes its own answer.
    server.push(c.response);
    ChatCompletionArgs args;
    args.provider = provider(c.managed ? "vellumio" : "p", server.url("/v1"), c.managed);
    args.api_key = "k";
    args.model = "m";
    args.user_message = "U";
    auto r = chat_completion(args);
    if (c.reply) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.reply);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with(c.error_prefix)) << r.error().message();
      // Errors from a refused status are fully worded by the code under test and are compared
      // whole. A parse error is checked by its beginning, since the details after it are not part
      // of the table.
      if (c.error_prefix.starts_with("API") || c.error_prefix.starts_with("p refused") ||
          c.error_prefix == kManagedSessionExpired) {
        EXPECT_EQ(r.error().message(), c.error_prefix);
      }
    }
  }
}

TEST_F(ChatCompletionTest, TruncationWarnsAndKeepsTheText) {
  log::CaptureSink logs;
  // finish_reason sits in a different place in the two shapes: beside result for the proxy, inside
  // the choice for a plain provider. Both have to be noticed.
  for (bool managed : {false, true}) {
    server.push(ScriptedResponse::json(
        200, managed ? R"({"result":"part","finish_reason":"length"})"
                     : R"({"choices":[{"message":{"content":"part"},"finish_reason":"length"}]})"));
    ChatCompletionArgs args;
    args.provider = provider(managed ? "vellumio" : "p", server.url("/v1"), managed);
    args.model = "gpt-x";
    args.user_message = "U";
    auto r = chat_completion(args);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "part");
  }
  // One warning for each of the two calls. The text is the same for both kinds of provider and
  // names the model.
  EXPECT_EQ(logs.count("[llm] Chat completion for model gpt-x was truncated by the provider's "
                       "output token cap (finish_reason=length)"),
            2u);
}

TEST_F(ChatCompletionTest, TransportFailuresAndLogging) {
  const std::string base = HttpStandIn::unreachable_url("/v1");
  log::set_level(log::Level::debug);
  log::CaptureSink logs;
  ChatCompletionArgs args;
  // The query of the base address can hold a key, so the log line has to name the address without
  // it.
  args.provider = provider("p", base + "?key=gw-secret");
  args.model = "m";
  args.user_message = "U";
  auto r = chat_completion(args);
  // Done before the first ASSERT, because a failed one returns from the test and would leave the
  // level changed for the tests after it.
  log::set_level(log::Level::trace);  // back to the floor every test starts from
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("HTTP request failed: ")) << r.error().message();
  EXPECT_TRUE(logs.contains("[llm] Sending chat completion request to: " + base));
  EXPECT_FALSE(logs.contains("gw-secret"));

  // An empty base for the proxy is an empty endpoint, which fails in sending.
  args.provider = provider("vellumio", "///", true);
  // Trimming takes all three slashes and a managed provider adds no path, so nothing is left to
  // call. The error begins the same way as for a server that cannot be reached.
  r = chat_completion(args);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("HTTP request failed: ")) << r.error().message();
}

}  // namespace
}  // namespace vellumio::llm
