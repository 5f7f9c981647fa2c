/*
 * Connects the general agent loop to a watching user by supplying a sink that collects and emits
 * steps and a gate that asks for approval. Both live on the stack of run_interactive_agent_loop
 * for as long as the loop runs.
 */
#include "llm/agent/interactive.h"

#include <boost/pfr.hpp>
#include <variant>

#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::llm::agent {

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::llm::agent"};
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStepEvent);

void emit_agent_step(const InteractiveStepSink& sink, const AgentStep& step) {
  if (!std::holds_alternative<AgentStep::Done>(step.kind) && sink.collector) {
    // The lock covers only the append and is released before the step is serialised and emitted. A
    // sink without a collector still emits.
    std::lock_guard lock(sink.collector->m);
    sink.collector->steps.push_back(step);
  }
  const std::string payload = wire::dump(AgentStepEvent{sink.run_id, step});
  if (auto r = emit_event(sink.events, kAgentStepEvent, payload); !r)
    log::warn(kTarget, "[agent] failed to emit step event: {}", r.error().message());
}

Result<std::string> run_interactive_agent_loop(
    const InteractiveStepSink& steps, AgentPermissionRequester requester,
    const AgentToolRunner& run_tool, const ChatLlm& llm, std::string_view system_prompt,
    const std::vector<HistoryMessage>& history, std::string_view user_message,
    const std::vector<nlohmann::json>& tools, AgentLimits limits,
    const std::set<std::string>& gated_tools, AgentTurnSource* turns, ApprovalWait wait,
    AgentApprovalRegistry* approvals) {
  InteractiveToolGate gate(std::move(requester), approvals ? *approvals : agent_approval_registry(),
                           std::move(wait));
  // Captures `steps` by reference, which holds because run_agent_loop returns its result before
  // this function ends.
  AgentStepSink sink = [&steps](AgentStep step) { emit_agent_step(steps, step); };
  return run_agent_loop(sink, gate, run_tool, llm, system_prompt, history, user_message, tools,
                        gated_tools, std::move(limits), turns);
}

}  // namespace vellumio::llm::agent
