// The client against a real S3 implementation (s3rver under Node 22, both installed by the
// project's set-up into the npm cache), on 127.0.0.1 at a port it picks, with a temporary data
// folder and a configured bucket. What the client stored is read back by a second client
// (awscli), so key layout, content type and bytes are checked by someone else's reading.
#include "support/s3rver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "sync/s3_client/s3_client.h"
#include "util/json.h"

namespace vellumio::sync {
namespace {

namespace fs = std::filesystem;
using testing::S3rver;
using testing::TempDir;

constexpr const char* kAccessKey = S3rver::kAccessKey;
constexpr const char* kSecretKey = S3rver::kSecretKey;
constexpr const char* kBucket = S3rver::kBucket;

class S3rverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = S3rver::missing()) GTEST_SKIP() << *missing;
    std::string error;
    server_ = std::make_unique<S3rver>(dir_.path(), error);
    ASSERT_TRUE(error.empty()) << error;
    client_ = std::make_unique<S3Client>(server_->endpoint(), kBucket, "us-east-1", kAccessKey,
                                         kSecretKey);
  }

  // Runs awscli's s3api against the stand-in; its standard output, or a failure.
  std::string aws(std::vector<std::string> args) {
    return testing::aws_s3api(server_->endpoint(), dir_.path(), args);
  }

  // The object as awscli reads it: its bytes, and head-object's answer.
  std::string aws_get(const std::string& key) {
    fs::path out = dir_ / "aws-get.out";
    aws({"get-object", "--bucket", kBucket, "--key", key, out.string()});
    return fs::exists(out) ? testing::read_file(out) : std::string();
  }
  json::Json aws_head(const std::string& key) {
    auto parsed = json::parse(aws({"head-object", "--bucket", kBucket, "--key", key}));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Json::object();
  }

  // Uploads a file of `size` bytes written here and checks, through the store's own log and
  // awscli, the number of parts stored (0: one PUT), the length, the content type and the bytes.
  void upload_and_check(uint64_t size, int parts) {
    fs::path file = dir_ / ("media-" + std::to_string(size) + ".bin");
    {
      std::ofstream out(file, std::ios::binary);
      std::string block(65'536, '\0');
      for (uint64_t written = 0; written < size;) {
        for (size_t i = 0; i < block.size(); ++i)
          block[i] = static_cast<char>((written + i) * 2654435761u >> 13);
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    std::string key = "shares/media-" + std::to_string(size) + ".bin";
    size_t parts_before = server_->stored_parts();
    auto etag = client_->upload_file(key, file, "application/octet-stream");
    ASSERT_TRUE(etag) << etag.error().full_message();
    EXPECT_FALSE(etag->empty());
    EXPECT_EQ(server_->stored_parts() - parts_before, static_cast<size_t>(parts));
    json::Json head = aws_head(key);
    EXPECT_EQ(head.value("ContentLength", int64_t{0}), static_cast<int64_t>(size));
    EXPECT_EQ(head.value("ContentType", ""), "application/octet-stream");
    EXPECT_TRUE(aws_get(key) == testing::read_file(file)) << "bytes differ";
  }

  TempDir dir_;
  std::unique_ptr<S3rver> server_;
  std::unique_ptr<S3Client> client_;
};

TEST_F(S3rverTest, ObjectRoundTrip) {
  const std::string key = "meetings/0123456789abcdef/meeting.md";
  const std::string body = "---\ntitle: Hello\n---\n";
  auto etag = client_->put_object(key, body, "text/markdown");
  ASSERT_TRUE(etag) << etag.error().full_message();
  EXPECT_FALSE(etag->empty());
  ASSERT_TRUE(client_->put_object("meetings/0123456789abcdef/audio.txt", "x", "text/plain"));
  ASSERT_TRUE(client_->put_object("meetings/fedcba9876543210/meeting.md", "y", "text/markdown"));

  auto head = client_->head_object(key);
  ASSERT_TRUE(head) << head.error().full_message();
  ASSERT_TRUE(head->has_value());
  EXPECT_EQ((*head)->etag, *etag);
  EXPECT_EQ((*head)->content_length, body.size());
  EXPECT_TRUE((*head)->last_modified.has_value());

  auto got = client_->get_object(key);
  ASSERT_TRUE(got) << got.error().full_message();
  EXPECT_EQ(*got, body);

  auto flat = client_->list_objects("meetings/", std::nullopt);
  ASSERT_TRUE(flat) << flat.error().full_message();
  std::vector<std::string> keys;
  for (const auto& o : flat->objects) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"meetings/0123456789abcdef/audio.txt",
                                            "meetings/0123456789abcdef/meeting.md",
                                            "meetings/fedcba9876543210/meeting.md"}));
  EXPECT_TRUE(flat->common_prefixes.empty());
  // The store writes the ETag's quotes as entities, which the listing keeps as they are.
  EXPECT_EQ(flat->objects[1].etag, "&quot;" + *etag + "&quot;");
  EXPECT_EQ(flat->objects[1].size, body.size());

  auto folders = client_->list_objects("meetings/", "/");
  ASSERT_TRUE(folders) << folders.error().full_message();
  EXPECT_TRUE(folders->objects.empty());
  EXPECT_EQ(folders->common_prefixes,
            (std::vector<std::string>{"meetings/0123456789abcdef/", "meetings/fedcba9876543210/"}));

  // Read back by awscli: same bytes under the same key, with the content type sent.
  EXPECT_EQ(aws_get(key), body);
  EXPECT_EQ(aws_head(key).value("ContentType", ""), "text/markdown");

  ASSERT_TRUE(client_->delete_object(key));
  auto after = client_->head_object(key);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  // Deleting again, and reading what is gone.
  EXPECT_TRUE(client_->delete_object(key));
  auto missing = client_->get_object(key);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("S3 GET failed (404 Not Found): "))
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("NoSuchKey"), std::string::npos);

  // The store reads the credential out of the Authorization header: an unknown key is refused.
  S3Client stranger(server_->endpoint(), kBucket, "us-east-1", "NOBODY", kSecretKey);
  auto refused = stranger.put_object("meetings/x", "z", "text/plain");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("S3 PUT failed (403 Forbidden): "))
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("InvalidAccessKeyId"), std::string::npos);
}

TEST_F(S3rverTest, KeysWithBlanksAndAccentsAreStoredUnderTheirOwnNames) {
  const std::string key = "team/My Notes \xC3\xA9t\xC3\xA9.md";
  ASSERT_TRUE(client_->put_object(key, "# Notes\n", "text/markdown"));
  auto got = client_->get_object(key);
  ASSERT_TRUE(got) << got.error().full_message();
  EXPECT_EQ(*got, "# Notes\n");
  auto listing = client_->list_objects("team/", std::nullopt);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->objects.size(), 1u);
  EXPECT_EQ(listing->objects[0].key, key);
  EXPECT_EQ(aws_get(key), "# Notes\n");
}

// One test per size, so that each stays well within the per-test limit on a loaded machine.
TEST_F(S3rverTest, FileOfExactlyOnePartGoesUpInOnePut) { upload_and_check(16'777'216, 0); }
TEST_F(S3rverTest, OneByteMoreGoesUpInTwoParts) { upload_and_check(16'777'217, 2); }
TEST_F(S3rverTest, FortyMebibytesGoUpInThreeParts) { upload_and_check(41'943'040, 3); }

}  // namespace
}  // namespace vellumio::sync
