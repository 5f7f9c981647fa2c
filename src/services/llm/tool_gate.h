// The approval gate of an interactive agent run: a call to a tool that needs the user's
// approval is shown to the user ("agent://permission") and waits for the answer, at most
// kApprovalTimeout. Approved, the call runs; refused, unanswered, or its run cancelled, it is
// answered "Denied by user.".
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "llm/agent/loop.h"
#include "llm/agent/registries.h"
#include "util/clock.h"
#include "util/oneshot.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::llm {

inline constexpr std::string_view kAgentPermissionEvent = "agent://permission";

// The "agent://permission" payload: the run, the request id the answer names, the tool's name and
// its arguments as JSON text.
struct AgentPermissionRequest {
  std::string run_id;
  std::string request_id;
  std::string name;
  std::string args;
};
VELLUMIO_WIRE_RECORD(AgentPermissionRequest, run_id, request_id, name, args)
VELLUMIO_WIRE_NOTES(AgentPermissionRequest, {"args", " The call's arguments as JSON text."})
inline constexpr std::chrono::seconds kApprovalTimeout{180};

// Who asks the user: the event sink and the run id.
struct AgentPermissionRequester {
  EventSink& events;
  std::string run_id;
};

// How the gate waits for the answer. The program's form waits up to `limit` on the receiver and
// closes it when the time runs out (an answer sent later is refused); tests answer, cancel or
// let the time pass in virtual time.
using ApprovalWait = std::function<std::expected<bool, OneShotError>(
    OneShot<bool>::Receiver& answer, std::chrono::seconds limit)>;

// A "connector_run" whose action a known toolkit lists as a read action runs without asking;
// any other "connector_run" asks with the action as the name and the JSON text of its
// "arguments" ("{}" when absent); other tools ask with their name and raw argument text. The
// request id is new_chat_id(); the request waits in the approval registry, and on a time-out
// the gate removes it again.
class InteractiveToolGate final : public agent::ToolApprovalGate {
 public:
  InteractiveToolGate(AgentPermissionRequester requester, agent::AgentApprovalRegistry& approvals,
                      ApprovalWait wait = {}, const Clock& clock = SystemClock::instance());
  bool approve(const agent::GatedToolCall& call) override;

 private:
  bool ask(std::string_view name, std::string_view args);

  AgentPermissionRequester requester_;
  agent::AgentApprovalRegistry& approvals_;
  ApprovalWait wait_;
  const Clock& clock_;
};

}  // namespace vellumio::llm
