/*
 * Puts a database path into a range of states, from missing and sound to truncated, overwritten,
 * empty or a folder, and runs set_aside_if_damaged on each. A damaged file must be moved to a
 * sibling name that carries the given time, while the others stay where they are. An empty file is
 * ambiguous, so there the caller's callback decides, and the test counts how often it is asked.
 */
#include "db/damaged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "db/connection.h"
#include "support/temp_dir.h"

namespace vellumio::db {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A sound database of several pages.
void write_database(const fs::path& file) {
  auto conn = Connection::open(file);
  ASSERT_TRUE(conn) << conn.error().full_message();
  // DELETE journal mode keeps the content in the main file, with no write-ahead log beside it that
  // could hold pages the cases below mean to damage. The index stores each 100-digit text a second
  // time, which adds further pages.
  ASSERT_TRUE(conn->execute_batch(
      "PRAGMA journal_mode = DELETE;"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO t SELECT i, printf('%0100d', i) FROM n;"
      "CREATE INDEX t_v ON t(v);"));
}

void zero_bytes(const fs::path& file, size_t offset, size_t count) {
  // Opening for both reading and writing keeps the existing content; std::ios::out alone would
  // truncate the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(std::string(count, '\0').data(), static_cast<std::streamsize>(count));
}

TEST(SetAsideIfDamaged, EveryKindOfDamageIsMovedAsideAndNothingElse) {
  // A fixed time makes the suffix of the moved file predictable.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 18) + std::chrono::hours(6);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool empty_is_damaged;
    bool damaged;
  };
  // empty_is_damaged is set against the expected result wherever the file is not empty: true for
  // the missing and sound ones, false for the damaged ones. A verdict that wrongly followed the
  // callback would therefore fail.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, true, false},
      {"sound", [](const fs::path& f) { write_database(f); }, true, false},
      {"random bytes", [](const fs::path& f) { write_file(f, std::string(5000, '\x9c')); }, false,
       true},
      {"half a file",
       [](const fs::path& f) {
         write_database(f);
         fs::resize_file(f, fs::file_size(f) / 2);
       },
       false, true},
      {"zeroed header",
       [](const fs::path& f) {
         write_database(f);
         // SQLite's file header is the first 100 bytes.
         zero_bytes(f, 0, 100);
       },
       false, true},
      {"two zeroed pages",
       [](const fs::path& f) {
         write_database(f);
         // Clears bytes 4096 to 12287 and leaves the header intact, so a look at the header alone
         // would not notice this damage.
         zero_bytes(f, 4096, 2 * 4096);
       },
       false, true},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "x"); }, false, true},
      {"empty, vault without meetings", [](const fs::path& f) { write_file(f, ""); }, false, false},
      {"empty, vault with meetings", [](const fs::path& f) { write_file(f, ""); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "meetings.db";
    c.make(file);
    // Whether the vault holds meetings costs a walk of it: asked only about an empty file.
    int asked = 0;
    auto moved = set_aside_if_damaged(
        file,
        [&] {
          ++asked;
          return c.empty_is_damaged;
        },
        now);
    // Two layers: the outer result says whether the check itself worked, the inner optional
    // whether a file was moved.
    ASSERT_TRUE(moved) << moved.error().full_message();
    // The expected count hangs on the case name, so a new case for an empty file has to start with
    // "empty".
    EXPECT_EQ(asked, std::string_view(c.name).starts_with("empty") ? 1 : 0);
    if (!c.damaged) {
      EXPECT_FALSE(*moved);
      continue;
    }
    ASSERT_TRUE(*moved);
    EXPECT_EQ((*moved)->file, file);
    EXPECT_EQ((*moved)->moved_to, dir / "meetings.db.corrupt-20261218T060000Z");
    EXPECT_FALSE((*moved)->cause.empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists((*moved)->moved_to));
    // A second damaged file at the same second keeps the first copy.
    c.make(file);
    // The time is the same, so the plain name is already taken and the second copy gets "-1"
    // instead of overwriting the first.
    auto again = set_aside_if_damaged(
        file, [&] { return c.empty_is_damaged; }, now);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->moved_to, dir / "meetings.db.corrupt-20261218T060000Z-1");
    EXPECT_TRUE(fs::exists((*moved)->moved_to));
  }
}

}  // namespace
}  // namespace vellumio::db
