// A stored sign-in that cannot be read, through the real program: it starts signed out, says
// so at once with the way back, and leaves the signed-in user's own data as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "portable/portable.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::read_file;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

// Every file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = read_file(e.path());
  return out;
}

json shell_line(const vellumio::testing::HeadlessRun& run, std::string_view shell) {
  for (const json& l : run.lines)
    if (l.value("shell", "") == shell) return l;
  return nullptr;
}

TEST(DamagedSignInProgram, AnUnreadableSignInIsSaidAtStartAndTheUsersScopeIsKept) {
  struct Case {
    const char* name;
    std::string file;
    bool kept;  // the file's bytes are kept aside
  };
  const Case cases[] = {
      {"not JSON", "{\"vellumio_session\": {\"user_id\": \"u-1\", ", true},
      {"not an object", "[1, 2]", true},
      {"a session without a user", R"({"vellumio_session": {"email": "a@b.c"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessProgram program(VELLUMIO_BIN);
    program.mark_data_migrations_done();
    const fs::path data = program.data_home() / "com.vellumio.desktop";
    const fs::path mine = data / "users" / portable::slug_for_account("u-1");
    write_file(mine / "vault" / "folders" / "plan" / "index.md", "---\nkind: page\n---\nMine\n");
    write_file(mine / "meetings.db.note", "the user's own files");
    const auto before = snapshot(mine);
    write_file(data / "supabase-auth.json", c.file);

    auto run = program.run(request_line(1, "list_sessions", {{"kind", nullptr}}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = run.events("sign-in-unreadable");
    ASSERT_EQ(events.size(), 1u);
    const json payload = events[0]["payload"];
    EXPECT_FALSE(payload["cause"].get<std::string>().empty());
    // The line as written: "cause" then "keptAs", null when nothing was kept.
    std::string line;
    for (size_t i = 0; i < run.lines.size(); ++i)
      if (run.lines[i].value("event", "") == "sign-in-unreadable") line = run.raw_lines[i];
    EXPECT_TRUE(line.ends_with(R"("payload":{"cause":)" + payload["cause"].dump() +
                               R"(,"keptAs":)" + payload["keptAs"].dump() + "}}"))
        << line;
    if (c.kept) {
      ASSERT_TRUE(payload["keptAs"].is_string()) << payload;
      EXPECT_EQ(read_file(payload["keptAs"].get<std::string>()), c.file);
    } else {
      EXPECT_EQ(payload["keptAs"], nullptr);
    }
    const json told = shell_line(run, "notify");
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(told["title"], "Your sign-in could not be read");
    EXPECT_NE(told["body"].get<std::string>().find("sign in again"), std::string::npos);
    // Signed out: the anonymous scope answers, and the user's own is untouched.
    EXPECT_TRUE(run.answer(1)["ok"].is_array()) << run.answer(1);
    EXPECT_TRUE(fs::is_directory(data / "users" / "anon"));
    EXPECT_EQ(snapshot(mine), before);

    // Once said: a file the store could not read is no longer in the way of the next start.
    if (c.kept) {
      auto again = program.run(request_line(1, "list_sessions", {{"kind", nullptr}}));
      EXPECT_TRUE(again.events("sign-in-unreadable").empty());
    }
  }
}

// A sound sign-in, or none, says nothing.
TEST(DamagedSignInProgram, NoNoticeWithoutDamage) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto none = program.run(request_line(1, "get_app_settings"));
  EXPECT_TRUE(none.events("sign-in-unreadable").empty());
  EXPECT_TRUE(shell_line(none, "notify").is_null());
}

}  // namespace
}  // namespace vellumio::commands
