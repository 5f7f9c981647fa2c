#include "platform/secret_store/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/secret_store/secret_store_fake.h"
#include "settings/scoped_env.h"
#include "support/temp_dir.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using settings::testing::ScopedEnv;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(FileSecretStore, RoundTripsEntriesInAnOwnerOnlyFile) {
  TempDir tmp;
  fs::path file = tmp / "app" / "settings_secrets.json";
  // Even a permissive umask must not widen the file's mode.
  mode_t old_mask = ::umask(0);
  auto store = make_file_secret_store(file);

  auto missing = store->get("post_process_api_keys/openai");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store->set("post_process_api_keys/openai", "sk-one"));
  ASSERT_TRUE(store->set("embedding_api_key", "pa-two"));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(**store->get("post_process_api_keys/openai"), "sk-one");

  ASSERT_TRUE(store->remove("post_process_api_keys/openai"));
  ASSERT_TRUE(store->remove("never/stored"));
  EXPECT_FALSE(store->get("post_process_api_keys/openai")->has_value());
  EXPECT_EQ(**make_file_secret_store(file)->get("embedding_api_key"), "pa-two");
  EXPECT_EQ(mode_of(file), 0600u);
  // Nothing but the file itself is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(FileSecretStore, UnreadableFileIsAnErrorAndIsNeverOverwritten) {
  struct Case {
    const char* name;
    bool folder;
    const char* content;
  };
  for (const Case& c :
       {Case{"not json", false, "{\"a\": \"sk-x\""}, Case{"not an object", false, "[\"sk-x\"]"},
        Case{"not strings", false, "{\"a\": 5}"}, Case{"a folder", true, ""}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp / "secrets.json";
    if (c.folder)
      fs::create_directory(file);
    else
      write_file(file, c.content);
    auto store = make_file_secret_store(file);
    auto got = store->get("a");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().full_message().find("sk-x"), std::string::npos);
    EXPECT_FALSE(store->set("a", "sk-new"));
    EXPECT_FALSE(store->remove("a"));
    if (!c.folder) {
      EXPECT_EQ(read_file(file), c.content);
    }
  }
}

TEST(SecretStoreSelection, WithoutASessionBusTheFileStoreIsUsed) {
  TempDir tmp;
  ScopedEnv env(
      {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", tmp.path().string()}});
  EXPECT_FALSE(connect_secret_service().has_value());
  auto store = open_secret_store(tmp / "secrets.json");
  EXPECT_EQ(store->describe(), "secrets file " + (tmp / "secrets.json").string());
  ASSERT_TRUE(store->set("k", "v"));
  EXPECT_TRUE(fs::exists(tmp / "secrets.json"));
}

TEST(SecretStoreSelection, ABusNobodyListensOnFailsInsteadOfHanging) {
  TempDir tmp;
  ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}});
  auto service = connect_secret_service(std::chrono::seconds(2));
  ASSERT_FALSE(service.has_value());
  EXPECT_NE(service.error().full_message().find("connecting to the Secret Service"),
            std::string::npos);
  EXPECT_EQ(open_secret_store(tmp / "s.json")->describe().rfind("secrets file", 0), 0u);
}

TEST(FakeSecretStore, UnreachableStoreFailsEveryOperation) {
  FakeSecretStore store;
  ASSERT_TRUE(store.set("k", "v"));
  store.set_unreachable(true);
  EXPECT_FALSE(store.get("k").has_value());
  EXPECT_FALSE(store.set("k", "w"));
  EXPECT_FALSE(store.remove("k"));
  store.set_unreachable(false);
  EXPECT_EQ(**store.get("k"), "v");
}

}  // namespace
}  // namespace vellumio::platform
