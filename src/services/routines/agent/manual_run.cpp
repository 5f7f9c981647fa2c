#include "routines/agent/manual_run.h"

#include <memory>
#include <utility>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "db/meeting_database.h"
#include "routines/agent/agent_run.h"
#include "routines/claim.h"
#include "routines/runner.h"
#include "routines/vault_root.h"
#include "util/log.h"

namespace vellumio::routines {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::routines::manual"};

// Runs the claimed run to its end on the worker pool; the command does not wait for it.
void start_claimed_run(app::App& app, std::shared_ptr<db::MeetingDatabase> db, Routine routine,
                       RunClaim claim) {
  const bool queued = app.pool().post(
      [&app, db = std::move(db), routine = std::move(routine), claim = std::move(claim)] {
        app::AppEventSink events(app);
        const AgentRunServices services{.app = app, .db = *db, .events = events};
        (void)execute_routine_run(routine_runner_services(services), routine, claim.run_id,
                                  claim.claim_token, TriggerContext{});
      });
  // Only while the program shuts down; the claim then lapses on its own.
  if (!queued)
    log::warn(kTarget, "[routines] run of {} not started: shutting down", routine.frontmatter.id);
}

}  // namespace

Status check_routine_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string_view::npos)
    return fail("invalid routine id: {}", id);
  return {};
}

void apply_test_adjustments(RoutineFrontmatter& fm) {
  fm.sandbox = SandboxMode::Sandboxed;
  fm.trust = TrustMode::ReadOnly;
  fm.autonomous_grants.clear();
  // Shown, whatever it says, and saved nowhere: the person pressed Test run to see it.
  fm.delivery.notify = true;
  fm.delivery.save_note_folder.reset();
  fm.delivery.quiet_when_empty = false;
  fm.delivery.into_meeting = false;
  fm.delivery.meeting_doc = false;
}

Result<bool> run_routine_by_hand(app::App& app, std::shared_ptr<db::MeetingDatabase> db,
                                 std::string_view id, ManualRunKind kind) {
  const auto vault = VL_TRY(routines_vault_root());
  VL_TRY(check_routine_id(id));
  Routine routine = VL_TRY(load_routine(vault, id));
  // A webhook routine has no agent work: run by hand it would only spend a model call on empty
  // instructions and leave a run row for the scheduler to anchor on.
  if (routine.frontmatter.webhook()) return fail("{}", kWebhookByHandMessage);
  if (kind == ManualRunKind::kTest) apply_test_adjustments(routine.frontmatter);
  auto claim =
      VL_TRY(claim_run(*db, id, kind == ManualRunKind::kTest ? "test" : "manual", std::nullopt));
  if (!claim) return false;
  start_claimed_run(app, std::move(db), std::move(routine), std::move(*claim));
  return true;
}

}  // namespace vellumio::routines
