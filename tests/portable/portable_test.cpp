/*
 * Checks where a user's data lives: under the portable data folder if one is set, else under the
 * folder XDG_DATA_HOME names, and then in "users" by the current slug. The override, the slug and
 * the variable are shared by the whole process, so the fixture sets all three before each of its
 * tests. Paths are worked out again on each call, so a changed slug or override shows in the next
 * result.
 */
#include "portable/portable.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"

namespace vellumio::portable {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Each test points the data folder at its own temporary place.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_portable_data_dir(std::nullopt);
    setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    set_current_user_slug("anon");
  }
  TempDir tmp_;
};

TEST(UserSlug, FirstSixteenHexDigitsOfSha256) {
  // The SHA-256 of "abc" is a published test value; its first eight bytes give these 16 digits.
  EXPECT_EQ(user_slug_for("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(slug_for_account("abc"), "ba7816bf8f01cfea");
  // Only slug_for_account maps an empty account to the anonymous name.
  EXPECT_EQ(slug_for_account(""), "anon");
  EXPECT_EQ(user_slug_for("").size(), 16u);
}

TEST_F(ScopeTest, AnonymousScopeUnderTheRoamingFolder) {
  auto scope = user_scope_dir();
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, tmp_.path() / "com.vellumio.desktop" / "users" / "anon");
  EXPECT_TRUE(fs::is_directory(*scope));
}

TEST_F(ScopeTest, SignInChangesTheNextResolution) {
  auto before = *user_scope_dir();
  set_current_user_slug(user_slug_for("abc"));
  auto after = *user_scope_dir();
  EXPECT_EQ(after.filename(), "ba7816bf8f01cfea");
  EXPECT_EQ(before.filename(), "anon");
  EXPECT_EQ(current_user_slug(), "ba7816bf8f01cfea");
}

TEST_F(ScopeTest, PortableModeKeepsEverythingBesideTheProgram) {
  fs::path exe_dir = tmp_.path() / "app";
  fs::create_directories(exe_dir);
  EXPECT_FALSE(detect_portable_data_dir(exe_dir));
  // The marker counts by being there; its content is empty.
  testing::write_file(exe_dir / "portable", "");
  auto data = detect_portable_data_dir(exe_dir);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, exe_dir / "Data");
  EXPECT_TRUE(fs::is_directory(*data));

  set_portable_data_dir(data);
  EXPECT_EQ(*user_scope_dir(), exe_dir / "Data" / "users" / "anon");
  // Portable mode must leave no trace in the ordinary data folder.
  EXPECT_FALSE(fs::exists(tmp_.path() / "com.vellumio.desktop"));
  set_portable_data_dir(std::nullopt);
}

TEST_F(ScopeTest, ScopeIsReturnedEvenWhenItCannotBeCreated) {
  // A file where the "users" folder should be makes creation fail.
  testing::write_file(tmp_.path() / "com.vellumio.desktop" / "users", "x");
  // The path comes back although creation failed; the error surfaces only when knowledge_chat_path
  // needs its own folder.
  auto scope = user_scope_dir();
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, tmp_.path() / "com.vellumio.desktop" / "users" / "anon");
  EXPECT_FALSE(fs::exists(*scope));
  auto chat = knowledge_chat_path();
  ASSERT_FALSE(chat);
  EXPECT_TRUE(chat.error().full_message().starts_with("create chats dir: "))
      << chat.error().full_message();
}

TEST_F(ScopeTest, KnowledgeChatPathCreatesOnlyTheFolder) {
  auto chat = knowledge_chat_path();
  ASSERT_TRUE(chat);
  EXPECT_EQ(*chat, *user_scope_dir() / "vault" / "chats" / "knowledge.jsonl");
  EXPECT_TRUE(fs::is_directory(chat->parent_path()));
  EXPECT_FALSE(fs::exists(*chat));
}

}  // namespace
}  // namespace vellumio::portable
