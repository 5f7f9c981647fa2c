/*
 * Turns rows of the routine run table into the answers of the log commands: named log rows,
 * totals, usage per routine, CSV text and the detail of a single run. The log and the export read
 * through query_run_log, while the two aggregate queries build their WHERE clause with
 * run_log_filter_sql, so the same filter selects runs by the same conditions everywhere. Names
 * come from a map the caller passes in and are joined here in memory, not in SQL.
 */
#include "commands/routines/run_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "db/column_read.h"
#include "db/meeting_database.h"
#include "routines/claim.h"
#include "routines/trace.h"
#include "util/json.h"
#include "util/time.h"

namespace vellumio::commands::routines {
namespace {

namespace rt = vellumio::routines;

// The column order must match the `fields` array in run_log_csv, which is joined by position; a
// column added to one needs its counterpart in the other.
constexpr std::string_view kCsvHeader =
    "run_id,routine,routine_id,state,trigger,queued_at,started_at,finished_at,duration_s,"
    "tool_calls,writes,input_tokens,output_tokens,cached_tokens,model,error\n";

std::optional<std::string> name_of(const RoutineNames& names, const std::string& id) {
  auto it = names.find(id);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// RFC 3339 with "+00:00" and whole seconds; empty outside the range a time point can hold.
std::string csv_time(std::optional<int64_t> unix_seconds) {
  if (!unix_seconds) return {};
  auto tp = run_time_point(*unix_seconds);
  return tp ? time::format_rfc3339_utc_offset(*tp) : std::string();
}

// An absent number becomes an empty cell, which keeps "not recorded" distinct from a recorded 0.
template <class T>
std::string csv_number(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string();
}

uint64_t as_u64(int64_t v) { return static_cast<uint64_t>(v); }
uint32_t as_u32(int64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

RunLogFilter run_log_filter(std::optional<std::string> routine_id, std::optional<uint32_t> days,
                            const Clock& clock) {
  RunLogFilter f;
  f.routine_id = std::move(routine_id);
  if (days) {
    const int64_t now =
        std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    // Widening `days` before multiplying keeps the product out of 32-bit arithmetic, which would
    // wrap above 49,710 days. With now at 1,700,000,000 and `days` 7, `since` is 1,700,000,000 -
    // 604,800 = 1,699,395,200.
    f.since = now - int64_t{*days} * 86'400;
  }
  return f;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RunLogStats);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineUsage);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineUsageRow);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RunLogRow);

Result<std::vector<RunLogRow>> routine_run_log(const db::MeetingDatabase& db,
                                               const RunLogFilter& filter, uint32_t limit,
                                               const RoutineNames& names) {
  // The clamp also raises a limit of 0 to 1, so 0 means neither "no rows" nor "no limit"; 900
  // becomes 500.
  std::vector<RoutineRun> runs =
      VL_TRY(query_run_log(db, filter, std::clamp<uint32_t>(limit, 1, kMaxRunLogRows)));
  std::vector<RunLogRow> rows;
  rows.reserve(runs.size());
  for (RoutineRun& run : runs) {
    // The name must be looked up before the run is moved into the row, because the lookup reads
    // run.routine_id.
    auto name = name_of(names, run.routine_id);
    rows.push_back({std::move(run), std::move(name)});
  }
  return rows;
}

Result<RunLogStats> run_log_stats(const db::MeetingDatabase& db, const RunLogFilter& filter) {
  db::Connection conn = VL_TRY(db.get_connection());
  const FilterClause clause = run_log_filter_sql(filter);
  auto st = VL_TRY_CTX(
      conn.prepare(fmt::format(
          "SELECT COUNT(*), COALESCE(SUM(state = 'failed'), 0), COALESCE(SUM(tool_calls), 0), "
          "COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
          "COALESCE(SUM(cached_tokens), 0), COALESCE(SUM(writes), 0)\n"
          "FROM routine_runs WHERE {}",
          clause.sql)),
      "run log stats");
  VL_TRY_CTX(st.bind_values(clause.params), "run log stats");
  // An aggregate without GROUP BY yields one row even when no run matches, so a missing row is an
  // error here and an empty log gives zeros through COALESCE.
  if (!VL_TRY_CTX(st.step(), "run log stats")) return fail("run log stats");
  // The reads sit in a lambda so that a failure in any column comes back to one place, where the
  // context is added once.
  auto read = [&]() -> Result<RunLogStats> {
    RunLogStats s;
    s.runs = as_u32(VL_TRY(db::int_at(st, 0)));
    s.failed = as_u32(VL_TRY(db::int_at(st, 1)));
    s.tool_calls = as_u32(VL_TRY(db::int_at(st, 2)));
    s.input_tokens = as_u64(VL_TRY(db::int_at(st, 3)));
    s.output_tokens = as_u64(VL_TRY(db::int_at(st, 4)));
    s.cached_tokens = as_u64(VL_TRY(db::int_at(st, 5)));
    s.writes = as_u32(VL_TRY(db::int_at(st, 6)));
    return s;
  };
  return with_context(read(), "run log stats");
}

Result<std::vector<RoutineUsageRow>> usage_by_routine(const db::MeetingDatabase& db,
                                                      std::optional<uint32_t> days,
                                                      const RoutineNames& names,
                                                      const Clock& clock) {
  db::Connection conn = VL_TRY(db.get_connection());
  const FilterClause clause = run_log_filter_sql(run_log_filter(std::nullopt, days, clock));
  // The inner COALESCE works per run: NULL plus a number is NULL in SQL, so without it a run with
  // 100 input tokens and no output count would drop out of the sum instead of adding 100. The
  // selected columns are read by position in RoutineUsage::from_row, so their order must stay the
  // same.
  auto st = VL_TRY(conn.prepare(fmt::format(
      "SELECT routine_id, "
      "COALESCE(SUM(COALESCE(input_tokens, 0) + COALESCE(output_tokens, 0)), 0) AS tokens, "
      "COUNT(*), COALESCE(SUM(tool_calls), 0)\n"
      "FROM routine_runs WHERE {} GROUP BY routine_id ORDER BY tokens DESC",
      clause.sql)));
  VL_TRY(st.bind_values(clause.params));
  std::vector<RoutineUsageRow> rows;
  while (VL_TRY(st.step())) {
    RoutineUsage usage = VL_TRY(RoutineUsage::from_row(st));
    auto name = name_of(names, usage.routine_id);
    rows.push_back({std::move(usage), std::move(name)});
  }
  return rows;
}

// The apostrophe is added before the quoting check, so it ends up inside the quotes. An outside
// text =1+1,"x" first becomes '=1+1,"x" and then, because of the comma and the quotes,
// "'=1+1,""x""". Text that needs neither step is returned unchanged.
std::string csv_field(std::string_view text, bool from_outside) {
  std::string value;
  if (from_outside && !text.empty() &&
      std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    value = "'";
  value += text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> run_log_csv(const db::MeetingDatabase& db, const RunLogFilter& filter,
                                const RoutineNames& names) {
  const std::vector<RoutineRun> runs = VL_TRY(query_run_log(db, filter, kMaxExportedRuns));
  std::string out(kCsvHeader);
  for (const RoutineRun& r : runs) {
    // A run lacking either time gets an empty duration; a start at 100 and a finish at 160 give
    // 60, in seconds.
    const std::string duration = r.started_at && r.finished_at
                                     ? std::to_string(*r.finished_at - *r.started_at)
                                     : std::string();
    // The routine name, model and error pass `true` to get the formula guard; the remaining text
    // columns are only quoted when needed. A run without a known name gets an empty cell but keeps
    // its routine_id.
    const std::string fields[] = {
        csv_field(r.id),
        csv_field(name_of(names, r.routine_id).value_or(""), true),
        csv_field(r.routine_id),
        csv_field(rt::run_state_text(r.state)),
        csv_field(r.trigger_kind),
        csv_time(r.queued_at),
        csv_time(r.started_at),
        csv_time(r.finished_at),
        duration,
        std::to_string(r.tool_calls),
        std::to_string(r.writes),
        csv_number(r.input_tokens),
        csv_number(r.output_tokens),
        csv_number(r.cached_tokens),
        csv_field(r.model.value_or(""), true),
        csv_field(r.error.value_or(""), true),
    };
    out += fmt::format("{}\n", fmt::join(fields, ","));
  }
  return out;
}

Result<std::vector<RoutineRun>> routine_run_history(const db::MeetingDatabase& db,
                                                    std::string_view routine_id, uint32_t limit) {
  return rt::list_runs_for_routine(db, routine_id, std::clamp<uint32_t>(limit, 1, kMaxHistoryRuns));
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineRunDetail);

Result<RoutineRunDetail> routine_run_detail(const db::MeetingDatabase& db,
                                            std::string_view run_id) {
  std::optional<RoutineRun> run = VL_TRY(rt::read_routine_run(db, run_id));
  if (!run) return fail("That run no longer exists.");
  // The trace never fails the detail: a run without a readable one shows no steps.
  std::vector<rt::RunStep> steps;
  // Both a failed read and an absent trace leave `steps` empty; only the lookup of the run itself
  // can fail the call.
  if (auto text = rt::read_run_steps(db, run_id); text && *text)
    steps = rt::RunStep::deserialize_list(**text);
  return RoutineRunDetail{std::move(*run), std::move(steps)};
}

// Only an error from finish_run is passed on; its successful answer is dropped, so success here
// does not prove that a run was cancelled.
Status cancel_routine_run(const db::MeetingDatabase& db, std::string_view run_id,
                          const Clock& clock) {
  VL_TRY(rt::finish_run(db, run_id, rt::RunState::kCancelled, "Cancelled", clock));
  return {};
}

}  // namespace vellumio::commands::routines
