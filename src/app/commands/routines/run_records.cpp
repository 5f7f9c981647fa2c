/*
 * Builds and runs the shared queries on the routine run table and converts their rows, names and
 * times for the other routine commands. SQL text and parameter values grow together in a
 * FilterClause, so each placeholder number follows from the list's size, and query_run_log binds
 * the finished list in one step.
 */
#include "commands/routines/run_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "db/column_read.h"
#include "db/meeting_database.h"
#include "routines/definition.h"
#include "routines/vault_root.h"
#include "vault/notes/generated_doc.h"

namespace vellumio::commands::routines {

namespace rt = vellumio::routines;

// The constant "1 = 1" keeps the WHERE clause valid without filters and lets each condition start
// with AND. Each value is appended before its number is taken, since placeholders count from 1:
// both members give ?1 and ?2, while `since` alone gives ?1.
FilterClause run_log_filter_sql(const RunLogFilter& filter) {
  FilterClause out{"1 = 1", {}};
  if (filter.routine_id) {
    out.params.emplace_back(*filter.routine_id);
    out.sql += fmt::format(" AND routine_id = ?{}", out.params.size());
  }
  if (filter.since) {
    out.params.emplace_back(*filter.since);
    out.sql += fmt::format(" AND queued_at >= ?{}", out.params.size());
  }
  return out;
}

FilterClause run_log_query(const RunLogFilter& filter, uint32_t limit) {
  FilterClause clause = run_log_filter_sql(filter);
  // The limit must be appended before the text is formatted, because its placeholder number is the
  // list's new size: ?3 after two filter values, ?1 after none.
  clause.params.emplace_back(int64_t{limit});
  clause.sql =
      fmt::format("SELECT {} FROM routine_runs\nWHERE {} ORDER BY queued_at DESC LIMIT ?{}",
                  rt::RUN_COLUMNS, clause.sql, clause.params.size());
  return clause;
}

Result<std::vector<RoutineRun>> query_run_log(const db::MeetingDatabase& db,
                                              const RunLogFilter& filter, uint32_t limit) {
  db::Connection conn = VL_TRY(db.get_connection());
  const FilterClause query = run_log_query(filter, limit);
  auto st = VL_TRY(conn.prepare(query.sql));
  VL_TRY(st.bind_values(query.params));
  return rt::collect_runs(st);
}

Result<std::vector<RoutineRun>> list_waiting_approvals(const db::MeetingDatabase& db) {
  db::Connection conn = VL_TRY(db.get_connection());
  auto st = VL_TRY(
      conn.prepare(fmt::format("SELECT {} FROM routine_runs\nWHERE state = 'waiting_for_user' "
                               "ORDER BY queued_at ASC",
                               rt::RUN_COLUMNS)));
  VL_TRY(st.bind_values({}));
  return rt::collect_runs(st);
}

nlohmann::ordered_json runs_to_json(const std::vector<RoutineRun>& runs) {
  // Starting from an explicit array makes an empty list serialize as [] rather than null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RoutineRun& run : runs) out.push_back(run);
  return out;
}

RoutineNames routine_display_names(const Result<std::filesystem::path>& vault_root) {
  RoutineNames names;
  if (!vault_root) return names;
  for (rt::Routine& r : rt::load_routines(*vault_root))
    names.insert_or_assign(std::move(r.frontmatter.id), std::move(r.frontmatter.display_name));
  return names;
}

RoutineNames routine_display_names() { return routine_display_names(rt::routines_vault_root()); }

// Columns are read by position, so this must stay in step with the SELECT list in
// usage_by_routine.
Result<RoutineUsage> RoutineUsage::from_row(const db::Statement& row) {
  RoutineUsage u;
  u.routine_id = VL_TRY(db::text_at(row, 0));
  u.tokens = static_cast<uint64_t>(VL_TRY(db::int_at(row, 1)));
  u.runs = static_cast<uint32_t>(VL_TRY(db::int_at(row, 2)));
  u.tool_calls = static_cast<uint32_t>(VL_TRY(db::int_at(row, 3)));
  return u;
}

void sort_meeting_docs(std::vector<vault::MeetingDoc>& docs) {
  // std::string compares its bytes as unsigned char, which is UTF-8 code point order.
  std::stable_sort(
      docs.begin(), docs.end(),
      [](const vault::MeetingDoc& a, const vault::MeetingDoc& b) { return a.title < b.title; });
}

std::optional<time::TimePoint> run_time_point(int64_t unix_seconds) {
  using std::chrono::seconds;
  // The bounds are computed in whole seconds so the check comes before the conversion to the time
  // point's own unit, where a large value could overflow. If that unit were 64-bit nanoseconds,
  // kMax would be 9,223,372,036.
  constexpr int64_t kMax =
      std::chrono::duration_cast<seconds>(time::TimePoint::duration::max()).count();
  constexpr int64_t kMin =
      std::chrono::duration_cast<seconds>(time::TimePoint::duration::min()).count();
  if (unix_seconds > kMax || unix_seconds < kMin) return std::nullopt;
  return time::TimePoint(
      std::chrono::duration_cast<time::TimePoint::duration>(seconds(unix_seconds)));
}

}  // namespace vellumio::commands::routines
