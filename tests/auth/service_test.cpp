// The account service in virtual time: when a token is stale, what the wait for the front-end
// and the direct refresh against a loopback auth server give, the stale-event debounce, and a
// session replaced while the refresh is under way.
#include "auth/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/auth_fixture.h"
#include "util/log.h"

namespace vellumio::auth::testing {
namespace {

using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// Expected in the rows where five seconds of waiting bring no newer session. The sign-out and
// front-end rows end the wait before that and leave this text out.
constexpr const char* kWaitWarning =
    "[auth] no refreshed token from the webview after 5000ms; refreshing directly";
// Expected once the direct refresh has also given nothing usable, in which case the caller still
// gets the old "a1" rather than no token.
constexpr const char* kGiveUpWarning = "[auth] could not refresh; sending the expired token";

// A row states only what differs from a stale session with a configured server that is never
// asked. Rows use designated initializers, so the members must keep the order in which the rows
// name them.
struct TokenCase {
  const char* name;
  bool expiring = true;  // expires_at = now + 120 (stale at once); else no expires_at
  bool config = true;    // set_supabase_config with the stand-in
  std::optional<ScriptedResponse> answer;  // none: no request expected
  // At the 3rd poll of the wait: "fresh" (the front-end's new session), "signed_out".
  const char* during_wait = "";
  std::optional<std::string> token;     // what valid_access_token gives
  std::vector<std::string> logs;        // each must appear once
  // The check below reads values above 1000 as seconds after the start and smaller ones as
  // absolute times, so 3605 means start + 3605 while 99 means 99 itself.
  std::optional<int64_t> expiry_after;  // relative to now at the start; nullopt: absent
  // Needed because an absent expiry_after can itself be the expected result. It also switches on
  // the check of refresh_after.
  bool expiry_checked = false;
  // The refresh token held afterwards. It stays "r1" when the answer brings none, because the old
  // one is kept rather than dropped.
  std::optional<std::string> refresh_after = "r1";
  std::string refreshed_event;  // payload of auth-session-refreshed, "" for none
};

// Each row runs one valid_access_token call from start to end and then compares the result, log
// lines, request, events, held session and stored secrets. The fixture is shared by the rows, so
// whatever a row counts must be reset or made anew first.
TEST_F(AuthTest, ValidAccessTokenTable) {
  const std::vector<TokenCase> cases = {
      {.name = "no expiry", .expiring = false, .token = "a1"},
      {.name = "front-end answers within the wait",
       .during_wait = "fresh",
       .token = "a2",
       .logs = {"[auth] refreshed access token arrived; proceeding"}},
      {.name = "signed out during the wait", .during_wait = "signed_out", .token = std::nullopt},
      {.name = "no config", .config = false, .token = "a1", .logs = {kWaitWarning, kGiveUpWarning}},
      {.name = "400",
       .answer = ScriptedResponse::json(400, R"({"error":"invalid_grant"})"),
       .token = "a1",
       .logs = {kWaitWarning,
                "[auth] direct token refresh rejected (400 Bad Request): "
                "{\"error\":\"invalid_grant\"} \u2014 leaving the session untouched",
                kGiveUpWarning}},
      {.name = "garbage",
       .answer = ScriptedResponse::text(200, "<html>"),
       .token = "a1",
       .logs = {kWaitWarning,
                "[auth] direct token refresh returned an unreadable body: ", kGiveUpWarning}},
      {.name = "empty token",
       .answer = ScriptedResponse::json(200, R"({"access_token":"","refresh_token":"r2"})"),
       .token = "a1",
       .logs = {kWaitWarning, "[auth] direct token refresh returned an empty access token",
                kGiveUpWarning}},
      {.name = "duplicated member",
       .answer = ScriptedResponse::json(200, R"({"access_token":"n","access_token":"m"})"),
       .token = "a1",
       .logs = {kWaitWarning,
                "[auth] direct token refresh returned an unreadable body: ", kGiveUpWarning}},
      {.name = "expires_in only",
       .answer = ScriptedResponse::json(
           200, R"({"access_token":"n1","refresh_token":"r2","expires_in":3600,"x":1})"),
       .token = "n1",
       .logs = {kWaitWarning, "[auth] refreshed the session directly against GoTrue"},
       .expiry_after = 5 + 3600,  // the 5 s wait, then the time taken before sending
       .expiry_checked = true,
       .refresh_after = "r2",
       .refreshed_event = R"({"access_token":"n1","refresh_token":"r2"})"},
      {.name = "expires_at wins",
       .answer = ScriptedResponse::json(
           200, R"({"access_token":"n1","expires_at":99,"expires_in":3600})"),
       .token = "n1",
       .expiry_after = 99,
       .expiry_checked = true,
       .refresh_after = "r1",
       .refreshed_event = R"({"access_token":"n1","refresh_token":null})"},
      {.name = "neither expiry, no refresh token",
       .answer = ScriptedResponse::json(200, R"({"access_token":"n1"})"),
       .token = "n1",
       .expiry_after = std::nullopt,
       .expiry_checked = true,
       .refresh_after = "r1",
       .refreshed_event = R"({"access_token":"n1","refresh_token":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStandIn server;
    if (c.answer) server.push(*c.answer);
    events_.clear();
    sleeps_ = 0;
    // Read again for each row, because the waits of earlier rows have moved the clock on.
    const int64_t start = now();
    std::optional<int64_t> expires_at;
    // This is the exact edge of staleness: with 120 seconds left the token already counts as
    // stale. Without an expiry it never does, so the first row expects "a1" with no event and no
    // request.
    if (c.expiring) expires_at = start + kRefreshMarginSecs;  // now == expires_at - 120: stale
    auto service = make_service(session_for("u1", expires_at));
    if (c.config) service->set_supabase_config(SupabaseConfig{server.url(), "pk-secret"});
    // The hook fires inside the service's own wait, so a change of session lands in the middle of
    // the call under test without a second thread. Acting at the third sleep proves that the wait
    // looks at the session again after it has begun.
    on_sleep_ = [&] {
      if (sleeps_ != 3) return;
      if (std::string_view(c.during_wait) == "fresh") {
        // The new session has an hour left, far beyond the 120-second margin, so it ends the wait.
        // Its token "a2" differs from "a1" to show which session the result came from.
        AuthSession fresh = session_for("u1", now() + 3600, "r9");
        fresh.access_token = "a2";
        service->replace_session(fresh);
      } else if (std::string_view(c.during_wait) == "signed_out") {
        // With nobody signed in, the call gives no token at all instead of falling back to "a1",
        // and no refresh is sent although the server is configured.
        service->replace_session(std::nullopt);
      }
    };
    log::CaptureSink logs;
    EXPECT_EQ(service->valid_access_token(), c.token);
    for (const auto& line : c.logs) EXPECT_EQ(logs.count(line), 1u) << line;
    // One request at most: a refusal or an unreadable body is not tried again.
    EXPECT_EQ(server.request_count(), c.answer ? 1u : 0u);
    // The wait looks at the session many times, yet the front-end is told just once that the token
    // is stale.
    EXPECT_EQ(count_events(kTokenStaleEvent), c.expiring ? 1u : 0u);
    // No token or key text in any log line.
    for (const auto& line : logs.lines()) {
      // The list covers the old and new access tokens, the refresh token sent and the API key. It
      // is checked in each row, including those that log a failure of the exchange.
      for (const char* secret : {"r1", "pk-secret", "a1", "n1"}) {
        EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
      }
    }
    if (c.answer) {
      auto req = server.requests().at(0);
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.target, "/auth/v1/token?grant_type=refresh_token");
      EXPECT_EQ(req.header("apikey"), "pk-secret");
      // Comparing the whole object also catches additional members in the request body.
      EXPECT_EQ(nlohmann::json::parse(req.body), nlohmann::json({{"refresh_token", "r1"}}));
    }
    auto held = service->session();
    if (c.expiry_checked) {
      ASSERT_TRUE(held);
      // For "expires_in only", 5 seconds of waiting plus 3600 give start + 3605. For "expires_at
      // wins", the answer's 99 is taken as it stands and its expires_in is ignored.
      EXPECT_EQ(held->expires_at,
                c.expiry_after
                    ? std::optional<int64_t>(*c.expiry_after > 1000 ? start + *c.expiry_after
                                                                    : *c.expiry_after)
                    : std::nullopt);
      EXPECT_EQ(held->refresh_token, c.refresh_after);
    }
    // The event repeats what the server answered, not what the session now holds: without a
    // refresh token in the answer the payload says null, while the session and the credential
    // store keep "r1".
    if (!c.refreshed_event.empty()) {
      ASSERT_EQ(count_events(kSessionRefreshedEvent), 1u);
      for (const auto& e : events()) {
        if (e.name == kSessionRefreshedEvent) EXPECT_EQ(e.payload, c.refreshed_event);
      }
      // The refreshed session was persisted: its tokens in the credential store only.
      EXPECT_EQ(secrets_->entries().at(session_secret_slot("u1")),
                R"({"access_token":"n1","refresh_token":")" + *c.refresh_after + "\"}");
    } else {
      EXPECT_EQ(count_events(kSessionRefreshedEvent), 0u);
    }
    // A new store for the next row, so that its entry for "u1" cannot be one left by this row.
    secrets_ = std::make_shared<platform::FakeSecretStore>();
  }
}

TEST_F(AuthTest, AStalledAuthServerEndsInTheTimeOut) {
  HttpStandIn server;
  ScriptedResponse stall;
  stall.stall = true;
  server.push(stall);
  // The 300 ms limit is what ends the exchange here, since the server takes the request and never
  // answers. The failure is then handled like a refusal: a warning, and the old token.
  auto service = make_service(session_for("u1", now()), std::chrono::milliseconds(300));
  service->set_supabase_config(SupabaseConfig{server.url(), "pk"});
  log::CaptureSink logs;
  EXPECT_EQ(service->valid_access_token(), "a1");
  EXPECT_EQ(logs.count("[auth] direct token refresh failed to send: "), 1u);
  EXPECT_EQ(logs.count(kGiveUpWarning), 1u);
}

// Unlike valid_access_token, current_access_token does not wait or refresh; it returns the held
// token and at most emits the event.
TEST_F(AuthTest, StaleReadsEmitAtMostOncePerFiveSeconds) {
  auto service = make_service(session_for("u1", now()));
  // Seconds since the start and the total of events by then. The read at 4 s is still held back,
  // the one at 5 s emits again, so the interval ends at exactly five seconds.
  const std::pair<int, size_t> reads[] = {{0, 1}, {4, 1}, {5, 2}};
  const auto start = clock_.wall_now();
  for (const auto& [at, expected] : reads) {
    clock_.set_wall(start + std::chrono::seconds(at));
    EXPECT_EQ(service->current_access_token(), "a1");
    EXPECT_EQ(count_events(kTokenStaleEvent), expected) << "t+" << at;
  }
  // A new session always emits on its first stale read.
  service->replace_session(session_for("u1", now()));
  // The clock still stands at t+5, where the second event was just emitted, so the third shows
  // that replacing the session resets the debounce.
  EXPECT_EQ(service->current_access_token(), "a1");
  EXPECT_EQ(count_events(kTokenStaleEvent), 3u);
}

TEST_F(AuthTest, ASessionReplacedDuringTheExchangeKeepsItsOwnTokens) {
  HttpStandIn server;
  // Declared before the handler, which captures it by reference, and filled in afterwards; it must
  // be set before the first request arrives.
  std::unique_ptr<AuthService> service;
  AuthSession other = session_for("u2", std::nullopt, "r-other");
  other.access_token = "a-other";
  server.set_handler([&](const vellumio::testing::RecordedRequest&) {
    service->replace_session(other);  // another user signs in meanwhile
    return ScriptedResponse::json(200, R"({"access_token":"n1","refresh_token":"r2"})");
  });
  service = make_service(session_for("u1", now()));
  service->set_supabase_config(SupabaseConfig{server.url(), "pk"});
  // The caller gets the token it started with, neither the "n1" of the exchange nor the token of
  // the other user.
  EXPECT_EQ(service->valid_access_token(), "a1");
  EXPECT_EQ(service->session(), other);
  EXPECT_EQ(count_events(kSessionRefreshedEvent), 0u);
  // The late answer is dropped whole: no event and no stored tokens. Since the store is empty,
  // replace_session has not written the other session's tokens either.
  EXPECT_TRUE(secrets_->entries().empty());
}

TEST_F(AuthTest, AnotherSessionEmptiesTheStorageCredentialCache) {
  auto service = make_service(session_for("u1", std::nullopt));
  EXPECT_FALSE(service->cached_storage_credentials());
  // The closing 0 is the expiry and means that the credentials never expire, so the cache can only
  // have been emptied by the change of session.
  const sync::StorageCredentials credentials{"https://s3.example", "b", "r", "k", "s", "t", 0};
  service->cache_storage_credentials(credentials);
  EXPECT_EQ(service->cached_storage_credentials(), credentials);
  service->replace_session(session_for("u2", std::nullopt));  // sign-in of another account
  EXPECT_FALSE(service->cached_storage_credentials());
  service->cache_storage_credentials(credentials);
  service->replace_session(std::nullopt);  // sign-out
  EXPECT_FALSE(service->cached_storage_credentials());
}

TEST_F(AuthTest, PendingSignInsAreUsedOnceAndExpire) {
  auto service = make_service(std::nullopt);
  service->add_pending_sign_in("first", std::chrono::seconds(300));
  service->add_pending_sign_in("second", std::chrono::seconds(300));
  service->add_pending_sign_in("withdrawn", std::chrono::seconds(300));
  service->withdraw_pending_sign_in("withdrawn");
  // The order matters. The near misses "firs" and "first!" come before "first" to show that they
  // neither match nor use it up; the second "first" fails because the one before consumed it.
  const std::pair<std::string, bool> before_expiry[] = {
      {"", false},          {"firs", false}, {"first!", false},
      {"withdrawn", false}, {"first", true}, {"first", false},
  };
  for (const auto& [state, ok] : before_expiry)
    EXPECT_EQ(service->consume_pending_sign_in(state), ok) << state;
  // Exactly the 300 seconds given to "second", which nobody has consumed, so the refusal comes
  // from its age alone and the last moment already counts as expired.
  clock_.advance(std::chrono::seconds(300));
  EXPECT_FALSE(service->consume_pending_sign_in("second"));  // its listener's lifetime is over
}

}  // namespace
}  // namespace vellumio::auth::testing
