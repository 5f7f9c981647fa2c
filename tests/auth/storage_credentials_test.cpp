// The cloud's temporary storage credentials: the request, the reader, the in-memory cache and
// the storage client built from them.
#include "auth/storage_credentials.h"

#include <cstdlib>

#include "auth_fixture.h"
#include "sync/s3_client/s3_client.h"
#include "sync/storage_credentials.h"

namespace vellumio::auth::testing {
namespace {

using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// The cloud at a stand-in for the length of a test.
class StorageCredentialsTest : public AuthTest {
 protected:
  void SetUp() override { setenv("VELLUMIO_API_URL", cloud_.url().c_str(), 1); }
  // The variable belongs to the whole process; left in place, it would point later tests at a
  // server that has gone.
  void TearDown() override { unsetenv("VELLUMIO_API_URL"); }

  // A complete answer with one unknown member, "extra", so each test that reads it also shows that
  // additional members are accepted.
  std::string answer(int64_t expires_at, std::string endpoint = "http://127.0.0.1:9") {
    return nlohmann::json{{"endpoint", endpoint},      {"bucket", "b"},
                          {"region", "auto"},          {"access_key_id", "AK"},
                          {"secret_access_key", "SK"}, {"session_token", "ST"},
                          {"expires_at", expires_at},  {"extra", 1}}
        .dump();
  }

  // A member, so it exists before SetUp asks for its URL, and each test gets its own with an empty
  // request list.
  HttpStandIn cloud_;
};

TEST_F(StorageCredentialsTest, TheCacheServesUntilSixtySecondsBeforeExpiry) {
  auto service = make_service(session_for("u1", std::nullopt));
  struct Case {
    const char* name;
    // A sentinel is needed because 0 and negative numbers already have meanings here: never
    // expires, and already expired.
    int64_t cached_expiry;  // relative to now; INT64_MIN: nothing cached
    bool asks;
  };
  // The 61 and 60 rows mark the limit: with 61 seconds left the cached credentials are served,
  // with 60 a new set is requested.
  const Case cases[] = {
      {"nothing cached", INT64_MIN, true},
      {"never expires", 0, false},
      {"61 s left", 61, false},
      {"60 s left", 60, true},
      {"expired", -5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one service, and the answer fetched for one row would otherwise be served to
    // the next.
    service->clear_storage_credentials();
    if (c.cached_expiry != INT64_MIN) {
      sync::StorageCredentials cached;
      cached.bucket = "cached";
      // Zero must stay an absolute 0. Adding the current time would turn "never expires" into
      // "expires now".
      cached.expires_at = c.cached_expiry == 0 ? 0 : now() + c.cached_expiry;
      service->cache_storage_credentials(cached);
    }
    const size_t before = cloud_.requests().size();
    // Queued even for rows that should not ask, so that a needless request succeeds and shows up
    // in the count and in the bucket name.
    cloud_.push(ScriptedResponse::json(200, answer(now() + 3600)));
    auto got = service->fetch_storage_credentials();
    ASSERT_TRUE(got) << got.error().full_message();
    EXPECT_EQ(cloud_.requests().size() - before, c.asks ? 1u : 0u);
    EXPECT_EQ(got->bucket, c.asks ? "b" : "cached");
    if (c.asks) {
      EXPECT_EQ(service->cached_storage_credentials(), *got);  // the answer replaced the cache
      EXPECT_EQ(got->session_token, "ST");
    }
  }
}

TEST_F(StorageCredentialsTest, TheRequestCarriesTheHeldTokenAndTheDeviceOfAKnownUser) {
  // A session without an expiry is never stale, so "a1" is sent as held, with no refresh in
  // between.
  auto service = make_service(session_for("u1", std::nullopt));
  cloud_.push(ScriptedResponse::json(200, answer(0)));
  ASSERT_TRUE(service->fetch_storage_credentials());
  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/storage-credentials");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer a1");
  EXPECT_EQ(requests[0].header("x-vellumio-device-id"), service->get_or_create_device_id());
  EXPECT_FALSE(requests[0].header("x-vellumio-device-id").empty());

  // Signed out: refused before anything is sent.
  service->replace_session(std::nullopt);
  // The first answer had expiry 0 and would serve for ever, but replacing the session emptied the
  // cache. The refusal therefore comes from the missing session, and the request count stays at 1.
  auto refused = service->fetch_storage_credentials();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not authenticated");
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(StorageCredentialsTest, RefusedAndUnreadableAnswers) {
  auto service = make_service(session_for("u1", std::nullopt));
  struct Case {
    ScriptedResponse response;
    std::string message;
  };
  const std::string no_bucket = R"({"endpoint":"e","region":"r","access_key_id":"a",)"
                                R"("secret_access_key":"s","expires_at":1})";
  // A failed status is reported with its reason and the body, even an empty one. A 200 that cannot
  // be read gives one fixed message whatever is wrong with it: an empty body, a missing bucket or
  // a fractional expiry.
  const Case cases[] = {
      {ScriptedResponse::text(403, ""), "Storage credentials request failed (403 Forbidden): "},
      {ScriptedResponse::text(500, "down"),
       "Storage credentials request failed (500 Internal Server Error): down"},
      {ScriptedResponse::json(200, ""), "Failed to parse storage credentials response"},
      {ScriptedResponse::json(200, no_bucket), "Failed to parse storage credentials response"},
      {ScriptedResponse::json(200, R"({"endpoint":"e","bucket":"b","region":"r",)"
                                   R"("access_key_id":"a","secret_access_key":"s",)"
                                   R"("expires_at":1.5})"),
       "Failed to parse storage credentials response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    cloud_.push(c.response);
    auto got = service->fetch_storage_credentials();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    // As nothing gets cached, the next row has to send its own request and meets its own response.
    EXPECT_EQ(service->cached_storage_credentials(), std::nullopt);  // left as it was
  }
}

TEST(StorageCredentialsReader, ObjectAndArrayForms) {
  // The array form goes by position: endpoint, bucket, region, key id, secret key, session token,
  // expiry. A null session token reads as absent.
  auto array = sync::parse_storage_credentials(R"(["e","b","r","a","s",null,7])");
  ASSERT_TRUE(array) << array.error().full_message();
  EXPECT_EQ(array->endpoint, "e");
  EXPECT_EQ(array->session_token, std::nullopt);
  EXPECT_EQ(array->expires_at, 7);
  // In turn: an array one element short, a repeated member, text after the closing brace, and an
  // expiry given as a string. Each refuses the whole input instead of yielding part of it.
  for (
      const char* bad :
      {R"(["e","b","r","a","s",null])",
       R"({"endpoint":"e","endpoint":"e","bucket":"b","region":"r","access_key_id":"a","secret_access_key":"s","expires_at":1})",
       R"({"endpoint":"e","bucket":"b","region":"r","access_key_id":"a","secret_access_key":"s","expires_at":1} x)",
       R"({"endpoint":"e","bucket":"b","region":"r","access_key_id":"a","secret_access_key":"s","expires_at":"1"})"}) {
    EXPECT_FALSE(sync::parse_storage_credentials(bad)) << bad;
  }
}

TEST_F(StorageCredentialsTest, TheClientComesFromTheCredentialsWithTheEndpointTrimmed) {
  // A null service is answered with an error before anything is requested.
  EXPECT_EQ(fetch_sync_credentials(nullptr).error().message(), "Auth service not available");
  std::shared_ptr<AuthService> service = make_service(session_for("u1", std::nullopt));
  // Two trailing slashes, to show that all of them are removed and not just the last.
  cloud_.push(ScriptedResponse::json(200, answer(0, "https://store.example.com//")));
  auto client = fetch_sync_credentials(service);
  ASSERT_TRUE(client) << client.error().full_message();
  EXPECT_EQ((*client)->endpoint(), "https://store.example.com");
  EXPECT_EQ((*client)->bucket(), "b");
  EXPECT_EQ((*client)->access_key_id(), "AK");
  // The session token of temporary credentials is signed and sent.
  auto request = (*client)->prepare({.method = "GET", .path = "/b/k"});
  ASSERT_TRUE(request);
  bool token = false;
  // The order of the headers is left open, so the whole list is searched for the name together
  // with its value.
  for (const auto& h : request->headers)
    token |= h.name == "x-amz-security-token" && h.value == "ST";
  EXPECT_TRUE(token);
}

}  // namespace
}  // namespace vellumio::auth::testing
