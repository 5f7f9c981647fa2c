// The core-state start-up step seen through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "db/connection.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::read_file;

size_t count_lines_starting(const std::string& text, std::string_view prefix) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(pos, end - pos).starts_with(prefix)) ++n;
    pos = end + 1;
  }
  return n;
}

size_t count_occurrences(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// A database written by a newer build stops start-up before anything touches it.
TEST(CoreStateProgram, NewerMeetingDatabaseEndsStartUpWithOneLineAndStatusOne) {
  HeadlessProgram program(VELLUMIO_BIN);
  const fs::path file = program.scope() / "meetings.db";
  fs::create_directories(program.scope());
  {
    auto conn = db::Connection::open(file);
    ASSERT_TRUE(conn) << conn.error().full_message();
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TABLE sessions (id TEXT, status TEXT, deleted_at TEXT, started_at TEXT);"
        "INSERT INTO sessions VALUES ('s1', 'recording', NULL, '2026-01-01T00:00:00Z');"
        "PRAGMA user_version = 999;"));
  }
  const std::string before = read_file(file);

  auto run = program.run(R"({"id":1,"cmd":"get_app_settings","args":{}})"
                         "\n");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(count_lines_starting(run.err, "Vellumio cannot start: "), 1u) << run.err;
  EXPECT_NE(run.err.find("Vellumio cannot start: Your Vellumio data was created by a newer "
                         "version of the app (database version 999"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("orphaned"), std::string::npos) << run.err;
  EXPECT_TRUE(run.answer(1).is_null());
  // Started from the desktop there is no console: the reason is said in a desktop notice too.
  bool told = false;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "notify" && l.value("title", "") == "Vellumio could not start" &&
        l.value("body", "")
            .starts_with("Your Vellumio data was created by a newer version of the "
                         "app (database version 999"))
      told = true;
  EXPECT_TRUE(told) << run.err;
  EXPECT_EQ(read_file(file), before);
  // The history store comes before the database; the session manager's folder after it.
  EXPECT_TRUE(fs::exists(program.scope() / "history.db"));
  EXPECT_FALSE(fs::exists(program.scope() / "recordings" / "meetings"));
}

// A microphone kept open for dictation that cannot open does not keep the program from
// starting: the error is logged and the commands are answered.
TEST(CoreStateProgram, AlwaysOnMicrophoneWithoutADeviceIsLoggedAndStartUpGoesOn) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto first = program.run(R"({"id":1,"cmd":"get_app_settings","args":{}})"
                           "\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(fs::is_directory(program.scope() / "recordings" / "meetings"));
  EXPECT_TRUE(fs::exists(program.scope() / "history.db"));
  EXPECT_TRUE(fs::is_directory(program.data_home() / "com.vellumio.desktop" / "models"));

  const fs::path store = program.data_home() / "com.vellumio.desktop" / "settings_store.json";
  auto doc = nlohmann::json::parse(read_file(store));
  doc["settings"]["always_on_microphone"] = true;
  {
    std::ofstream out(store);
    out << doc.dump(2);
  }
  const fs::path devices = program.home() / "audio";
  fs::create_directories(devices / "input");  // no input device at all
  program.set_env("VELLUMIO_AUDIO", "fake:" + devices.string());

  auto run = program.run(R"({"id":2,"cmd":"get_app_settings","args":{}})"
                         "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(2)["ok"].value("always_on_microphone", false), true) << run.err;
  const std::string log =
      read_file(program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  EXPECT_EQ(count_occurrences(log,
                              "Failed to initialize recording manager: Failed to open recorder: "
                              "No input device found"),
            1u)
      << log;
}

}  // namespace
}  // namespace vellumio::startup
