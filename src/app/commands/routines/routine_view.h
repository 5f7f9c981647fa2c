// A routine as the routine list and editor show it: the stored definition plus what the file
// does not hold (run statistics, last run, next firing, earned autonomy, the connector toolkits
// it needs and what blocks it). Derived afresh on every read; never stored, never failing.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "routines/claim.h"
#include "routines/definition.h"
#include "util/clock.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::commands::routines {

struct RunStats {
  uint32_t total = 0;                // finished runs, any outcome
  uint32_t clean = 0;                // of those, succeeded
  std::optional<int64_t> median_ms;  // succeeded runs with both times; the upper middle value
  bool operator==(const RunStats&) const = default;
};
VELLUMIO_WIRE_RECORD(RunStats, total, clean, median_ms)
VELLUMIO_WIRE_NOTES(RunStats, {"total", " Finished runs of any outcome."},
                    {"clean", " Of those, the ones that succeeded."},
                    {"median_ms",
                     " Median wall-clock duration of successful runs, in milliseconds."})

struct BlockedReason {
  std::string kind;  // "disconnected" or "last_run_failed"
  std::vector<std::string> toolkits;
  std::optional<std::string> detail;
  bool operator==(const BlockedReason&) const = default;
};
VELLUMIO_WIRE_RECORD(BlockedReason, kind, toolkits, detail)
VELLUMIO_WIRE_NOTES(BlockedReason, {"kind", " \"disconnected\" or \"last_run_failed\"."},
                    {"toolkits", " Toolkit slugs the user needs to reconnect, for `disconnected`."},
                    {"detail", " The failure message, for `last_run_failed`."})

struct RoutineView {
  vellumio::routines::RoutineFrontmatter frontmatter;
  std::string instructions;
  uint32_t earned_autonomy_runs = 0;
  bool autonomy_unlocked = false;
  std::optional<vellumio::routines::RoutineRun> last_run;
  std::optional<int64_t> next_run_at;
  RunStats run_stats;
  std::vector<std::string> required_toolkits;
  std::optional<BlockedReason> blocked_reason;
};
VELLUMIO_WIRE_RECORD(RoutineView, frontmatter, instructions, earned_autonomy_runs,
                     autonomy_unlocked, last_run, next_run_at, run_stats, required_toolkits,
                     blocked_reason)
VELLUMIO_WIRE_NOTES(RoutineView,
                    {"earned_autonomy_runs",
                     " Completed approval runs that reached a write decision."},
                    {"next_run_at",
                     " Next firing as a Unix timestamp.\n"
                     " Null for triggers without a clock: event, meeting-ended and manual "
                     "routines fire \"when it happens\"."},
                    {"required_toolkits",
                     " Toolkits this routine's tools require, connected or not."})

// `connected`: the connector toolkits with a live connection, or none while their states were
// never loaded (then nothing counts as disconnected). Each lookup that fails leaves its field
// empty, zero or null. `vault_root`, when given, dates the next firing of a scheduled routine
// that has never run from its file, as the scheduler does; without it, from now.
RoutineView build_routine_view(const db::MeetingDatabase& db,
                               const std::optional<std::vector<std::string>>& connected,
                               const vellumio::routines::Routine& routine,
                               const Clock& clock = SystemClock::instance(),
                               const std::optional<std::filesystem::path>& vault_root = {});

}  // namespace vellumio::commands::routines
