/*
 * Checks where the vault and cache roots come from when no command-line option names them. An
 * environment variable decides its own root if it is set; otherwise the path is built as
 * users/<slug>/<leaf> under the app-data folder. The slug is derived from the user id in the
 * hosted auth file, or is "anon" when that file yields no usable id. Each test starts from a
 * temporary data folder with both variables unset, then adds only the file or variable it
 * examines.
 */
#include "mcp_core/console_roots.h"

#include <gtest/gtest.h>

#include "mcp_core/env_guard.h"
#include "portable/hosted_auth.h"
#include "support/temp_dir.h"
#include "util/crypto.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

class ConsoleRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any lookup, since this variable places the app-data folder inside the
    // temporary directory.
    env_.set("XDG_DATA_HOME", tmp_.path().string());
    env_.set("VELLUMIO_VAULT", std::nullopt);
    env_.set("VELLUMIO_CACHE", std::nullopt);
  }
  fs::path app_data() const { return tmp_ / "com.vellumio.desktop"; }
  void write_auth(std::string_view content) {
    write_file(app_data() / "supabase-auth.json", content);
  }
  // Checks the path's shape on the way, then returns the folder between "users" and the leaf.
  std::string slug_of_default(std::string_view leaf) {
    auto root = resolve_default_root(leaf);
    EXPECT_TRUE(root);
    EXPECT_EQ(root->filename(), leaf);
    EXPECT_EQ(root->parent_path().parent_path(), app_data() / "users");
    return root->parent_path().filename().string();
  }

  // Declared before env_, so the directory is destroyed after the guard.
  TempDir tmp_;
  testing::EnvGuard env_;
};

TEST_F(ConsoleRootsTest, NoHostedAuthFileGivesTheAnonymousUser) {
  EXPECT_EQ(slug_of_default("vault"), "anon");
  EXPECT_EQ(*vault_root_from_env(), app_data() / "users" / "anon" / "vault");
  EXPECT_EQ(*cache_root_from_env(), app_data() / "users" / "anon" / "cache");
  EXPECT_FALSE(fs::exists(app_data()));  // resolution creates nothing
}

TEST_F(ConsoleRootsTest, SignedInUserGivesTheHashedSlug) {
  write_auth(R"({"device_id":"d","vellumio_session":{"access_token":"t","user_id":" User-42 "}})");
  // The id is hashed with its spaces and capitals intact; the slug is the first 16 of the digest's
  // 64 hex digits.
  std::string expected = crypto::sha256_hex(" User-42 ").substr(0, 16);
  EXPECT_EQ(slug_of_default("cache"), expected);
  EXPECT_EQ(portable::read_hosted_auth_user_id(app_data()), " User-42 ");
}

TEST_F(ConsoleRootsTest, EveryDamagedHostedAuthFileGivesTheAnonymousUser) {
  // Wrong types, an empty id, a misplaced session, trailing text, invalid UTF-8 and an empty file
  // all end alike, without an error.
  const char* cases[] = {
      R"({"vellumio_session":{"user_id":""}})",
      R"({"vellumio_session":{"user_id":42}})",
      R"({"vellumio_session":{"user_id":null}})",
      R"({"vellumio_session":{}})",
      R"({"vellumio_session":"u1"})",
      R"({"other":{"user_id":"u1"}})",
      R"([{"vellumio_session":{"user_id":"u1"}}])",
      R"({"vellumio_session":{"user_id":"u1"}} trailing)",
      "{\"vellumio_session\":{\"user_id\":\"u\xFF\"}}",
      "",
  };
  for (const char* content : cases) {
    write_auth(content);
    EXPECT_EQ(slug_of_default("vault"), "anon") << content;
  }
  // A folder where the file should be.
  fs::remove(app_data() / "supabase-auth.json");
  // The loop left a regular file at this path, so it has to be removed before a directory can take
  // its name.
  fs::create_directories(app_data() / "supabase-auth.json");
  EXPECT_EQ(slug_of_default("vault"), "anon");
}

TEST_F(ConsoleRootsTest, EnvironmentVariablesWinEachForItsOwnRoot) {
  env_.set("VELLUMIO_VAULT", "relative/vault ");
  // The trailing space stays and the path remains relative.
  EXPECT_EQ(*vault_root_from_env(), fs::path("relative/vault "));
  EXPECT_EQ(*cache_root_from_env(), app_data() / "users" / "anon" / "cache");

  env_.set("VELLUMIO_VAULT", "");
  // Set but empty still counts as set: the result is an empty path, not the default.
  EXPECT_EQ(*vault_root_from_env(), fs::path());

  env_.set("VELLUMIO_CACHE", "/c");
  EXPECT_EQ(*cache_root_from_env(), fs::path("/c"));
}

TEST_F(ConsoleRootsTest, ValueThatIsNotUnicodeCountsAsUnset) {
  // The byte FF cannot occur in UTF-8, so the lookup falls through to the default root.
  env_.set("VELLUMIO_VAULT", "/v\xFF");
  EXPECT_EQ(*vault_root_from_env(), app_data() / "users" / "anon" / "vault");
}

}  // namespace
}  // namespace vellumio::mcp_core
