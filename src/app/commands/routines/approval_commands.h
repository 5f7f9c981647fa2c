// The front-end's answer to a routine run parked for approval.
#pragma once

#include <string_view>

#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::commands::routines {

// Resolves the approval of `run_id` with the program's agent, tool executor and user folders,
// and answers once the resumed run has ended or parked again (routines/approval.h).
Status resolve_routine_approval(app::App& app, const db::MeetingDatabase& db,
                                std::string_view run_id, bool approved);

// resolve_routine_approval (asynchronous).
void register_approval_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::routines
