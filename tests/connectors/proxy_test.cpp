// Connector tool calls against a loopback stand-in of the product's cloud: the search limits
// applied to the arguments that go out (the stored settings read on every call, "now" from a
// fixed clock), and every kind of answer turned into the pair the language model sees.
#include "connectors/proxy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "connectors/service.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/fake_auth.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace vellumio::connectors {
namespace {

using nlohmann::json;
using vellumio::testing::FakeAuth;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    settings::use_settings_store(&store_);
    clock_.set_wall(*time::parse_rfc3339("2026-12-15T12:00:00Z"));
  }
  ~ProxyTest() override { settings::use_settings_store(nullptr); }

  void serve(bool signed_in = true) {
    fx_.app.manage(service_);
    fx_.app.manage(std::static_pointer_cast<auth::Account>(std::make_shared<FakeAuth>(
        signed_in ? Result<std::string>(std::string("tok-1"))
                  : Result<std::string>(std::unexpected(Error("Not signed in"))))));
  }
  void set_limits(settings::ConnectorLimits limits) {
    ASSERT_TRUE(store_.update([&](settings::AppSettings& s) -> Status {
      s.connector_limits = std::move(limits);
      return {};
    }));
  }
  ConnectorToolResult run(std::string_view slug, json arguments) {
    return execute_connector_tool(fx_.app, slug, std::move(arguments), clock_);
  }

  HttpStandIn cloud_;
  FakeClock clock_;
  std::shared_ptr<ConnectorsService> service_ = std::make_shared<ConnectorsService>(
      *build_connector_client(), [this] { return cloud_.url(); });
  app::testing::AppFixture fx_;

 private:
  vellumio::testing::TempDir tmp_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
};

TEST_F(ProxyTest, MailSearchesAreNarrowedToTheLimitsInForce) {
  serve();
  cloud_.set_fallback(ScriptedResponse::json(200, R"({"result":"ok"})"));
  struct Case {
    settings::ConnectorLimits limits;
    std::string slug;
    json arguments;
    json sent;  // the arguments that must go out
  };
  const json from_ana = {{"query", "from:ana"}};
  const std::vector<Case> cases = {
      // Only the defaults: the date term after the user's own text.
      {{}, "GMAIL_FETCH_EMAILS", from_ana, {{"query", "from:ana after:2026/09/16"}}},
      // Both Gmail limits and a blank query: the terms alone; other arguments untouched.
      {{{"GMAIL", {{"skip_personal", true}}}},
       "GMAIL_FETCH_EMAILS",
       {{"query", " \t"}, {"max_results", 5}},
       {{"query", "after:2026/09/16 -label:Personal"}, {"max_results", 5}}},
      {{}, "GMAIL_LIST_THREADS", {{"q", "is:unread"}}, {{"q", "is:unread after:2026/09/16"}}},
      // "query" that is not text gives way to "q".
      {{},
       "GMAIL_LIST_THREADS",
       {{"query", 5}, {"q", ""}},
       {{"query", 5}, {"q", "after:2026/09/16"}}},
      // No search field, or no object at all: unchanged.
      {{}, "GMAIL_FETCH_EMAILS", {{"label_ids", {"INBOX"}}}, {{"label_ids", {"INBOX"}}}},
      {{}, "GMAIL_FETCH_EMAILS", {"from:ana"}, {"from:ana"}},
      {{}, "GMAIL_FETCH_EMAILS", nullptr, nullptr},
      // Toolkits without mail searches, and a slug no toolkit owns.
      {{}, "NOTION_SEARCH_NOTION_PAGE", {{"query", "plans"}}, {{"query", "plans"}}},
      {{}, "TAVILY_SEARCH", {{"query", "news"}}, {{"query", "news"}}},
      {{}, "gmail_fetch_emails", from_ana, from_ana},
      // Outlook has no Personal limit, whatever the settings hold for it.
      {{{"OUTLOOK", {{"skip_personal", true}}}},
       "OUTLOOK_SEARCH_MESSAGES",
       {{"query", "budget"}},
       {{"query", "budget after:2026/09/16"}}},
      // The user switched the date limit off: the next call goes out as given.
      {{{"GMAIL", {{"recent_only", false}}}}, "GMAIL_FETCH_EMAILS", from_ana, from_ana},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    set_limits(c.limits);
    EXPECT_EQ(run(c.slug, c.arguments), (ConnectorToolResult{true, "ok"})) << i;
    auto sent = cloud_.requests();
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(json::parse(sent.back().body), json({{"tool", c.slug}, {"arguments", c.sent}}))
        << i << ": " << sent.back().body;
  }
  // The request itself, byte for byte.
  const auto first = cloud_.requests().front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/api/connectors/execute");
  EXPECT_EQ(first.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_EQ(first.body,
            R"({"tool":"GMAIL_FETCH_EMAILS","arguments":{"query":"from:ana after:2026/09/16"}})");
}

TEST_F(ProxyTest, TheDateTermCountsNinetyDaysBackInUtc) {
  struct Case {
    const char* now;
    const char* term;
  } cases[] = {
      {"2026-12-15T00:00:00Z", "x after:2026/09/16"},
      {"2026-12-14T23:59:59Z", "x after:2026/09/15"},
      {"2024-05-29T08:00:00Z", "x after:2024/02/29"},
  };
  for (const auto& c : cases) {
    json args = {{"q", "x"}};
    apply_connector_limits("GMAIL_FETCH_EMAILS", args, {}, *time::parse_rfc3339(c.now));
    EXPECT_EQ(args, json({{"q", c.term}})) << c.now;
  }
}

TEST_F(ProxyTest, AnswersBecomeTextsForTheModel) {
  serve();
  const std::string usage3 =
      R"({"calls_used":3,"call_budget":100,"period":"month","resets_at":"2026-01-01"})";
  const ConnectorUsage three{3, 100, "month", "2026-01-01"};
  const ConnectorUsage four{4, 9000000000, "month", "2026-02-01"};
  struct Case {
    ScriptedResponse answer;
    ConnectorToolResult expected;  // text "prefix…" matches the beginning only
    std::optional<ConnectorUsage> usage_after;
  };
  const std::vector<Case> cases = {
      {ScriptedResponse::json(200, R"({"result":"hello","usage":)" + usage3 + "}"),
       {true, "hello"},
       three},
      // A failure the tool reports itself: the object as compact JSON, keys sorted.
      {ScriptedResponse::json(
           200,
           R"({"result":{"successful":false,"error":"no such thread","data":{"b":1,"a":[2]}}})"),
       {false, R"({"data":{"a":[2],"b":1},"error":"no such thread","successful":false})"},
       three},
      // A flag that is not a boolean does not count; a null usage keeps the last one.
      {ScriptedResponse::json(200, R"({"result":{"successful":"no"},"usage":null})"),
       {true, R"({"successful":"no"})"},
       three},
      {ScriptedResponse::json(
           200, R"({"usage":{"calls_used":4,"call_budget":9000000000,"period":"month",)"
                R"("resets_at":"2026-02-01","extra":true},"result":[1,null,"a"]})"),
       {true, R"([1,null,"a"])"},
       four},
      {ScriptedResponse::text(403, "you may not"),
       {false, "GMAIL_FETCH_EMAILS is not available. Do not retry it."},
       four},
      // The quota of a refused call is reported but not recorded.
      {ScriptedResponse::json(429,
                              R"({"usage":{"calls_used":100,"call_budget":100,"period":"month",)"
                              R"("resets_at":"2026-01-01"}})"),
       {false,
        "Connector quota for this month is used up (100 of 100). It resets on 2026-01-01. Do "
        "not retry this or any other connector tool."},
       four},
      {ScriptedResponse::text(429, "slow down"), {false, "quota exceeded (…"}, four},
      {ScriptedResponse::json(429, R"({"usage":{"calls_used":1}})"),
       {false, "quota exceeded (missing field `call_budget`)"},
       four},
      {ScriptedResponse::text(500, "boom"),
       {false, "GMAIL_FETCH_EMAILS failed: 500 Internal Server Error boom"},
       four},
      {ScriptedResponse::text(502, ""),
       {false, "GMAIL_FETCH_EMAILS failed: 502 Bad Gateway "},
       four},
      {ScriptedResponse::text(200, "not json"),
       {false, "GMAIL_FETCH_EMAILS decode failed: …"},
       four},
      {ScriptedResponse::json(200, R"({"usage":null})"),
       {false, "GMAIL_FETCH_EMAILS decode failed: missing field `result`"},
       four},
      {ScriptedResponse::json(200, R"({"result":1,"result":2})"),
       {false, "GMAIL_FETCH_EMAILS decode failed: duplicate field `result`"},
       four},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    cloud_.push(c.answer);
    ConnectorToolResult got = run("GMAIL_FETCH_EMAILS", json::object());
    EXPECT_EQ(got.successful, c.expected.successful) << i << ": " << got.text;
    const std::string& want = c.expected.text;
    if (want.ends_with("…")) {
      const std::string prefix = want.substr(0, want.size() - std::string_view("…").size());
      EXPECT_TRUE(got.text.starts_with(prefix) && got.text.size() > prefix.size())
          << i << ": " << got.text;
    } else {
      EXPECT_EQ(got.text, want) << i;
    }
    EXPECT_EQ(service_->last_usage(), c.usage_after) << i;
  }
  EXPECT_EQ(cloud_.request_count(), cases.size());
}

TEST_F(ProxyTest, CallsThatNeverReachTheCloud) {
  // No service registered.
  EXPECT_EQ(run("GMAIL_FETCH_EMAILS", json::object()),
            (ConnectorToolResult{false, "Connectors are unavailable in this session."}));
  // Signed out: nothing is sent at all.
  serve(/*signed_in=*/false);
  EXPECT_EQ(
      run("GMAIL_FETCH_EMAILS", json::object()),
      (ConnectorToolResult{false, "Not signed in — connector tools need a Vellumio account."}));
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(ProxyTest, AnUnreachableCloudIsReportedWithTheToolSlug) {
  auto away = std::make_shared<ConnectorsService>(*build_connector_client(),
                                                  [] { return HttpStandIn::unreachable_url(); });
  fx_.app.manage(away);
  fx_.app.manage(
      std::static_pointer_cast<auth::Account>(std::make_shared<FakeAuth>(std::string("tok-1"))));
  auto got = run("TAVILY_SEARCH", {{"query", "x"}});
  EXPECT_FALSE(got.successful);
  EXPECT_TRUE(got.text.starts_with("TAVILY_SEARCH could not be reached: ")) << got.text;
  EXPECT_GT(got.text.size(), std::string_view("TAVILY_SEARCH could not be reached: ").size());
  EXPECT_EQ(away->last_usage(), std::nullopt);
}

}  // namespace
}  // namespace vellumio::connectors
