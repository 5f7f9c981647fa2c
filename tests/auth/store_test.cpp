// The auth store file and the credential store: loading (the current form, the form with clear
// tokens, the unreadable credential store), persisting, and the device id.
#include "auth/store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "auth/auth_fixture.h"
#include "auth/device_id_cache.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::auth::testing {
namespace {

using vellumio::testing::read_file;

// Replaces the file's content. The temporary stream is closed at the end of the statement, so the
// text is on file before the next line reads it. The folder must already exist, as a failed open
// goes unreported here.
void write(const std::filesystem::path& file, std::string_view text) {
  std::ofstream(file) << text;
}

// The form with tokens in the file itself. Both start with "clear-", so one search finds either,
// and device_id stands beside the session to show that other members survive a rewrite.
constexpr const char* kLegacy =
    R"({"device_id":"d","vellumio_session":{"user_id":"u1","access_token":"clear-a",)"
    R"("refresh_token":"clear-r","expires_at":1700000000,"email":"u@example.com"}})";

// Loading joins two halves, the record in the file and the entry in the credential store. Several
// rows have a good entry but a bad record, and they load as signed out: the entry alone is not
// enough.
TEST_F(AuthTest, LoadingTable) {
  struct Case {
    const char* name;
    const char* file;                   // null: no file
    std::optional<std::string> secret;  // the entry of u1, if any
    bool unreachable = false;
    std::optional<std::string> token;  // the loaded access token; none: signed out
    // False only for the row that moves clear tokens. In the others, a load that fails or finds
    // nothing must not rewrite the file.
    bool file_unchanged = true;
    bool warned = false;
  };
  const Case cases[] = {
      {"no file", nullptr, std::nullopt, false, std::nullopt},
      {"current form with entry",
       R"({"vellumio_session":{"access_token":"","refresh_token":null,"user_id":"u1"}})",
       R"({"access_token":"a","refresh_token":"r"})", false, "a"},
      {"current form without entry", R"({"vellumio_session":{"access_token":"","user_id":"u1"}})",
       std::nullopt, false, std::nullopt},
      {"empty user id", R"({"vellumio_session":{"access_token":"","user_id":""}})",
       R"({"access_token":"a","refresh_token":"r"})", false, std::nullopt},
      {"no user id", R"({"vellumio_session":{"access_token":"t"}})", std::nullopt, false,
       std::nullopt},
      {"no access token member", R"({"vellumio_session":{"user_id":"u1"}})",
       R"({"access_token":"a","refresh_token":"r"})", false, std::nullopt},
      {"expiry not an integer",
       R"({"vellumio_session":{"access_token":"","user_id":"u1","expires_at":1.5}})",
       R"({"access_token":"a","refresh_token":"r"})", false, std::nullopt},
      {"store unreadable: signed out for this run",
       R"({"vellumio_session":{"access_token":"","user_id":"u1"}})",
       R"({"access_token":"a","refresh_token":"r"})", true, std::nullopt, true, true},
      {"clear tokens, store unreadable: used as they are", kLegacy, std::nullopt, true, "clear-a",
       true, true},
      {"clear tokens moved", kLegacy, std::nullopt, false, "clear-a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(store_file());
    if (c.file) write(store_file(), c.file);
    secrets_ = std::make_shared<platform::FakeSecretStore>();
    // The entry has to go in before the store is made unreachable on the next line, while it still
    // takes writes.
    if (c.secret) ASSERT_TRUE(secrets_->set(session_secret_slot("u1"), *c.secret));
    secrets_->set_unreachable(c.unreachable);
    const std::string before = c.file ? read_file(store_file()) : "";

    log::CaptureSink logs;
    // A new store object for each load stands for a new start of the program, with nothing
    // remembered from an earlier one.
    auto loaded = make_store()->load_stored_session();
    EXPECT_EQ(loaded ? std::optional<std::string>(loaded->access_token) : std::nullopt, c.token);
    EXPECT_EQ(logs.count("[auth] credential store unavailable: secret store unreachable"),
              c.warned ? 1u : 0u);
    if (c.file && c.file_unchanged) EXPECT_EQ(read_file(store_file()), before);
    secrets_->set_unreachable(false);
    // This matters most for the unreadable store: that run is signed out, but the tokens remain
    // for a later one.
    if (c.file && c.secret) {
      EXPECT_EQ(secrets_->entries().at(session_secret_slot("u1")), *c.secret);  // never blanked
    }
  }
}

TEST_F(AuthTest, ClearTokensMoveIntoTheCredentialStoreAndLeaveTheFile) {
  write(store_file(), kLegacy);
  // This load also writes: it moves the tokens to the credential store and then blanks them in the
  // file, which the checks below follow in turn.
  auto loaded = make_store()->load_stored_session();
  ASSERT_TRUE(loaded);
  // The file keeps the user's fields flat beside the tokens, while the session nests them in
  // UserInfo. Members missing from the file load as absent.
  EXPECT_EQ(
      *loaded,
      (AuthSession{"clear-a", "clear-r", 1700000000,
                   UserInfo{"u1", "u@example.com", std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(secrets_->entries().at("auth/session/u1"),
            R"({"access_token":"clear-a","refresh_token":"clear-r"})");
  const std::string text = read_file(store_file());
  EXPECT_EQ(text.find("clear-"), std::string::npos) << text;
  // The record in its own member order, the other members kept.
  auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["vellumio_session"].items()) keys.push_back(k);
  // The old record had five members and the rewritten one has eight, so fields without a value are
  // written out too.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"access_token", "refresh_token", "expires_at", "user_id",
                                      "email", "display_name", "avatar_url", "provider"}));
  EXPECT_EQ(doc["vellumio_session"]["user_id"], "u1");
  // Blanked, not removed: a record without an access_token member loads as signed out, as the
  // loading table shows.
  EXPECT_EQ(doc["vellumio_session"]["access_token"], "");
  EXPECT_TRUE(doc["vellumio_session"]["refresh_token"].is_null());
  EXPECT_EQ(doc["device_id"], "d");

  // The next start reads the same session from the two stores.
  auto again = make_store()->load_stored_session();
  EXPECT_EQ(again, loaded);
}

TEST_F(AuthTest, PersistWritesTokensOnlyToTheCredentialStore) {
  auto store = make_store();
  AuthSession s = session_for("u1", 42);
  ASSERT_TRUE(store->persist(s));
  EXPECT_EQ(secrets_->entries().at("auth/session/u1"),
            R"({"access_token":"a1","refresh_token":"r1"})");
  EXPECT_EQ(read_file(store_file()).find("a1"), std::string::npos);
  // Read through another store object, so the session must have come back from the file and the
  // credential store, not from memory.
  EXPECT_EQ(make_store()->load_stored_session(), s);

  // Signed out: the empty record, read back as signed out.
  ASSERT_TRUE(make_store()->persist(std::nullopt));
  auto doc = nlohmann::json::parse(read_file(store_file()));
  EXPECT_EQ(doc["vellumio_session"]["user_id"], "");
  EXPECT_EQ(doc["vellumio_session"]["access_token"], "");
  EXPECT_FALSE(make_store()->load_stored_session());

  // A credential store that cannot take the tokens writes nothing to the file.
  const std::string before = read_file(store_file());
  secrets_->set_unreachable(true);
  auto st = make_store()->persist(s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Failed to save store: secret store unreachable");
  EXPECT_EQ(read_file(store_file()), before);

  // The constructor accepts a store that failed to open and reports it on the first persist. The
  // credential store is still unreachable here, yet the opening error is the one returned, so that
  // check comes first.
  AuthStore closed(fail("no data folder"), secrets_);
  auto no_store = closed.persist(s);
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().message(), "Failed to open store: no data folder");
}

TEST_F(AuthTest, DeviceIdIsCreatedOnceInItsForm) {
  // The cached id is shared by the whole process; cleared here, it cannot hold one left by an
  // earlier test.
  set_cached_device_id(std::nullopt);
  const std::string id = make_store()->get_or_create_device_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16,}-[0-9a-f]{4,}"))) << id;
  EXPECT_EQ(cached_device_id(), id);
  // A second store object gives the same id, because the first call wrote it to the file.
  EXPECT_EQ(make_store()->get_or_create_device_id(), id);
  EXPECT_EQ(nlohmann::json::parse(read_file(store_file()))["device_id"], id);

  // The first number is padded to 16 hex digits, and a negative one counts as 0. The second is
  // padded to four but never cut, so 0x12345 gives "12345".
  EXPECT_EQ(make_device_id(0, 1), "0000000000000000-0001");
  EXPECT_EQ(make_device_id(-5, 0x12345), "0000000000000000-12345");
  EXPECT_EQ(make_device_id(0x1234, 7), "0000000000001234-0007");

  // An empty string is still a string and is kept as the id. A number is not, so a new id is made
  // in its place.
  const std::pair<const char*, bool> stored[] = {{R"({"device_id":""})", true},
                                                 {R"({"device_id":7})", false}};
  // The cache still holds the id from above and is not cleared between rows. The expected ""
  // therefore shows that the file wins over the cache, which then takes the file's value.
  for (const auto& [file, kept] : stored) {
    SCOPED_TRACE(file);
    write(store_file(), file);
    const std::string got = make_store()->get_or_create_device_id();
    if (kept) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_TRUE(std::regex_match(got, std::regex("[0-9a-f]{16,}-[0-9a-f]{4,}"))) << got;
    }
    EXPECT_EQ(cached_device_id(), got);
  }
}

// Whole strings are compared because member order counts here, and absent values must appear as
// null instead of being left out.
TEST(AuthSessionJson, MembersInTheFrontEndsOrder) {
  AuthSession s;
  s.access_token = "a";
  s.refresh_token = "r";
  s.user.id = "u";
  s.user.email = "e@x";
  EXPECT_EQ(json::dump(auth_session_json(s)),
            R"({"access_token":"a","refresh_token":"r","expires_at":null,)"
            R"("user":{"id":"u","email":"e@x","display_name":null,"avatar_url":null,)"
            R"("provider":null}})");
  s.refresh_token.reset();
  // Larger than a signed 32-bit integer can hold (2147483647), so a narrower type on the way would
  // change the number.
  s.expires_at = 4102444800;
  // Swaps which fields are set, so each optional field is seen both with a value and as null. The
  // quotes in the name must come out escaped.
  s.user = {"u", std::nullopt, "Ana \"A\"", "https://a/x.png", "google"};
  EXPECT_EQ(json::dump(auth_session_json(s)),
            R"({"access_token":"a","refresh_token":null,"expires_at":4102444800,)"
            R"("user":{"id":"u","email":null,"display_name":"Ana \"A\"",)"
            R"("avatar_url":"https://a/x.png","provider":"google"}})");
  // The same text as the "user" object nested in the session above, so the two forms must change
  // together.
  EXPECT_EQ(json::dump(user_info_json(s.user)),
            R"({"id":"u","email":null,"display_name":"Ana \"A\"","avatar_url":"https://a/x.png",)"
            R"("provider":"google"})");
}

}  // namespace
}  // namespace vellumio::auth::testing
