/*
 * Hands the shared resolution in resume_parked_run the parts of the program it needs: the agent
 * execution for continuing a conversation, the tool executor for the approved call, and the
 * lookups of the vault and cache folders. The call blocks until the resolution returns, so the
 * event sink, the agent services and the lambdas that refer to them can all live on this one stack
 * frame.
 */
#include "routines/agent/approval_resume.h"

#include <filesystem>
#include <string>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "db/meeting_database.h"
#include "llm/agent/executor/executor.h"
#include "portable/portable.h"
#include "routines/agent/agent_run.h"
#include "routines/approval.h"
#include "routines/vault_root.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;

// The active user's cache folder, with the vault root's error text.
Result<fs::path> routines_cache_root() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  // Only composes the path; nothing here creates the folder or checks that it exists.
  return *scope / "cache";
}

}  // namespace

Status resolve_routine_approval(app::App& app, const db::MeetingDatabase& db,
                                std::string_view run_id, bool approved) {
  app::AppEventSink events(app);
  // Has to outlive `services` below, whose run_agent holds it by reference.
  const AgentRunServices agent{
      .app = app, .db = db, .events = events, .loop = {}, .plan_scope = {}};
  const ApprovalServices services{
      .app = app,
      .db = db,
      .events = events,
      .run_agent =
          [&agent](const RoutineAgentCall& call) { return run_routine_with_agent(agent, call); },
      .run_call =
          [&app](const fs::path& vault, const fs::path& cache, std::string_view tool,
                 const nlohmann::json& arguments) {
            return llm::agent::execute_agent_tool(llm::agent::AgentToolContext{app, vault, cache},
                                                  tool, arguments, "routine", nullptr);
          },
      .vault_root = routines_vault_root,
      .cache_root = routines_cache_root};
  return resume_parked_run(services, run_id, approved);
}

}  // namespace vellumio::routines
