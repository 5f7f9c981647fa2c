#include "connectors/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_auth.h"
#include "support/http_stand_in.h"
#include "util/http/http.h"

namespace vellumio::connectors {
namespace {

using nlohmann::json;
using vellumio::testing::FakeAuth;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// Varies just the toolkit and the status word; the other fields are fixed filler that the cache
// tests do not examine.
ConnectorStatus status_of(std::string toolkit, std::string status) {
  return {.toolkit = std::move(toolkit),
          .display_name = "x",
          .auth = "oauth2",
          .provisioning = "managed",
          .configured = true,
          .needs_user_api_key = false,
          .connected_account_id = std::nullopt,
          .status = std::move(status)};
}

// A single list element, not a whole reply: callers wrap it in {"toolkits":[...]} before sending
// or parsing it.
constexpr const char* kGmail =
    R"({"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2","provisioning":"managed",)"
    R"("configured":true,"needs_user_api_key":false,"connected_account_id":"ca_1","status":"ACTIVE"})";

// Member order matters: cloud is declared before service, so it is built first and destroyed last,
// and the address callback never outlives the server it asks.
struct ServiceTest : ::testing::Test {
  HttpStandIn cloud;
  FakeAuth signed_in{std::string("tok-1")};
  // An account object that exists but yields an error instead of a token, as opposed to a null
  // account pointer.
  FakeAuth signed_out{std::unexpected(Error("Not signed in"))};
  ConnectorsService service{*build_connector_client(), [this] { return cloud.url(); }};
};

TEST(ConnectorsService, StartsWithBothCachesAbsent) {
  // Building the client can fail, so the result is checked here before it is dereferenced.
  auto client = build_connector_client();
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->options().timeouts.total, std::chrono::milliseconds(60000));
  // No request is made in this test, so nothing has to listen at this address.
  ConnectorsService service(*client, [] { return std::string("http://127.0.0.1:9"); });
  EXPECT_EQ(service.cached_statuses(), std::nullopt);
  // Absent, not an empty list: no list has been stored yet, which differs from knowing that
  // nothing is connected.
  EXPECT_EQ(service.active_connector_toolkits(), std::nullopt);
  EXPECT_EQ(service.last_usage(), std::nullopt);
  EXPECT_EQ(service.base_url(), "http://127.0.0.1:9");
}

TEST(ConnectorsService, ActiveToolkitsCompareTheWordWithoutLetterCase) {
  ConnectorsService service(*build_connector_client());
  // Letter case is ignored but spaces are not trimmed, so "ACTIVE " does not count as active.
  // INITIATED is a different word and is left out as well.
  service.replace_statuses({status_of("GMAIL", "ACTIVE"), status_of("OUTLOOK", "active"),
                            status_of("NOTION", "ACTIVE "), status_of("TAVILY", "Active"),
                            status_of("X", "INITIATED")});
  EXPECT_EQ(service.active_connector_toolkits(),
            (std::vector<std::string>{"GMAIL", "OUTLOOK", "TAVILY"}));
  // Storing an empty list leaves the cache present and empty, so both getters return an empty
  // vector and not nullopt.
  service.replace_statuses({});
  EXPECT_EQ(service.active_connector_toolkits(), std::vector<std::string>{});
  EXPECT_EQ(service.cached_statuses(), std::vector<ConnectorStatus>{});
}

TEST(ConnectorsService, KeepsTheLastReportedUsage) {
  ConnectorsService service(*build_connector_client());
  service.record_usage(
      {.calls_used = 3, .call_budget = 100, .period = "month", .resets_at = "2026-01-01"});
  service.record_usage(
      {.calls_used = 4, .call_budget = 100, .period = "month", .resets_at = "2026-01-01"});
  ASSERT_TRUE(service.last_usage());
  // The newer report replaces the older one; the counts 3 and 4 are not added up.
  EXPECT_EQ(service.last_usage()->calls_used, 4);
}

TEST(ConnectorStatusReading, ObjectsAndArraysReadStrictly) {
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  };
  // The array form carries the fields by position. Here configured is false and needs_user_api_key
  // true, so swapping those two would show up in the checks after the loop.
  const std::string array_form =
      R"({"toolkits":[["NOTION","Notion","oauth2","managed",false,true,null,"NOT_CONNECTED"]]})";
  // A repeated key is an error instead of letting the last one win, and "yes" is not converted to
  // a boolean. The array form has no defaults to fall back on: seven elements are refused because
  // eight are expected.
  for (
      const Case& c : std::vector<Case>{
          {std::string(R"({"toolkits":[)") + kGmail + "]}", ""},
          {array_form, ""},
          // Extra keys, here and at the top, are ignored.
          {R"({"other":1,"toolkits":[{"toolkit":"T","display_name":"d","auth":"a","provisioning":"p",)"
           R"("configured":true,"status":"ACTIVE","extra":[1,2]}]})",
           ""},
          {R"({"toolkits":[{"toolkit":"T","display_name":"d","auth":"a","provisioning":"p",)"
           R"("status":"ACTIVE"}]})",
           "missing field `configured`"},
          {R"({"toolkits":[{"toolkit":"T","toolkit":"U","display_name":"d","auth":"a",)"
           R"("provisioning":"p","configured":true,"status":"ACTIVE"}]})",
           "duplicate field `toolkit`"},
          {R"({"toolkits":[["T","d","a","p",true,false,null]]})",
           "invalid length 7, expected struct ConnectorStatus with 8 elements"},
          {R"({"toolkits":[{"toolkit":"T","display_name":"d","auth":"a","provisioning":"p",)"
           R"("configured":"yes","status":"ACTIVE"}]})",
           "invalid type: string \"yes\", expected a boolean"},
          {R"({"items":[]})", "missing field `toolkits`"},
      }) {
    auto read = parse_connector_list(c.body);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a successful read.
      EXPECT_TRUE(read) << c.body << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error().message(), c.error) << c.body;
    }
  }
  // The loop proves only that this form is accepted; parsing it again shows that the values reach
  // the right fields.
  auto arrays = parse_connector_list(array_form);
  ASSERT_TRUE(arrays);
  EXPECT_EQ((*arrays)[0].needs_user_api_key, true);
  EXPECT_EQ((*arrays)[0].connected_account_id, std::nullopt);
  EXPECT_EQ((*arrays)[0].status, "NOT_CONNECTED");
  // Defaults: no flag means false, no account id means none.
  auto defaults = parse_connector_list(
      R"({"toolkits":[{"toolkit":"T","display_name":"d","auth":"a","provisioning":"p",)"
      R"("configured":true,"status":"ACTIVE"}]})");
  // needs_user_api_key and connected_account_id may be missing from an object, unlike configured,
  // whose absence is an error above.
  ASSERT_TRUE(defaults);
  EXPECT_FALSE((*defaults)[0].needs_user_api_key);
  EXPECT_EQ((*defaults)[0].connected_account_id, std::nullopt);
  // Written back in field order, the missing account id as null.
  EXPECT_EQ(connector_status_json((*defaults)[0]),
            R"({"toolkit":"T","display_name":"d","auth":"a","provisioning":"p","configured":true,)"
            R"("needs_user_api_key":false,"connected_account_id":null,"status":"ACTIVE"})");
}

TEST_F(ServiceTest, RefreshStoresTheListAndSendsTheBearerToken) {
  cloud.push(ScriptedResponse::json(200, std::string(R"({"toolkits":[)") + kGmail + "]}"));
  auto fetched = service.fetch_connector_statuses(&signed_in);
  ASSERT_TRUE(fetched) << fetched.error().full_message();
  // Two levels of answer: the outer result says whether the call worked, the inner bool whether a
  // list was really fetched. Signed out, the call still succeeds but the bool is false.
  EXPECT_TRUE(*fetched);
  // Guards the indexing of the first recorded request.
  ASSERT_EQ(cloud.request_count(), 1u);
  auto r = cloud.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/connectors/list");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  ASSERT_TRUE(service.cached_statuses());
  EXPECT_EQ(service.cached_statuses()->at(0).connected_account_id, "ca_1");
  // The fetched list feeds the active toolkits directly, with no separate step to publish it.
  EXPECT_EQ(service.active_connector_toolkits(), std::vector<std::string>{"GMAIL"});
}

TEST_F(ServiceTest, SignedOutEmptiesTheCacheWithoutARequest) {
  // Seeds an active toolkit, so that an empty result afterwards proves the cache was cleared and
  // had not simply started empty.
  service.replace_statuses({status_of("GMAIL", "ACTIVE")});
  // The casts give both elements the same pointer type, which the braced list needs for its type
  // to be deduced. A null account is handled like one without a token.
  for (auth::Account* account :
       {static_cast<auth::Account*>(&signed_out), static_cast<auth::Account*>(nullptr)}) {
    auto fetched = service.fetch_connector_statuses(account);
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(*fetched);
    EXPECT_EQ(service.active_connector_toolkits(), std::vector<std::string>{});
  }
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(ServiceTest, RefreshFailuresCarryOneMessageAndKeepTheCache) {
  // Gives the failures something to preserve; the check after the loop expects this same entry.
  service.replace_statuses({status_of("GMAIL", "ACTIVE")});
  cloud.push(ScriptedResponse::text(401, "expired"));
  // Valid JSON with required fields missing. It ends in the same "decode" message as the body that
  // is not JSON at all, so the message does not tell the two apart.
  cloud.push(ScriptedResponse::json(200, R"({"toolkits":[{"toolkit":"T"}]})"));
  cloud.push(ScriptedResponse::json(200, "not json"));
  for (std::string_view expected : {"connectors/list 401 Unauthorized: expired",
                                    "connectors/list decode", "connectors/list decode"}) {
    auto fetched = service.fetch_connector_statuses(&signed_in);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message(), expected);
  }
  // Three failures in a row leave the seeded list in place, whereas signing out empties it.
  EXPECT_EQ(service.active_connector_toolkits(), std::vector<std::string>{"GMAIL"});

  ConnectorsService unreachable(*build_connector_client(),
                                [] { return HttpStandIn::unreachable_url(); });
  auto fetched = unreachable.fetch_connector_statuses(&signed_in);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "connectors/list request");
  EXPECT_FALSE(fetched.error().causes().empty());  // the transport's own text
  // This service never received a list, and a failed request must not turn the absent cache into
  // an empty one.
  EXPECT_EQ(unreachable.cached_statuses(), std::nullopt);
}

TEST_F(ServiceTest, EachRequestHasItsOwnTimeLimit) {
  // The client would wait 60 s; the request's own limit ends the stalled answer.
  ConnectorsService quick(
      *build_connector_client(), [this] { return cloud.url(); }, std::chrono::milliseconds(300));
  // A fallback instead of a pushed answer, because two requests follow and both must stall.
  cloud.set_fallback([] {
    ScriptedResponse r;
    r.stall = true;
    return r;
  }());
  auto fetched = quick.fetch_connector_statuses(&signed_in);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "connectors/list request");
  // The error keeps the timeout as its code, so callers can recognise it without reading the
  // message.
  EXPECT_EQ(fetched.error().code(), std::make_error_code(std::errc::timed_out));
  // The 300 ms given to the constructor apply to connect too, not just to the list request.
  auto connected = quick.connect(&signed_in, "GMAIL", std::nullopt);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message(), "connectors/connect request");
}

TEST_F(ServiceTest, ConnectSendsTheKeyAsGivenAndAnswersTheAddress) {
  struct Case {
    // No key and an empty key are different requests: the first goes out as null, the second as
    // "".
    std::optional<std::string> key;
    std::string answer;
    std::string sent;
    // Holds no value both when the reply says null and when it lacks redirect_url, so either means
    // there is no address to open.
    std::optional<std::string> redirect;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, R"({"redirect_url":"https://auth.example/x"})",
            R"({"toolkit":"GMAIL","api_key":null})", "https://auth.example/x"},
           {"", R"({"redirect_url":null})", R"({"toolkit":"GMAIL","api_key":""})", std::nullopt},
           {"k-1", R"({"other":true})", R"({"toolkit":"GMAIL","api_key":"k-1"})", std::nullopt},
       }) {
    cloud.push(ScriptedResponse::json(200, c.answer));
    // Recorded requests pile up across the loop, so the count before the call is the index of the
    // request it makes: 0 for the first case, 1 for the second.
    size_t before = cloud.request_count();
    auto redirect = service.connect(&signed_in, "GMAIL", c.key);
    ASSERT_TRUE(redirect) << redirect.error().message();
    // The result wraps an optional: the assertion before this covers the call itself, this line
    // whether there was an address.
    EXPECT_EQ(*redirect, c.redirect);
    auto r = cloud.requests().at(before);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/connectors/connect");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    // Compared as text, so the field order, toolkit before api_key, is fixed as well.
    EXPECT_EQ(r.body, c.sent);
  }
}

TEST_F(ServiceTest, ConnectAndDisconnectFailures) {
  cloud.push(ScriptedResponse::text(500, "boom"));
  // A redirect_url of the wrong type is a decode error, unlike a null or missing one, which is
  // accepted.
  cloud.push(ScriptedResponse::json(200, R"({"redirect_url":7})"));
  cloud.push(ScriptedResponse::text(500, "boom"));
  auto e1 = service.connect(&signed_in, "GMAIL", std::nullopt);
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().message(), "connectors/connect 500 Internal Server Error: boom");
  auto e2 = service.connect(&signed_in, "GMAIL", std::nullopt);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().message(), "connectors/connect decode");
  // Uses the third queued answer; the two connect calls above must come first for the answers to
  // line up.
  auto e3 = service.disconnect(&signed_in, "ca_1");
  ASSERT_FALSE(e3);
  EXPECT_EQ(e3.error().message(), "connectors/disconnect 500 Internal Server Error: boom");
  EXPECT_EQ(cloud.requests().back().body, R"({"connected_account_id":"ca_1"})");
  // Signed out: nothing is sent.
  size_t sent = cloud.request_count();
  // The text is the service's own, in lower case; the account's error reads "Not signed in". A
  // null account gives the same words.
  EXPECT_EQ(service.connect(&signed_out, "GMAIL", std::nullopt).error().message(), "not signed in");
  EXPECT_EQ(service.disconnect(nullptr, "ca_1").error().message(), "not signed in");
  EXPECT_EQ(cloud.request_count(), sent);
  // Any 2xx disconnects, whatever its body.
  cloud.push(ScriptedResponse::text(204, ""));
  // An empty account id is sent on as it stands, not refused before the request.
  EXPECT_TRUE(service.disconnect(&signed_in, ""));
  EXPECT_EQ(cloud.requests().back().body, R"({"connected_account_id":""})");
}

}  // namespace
}  // namespace vellumio::connectors
