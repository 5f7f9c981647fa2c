#include "commands/routines/approval_commands.h"

#include <filesystem>
#include <string>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "commands/agent/executor.h"
#include "commands/routines/agent_run.h"
#include "commands/routines/vault_root.h"
#include "db/meeting_database.h"
#include "portable/portable.h"
#include "routines/approval.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;

// The active user's cache folder, with the vault root's error text.
Result<fs::path> routines_cache_root() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return *scope / "cache";
}

}  // namespace

Status resolve_routine_approval(app::App& app, const db::MeetingDatabase& db,
                                std::string_view run_id, bool approved) {
  app::AppEventSink events(app);
  const AgentRunServices agent{
      .app = app, .db = db, .events = events, .loop = {}, .plan_scope = {}};
  const rt::ApprovalServices services{
      .app = app,
      .db = db,
      .events = events,
      .run_agent =
          [&agent](const RoutineAgentCall& call) { return run_routine_with_agent(agent, call); },
      .run_call =
          [&app](const fs::path& vault, const fs::path& cache, std::string_view tool,
                 const nlohmann::json& arguments) {
            return commands::agent::execute_agent_tool(
                commands::agent::AgentToolContext{app, vault, cache}, tool, arguments, "routine",
                nullptr);
          },
      .vault_root = routines_vault_root,
      .cache_root = routines_cache_root};
  return rt::resume_parked_run(services, run_id, approved);
}

void register_approval_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("resolve_routine_approval", {"runId", "approved"},
                                  [](app::App& app, std::string run_id, bool approved) -> Status {
                                    auto db = app.try_get<db::MeetingDatabase>();
                                    if (!db) return fail("the meetings database is not available");
                                    return resolve_routine_approval(app, *db, run_id, approved);
                                  }));
}

}  // namespace vellumio::commands::routines
