#include <gtest/gtest.h>

#include "db/meeting_database.h"
#include "platform/secret_store/secret_store_fake.h"
#include "routines/webhook/sign.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::routines::webhook {
namespace {

namespace fs = std::filesystem;

const std::string kBody =
    R"({"data":{},"event":"routine.run","id":"0b7f3c2e-1a2b-4c3d-8e9f-001122334455",)"
    R"("routine":{"id":"daily-brief","name":"Daily brief"},"timestamp":"2025-03-04T09:30:00Z"})";

TEST(WebhookSignature, HmacOverTimestampDotBody) {
  struct Case {
    std::string secret;
    const char* signature;
  } cases[] = {
      {"s3cret", "sha256=bbe4dfbf210d51c031be44f1c52014f6a46a4ed509c5b5b79a2e88db50c09228"},
      // Used as stored: the spaces are part of the key.
      {" s3cret ", "sha256=ac17a7c226d760e82f621a1a9a634be588698c1e2eac4e1a3b690820b2aceeab"},
      // Longer than SHA-256's 64-byte block: hashed first, as HMAC prescribes.
      {std::string(100, 'k'),
       "sha256=2f3810f42b0edc9af9c93330cf3eb077809aead84cd440275ca4924c20aac36c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_webhook_payload(c.secret, 1741080600, kBody), c.signature) << c.secret;
  }
}

TEST(WebhookHeaders, OrderWithAndWithoutSecret) {
  Headers unsigned_headers =
      webhook_request_headers("routine.run", "0b7f3c2e", kBody, 1741080600, std::nullopt);
  Headers expected = {
      {"Content-Type", "application/json"},   {"User-Agent", "Vellumio/1.11.16"},
      {"X-Vellumio-Event", "routine.run"},    {"X-Vellumio-Delivery", "0b7f3c2e"},
      {"X-Vellumio-Timestamp", "1741080600"},
  };
  EXPECT_EQ(unsigned_headers, expected);

  Headers signed_headers =
      webhook_request_headers("routine.run", "0b7f3c2e", kBody, 1741080600, std::string("s3cret"));
  expected.emplace_back("X-Vellumio-Signature",
                        "sha256=bbe4dfbf210d51c031be44f1c52014f6a46a4ed509c5b5b79a2e88db50c09228");
  EXPECT_EQ(signed_headers, expected);

  // Small timestamps are written without padding.
  EXPECT_EQ(webhook_request_headers("e", "d", "", 7, std::nullopt)[4].second, "7");
}

// A user data folder named like an account's scope, its meetings database and a credential
// store.
class WebhookSecret : public ::testing::Test {
 protected:
  WebhookSecret()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return scope_; })) {}

  std::string slot(std::string_view ref) { return *webhook_secret_slot(db_, ref); }
  // The settings row an earlier version kept the secret in.
  std::optional<std::string> legacy_row(std::string_view ref) {
    return *db_.get_setting("webhook_secret/" + std::string(ref));
  }

  testing::TempDir root_;
  fs::path scope_ = root_ / "users" / "0123456789abcdef";
  db::MeetingDatabase db_;
  platform::FakeSecretStore secrets_;
};

TEST_F(WebhookSecret, LookupByTrimmedReference) {
  ASSERT_TRUE(put_webhook_secret(db_, secrets_, "daily", " s3cret "));
  ASSERT_TRUE(put_webhook_secret(db_, secrets_, "blank", " \t "));

  auto stored = load_webhook_secret(db_, secrets_, "  daily ");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<std::string>(" s3cret "));

  for (const char* ref : {"blank", "missing"}) {
    auto none = load_webhook_secret(db_, secrets_, ref);
    ASSERT_TRUE(none) << ref;
    EXPECT_FALSE(*none) << ref;
  }

  auto empty_ref = load_webhook_secret(db_, secrets_, " \n");
  ASSERT_FALSE(empty_ref);
  EXPECT_EQ(empty_ref.error().message(), "webhook secret_ref must not be empty");
}

// The credential store is shared by every account of the program: the key carries the name of
// the folder that holds the account's meetings database.
TEST_F(WebhookSecret, KeyedByTheAccountsScope) {
  EXPECT_EQ(slot("daily"), "webhook_secret/0123456789abcdef/daily");
  const db::MeetingDatabase trailing([this]() -> Result<fs::path> { return scope_ / ""; });
  EXPECT_EQ(*webhook_secret_slot(trailing, "daily"), "webhook_secret/0123456789abcdef/daily");

  const db::MeetingDatabase other = *db::MeetingDatabase::init(
      [this]() -> Result<fs::path> { return root_ / "users" / "fedcba9876543210"; });
  ASSERT_TRUE(put_webhook_secret(db_, secrets_, "daily", "mine"));
  auto theirs = load_webhook_secret(other, secrets_, "daily");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, std::nullopt);
  ASSERT_TRUE(put_webhook_secret(other, secrets_, "daily", "theirs"));
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), "mine");
  EXPECT_EQ(secrets_.entries(), (std::map<std::string, std::string>{
                                    {"webhook_secret/0123456789abcdef/daily", "mine"},
                                    {"webhook_secret/fedcba9876543210/daily", "theirs"},
                                }));

  const db::MeetingDatabase gone([]() -> Result<fs::path> { return fail("no data root"); });
  auto unresolved = load_webhook_secret(gone, secrets_, "daily");
  ASSERT_FALSE(unresolved);
  EXPECT_NE(unresolved.error().message().find("no data root"), std::string::npos);
}

// A secret an earlier version kept in the settings table is moved into the credential store on
// its first read, as it was stored (untrimmed), and the row goes.
TEST_F(WebhookSecret, AnOldRowMovesIntoTheStoreOnFirstRead) {
  log::CaptureSink log;
  ASSERT_TRUE(db_.set_setting("webhook_secret/daily", " s3cret "));
  ASSERT_TRUE(db_.set_setting("webhook_secret/blank", " \t "));

  auto first = load_webhook_secret(db_, secrets_, " daily");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, " s3cret ");
  EXPECT_EQ(secrets_.entries().at(slot("daily")), " s3cret ");
  EXPECT_EQ(legacy_row("daily"), std::nullopt);
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), " s3cret ");

  // A blank row was never a secret: it reads as none and nothing is moved.
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "blank"), std::nullopt);
  EXPECT_FALSE(secrets_.entries().contains(slot("blank")));

  // The store's entry wins over a row that an earlier version wrote again.
  ASSERT_TRUE(db_.set_setting("webhook_secret/daily", "older"));
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), " s3cret ");

  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
}

// A store that cannot be read gives an error, never "no secret", and the old row stays; a store
// that cannot be written still lets the old row sign, and the move is tried again later.
TEST_F(WebhookSecret, AStoreThatFailsKeepsTheOldRow) {
  ASSERT_TRUE(db_.set_setting("webhook_secret/daily", "s3cret"));
  secrets_.set_unreachable(true);
  auto unread = load_webhook_secret(db_, secrets_, "daily");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "secret store unreachable");
  EXPECT_EQ(legacy_row("daily"), "s3cret");

  secrets_.set_unreachable(false);
  secrets_.set_refuse_sets(true);
  log::CaptureSink log;
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), "s3cret");
  EXPECT_EQ(legacy_row("daily"), "s3cret");
  EXPECT_TRUE(secrets_.entries().empty());
  EXPECT_TRUE(log.contains(log::Level::warn,
                           "[webhook] could not move the signing secret of 'daily' into the fake "
                           "secret store: "));

  secrets_.set_refuse_sets(false);
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), "s3cret");
  EXPECT_EQ(legacy_row("daily"), std::nullopt);
  EXPECT_EQ(secrets_.entries().at(slot("daily")), "s3cret");
  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
}

// Storing and removing clear an old row too, so that no earlier secret stays in the clear or
// comes back on a later read.
TEST_F(WebhookSecret, WritesClearTheOldRow) {
  ASSERT_TRUE(db_.set_setting("webhook_secret/daily", "old"));
  ASSERT_TRUE(put_webhook_secret(db_, secrets_, "daily", "new"));
  EXPECT_EQ(legacy_row("daily"), std::nullopt);
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), "new");

  ASSERT_TRUE(db_.set_setting("webhook_secret/weekly", "old"));
  ASSERT_TRUE(drop_webhook_secret(db_, secrets_, "weekly"));
  EXPECT_EQ(legacy_row("weekly"), std::nullopt);
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "weekly"), std::nullopt);

  // A store that cannot be written keeps the earlier secret, in the store and in the row.
  ASSERT_TRUE(db_.set_setting("webhook_secret/monthly", "old"));
  secrets_.set_refuse_sets(true);
  EXPECT_FALSE(put_webhook_secret(db_, secrets_, "monthly", "new"));
  EXPECT_EQ(legacy_row("monthly"), "old");
  EXPECT_EQ(*load_webhook_secret(db_, secrets_, "daily"), "new");
}

}  // namespace
}  // namespace vellumio::routines::webhook
