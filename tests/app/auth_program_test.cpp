// The account session through the built program: a session file written before the tokens
// moved to the credential store, and a credential store that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::read_file;

constexpr const char* kRequests =
    R"({"id":1,"cmd":"is_authenticated","args":{}})"
    "\n"
    R"({"id":2,"cmd":"get_auth_session","args":{}})"
    "\n";

struct AuthProgram {
  AuthProgram() {
    fs::create_directories(app_data());
    // The file-backed credential store, never a desktop session's Secret Service.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  fs::path app_data() const { return program.data_home() / "com.vellumio.desktop"; }
  fs::path auth_file() const { return app_data() / "supabase-auth.json"; }
  fs::path secrets_file() const { return app_data() / "settings_secrets.json"; }
  void write(const fs::path& file, std::string_view text) const { std::ofstream(file) << text; }

  HeadlessProgram program{VELLUMIO_BIN};
};

TEST(AuthProgram, ClearTokensAreMovedToTheCredentialStoreAndTheSessionAnswered) {
  AuthProgram p;
  p.write(p.auth_file(),
          R"({"vellumio_session":{"user_id":"user-1","access_token":"clear-access",)"
          R"("refresh_token":"clear-refresh","email":"u@example.com"}})");
  auto run = p.program.run(kRequests);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], true) << run.err;
  // The reply as parsed here loses its member order; the order is checked on the record.
  EXPECT_EQ(run.answer(2)["ok"],
            nlohmann::json::parse(
                R"({"access_token":"clear-access","refresh_token":"clear-refresh","expires_at":null,)"
                R"("user":{"id":"user-1","email":"u@example.com","display_name":null,)"
                R"("avatar_url":null,"provider":null}})"));

  const std::string file = read_file(p.auth_file());
  EXPECT_EQ(file.find("clear-"), std::string::npos) << file;
  EXPECT_EQ(json::parse(file)["vellumio_session"]["user_id"], "user-1");
  const auto secrets = json::parse(read_file(p.secrets_file()));
  EXPECT_EQ(secrets["auth/session/user-1"],
            R"({"access_token":"clear-access","refresh_token":"clear-refresh"})");

  // The next start finds the session in the two stores.
  auto again = p.program.run(kRequests);
  EXPECT_EQ(again.answer(2)["ok"], run.answer(2)["ok"]);
}

TEST(AuthProgram, AnUnreadableCredentialStoreStartsSignedOutAndChangesNothing) {
  AuthProgram p;
  p.write(p.auth_file(),
          R"({"vellumio_session":{"access_token":"","refresh_token":null,"user_id":"user-1"}})");
  p.write(p.secrets_file(), "{not json");
  const std::string auth_before = read_file(p.auth_file());
  auto run = p.program.run(kRequests);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], false);
  EXPECT_TRUE(run.answer(2)["ok"].is_null());
  EXPECT_EQ(read_file(p.auth_file()), auth_before);
  EXPECT_EQ(read_file(p.secrets_file()), "{not json");
}

}  // namespace
}  // namespace vellumio::startup
