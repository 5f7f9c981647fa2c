/*
 * Registers the commands that run routines by hand, preview their triggers and report on their
 * runs, and calls the registration functions of the definition, approval and draft commands.
 * Handlers that work on stored runs fetch the meetings database at each call, then pass it with
 * the decoded arguments to a function that does the work. Nothing is kept between calls except the
 * run kind captured by the two manual run commands. A failed step ends the handler at once through
 * VL_TRY, and its error becomes the command's answer.
 */
#include "commands/routines/routine_commands.h"

#include "app/command_registry.h"
#include "commands/routines/approval_commands.h"
#include "commands/routines/frontmatter_arg.h"
#include "commands/routines/routine_definition_commands.h"
#include "commands/routines/routine_draft.h"
#include "commands/routines/run_log.h"
#include "commands/routines/trigger_preview.h"
#include "db/meeting_database.h"
#include "routines/agent/manual_run.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::commands::routines {
namespace {

namespace rt = vellumio::routines;

// Looked up per call instead of being captured at registration, so a command can be registered
// before the database exists. The returned shared_ptr keeps the database alive for the length of
// the handler.
Result<std::shared_ptr<db::MeetingDatabase>> meetings(app::App& app) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return fail("the meetings database is not available");
  return db;
}

// Takes the query's Result whole, so both run list commands treat failure alike. The rows are
// turned into JSON text here and wrapped as RawJson.
Result<app::RawJson> runs_answer(Result<std::vector<RoutineRun>> runs) {
  if (!runs) return fail(std::move(runs.error()));
  return app::RawJson{json::dump(runs_to_json(*runs))};
}

}  // namespace

void register_routine_commands(app::CommandRegistry& registry) {
  register_routine_definition_commands(registry);
  registry.add(app::async_command(
      "preview_routine_trigger", {"frontmatter"},
      [](app::App& app, rt::RoutineFrontmatter frontmatter) -> Result<TriggerPreview> {
        auto calendar = program_preview_calendar(app);
        // The current time is passed in as a value, so the whole preview is worked out from a
        // single instant.
        return preview_trigger(frontmatter, *calendar, SystemClock::instance().wall_now());
      }));

  // Both commands share one body and differ only in the kind. It must be captured by value: the
  // loop variable is gone after each round, while the handler stays in the registry.
  for (auto [name, kind] : {std::pair{"run_routine_now", rt::ManualRunKind::kNow},
                            std::pair{"test_run_routine", rt::ManualRunKind::kTest}}) {
    registry.add(
        app::async_command(name, {"id"}, [kind](app::App& app, std::string id) -> Result<bool> {
          auto db = VL_TRY(meetings(app));
          // Ownership of the database handle moves into the run, so it does not depend on this
          // handler's local variable.
          return rt::run_routine_by_hand(app, std::move(db), id, kind);
        }));
  }

  registry.add(
      app::sync_command("routine_run_history", {"id", "limit"},
                        [](app::App& app, std::string id, uint32_t limit) -> Result<app::RawJson> {
                          auto db = VL_TRY(meetings(app));
                          return runs_answer(routine_run_history(*db, id, limit));
                        }));
  registry.add(
      app::sync_command("routine_pending_approvals", {}, [](app::App& app) -> Result<app::RawJson> {
        auto db = VL_TRY(meetings(app));
        return runs_answer(list_waiting_approvals(*db));
      }));
  registry.add(app::sync_command("cancel_routine_run", {"runId"},
                                 [](app::App& app, std::string run_id) -> Status {
                                   auto db = VL_TRY(meetings(app));
                                   return cancel_routine_run(*db, run_id);
                                 }));
  registry.add(app::sync_command("routine_run_detail", {"runId"},
                                 [](app::App& app, std::string run_id) -> Result<RoutineRunDetail> {
                                   auto db = VL_TRY(meetings(app));
                                   return routine_run_detail(*db, run_id);
                                 }));

  registry.add(app::sync_command(
      "routine_run_log", {"routineId", "days", "limit"},
      [](app::App& app, std::optional<std::string> routine_id, std::optional<uint32_t> days,
         uint32_t limit) -> Result<std::vector<RunLogRow>> {
        auto db = VL_TRY(meetings(app));
        // The table, the CSV and the statistics all build their filter with run_log_filter, so the
        // same routine and days select by the same rule in each. Keep them on this one function,
        // or the figures could stop matching the rows shown.
        const RunLogFilter filter = run_log_filter(std::move(routine_id), days);
        // The names are collected again at each call, so a renamed routine appears under its
        // present name.
        return routine_run_log(*db, filter, limit, routine_display_names());
      }));
  registry.add(app::sync_command("routine_run_log_csv", {"routineId", "days"},
                                 [](app::App& app, std::optional<std::string> routine_id,
                                    std::optional<uint32_t> days) -> Result<std::string> {
                                   auto db = VL_TRY(meetings(app));
                                   const RunLogFilter filter =
                                       run_log_filter(std::move(routine_id), days);
                                   return run_log_csv(*db, filter, routine_display_names());
                                 }));
  registry.add(app::sync_command("routine_run_log_stats", {"routineId", "days"},
                                 [](app::App& app, std::optional<std::string> routine_id,
                                    std::optional<uint32_t> days) -> Result<RunLogStats> {
                                   auto db = VL_TRY(meetings(app));
                                   return run_log_stats(
                                       *db, run_log_filter(std::move(routine_id), days));
                                 }));
  registry.add(app::sync_command(
      "routine_usage_by_routine", {"days"},
      [](app::App& app, std::optional<uint32_t> days) -> Result<std::vector<RoutineUsageRow>> {
        auto db = VL_TRY(meetings(app));
        // The usage table covers routines side by side, so it takes the days alone and no routine
        // filter.
        return usage_by_routine(*db, days, routine_display_names());
      }));

  register_approval_commands(registry);
  register_routine_draft_command(registry);
}

}  // namespace vellumio::commands::routines
