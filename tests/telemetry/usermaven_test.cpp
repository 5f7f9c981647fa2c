// The analytics shipper against a loopback stand-in of the ingest service: the request body of
// each event, one request per event in queue order, and the warnings of a failed or refused
// send, which never show the key or the server token.
#include "telemetry/usermaven.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "settings/providers.h"
#include "support/http_stand_in.h"
#include "telemetry/shipper.h"
#include "util/http/http.h"
#include "util/log.h"

namespace vellumio::telemetry {
namespace {

using nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// Sends analytics events through a channel to a shipper running on its own thread, then inspects
// the requests a local HTTP server received and the lines that were logged. Closing the sending
// side is what ends the shipper, so a test joins the thread first and looks at the results
// afterwards. Other tests call the body builder and the failure classifier directly, with no
// thread or server. The three constants here go into the address and body and are searched for
// again in the results.
constexpr std::string_view kKey = "AbCdE12345";
constexpr std::string_view kServerToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kInstallId = "3b241101-e2bb-4255-8caf-4136c566a962";

// Fills just the members the event body uses or could use; the processor, memory and edition keep
// their defaults and must not show up in the body.
DeviceContext test_context() {
  DeviceContext c;
  c.app_name = "Vellumio";
  c.os_name = "Debian GNU/Linux";
  c.os_version = "12";
  c.arch = "x86_64";
  c.locale = "en_GB";
  c.app_version = "1.11.16";
  return c;
}

IngestConfig ingest_at(const std::string& origin) {
  // The token is read without a check, so the key and server token have to be a pair that
  // ingest_token accepts. It becomes part of the address, while the bare key is kept as well for
  // the body.
  return IngestConfig{ingest_address(origin, *ingest_token(kKey, kServerToken)), std::string(kKey)};
}

// Runs the shipper over `events` and waits for its end (the channel closes after the last).
void ship(const std::string& origin, std::vector<AnalyticsEvent> events) {
  // The receiving end moves into the thread, and this function keeps the only sender.
  auto [tx, rx] = make_analytics_channel();
  std::thread shipper(run_usermaven_shipper, std::move(rx), ingest_at(origin),
                      std::string(kInstallId), test_context());
  for (auto& e : events) ASSERT_TRUE(tx.try_send(std::move(e)));
  { auto closing = std::move(tx); }
  // Moving the sender into the inner block destroys it at the closing brace, which closes the
  // channel. Without that the shipper would go on waiting and this join would not return. Once it
  // returns, the queued events have been handled and the server's list is complete.
  shipper.join();
}

TEST(UsermavenShipper, BodyOfEachEventAsTheServiceTakesIt) {
  struct Case {
    AnalyticsEvent event;
    std::string doc_path;
    json attributes;
  };
  // An ordinary event takes its path from its name. "page_viewed" takes it from the "page"
  // attribute: "settings/sync" gives "/desktop/settings/sync", while a missing page or the number
  // 7 gives plain "/desktop". Attributes must be an object in the body, so an array or a number is
  // wrapped as "value" and null becomes an empty object.
  const std::vector<Case> cases = {
      {{"dictation_started", json{{"mode", "push"}, {"words", 3}}, std::nullopt},
       "/desktop/dictation_started",
       json{{"mode", "push"}, {"words", 3}}},
      {{"page_viewed", json{{"page", "settings/sync"}}, std::nullopt},
       "/desktop/settings/sync",
       json{{"page", "settings/sync"}}},
      {{"page_viewed", json::object(), std::nullopt}, "/desktop", json::object()},
      {{"page_viewed", json{{"page", 7}}, std::nullopt}, "/desktop", json{{"page", 7}}},
      {{"list_sent", json::array({1, "a"}), std::nullopt},
       "/desktop/list_sent",
       json{{"value", json::array({1, "a"})}}},
      {{"nothing_sent", nullptr, std::nullopt}, "/desktop/nothing_sent", json::object()},
      {{"count_sent", 5, std::nullopt}, "/desktop/count_sent", json{{"value", 5}}},
      {{"signed_in", json::object(), std::string("user-42")}, "/desktop/signed_in", json::object()},
  };
  HttpStandIn service;
  std::vector<AnalyticsEvent> events;
  for (const auto& c : cases) events.push_back(c.event);
  ship(service.url(), events);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), cases.size());
  // Taken from the settings, so the expected host follows the configured address.
  const std::string web_host = http::url_host(settings::api_base_url());
  // The 4 marks the version of a random UUID, and the digit 8, 9, a or b its variant.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The fraction may be missing or have 3, 6 or 9 digits, and the zone is written as +00:00, not
  // Z.
  const std::regex utc(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.(\\d{3}|\\d{6}|\\d{9}))?\\+00:00");
  std::set<std::string> event_ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].event.name);
    // Pairing by index works because events are sent one after the other in queue order.
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path(), "/api/v1/s2s/event");
    EXPECT_EQ(r.query(), "token=" + std::string(kKey) + "." + std::string(kServerToken));
    EXPECT_EQ(r.header("content-type"), "application/json");
    json body = json::parse(r.body);
    // The checks below name 14 members, so this count shows that the body holds nothing else.
    EXPECT_EQ(body.size(), 14u) << body.dump();
    EXPECT_EQ(body["api_key"], kKey);
    EXPECT_TRUE(std::regex_match(body["event_id"].get<std::string>(), uuid_v4));
    event_ids.insert(body["event_id"].get<std::string>());
    EXPECT_EQ(body["event_type"], cases[i].event.name);
    EXPECT_EQ(body["doc_path"], cases[i].doc_path);
    EXPECT_EQ(body["doc_host"], web_host);
    EXPECT_EQ(body["url"], "https://" + web_host + cases[i].doc_path);
    EXPECT_EQ(body["doc_search"], "");
    EXPECT_EQ(body["ids"], json::object());
    EXPECT_EQ(body["src"], "vellumio-desktop");
    EXPECT_EQ(body["screen_resolution"], "0");
    EXPECT_TRUE(std::regex_match(body["utc_time"].get<std::string>(), utc)) << body["utc_time"];
    EXPECT_EQ(body["event_attributes"], cases[i].attributes);
    // Compared as a whole object, so an added member, such as the processor's name, would fail
    // here.
    EXPECT_EQ(body["context"], (json{{"release", "vellumio@1.11.16"},
                                     {"os_name", "Debian GNU/Linux"},
                                     {"os_version", "12"},
                                     {"arch", "x86_64"},
                                     {"app_version", "1.11.16"},
                                     {"locale", "en_GB"}}));
    // The install id is sent in either case; the user's id joins it when the event carries one,
    // and is left out rather than sent as null.
    if (cases[i].event.user_id)
      EXPECT_EQ(body["user"], (json{{"anonymous_id", kInstallId}, {"id", "user-42"}}));
    else
      EXPECT_EQ(body["user"], (json{{"anonymous_id", kInstallId}}));
    EXPECT_FALSE(body["user"].contains("email"));
  }
  EXPECT_EQ(event_ids.size(), cases.size());  // a fresh id for every request
}

TEST(UsermavenShipper, WithoutLocaleTheContextSaysNull) {
  // The builder is called directly with a fixed id and time, so nothing is sent to this address.
  // The last value is the web host that the url below is made from.
  ShipperConfig config{ingest_at("http://127.0.0.1:9"), std::string(kInstallId), test_context(),
                       "app.example.test"};
  config.context.locale.reset();
  json body = usermaven_body({"x", json::object(), std::nullopt}, config, "id", "t");
  EXPECT_TRUE(body["context"]["locale"].is_null());
  EXPECT_EQ(body["url"], "https://app.example.test/desktop/x");
}

TEST(UsermavenShipper, RefusedEventIsWarnedOnceAndTheNextIsStillSent) {
  log::CaptureSink log;
  HttpStandIn service;
  // One scripted answer serves the first request; the second gets the server's usual one.
  service.push(ScriptedResponse::text(400, "token rejected"));
  ship(service.url(),
       {{"first", json::object(), std::nullopt}, {"second", json::object(), std::nullopt}});
  const auto requests = service.requests();
  // Two requests for two events: the refused one is not tried again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[1].body)["event_type"], "second");
  EXPECT_EQ(log.count("Usermaven ingest non-success: 400"), 1u);
  // The shorter text matches any line about the ingest, so this rules out a second warning of
  // another kind.
  EXPECT_EQ(log.count("Usermaven ingest"), 1u);
  for (const auto& line : log.lines())
    if (line.text.find("Usermaven") != std::string::npos)
      EXPECT_EQ(line.target, "vellumio_app_lib::telemetry::usermaven");
}

TEST(UsermavenShipper, UnreachableServiceWarnsPerEventWithoutTheAddress) {
  log::CaptureSink log;
  const std::string origin = HttpStandIn::unreachable_url();
  ship(origin, {{"a", json::object(), std::nullopt},
                {"b", json::object(), std::nullopt},
                {"c", json::object(), std::nullopt}});
  // Three events give three warnings, so the shipper goes on after a failure instead of giving up.
  EXPECT_EQ(log.count("Usermaven ingest failed: connection refused"), 3u);
  // All captured lines are searched, whatever their level, because the request address holds both
  // values in its query.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.text.find(kKey), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kServerToken), std::string::npos) << line.text;
  }
}

TEST(UsermavenShipper, FailureKindNeverRepeatsTheErrorText) {
  // Error texts from the HTTP layer can repeat the address, and with it the token.
  const std::string secret = "http://h/api/v1/s2s/event?token=AbCdE12345.x";
  struct Case {
    Error error;
    std::string_view kind;
  };
  // Each kind is a fixed phrase chosen from the error, so nothing of its text is passed on. An
  // error that matches no known case becomes "request failed".
  const std::vector<Case> cases = {
      {Error("Operation timed out after 10000 ms: " + secret,
             std::make_error_code(std::errc::timed_out)),
       "timed out"},
      {Error("Failed to connect to 127.0.0.1 port 9: Connection refused"), "connection refused"},
      {Error("Could not resolve host: " + secret), "host not found"},
      {Error("SSL certificate problem: " + secret), "TLS failure"},
      {Error("weird: " + secret), "request failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ingest_failure_kind(c.error), c.kind) << c.error.message();
}

TEST(UsermavenShipper, WithoutIngestEveryEventIsDropped) {
  HttpStandIn service;
  auto [tx, rx] = make_analytics_channel();
  std::thread shipper(run_usermaven_shipper, std::move(rx), std::nullopt, std::string(kInstallId),
                      test_context());
  // The sender still succeeds: it is not told that no service is configured.
  EXPECT_TRUE(tx.try_send({"dropped", json::object(), std::nullopt}));
  { auto closing = std::move(tx); }
  // Returns because the shipper empties the channel and ends on its closing even without a
  // service. Otherwise this test would hang.
  shipper.join();
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace vellumio::telemetry
