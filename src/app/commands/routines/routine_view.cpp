/*
 * Assembles the display record of one routine from its definition, its rows in the run table and
 * the caller's list of connected toolkits. build_routine_view drives the file: it fills the view
 * field by field and turns a failed database read into an empty or zero value instead of passing
 * the error on. The blocked reason is computed last because it reads the last run and the required
 * toolkits already stored in the view.
 */
#include "commands/routines/routine_view.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/routines/definition_json.h"
#include "commands/routines/run_records.h"
#include "db/column_read.h"
#include "db/meeting_database.h"
#include "routines/schedule.h"
#include "routines/toolset.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;

// Totals cover finished runs of any outcome, while durations come only from succeeded runs with
// both times, so median_ms can stay empty even when total is above zero.
Result<RunStats> read_run_stats(const db::MeetingDatabase& db, const std::string& id) {
  db::Connection conn = VL_TRY(db.get_connection());
  RunStats stats;
  {
    // SUM over no rows is NULL in SQL; COALESCE makes it 0 for a routine without finished runs.
    auto st = VL_TRY(
        conn.prepare("SELECT COUNT(*), COALESCE(SUM(state = 'succeeded'), 0) FROM routine_runs\n"
                     "WHERE routine_id = ?1 AND finished_at IS NOT NULL"));
    VL_TRY(st.bind_all(id));
    if (!VL_TRY(st.step())) return fail("no count row");
    stats.total = static_cast<uint32_t>(VL_TRY(db::int_at(st, 0)));
    stats.clean = static_cast<uint32_t>(VL_TRY(db::int_at(st, 1)));
  }
  auto st =
      VL_TRY(conn.prepare("SELECT (finished_at - started_at) FROM routine_runs\n"
                          "WHERE routine_id = ?1 AND state = 'succeeded'\n"
                          "AND started_at IS NOT NULL AND finished_at IS NOT NULL\n"
                          "ORDER BY (finished_at - started_at)"));
  VL_TRY(st.bind_all(id));
  // The query returns durations in ascending order, so the middle index gives the median: 10, 20,
  // 30 and 40 seconds pick index 2, which is 30 seconds, stored as 30000.
  std::vector<int64_t> durations;
  while (VL_TRY(st.step())) durations.push_back(VL_TRY(db::int_at(st, 0)));
  // The upper of the two middle values for an even count, never their mean.
  if (!durations.empty()) stats.median_ms = durations[durations.size() / 2] * 1000;
  return stats;
}

std::optional<int64_t> next_firing(const db::MeetingDatabase& db, const rt::RoutineFrontmatter& fm,
                                   const std::optional<fs::path>& vault_root, const Clock& clock) {
  if (fm.trigger.kind != rt::TriggerKind::Schedule || !fm.enabled || !fm.schedule)
    return std::nullopt;
  auto schedule = rt::parse_schedule(*fm.schedule);
  if (!schedule) return std::nullopt;
  const time::TimePoint now = clock.wall_now();
  // Stays empty when there is no finished run, when the lookup fails, or when the stored second
  // lies outside a time point's range; all three are then treated as never run.
  std::optional<time::TimePoint> anchor;
  const int64_t now_seconds =
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (auto last = rt::last_finished_at_by(db, fm.id, now_seconds); last && *last)
    anchor = run_time_point(**last);
  // Without a finished run, counted as the scheduler counts it.
  time::TimePoint after = now;
  if (anchor)
    after = *anchor;
  else if (vault_root)
    after = rt::never_fired_since(*vault_root, fm.id, now);
  // Counting starts at the last finish rather than now, so the answer can lie in the past: if it
  // is 09:00 and the clock says 10:00, the return line raises it to 10:00.
  auto next = rt::next_fire_after(*schedule, after, rt::resolve_time_zone(fm.timezone), anchor);
  if (!next || !*next) return std::nullopt;
  // An overdue schedule shows the current time.
  return std::chrono::floor<std::chrono::seconds>(std::max(**next, now).time_since_epoch()).count();
}

// Disconnected toolkits take precedence over a failed last run, so a routine with both problems
// reports only the toolkits. An unset `connected` skips the first check, whereas an empty list
// marks every required toolkit as disconnected.
std::optional<BlockedReason> blocked_reason(
    const std::vector<std::string>& required,
    const std::optional<std::vector<std::string>>& connected,
    const std::optional<rt::RoutineRun>& last_run) {
  if (connected) {
    BlockedReason reason{.kind = "disconnected", .toolkits = {}, .detail = std::nullopt};
    for (const std::string& toolkit : required) {
      const bool live = std::ranges::any_of(
          *connected, [&](const std::string& c) { return text::equals_ascii_ci(c, toolkit); });
      if (!live) reason.toolkits.push_back(toolkit);
    }
    if (!reason.toolkits.empty()) return reason;
  }
  if (last_run && last_run->state == rt::RunState::kFailed)
    return BlockedReason{.kind = "last_run_failed", .toolkits = {}, .detail = last_run->error};
  return std::nullopt;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RunStats);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(BlockedReason);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineView);

RoutineView build_routine_view(const db::MeetingDatabase& db,
                               const std::optional<std::vector<std::string>>& connected,
                               const rt::Routine& routine, const Clock& clock,
                               const std::optional<fs::path>& vault_root) {
  const rt::RoutineFrontmatter& fm = routine.frontmatter;
  RoutineView view{.frontmatter = routine.frontmatter, .instructions = routine.instructions};
  view.earned_autonomy_runs = rt::count_autonomy_runs(db, fm.id).value_or(0);
  view.autonomy_unlocked = view.earned_autonomy_runs >= rt::kEarnedAutonomyRuns;
  if (auto last = rt::last_finished_run(db, fm.id); last) view.last_run = std::move(*last);
  view.required_toolkits = rt::required_toolkits(fm.tools);
  view.next_run_at = next_firing(db, fm, vault_root, clock);
  // A statistics read that fails anywhere shows none at all, not a half-read count.
  view.run_stats = read_run_stats(db, fm.id).value_or(RunStats{});
  view.blocked_reason = blocked_reason(view.required_toolkits, connected, view.last_run);
  return view;
}

}  // namespace vellumio::commands::routines
