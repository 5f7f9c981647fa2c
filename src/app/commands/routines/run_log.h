// The run log across routines, its headline numbers, the token spend per routine and the CSV
// export, and the per-run commands' reads: one routine's history, the runs waiting for an
// approval, one run with its trace, and the cancel.
//
// Routine names are never stored with runs: each call loads the routine files once and names
// the rows from that map; a run of a deleted routine keeps its row, without a name.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/routines/run_records.h"
#include "routines/trace.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::commands::routines {

// Most rows one run-log call returns, runs one history call returns, and runs one export holds.
inline constexpr uint32_t kMaxRunLogRows = 500;
inline constexpr uint32_t kMaxHistoryRuns = 200;
inline constexpr uint32_t kMaxExportedRuns = 100'000;

// The filter of the log commands: `since` is now (whole UTC seconds) minus `days` × 86,400
// when `days` is given, so `days` 0 starts now.
RunLogFilter run_log_filter(std::optional<std::string> routine_id, std::optional<uint32_t> days,
                            const Clock& clock = SystemClock::instance());

struct RunLogRow {
  RoutineRun run;
  std::optional<std::string> routine_name;
};
VELLUMIO_WIRE_RECORD(RunLogRow, run, routine_name)
VELLUMIO_WIRE_NOTES(RunLogRow,
                    {"routine_name",
                     " The routine's current display name, or `None` if it has since been "
                     "deleted — the run still happened, and hiding it would be a gap in the log "
                     "exactly where someone deleted something."})

struct RunLogStats {
  uint32_t runs = 0;
  uint32_t failed = 0;
  uint32_t tool_calls = 0;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cached_tokens = 0;
  uint32_t writes = 0;
  bool operator==(const RunLogStats&) const = default;
};
VELLUMIO_WIRE_RECORD(RunLogStats, runs, failed, tool_calls, input_tokens, output_tokens,
                     cached_tokens, writes)
VELLUMIO_WIRE_NOTES(RunLogStats,
                    {"input_tokens",
                     " The token sums are unsigned 64-bit because a month of a chatty routine "
                     "passes four billion tokens sooner than a narrower count would suggest."},
                    {"cached_tokens", " Of `input_tokens`, how many were served from cache."})

struct RoutineUsageRow {
  RoutineUsage usage;
  std::optional<std::string> routine_name;
};
VELLUMIO_WIRE_RECORD(RoutineUsageRow, usage, routine_name)

// The filtered runs, newest first, at most `limit` clamped to 1..500, each with its name.
Result<std::vector<RunLogRow>> routine_run_log(const db::MeetingDatabase& db,
                                               const RunLogFilter& filter, uint32_t limit,
                                               const RoutineNames& names);
// Counts and sums over every run the filter takes ("run log stats" when the query fails).
Result<RunLogStats> run_log_stats(const db::MeetingDatabase& db, const RunLogFilter& filter);
// Per routine over the window: input plus output tokens, runs and tool calls, heaviest first.
Result<std::vector<RoutineUsageRow>> usage_by_routine(const db::MeetingDatabase& db,
                                                      std::optional<uint32_t> days,
                                                      const RoutineNames& names,
                                                      const Clock& clock = SystemClock::instance());
// The header line, then one line per run (at most 100,000, newest first), LF line ends.
Result<std::string> run_log_csv(const db::MeetingDatabase& db, const RunLogFilter& filter,
                                const RoutineNames& names);
// One CSV field: quoted (inner quotes doubled) when it holds a comma, a double quote, CR or LF.
// With `from_outside` (texts from providers and synced files: error, model, routine name), a
// field that a spreadsheet would read as a formula ("=", "+", "-", "@", tab or CR first) gets
// a leading "'" first.
std::string csv_field(std::string_view text, bool from_outside = false);

// The routine's runs, newest first, at most `limit` clamped to 1..200.
Result<std::vector<RoutineRun>> routine_run_history(const db::MeetingDatabase& db,
                                                    std::string_view routine_id, uint32_t limit);
// One run, with the trace of what it actually did.
struct RoutineRunDetail {
  RoutineRun run;
  std::vector<vellumio::routines::RunStep> steps;
};
VELLUMIO_WIRE_RECORD(RoutineRunDetail, run, steps)
VELLUMIO_WIRE_NOTES(RoutineRunDetail,
                    {"steps",
                     " The agent's steps: tool calls, their results, and interim messages, each "
                     "with when it happened and what it cost."})

// The trace is empty when it is missing or does not read. An unknown id is "That run no longer
// exists.".
Result<RoutineRunDetail> routine_run_detail(const db::MeetingDatabase& db, std::string_view run_id);
// Ends a queued or running run as cancelled with the error "Cancelled"; a parked, finished or
// unknown run is left as it is, and the answer does not say which.
Status cancel_routine_run(const db::MeetingDatabase& db, std::string_view run_id,
                          const Clock& clock = SystemClock::instance());

}  // namespace vellumio::commands::routines
