// Starting a routine by hand, outside its trigger: a plain run with the definition its file
// holds, or a test run with its teeth pulled (sandboxed, read-only, no grants, every delivery
// target off, on the loaded copy only). Both go through the single-flight claim, so a second
// press while a run is live starts nothing, and both answer once the run is claimed: the run
// itself goes on in a worker-pool task and reports through the runner's own events.
#pragma once

#include <memory>
#include <string_view>

#include "routines/definition.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::routines {

// A routine id names one folder under ".routines": empty, ".", "..", or an id holding "/" or
// "\" names none and is refused with "invalid routine id: <id>" before any file is opened.
Status check_routine_id(std::string_view id);

enum class ManualRunKind { kNow, kTest };

// What a test run runs with: the narrowest powers, its answer shown and delivered nowhere.
void apply_test_adjustments(RoutineFrontmatter& frontmatter);

// Loads the routine `id` from the vault, claims a run of it (trigger kind "manual" or "test",
// no trigger context) and starts it in the background. True when a run was started, false when
// the routine already had a live one. Errors, outermost message only: the vault root's, "invalid
// routine id: …", "reading routine <path>", "parsing routine <path>", the webhook refusal, and
// the claim's own steps ("begin claim transaction", …).
Result<bool> run_routine_by_hand(app::App& app, std::shared_ptr<db::MeetingDatabase> db,
                                 std::string_view id, ManualRunKind kind);

inline constexpr std::string_view kWebhookByHandMessage =
    "A webhook routine cannot be run by hand; send a test webhook instead.";

}  // namespace vellumio::routines
