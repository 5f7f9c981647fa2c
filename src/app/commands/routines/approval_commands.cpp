/*
 * Registers the asynchronous command that hands the answer to a parked routine run, its run id and
 * an approved flag, over to the routines layer; with no meetings database in the app it fails with
 * a plain message before that layer is called.
 */
#include "commands/routines/approval_commands.h"

#include <string>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "routines/agent/approval_resume.h"

namespace vellumio::commands::routines {

void register_approval_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("resolve_routine_approval", {"runId", "approved"},
                                  [](app::App& app, std::string run_id, bool approved) -> Status {
                                    auto db = app.try_get<db::MeetingDatabase>();
                                    if (!db) return fail("the meetings database is not available");
                                    return vellumio::routines::resolve_routine_approval(
                                        app, *db, run_id, approved);
                                  }));
}

}  // namespace vellumio::commands::routines
