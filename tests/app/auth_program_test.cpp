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
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;

constexpr const char* kRequests = R"({"id":1,"cmd":"is_authenticated","args":{}})"
                                  "\n"
                                  R"({"id":2,"cmd":"get_auth_session","args":{}})"
                                  "\n";

// One installation of the program with its own data folder. The files under it can be written
// before a start, so a test chooses the state the program finds.
struct AuthProgram {
  AuthProgram() {
    // program is already built here, although it is declared last, because members are initialised
    // before the constructor body. The folder must exist because std::ofstream creates none.
    fs::create_directories(app_data());
    // The file-backed credential store, never a desktop session's Secret Service.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  fs::path app_data() const { return program.data_home() / "com.vellumio.desktop"; }
  fs::path auth_file() const { return app_data() / "supabase-auth.json"; }
  fs::path secrets_file() const { return app_data() / "settings_secrets.json"; }
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // program starts.
  void write(const fs::path& file, std::string_view text) const { std::ofstream(file) << text; }

  HeadlessProgram program{VELLUMIO_BIN};
};

TEST(AuthProgram, ClearTokensAreMovedToTheCredentialStoreAndTheSessionAnswered) {
  AuthProgram p;
  // The old flat record with both tokens in clear and no expiry, hence the null "expires_at" in
  // the answer.
  p.write(p.auth_file(), R"({"vellumio_session":{"user_id":"user-1","access_token":"clear-access",)"
                         R"("refresh_token":"clear-refresh","email":"u@example.com"}})");
  auto run = p.program.run(kRequests);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], true) << run.err;
  // The reply as parsed here loses its member order; the order is checked on the record.
  EXPECT_EQ(
      run.answer(2)["ok"],
      nlohmann::json::parse(
          R"({"access_token":"clear-access","refresh_token":"clear-refresh","expires_at":null,)"
          R"("user":{"id":"user-1","email":"u@example.com","display_name":null,)"
          R"("avatar_url":null,"provider":null}})"));

  const std::string file = read_file(p.auth_file());
  // Both tokens begin with "clear-", so one search covers them.
  EXPECT_EQ(file.find("clear-"), std::string::npos) << file;
  EXPECT_EQ(json::parse(file)["vellumio_session"]["user_id"], "user-1");
  const auto secrets = json::parse(read_file(p.secrets_file()));
  // The slot holds JSON as a string, not as an object, under a key built from the user id that
  // stays in the session file.
  EXPECT_EQ(secrets["auth/session/user-1"],
            R"({"access_token":"clear-access","refresh_token":"clear-refresh"})");

  // The next start finds the session in the two stores.
  auto again = p.program.run(kRequests);
  EXPECT_EQ(again.answer(2)["ok"], run.answer(2)["ok"]);
}

TEST(AuthProgram, AnUnreadableCredentialStoreStartsSignedOutAndChangesNothing) {
  AuthProgram p;
  // A record whose tokens are blank: it names the user, and the tokens would have to come from the
  // credential store.
  p.write(p.auth_file(),
          R"({"vellumio_session":{"access_token":"","refresh_token":null,"user_id":"user-1"}})");
  p.write(p.secrets_file(), "{not json");
  const std::string auth_before = read_file(p.auth_file());
  auto run = p.program.run(kRequests);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], false);
  EXPECT_TRUE(run.answer(2)["ok"].is_null());
  // Both files must be left byte for byte; the failed read must not be taken as an empty store and
  // written back.
  EXPECT_EQ(read_file(p.auth_file()), auth_before);
  EXPECT_EQ(read_file(p.secrets_file()), "{not json");
}

constexpr const char* kSession =
    R"({"access_token":"t","refresh_token":"r","expires_at":2000000000,)"
    R"("user":{"id":"user-123","email":"a@b.c"}})";

// Pastes args in unescaped, so they must already be valid JSON. request(5, "clear_auth_session")
// gives {"id":5,"cmd":"clear_auth_session","args":{}}, without the newline that callers of run add
// after each request.
std::string request(int id, std::string_view cmd, std::string_view args = "{}") {
  return std::string(R"({"id":)") + std::to_string(id) + R"(,"cmd":")" + std::string(cmd) +
         R"(","args":)" + std::string(args) + "}";
}

// A command without a result still counts as answered: its reply is an object with "ok" null, not
// a null itself.
bool answered(const HeadlessRun& run, int id) { return !run.answer(id).is_null(); }

bool restarted(const HeadlessRun& run) {
  for (const json& line : run.lines)
    if (line.value("shell", "") == "restart") return true;
  return false;
}

TEST(AuthProgram, SignInRebindsToTheUsersScopeAndSignOutRestarts) {
  AuthProgram p;
  // The device id shares the file with the session, so sign-out may remove just the session's
  // entry.
  p.write(p.auth_file(), R"({"device_id":"dev-1"})");
  const fs::path anon_note = p.program.scope() / "vault" / "notes" / "written-before.md";
  fs::create_directories(anon_note.parent_path());
  p.write(anon_note, "# Before\n");
  const fs::path user_scope = p.app_data() / "users" / "fcdec6df4d44dbc6";
  const std::string set =
      request(1, "set_auth_session", std::string(R"({"session":)") + kSession + "}");

  // Each request is paired with a condition on the run so far. The first waits for the scope
  // change and not merely the answer, so the second session arrives after the rebinding; the last
  // waits for the restart line.
  auto run = p.program.converse({
      {set, [](const HeadlessRun& r) { return !r.events("user-scope-changed").empty(); }},
      {request(2, "set_auth_session", std::string(R"({"session":)") + kSession + "}"),
       [](const HeadlessRun& r) { return answered(r, 2); }},
      {request(3, "get_auth_session"), [](const HeadlessRun& r) { return answered(r, 3); }},
      {request(4, "clear_auth_session"), restarted},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}})) << run.err;
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  // Two sign-in hand-overs and the sign-out; one rebinding.
  ASSERT_EQ(run.events("auth-changed").size(), 3u);
  EXPECT_EQ(run.events("auth-changed")[0]["payload"]["id"], "user-123");
  EXPECT_TRUE(run.events("auth-changed")[2]["payload"].is_null());
  // The second hand-over is for the same user, so the scope stays.
  EXPECT_EQ(run.events("auth-scope-rebinding").size(), 1u);
  EXPECT_EQ(run.answer(3)["ok"]["access_token"], "t");
  EXPECT_EQ(run.answer(3)["ok"]["user"]["id"], "user-123");
  EXPECT_TRUE(restarted(run));

  EXPECT_TRUE(fs::is_directory(user_scope / "vault"));
  EXPECT_TRUE(fs::is_regular_file(user_scope / "meetings.db"));
  EXPECT_TRUE(fs::exists(user_scope / "vault" / "notes" / "written-before.md"));
  // Moved and not copied: the note is gone from the anonymous scope.
  EXPECT_FALSE(fs::exists(anon_note));

  // Signed out on disk: the session gone, the device id kept, the tokens gone.
  const json auth = json::parse(read_file(p.auth_file()));
  EXPECT_FALSE(auth.contains("vellumio_session")) << auth;
  EXPECT_EQ(auth["device_id"], "dev-1");
  EXPECT_FALSE(json::parse(read_file(p.secrets_file())).contains("auth/session/user-123"));

  // The next start is signed out; signing out again answers and does not restart.
  auto again = p.program.run(request(5, "clear_auth_session") + "\n" +
                             request(6, "is_authenticated") + "\n");
  EXPECT_EQ(again.answer(5), json({{"id", 5}, {"ok", nullptr}})) << again.err;
  EXPECT_EQ(again.answer(6)["ok"], false);
  EXPECT_FALSE(restarted(again));
}

TEST(AuthProgram, AStoreThatCannotBeOpenedKeepsTheSessionInMemoryOnly) {
  AuthProgram p;
  fs::create_directories(p.auth_file());  // a folder where the file belongs
  auto run =
      p.program.run(request(1, "set_auth_session", std::string(R"({"session":)") + kSession + "}") +
                    "\n" + request(2, "get_auth_session") + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // The folder reads as an empty store; writing it is what fails.
  EXPECT_TRUE(run.answer(1).value("err", "").starts_with("Failed to save store: "))
      << run.answer(1);
  // The session was taken into memory although the save failed, so it is answered even after the
  // command reported an error.
  EXPECT_EQ(run.answer(2)["ok"]["access_token"], "t");
  // A failed save announces nothing, and no rebinding to the user's scope begins.
  EXPECT_TRUE(run.events("auth-changed").empty());
  EXPECT_TRUE(run.events("auth-scope-rebinding").empty());
}

}  // namespace
}  // namespace vellumio::startup
