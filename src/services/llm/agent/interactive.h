// The interactive agent run: one user message of an agent conversation answered by the agent
// loop while the user watches. Every step is announced as "agent://step" and every step but the
// final answer is collected for the stored conversation; a call to a tool that needs approval
// asks the user and waits (llm/tool_gate); the user can cancel the run through its flag.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/agent/loop.h"
#include "llm/agent/registries.h"
#include "llm/agent/step.h"
#include "llm/tool_gate.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::llm::agent {

inline constexpr std::string_view kAgentStepEvent = "agent://step";

// The payload of a run's step event ("agent://step", and "routines://step" of a routine run):
// the run, then the step in its direct form.
struct AgentStepEvent {
  std::string run_id;
  AgentStep step;
};
VELLUMIO_WIRE_RECORD(AgentStepEvent, run_id, step)

// The interactive run's options. Its limits and texts are the routine runs' (the defaults of
// AgentLoopOptions); `stop_flag` is the run's cancel flag and `conversation_snapshot` its
// transcript mirror.
using AgentLimits = AgentLoopOptions;

// The steps an interactive run collected, in order; shared with the agent send command.
struct StepCollector {
  std::mutex m;
  std::vector<AgentStep> steps;  // guarded by m
};

// Where an interactive run's steps go: the event sink, the run id and the collector.
struct InteractiveStepSink {
  EventSink& events;
  std::string run_id;
  std::shared_ptr<StepCollector> collector;
};
// Collects the step unless it is a done step, then emits it as "agent://step" (AgentStepEvent); a
// failed emit is logged ("[agent] failed to emit step event: …") and changes nothing else.
void emit_agent_step(const InteractiveStepSink& sink, const AgentStep& step);

// One interactive run: the loop engine with the collecting sink and the asking gate. `run_tool`
// is the executor bound to the run's context, the actor "assistant" and the run's image queue.
// `approvals` defaults to the program's registry, `wait` to the real wait.
Result<std::string> run_interactive_agent_loop(
    const InteractiveStepSink& steps, AgentPermissionRequester requester,
    const AgentToolRunner& run_tool, const ChatLlm& llm, std::string_view system_prompt,
    const std::vector<HistoryMessage>& history, std::string_view user_message,
    const std::vector<nlohmann::json>& tools, AgentLimits limits,
    const std::set<std::string>& gated_tools, AgentTurnSource* turns = nullptr,
    ApprovalWait wait = {}, AgentApprovalRegistry* approvals = nullptr);

}  // namespace vellumio::llm::agent
