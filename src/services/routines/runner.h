// The routine runner: carries one claimed run of an agent routine from its start to its end.
// It starts the run under its claim token, builds the prompt (the rules of an unattended run,
// the date, what the trigger knew, the routine's earlier answers, its instructions), hands it
// to the agent execution, retries by the routine's failure policy, and ends the run: its row,
// one analytics event, the delivery of the answer, and the "routines://run" events.
//
// Nothing here fails the caller: execute_routine_run returns the run's final state in every
// case; every failure is recorded, logged or both. It blocks for the whole run (model calls,
// tools, delivery), so callers start it as one detached worker-pool task.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/claim.h"
#include "routines/definition.h"
#include "routines/toolset.h"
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

inline constexpr std::string_view kRunEvent = "routines://run";
// Its payload: a routine run that changed state; `error` is null unless the run failed or
// was cancelled.
struct RoutineRunEvent {
  std::string routine_id;
  std::string routine_name;
  std::string run_id;
  std::string state;
  std::optional<std::string> error;
};
VELLUMIO_WIRE_RECORD(RoutineRunEvent, routine_id, routine_name, run_id, state, error)
inline constexpr std::string_view kRunFinishedAnalyticsEvent = "routine_run_finished";
// Earlier answers the prompt of a standalone run shows at most, and how many runs are read.
inline constexpr size_t kEarlierAnswers = 7;
inline constexpr uint32_t kEarlierRunsRead = 30;
inline constexpr size_t kEarlierAnswerChars = 400;

// Where the run's answer will land.
enum class AnswerTarget { MeetingSection = 0, MeetingDocument = 1, Standalone = 2 };
AnswerTarget answer_target(const Delivery& delivery, const TriggerContext& context);

// The rules of an unattended run for this (effective) frontmatter and target; every line ends
// with a line break.
std::string routine_system_prompt(const RoutineFrontmatter& frontmatter, AnswerTarget target);

// The earlier-answers block from the routine's runs, newest first: at most kEarlierAnswers
// succeeded runs other than `current_run_id` with a non-blank answer, each dated by the UTC day
// of its `queued_at` and cut to kEarlierAnswerChars characters ("…" after a cut). Empty when
// none qualifies.
std::string earlier_answers_block(const std::vector<RoutineRun>& newest_first,
                                  std::string_view current_run_id);

// "Meeting: …", "Attendees: …" and the meeting-id line, each when the trigger knew it.
std::string meeting_context_block(const TriggerContext& context);

// The five parts joined by single line breaks, empty parts included.
std::string routine_prompt(std::string_view system_text, std::string_view date_line,
                           std::string_view meeting_context, std::string_view earlier_answers,
                           std::string_view instructions);

// The routine's analytics properties (no id, name, instructions or tool names).
nlohmann::ordered_json routine_analytics_props(const RoutineFrontmatter& frontmatter);

// The run's RoutineRunEvent as "routines://run"; a failed emit is logged.
void emit_run_event(EventSink& events, std::string_view routine_id, std::string_view routine_name,
                    std::string_view run_id, std::string_view state,
                    std::optional<std::string_view> error);

// One call of the agent execution, as the runner (or the approval resume) makes it.
struct RoutineAgentCall {
  const Routine& routine;  // as defined, not the effective copy
  std::string_view run_id;
  RoutineToolSet toolset{};
  std::string prompt{};           // the first user message; empty when resuming
  std::string conversation_id{};  // "routine-<run id>"
  std::optional<std::vector<nlohmann::json>> resume_messages{};
  uint32_t park_seq = 0;
};
// Runs the agent for one call: its final answer or the error the attempt failed with.
using RoutineAgent = std::function<Result<std::string>(const RoutineAgentCall& call)>;

// What the runner needs of the program.
struct RunnerServices {
  app::App& app;  // tool sets, analytics
  const db::MeetingDatabase& db;
  EventSink& events;
  RoutineAgent run_agent;
  ToolsetSources toolset_sources{};          // empty members: the program's own
  std::function<std::string()> date_line{};  // empty: the current date line
  const Clock& clock = SystemClock::instance();
};

// Runs a claimed run to its end and returns its final state: Succeeded, Failed, WaitingForUser
// (parked for approval: the approval commands continue it) or Cancelled (the claim was lost
// before the start, or the run was cancelled while an attempt ran).
RunState execute_routine_run(const RunnerServices& services, const Routine& routine,
                             std::string_view run_id, std::string_view claim_token,
                             const TriggerContext& context);

}  // namespace vellumio::routines
