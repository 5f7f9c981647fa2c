// The session's tokens in a real Secret Service: a private session bus with an unlocked
// gnome-keyring in a temporary home. Skipped, with the reason, where the daemons cannot start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "auth/auth_fixture.h"
#include "platform/secret_store/secret_store.h"
#include "settings/scoped_env.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::auth::testing {
namespace {

namespace fs = std::filesystem;
using settings::testing::ScopedEnv;
using vellumio::testing::read_file;

// Polls `ready` every 50 ms for up to 20 s of the clock: a loaded machine's daemons may take
// seconds to come up, and each try of the service may itself wait (the test once skipped under
// a whole suite's load, after 8.6 s).
template <typename F>
bool wait_for(F ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST_F(AuthTest, TokensLiveInARealSecretService) {
  vellumio::testing::TempDir home;
  const fs::path runtime = home / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string bus = "unix:path=" + (runtime / "bus").string();
  const std::vector<std::pair<std::string, std::string>> env{
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus}};

  auto daemon = process::Child::start(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus}, env);
  if (!daemon) GTEST_SKIP() << "dbus-daemon cannot start: " << daemon.error().message();
  if (!wait_for([&] { return fs::exists(runtime / "bus"); }))
    GTEST_SKIP() << "the session bus did not come up";

  // An empty password line on standard input creates and unlocks the login keyring, the
  // default collection.
  auto keyring = process::Child::start(
      {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env);
  if (!keyring) GTEST_SKIP() << "gnome-keyring-daemon cannot start: " << keyring.error().message();
  (void)keyring->write_input("\n");
  keyring->close_input();
  // Until the login keyring is written, a store into the default collection asks to create one
  // through a prompt nobody answers.
  if (!wait_for([&] { return fs::exists(home / "data" / "keyrings" / "login.keyring"); }))
    GTEST_SKIP() << "gnome-keyring-daemon did not create the login keyring";

  ScopedEnv scoped({{"HOME", home.path().string()},
                    {"XDG_RUNTIME_DIR", runtime.string()},
                    {"DBUS_SESSION_BUS_ADDRESS", bus}});
  std::shared_ptr<platform::SecretStore> service;
  std::string last_error;
  wait_for([&] {
    auto connected = platform::connect_secret_service(std::chrono::seconds(1));
    if (!connected) {
      last_error = connected.error().message();
      return false;
    }
    // The service answers before the keyring is unlocked; a write proves it is usable.
    if (auto probe = (*connected)->set("probe", "1"); !probe) {
      last_error = probe.error().message();
      return false;
    }
    service = std::move(*connected);
    return true;
  });
  if (!service) GTEST_SKIP() << "no usable Secret Service on the private bus: " << last_error;
  EXPECT_EQ(service->describe(), "Secret Service");

  const AuthSession session = session_for("u-real", 1700000000);
  ASSERT_TRUE(AuthStore(open_kv(), service).persist(session));

  const auto entry = service->get("auth/session/u-real");
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ(nlohmann::json::parse(**entry),
            nlohmann::json::parse(R"({"access_token":"a1","refresh_token":"r1"})"));
  const std::string text = read_file(store_file());
  EXPECT_EQ(text.find("\"a1\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"r1\""), std::string::npos) << text;

  // The next run reads the session back from the file and the keyring together.
  EXPECT_EQ(AuthStore(open_kv(), service).load_stored_session(), session);

  // Calls in quick succession each get their answer: the one before has ended when its caller
  // has its result, and never leaves the next refused as though it were still out.
  for (int i = 0; i < 100; ++i) {
    const std::string value = std::to_string(i);
    ASSERT_TRUE(service->set("probe", value)) << "call " << i;
    const auto read = service->get("probe");
    ASSERT_TRUE(read.has_value()) << "call " << i << ": " << read.error().message();
    ASSERT_EQ(*read, value);
  }

  // Signing out removes the entry of that user.
  ASSERT_TRUE(AuthStore(open_kv(), service).persist(std::nullopt));
  EXPECT_TRUE(service->remove("auth/session/u-real"));
  EXPECT_EQ(*service->get("auth/session/u-real"), std::nullopt);
  EXPECT_FALSE(AuthStore(open_kv(), service).load_stored_session());
}

}  // namespace
}  // namespace vellumio::auth::testing
