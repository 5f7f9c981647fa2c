// The read side of the routine run table that the routine commands share: the run log with its
// filter, the runs waiting for an approval, the routine names shown beside log rows, the rows of
// the per-routine usage query and the order of a meeting's routine documents.
//
// Every query runs on a connection opened for the call and sees one snapshot of the table; the
// runner and the scheduler may change rows meanwhile. Nothing here writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "routines/claim.h"
#include "util/error.h"
#include "util/time.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::vault {
struct MeetingDoc;
}

namespace vellumio::commands::routines {

using vellumio::routines::RoutineRun;

// Which runs a run-log query covers; absent members do not restrict.
struct RunLogFilter {
  std::optional<std::string> routine_id;  // only this routine's runs, compared unchanged
  std::optional<int64_t> since;           // only runs queued at or after this Unix second
};

// A statement text, or a WHERE clause, and the values of its placeholders, ?1 upwards in list
// order.
struct FilterClause {
  std::string sql;
  std::vector<db::SqlValue> params;
};

// "1 = 1", then " AND routine_id = ?N" and " AND queued_at >= ?N" for the members present, each
// numbered by its place in the list. A query may append its own parameters after these.
FilterClause run_log_filter_sql(const RunLogFilter& filter);

// The statement of the run log and its parameters: the filter's, then `limit` as the last one,
// never written into the text. Newest `queued_at` first, the order of the index on that column;
// runs with equal `queued_at` come in the database's order.
FilterClause run_log_query(const RunLogFilter& filter, uint32_t limit);

// The rows of run_log_query. The parameters are checked against the statement's placeholders
// before it runs; the first row that does not read fails the whole query.
Result<std::vector<RoutineRun>> query_run_log(const db::MeetingDatabase& db,
                                              const RunLogFilter& filter, uint32_t limit);

// Every waiting_for_user run of any routine, oldest `queued_at` first; no limit.
Result<std::vector<RoutineRun>> list_waiting_approvals(const db::MeetingDatabase& db);

// A stored Unix second (a run time) as a time point; none outside the range a time point holds.
std::optional<time::TimePoint> run_time_point(int64_t unix_seconds);

// A JSON array of run objects, in list order.
nlohmann::ordered_json runs_to_json(const std::vector<RoutineRun>& runs);

// Routine id to display name, built for one command call.
using RoutineNames = std::map<std::string, std::string>;
// The names of every routine that loads from the vault (unreadable ones are left out; of two
// routines declaring one id the later in load order wins). An unresolvable vault root gives an
// empty map: a run whose routine has no name stays in the log, without one.
RoutineNames routine_display_names(const Result<std::filesystem::path>& vault_root);
// The same for the active user's vault.
RoutineNames routine_display_names();

// One row of the per-routine usage query: routine id, input plus output tokens, runs, tool calls.
struct RoutineUsage {
  std::string routine_id;
  uint64_t tokens = 0;
  uint32_t runs = 0;
  uint32_t tool_calls = 0;

  // Column 0 text, columns 1 to 3 integers, narrowed to the fields' widths.
  static Result<RoutineUsage> from_row(const db::Statement& row);
  bool operator==(const RoutineUsage&) const = default;
};
VELLUMIO_WIRE_RECORD(RoutineUsage, routine_id, tokens, runs, tool_calls)
VELLUMIO_WIRE_NOTES(RoutineUsage, {"tokens",
                                   " Input plus output. The bar chart compares total spend, so "
                                   "splitting it here would only make the caller add it back up."})

// Orders a meeting's routine documents by title, comparing bytes (no case folding, no locale);
// documents with equal titles keep their order.
void sort_meeting_docs(std::vector<vault::MeetingDoc>& docs);

}  // namespace vellumio::commands::routines
