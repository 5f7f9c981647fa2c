// The user's answer to a run parked for approval, and the run it resumes. A routine whose trust
// asks for approval parks its run on a write call (routines/tool_gate.h); the answer comes in
// here, possibly hours later. Approved, the pending call runs; declined, it does not, and the
// model is told so rather than the run being killed, so that the routine can still do the rest
// of what it was asked. Either way the parked conversation picks up where it stopped, and the
// run ends or parks again, all before resume_parked_run returns.
//
// A parked run holds one of two forms: the conversation form (the agent's messages, resumed
// through the agent loop) or the legacy form (only the tool and its arguments, from runs parked
// without a stored conversation), which ends the run with the call's result as its answer.
//
// Two answers to the same run settle at the resume update: only the first moves the row out of
// waiting_for_user, so the pending call runs at most once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/agent/tool_outcome.h"
#include "routines/claim.h"
#include "routines/runner.h"
#include "routines/toolset.h"
#include "routines/trace.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio {
class EventSink;
}

namespace vellumio::routines {

inline constexpr std::string_view kApprovalResolvedEvent = "routines://approval-resolved";
// Its payload, keys in alphabetical order.
struct RoutineApprovalResolved {
  bool approved = false;
  std::string run_id;
};
VELLUMIO_WIRE_RECORD(RoutineApprovalResolved, approved, run_id)
inline constexpr std::string_view kRunNoLongerExists = "That run no longer exists.";
// The recorded result of an approved call keeps at most this many characters.
inline constexpr size_t kApprovedPreviewChars = 600;

// What a parked run waits for, read from its `pending_approval` text. Every key has a default,
// so a damaged record still reads (as the legacy form of an unnamed tool).
struct PendingApproval {
  std::string tool;                                     // "" when missing or not a string
  nlohmann::json arguments = nlohmann::json::object();  // {} when missing or unreadable
  bool arguments_read = false;                          // whether `args` held JSON text
  std::optional<std::vector<nlohmann::json>> messages;  // none (legacy form) when empty
  uint32_t park_seq = 0;                                // 0 when negative or not whole
};
PendingApproval read_pending_approval(const std::optional<std::string>& text);

// "The user declined T. Do not try it again — continue without it, and say what you could not
// do." (the tool result the model receives when the user says no).
std::string declined_call_result(std::string_view tool);

// Makes `result` the answer to the parked call of `tool` in the conversation: the tool message
// of the latest call of that name gets it as its content; without one, a user message
// "Result of T: R" is appended.
void answer_parked_call(std::vector<nlohmann::json>& messages, std::string_view tool,
                        std::string_view result);

// The two trace steps of a resolved call ("approved-" + run id), at `at` (Unix seconds).
std::vector<RunStep> resolved_call_steps(std::string_view run_id, const PendingApproval& pending,
                                         bool ok, std::string_view result, int64_t at);

// "routines://approval-resolved" {approved, run_id}; a failed emit is logged and ignored.
void emit_approval_resolved(EventSink& events, std::string_view run_id, bool approved);
// "routines://approval-resolved" {approved, run_id}, then "routines://run" {error, routine_id,
// routine_name, run_id, state}; failed emits are logged and ignored.
void emit_resolution_events(EventSink& events, const RoutineRun& run, std::string_view routine_name,
                            bool approved, std::string_view state,
                            std::optional<std::string_view> error);

// Runs the approved call: (vault root, cache root, tool, arguments) -> the outcome. Never fails;
// a failing call is a false outcome with its text.
using ApprovedCallRunner = std::function<llm::agent::AgentToolOutcome(
    const std::filesystem::path& vault_root, const std::filesystem::path& cache_root,
    std::string_view tool, const nlohmann::json& arguments)>;
// The signed-in user's vault or cache folder, or why it cannot be had.
using RootResolver = std::function<Result<std::filesystem::path>()>;

// What the resolution needs of the program.
struct ApprovalServices {
  app::App& app;  // tool sets
  const db::MeetingDatabase& db;
  EventSink& events;
  RoutineAgent run_agent;       // the agent execution of a routine run
  ApprovedCallRunner run_call;  // the agent's tool executor
  RootResolver vault_root;
  RootResolver cache_root;
  ToolsetSources toolset_sources{};
  const Clock& clock = SystemClock::instance();
};

// Resolves the approval of `run_id` and carries the resumed run to its end or its next park.
// Errors (outermost message): "read run", "That run no longer exists.", the database's own text
// when no connection opens, "resume from approval", and, for an approval, the vault or cache
// root's error; each leaves the run parked as it was. A run that is no longer waiting answers
// success and is left alone. Every failure after the resume update is the run's, not the
// command's.
Status resume_parked_run(const ApprovalServices& services, std::string_view run_id, bool approved);

}  // namespace vellumio::routines
