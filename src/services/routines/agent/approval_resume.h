// The user's answer to a routine run parked for approval, carried out with the program's own
// agent execution, tool executor and user folders.
#pragma once

#include <string_view>

#include "util/error.h"

namespace vellumio::app {
class App;
}  // namespace vellumio::app
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::routines {

// Resolves the approval of `run_id` with the program's agent, tool executor and user folders,
// and answers once the resumed run has ended or parked again (routines/approval.h).
Status resolve_routine_approval(app::App& app, const db::MeetingDatabase& db,
                                std::string_view run_id, bool approved);

}  // namespace vellumio::routines
