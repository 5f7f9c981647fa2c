#include "db/schema_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/meeting_database.h"

namespace vellumio::db {

namespace {

// The tables a folder or note creation writes; constants, so the pragma text is ours alone.
constexpr std::array<std::string_view, 2> kCheckedTables = {"notes", "folders"};

// The column names of `table` in declaration order, stopping at the first row that cannot
// be read.
Result<std::vector<std::string>> table_columns(Connection& conn, std::string_view table) {
  Statement st = VL_TRY(conn.prepare(fmt::format("PRAGMA table_info({})", table)));
  std::vector<std::string> names;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    names.push_back(st.column_text(1));
  }
  return names;
}

}  // namespace

std::string check_meetings_db_schema(const MeetingDatabase& db) {
  auto path = db.db_path();
  const std::string shown = path ? path->string() : std::string("<unresolved>");
  Result<Connection> conn = path ? Connection::open(*path) : fail(std::move(path.error()));
  if (!conn) return fmt::format("db = {} (open failed: {})\n", shown, conn.error().message());

  auto version = conn->user_version();
  std::string out = fmt::format("db = {} (user_version={})\n", shown,
                                version ? int64_t{int32_t(*version)} : int64_t{-1});
  for (std::string_view table : kCheckedTables) {
    auto columns = table_columns(*conn, table);
    if (!columns) {
      out += fmt::format("  {} cols: <pragma failed: {}>\n", table, columns.error().message());
    } else {
      out += fmt::format("  {} cols: {}\n", table, fmt::join(*columns, ", "));
    }
  }
  return out;
}

}  // namespace vellumio::db
