#include <gtest/gtest.h>

#include "db/meeting_database.h"
#include "routines/webhook/sign.h"
#include "support/temp_dir.h"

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

TEST(WebhookSecret, LookupByTrimmedReference) {
  testing::TempDir root;
  auto db = db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_setting("webhook_secret/daily", " s3cret "));
  ASSERT_TRUE(db->set_setting("webhook_secret/blank", " \t "));

  auto stored = load_webhook_secret(*db, "  daily ");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<std::string>(" s3cret "));

  for (const char* ref : {"blank", "missing"}) {
    auto none = load_webhook_secret(*db, ref);
    ASSERT_TRUE(none) << ref;
    EXPECT_FALSE(*none) << ref;
  }

  auto empty_ref = load_webhook_secret(*db, " \n");
  ASSERT_FALSE(empty_ref);
  EXPECT_EQ(empty_ref.error().message(), "webhook secret_ref must not be empty");
}

}  // namespace
}  // namespace vellumio::routines::webhook
