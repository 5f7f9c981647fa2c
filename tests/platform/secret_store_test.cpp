/*
 * Exercises secret storage at three levels: the JSON file store on a temporary path, the choice
 * made when no session bus can be reached, and the fallback store that puts a service in front of
 * a file. The fallback tests share a rig that keeps a fake service and gives the store a
 * forwarding wrapper, so a test can switch faults on and count calls while the store owns its own
 * object. Opening another file store on the same path plays a later process and shows what reached
 * the disk. A read returns a result around an optional: failure is the outer layer and absence the
 * inner one, hence the double dereference.
 */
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

// The mask drops the file type bits, so the result compares directly with an octal mode such as
// 0600.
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

  // A key that was never stored is a success holding an empty optional, not an error.
  auto missing = store->get("post_process_api_keys/openai");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store->set("post_process_api_keys/openai", "sk-one"));
  ASSERT_TRUE(store->set("embedding_api_key", "pa-two"));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(**store->get("post_process_api_keys/openai"), "sk-one");

  ASSERT_TRUE(store->remove("post_process_api_keys/openai"));
  // Removing a key that is not there succeeds, so callers need not look first.
  ASSERT_TRUE(store->remove("never/stored"));
  EXPECT_FALSE(store->get("post_process_api_keys/openai")->has_value());
  // A second store on the same path has to read the disk, so this also proves that removing one
  // key rewrote the file with the other still in it.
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
  // The first case lacks its closing brace, the third is valid JSON whose value is a number, and a
  // folder cannot be read as a file at all.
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
    // The first two contents hold the text sk-x; an error that quoted the damaged file would carry
    // the secret along with it.
    EXPECT_EQ(got.error().full_message().find("sk-x"), std::string::npos);
    // Changing one key means writing the whole file again, so going on after a failed read would
    // lose whatever secrets it still holds.
    EXPECT_FALSE(store->set("a", "sk-new"));
    EXPECT_FALSE(store->remove("a"));
    if (!c.folder) {
      EXPECT_EQ(read_file(file), c.content);
    }
  }
}

TEST(SecretStoreSelection, WithoutASessionBusTheFileStoreIsUsed) {
  TempDir tmp;
  // There is no bus address, and the runtime folder is an empty one, so a bus socket looked for
  // there is not found either.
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
  // The address is well formed but names a socket that does not exist in the fresh folder.
  ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}});
  auto service = connect_secret_service(std::chrono::seconds(2));
  ASSERT_FALSE(service.has_value());
  EXPECT_NE(service.error().full_message().find("connecting to the Secret Service"),
            std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(open_secret_store(tmp / "s.json")->describe().rfind("secrets file", 0), 0u);
}

// Hands every call to a fake the test keeps hold of.
class Forward final : public SecretStore {
 public:
  explicit Forward(std::shared_ptr<FakeSecretStore> to) : to_(std::move(to)) {}
  std::string describe() const override { return "Secret Service"; }
  Result<std::optional<std::string>> get(std::string_view k) override { return to_->get(k); }
  Status set(std::string_view k, std::string_view v) override { return to_->set(k, v); }
  Status remove(std::string_view k) override { return to_->remove(k); }

 private:
  // The fallback store takes its service as a unique_ptr, so the fake cannot be passed directly;
  // shared ownership lets the test inspect it after the store is gone.
  std::shared_ptr<FakeSecretStore> to_;
};

// The listener given to the store captures this rig, so the rig must outlive each store it opens.
// The folder is declared before the file path because the path's initialiser uses it.
struct FallbackRig {
  TempDir tmp;
  fs::path file = tmp / "settings_secrets.json";
  std::shared_ptr<FakeSecretStore> service = std::make_shared<FakeSecretStore>();
  std::vector<std::string> told;
  // Each call builds a new store over the same service and file, as a restart of the program
  // would.
  std::unique_ptr<FallbackSecretStore> open() {
    return std::make_unique<FallbackSecretStore>(
        std::make_unique<Forward>(service), make_file_secret_store(file), file,
        [this](std::string_view why, const fs::path& where) {
          told.push_back(std::string(why) + " -> " + where.string());
        });
  }
  // Reads the file past the service. The outer result is dereferenced unchecked, so the file must
  // be readable.
  std::optional<std::string> in_file(std::string_view key) {
    return *make_file_secret_store(file)->get(key);
  }
};

// Whatever way the Secret Service fails to take a secret, the secret lands in the owner-only
// file, the next process reads it there, and the listener hears once where it went.
TEST(FallbackSecretStore, ASecretTheServiceCannotTakeGoesToTheFile) {
  struct Case {
    const char* name;
    void (*fault)(FakeSecretStore&);
  };
  const Case cases[] = {
      {"locked", [](FakeSecretStore& s) { s.set_refuse_sets(true); }},
      {"unreachable", [](FakeSecretStore& s) { s.set_unreachable(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FallbackRig rig;
    c.fault(*rig.service);
    {
      auto store = rig.open();
      ASSERT_TRUE(store->set("meeting_stt_api_keys/openai_stt", "sk-typed"));
      ASSERT_TRUE(store->set("post_process_api_keys/openai", "sk-two"));
      // The count includes the refused attempt, so 1 after two stored secrets means the second
      // went straight to the file.
      EXPECT_EQ(rig.service->sets(), 1);  // the service was asked once, not again
      EXPECT_EQ(store->describe(), "secrets file " + rig.file.string());
    }
    EXPECT_EQ(mode_of(rig.file), 0600u);
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_NE(rig.told[0].find(" -> " + rig.file.string()), std::string::npos);
    // The next start: the service is as it was, and the key is read where it went.
    auto next = rig.open();
    // The fault is still on and the service never took this key, so the value can come only from
    // the file.
    EXPECT_EQ(**next->get("meeting_stt_api_keys/openai_stt"), "sk-typed");
  }
}

TEST(FallbackSecretStore, AWorkingServiceTakesTheSecretAndTheFileCopyGoes) {
  FallbackRig rig;
  // Plants the copy that an earlier fallback would have left behind.
  ASSERT_TRUE(make_file_secret_store(rig.file)->set("k", "old-from-file"));
  auto store = rig.open();
  // The service has no entry yet, so the read falls through to the file.
  EXPECT_EQ(**store->get("k"), "old-from-file");
  ASSERT_TRUE(store->set("k", "new"));
  EXPECT_EQ(rig.service->entries().at("k"), "new");
  EXPECT_FALSE(rig.in_file("k").has_value());  // no older copy to shadow the service's
  EXPECT_EQ(**store->get("k"), "new");
  ASSERT_TRUE(store->remove("k"));
  EXPECT_FALSE(store->get("k")->has_value());
  EXPECT_TRUE(rig.told.empty());
}

TEST(FallbackSecretStore, WithoutAServiceTheFileIsTheStoreAndTheListenerIsToldOnce) {
  TempDir tmp;
  std::vector<std::string> told;
  // A null service is allowed and makes the file the store from the start; the reason is still
  // reported, once for the two writes below.
  FallbackSecretStore store(nullptr, make_file_secret_store(tmp / "s.json"), tmp / "s.json",
                            [&](std::string_view why, const fs::path&) { told.emplace_back(why); });
  ASSERT_TRUE(store.set("a", "1"));
  ASSERT_TRUE(store.set("b", "2"));
  EXPECT_EQ(**store.get("a"), "1");
  EXPECT_EQ(told, std::vector<std::string>{"no Secret Service is running"});
}

TEST(FakeSecretStore, UnreachableStoreFailsEveryOperation) {
  FakeSecretStore store;
  ASSERT_TRUE(store.set("k", "v"));
  store.set_unreachable(true);
  EXPECT_FALSE(store.get("k").has_value());
  EXPECT_FALSE(store.set("k", "w"));
  EXPECT_FALSE(store.remove("k"));
  store.set_unreachable(false);
  // An outage hides the entries without losing them, and the value is still v because the refused
  // write of w changed nothing.
  EXPECT_EQ(**store.get("k"), "v");
}

}  // namespace
}  // namespace vellumio::platform
