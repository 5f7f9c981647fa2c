#include "llm/llm_client/model_list.h"

#include <gtest/gtest.h>

#include "auth/account.h"
#include "settings/app_settings.h"
#include "support/fake_auth.h"
#include "support/http_stand_in.h"

namespace vellumio::llm::llm_client {
namespace {

using testing::HeaderList;
using testing::HttpStandIn;
using testing::ScriptedResponse;

using testing::FakeAuth;

// Defaults to a provider with a models endpoint and a required key. The label is derived from the
// id, so an error that names "Label openai" can be traced to its entry.
settings::PostProcessProvider entry(std::string id, std::string base_url, bool endpoint = true,
                                    bool requires_key = true, bool managed = false) {
  settings::PostProcessProvider p;
  p.id = id;
  p.label = "Label " + id;
  p.base_url = std::move(base_url);
  if (endpoint) p.models_endpoint = "/models";
  p.requires_api_key = requires_key;
  p.managed_by_vellumio = managed;
  return p;
}

// Authentication headers as sent, in order.
HeaderList auth_headers(const testing::RecordedRequest& r) {
  HeaderList out;
  for (const auto& h : r.headers)
    if (h.first == "Authorization" || h.first == "x-api-key" || h.first == "anthropic-version")
      out.push_back(h);
  return out;
}

class ModelListTest : public ::testing::Test {
 protected:
  // The addresses need the running server, so the table is built here. The two slashes after /v1
  // check that the path is joined as /v1/models. The key stored for "blank" has no provider until
  // the failure test adds one.
  void SetUp() override {
    s.post_process_providers = {
        entry("openai", server.url("/v1//")),
        entry("anthropic", server.url("/a")),
        entry("local", server.url("/local"), true, false),
        entry("noendpoint", server.url("/x"), false, true),
        entry("cloud", server.url("/cloud"), true, true, true),
    };
    s.post_process_api_keys = {{"openai", " sk-1 "}, {"anthropic", "ak"}, {"blank", "  "}};
  }
  HttpStandIn server;
  settings::AppSettings s;
};

// An answer that is valid JSON but has an unexpected shape counts as success with an empty list,
// not as an error.
TEST_F(ModelListTest, RequestsAndAnswers) {
  struct Case {
    const char* name;
    std::string provider;
    std::string body;
    std::string path;
    HeaderList headers;
    std::vector<std::string> want;
  };
  // In the first body id wins over name, so the second object gives "a" and not "x"; name is used
  // where id is missing; the number and the object with neither are skipped; the duplicate "b"
  // stays. A top-level array gives its strings. The two blanks after Bearer are the separator and
  // the key's own leading blank.
  const Case cases[] = {
      {"ids of data objects, key sent with its blanks",
       "openai",
       R"({"data":[{"id":"b"},{"id":"a","name":"x"},{"name":"only-name"},5,{"other":1},{"id":"b"}]})",
       "/v1/models",
       {{"Authorization", "Bearer  sk-1"}},
       {"b", "a", "only-name", "b"}},
      {"anthropic headers",
       "anthropic",
       R"(["m1",2,"m2"])",
       "/a/models",
       {{"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}},
       {"m1", "m2"}},
      {"no key, no authorization", "local", R"({"models":[{"id":"x"}]})", "/local/models", {}, {}},
      {"data that is not a list", "local", R"({"data":{"id":"x"}})", "/local/models", {}, {}},
      {"a bare string", "local", R"("x")", "/local/models", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(ScriptedResponse::json(200, c.body));
    // The server is shared by all cases and keeps its old requests, so the count is compared with
    // its value before the call.
    size_t before = server.request_count();
    auto ids = fetch_post_process_models(s, c.provider, nullptr);
    ASSERT_TRUE(ids) << ids.error().full_message();
    EXPECT_EQ(*ids, c.want);
    ASSERT_EQ(server.request_count(), before + 1);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(auth_headers(sent), c.headers);
  }
  // The key goes out untrimmed (a header reader drops the trailing blank, the wire keeps it).
  EXPECT_NE(server.requests().front().head.find("Authorization: Bearer  sk-1 "), std::string::npos)
      << server.requests().front().head;
}

// Covers failures before sending, in the connection, in the status and in the body.
TEST_F(ModelListTest, Failures) {
  // Its stored key is two blanks, which counts as missing, although a key with text is sent with
  // its blanks.
  s.post_process_providers.push_back(entry("blank", server.url("/b")));
  // Needs no key, so the call gets past the key check and fails at the connection.
  s.post_process_providers.push_back(
      entry("gone", HttpStandIn::unreachable_url("/v1"), true, false));
  struct Case {
    const char* name;
    std::string provider;
    // Empty when no request may reach the server.
    std::optional<ScriptedResponse> answer;
    std::string error;  // the message, or its start when it ends in ": "
  };
  using R = ScriptedResponse;
  // The body breaks off after 2 bytes. The status is still reported, with "Unknown error" in place
  // of the partial text.
  ScriptedResponse cut = R::text(500, "a long body");
  cut.cut_after = 2;
  // 401 has a message of its own that names the provider and where to change the key, while the
  // other statuses share one form. 599 has no standard reason phrase and shows a placeholder.
  const Case cases[] = {
      {"unknown provider", "nobody", std::nullopt, "Provider 'nobody' not found"},
      {"blank key", "blank", std::nullopt,
       "API key is required for Label blank. Please add an API key to list available models."},
      {"401 with a body", "openai", R::text(401, "bad key"),
       "Label openai refused the API key (401 Unauthorized). Change the key in Settings \u2192 "
       "Models. The service said: bad key"},
      {"404", "openai", R::text(404, "none"), "Model list request failed (404 Not Found): none"},
      {"429", "openai", R::text(429, "later"),
       "Model list request failed (429 Too Many Requests): later"},
      {"599", "openai", R::text(599, "odd"),
       "Model list request failed (599 <unknown status code>): odd"},
      {"error body lost", "openai", cut,
       "Model list request failed (500 Internal Server Error): Unknown error"},
      {"not JSON", "openai", R::text(200, "<html>"), "Failed to parse response: "},
      {"connection refused", "gone", std::nullopt, "Failed to fetch models: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued only for cases that send a request; an unused response would be left for the next
    // case and answer it wrongly.
    if (c.answer) server.push(*c.answer);
    size_t before = server.request_count();
    auto ids = fetch_post_process_models(s, c.provider, nullptr);
    ASSERT_FALSE(ids);
    // Messages that end in ": " go on with text from the parser or the network library, so only
    // their start is compared.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(ids.error().message().starts_with(c.error)) << ids.error().message();
    else
      EXPECT_EQ(ids.error().message(), c.error);
    EXPECT_EQ(server.request_count(), before + (c.answer ? 1 : 0));
  }
}

TEST_F(ModelListTest, NoEndpointAndTheAccountToken) {
  // No models endpoint: nothing is sent, even though its required key is missing.
  auto none = fetch_post_process_models(s, "noendpoint", nullptr);
  // A provider without a models endpoint succeeds with an empty list, and this is decided before
  // the key is checked.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(server.request_count(), 0u);

  // The product's cloud takes the account's token; without one its key is missing.
  FakeAuth signed_in(std::string("tok"));
  server.push(ScriptedResponse::json(200, R"({"data":[{"id":"c"}]})"));
  auto ids = fetch_post_process_models(s, "cloud", &signed_in);
  ASSERT_TRUE(ids) << ids.error().full_message();
  EXPECT_EQ(*ids, std::vector<std::string>{"c"});
  // The token comes from the account; the settings hold no key for this provider.
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tok");
  FakeAuth signed_out(fail("not signed in"));
  const std::string missing =
      "API key is required for Label cloud. Please add an API key to list available models.";
  // A signed-out account and no account at all give the same missing-key message, so the sign-in
  // error itself is not shown.
  for (auth::Account* a :
       {static_cast<auth::Account*>(&signed_out), static_cast<auth::Account*>(nullptr)}) {
    auto refused = fetch_post_process_models(s, "cloud", a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), missing);
  }
  // Still the one request of the signed-in call: both refusals happened before sending.
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace vellumio::llm::llm_client
