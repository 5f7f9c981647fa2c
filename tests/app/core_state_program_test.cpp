// The core-state start-up step seen through the built program.
#include <gtest/gtest.h>

#include <filesystem>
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

  auto run = program.run(R"({"id":1,"cmd":"get_app_settings","args":{}})" "\n");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(count_lines_starting(run.err, "Vellumio cannot start: "), 1u) << run.err;
  EXPECT_NE(run.err.find("Vellumio cannot start: Your Vellumio data was created by a newer "
                         "version of the app (database version 999"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("orphaned"), std::string::npos) << run.err;
  EXPECT_TRUE(run.answer(1).is_null());
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(fs::exists(program.scope() / "recordings"));
}

}  // namespace
}  // namespace vellumio::startup
