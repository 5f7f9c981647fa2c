/*
 * Turns a gated tool call into a yes or no. approve settles which name and argument text the user
 * sees; ask then makes a one-shot channel, files its sender in the approval registry under a new
 * request id, emits the request and blocks the calling thread on the receiver. The answer comes
 * back through that sender, matched by the request id.
 */
#include "llm/tool_gate.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "connectors/catalog.h"
#include "connectors/toolkits.h"
#include "util/events.h"
#include "util/json.h"
#include "util/wire_json.h"
#include "vault/chat/chat.h"

namespace vellumio::llm {

InteractiveToolGate::InteractiveToolGate(AgentPermissionRequester requester,
                                         agent::AgentApprovalRegistry& approvals, ApprovalWait wait,
                                         const Clock& clock)
    : requester_(std::move(requester)),
      approvals_(approvals),
      wait_(std::move(wait)),
      clock_(clock) {}

bool InteractiveToolGate::approve(const agent::GatedToolCall& call) {
  if (call.name != "connector_run") return ask(call.name, call.raw_arguments);
  const nlohmann::json& args = call.arguments;
  std::string action;
  if (args.is_object()) {
    if (auto a = args.find("action"); a != args.end() && a->is_string()) action = *a;
  }
  if (const auto* toolkit = connectors::toolkit_for_tool_slug(action);
      toolkit && !connectors::connector_catalog_entry(toolkit->slug, action))
    return true;
  std::string arguments = "{}";
  if (args.is_object()) {
    if (auto a = args.find("arguments"); a != args.end()) arguments = json::dump(*a);
  }
  return ask(action, arguments);
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentPermissionRequest);

bool InteractiveToolGate::ask(std::string_view name, std::string_view args) {
  auto [sender, receiver] = OneShot<bool>::make();
  const std::string request_id = vault::new_chat_id(clock_);
  // Registered before the event goes out, so that an answer sent as soon as the request is shown
  // already finds its entry.
  approvals_.insert(request_id, requester_.run_id, std::move(sender));

  const AgentPermissionRequest payload{requester_.run_id, request_id, std::string(name),
                                       std::string(args)};
  (void)emit_event(requester_.events, kAgentPermissionEvent, wire::dump(payload));

  // An empty wait_ selects the receiver's own timed wait.
  auto answer =
      wait_ ? wait_(receiver, kApprovalTimeout) : receiver.wait_for_or_close(kApprovalTimeout);
  if (!answer) {
    // Errors of both kinds count as a refusal, but only a time-out takes the entry out of the
    // registry here.
    if (answer.error() == OneShotError::timed_out) approvals_.remove(request_id);
    return false;
  }
  return *answer;
}

}  // namespace vellumio::llm
