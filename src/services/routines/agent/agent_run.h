// The agent execution of one routine run: the model, the run's data budget, the local agent
// runtime check, the agent loop wired to the run's record (every step counted, persisted and
// announced as it happens), the park for approval, the parked conversation, the outcome and
// the answer kept in the run's conversation.
//
// Blocks for the whole run; called from the runner's worker-pool task or the approval resume.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/agent/executor/executor.h"
#include "llm/agent/loop.h"
#include "routines/dispatch.h"
#include "routines/runner.h"
#include "routines/scope.h"
#include "routines/trace.h"
#include "util/clock.h"
#include "util/error.h"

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

inline constexpr std::string_view kStepEvent = "routines://step";

// One run's accounting, shared by the execution and its step recorder.
struct RunProgress {
  struct OpenCall {
    size_t index = 0;                           // of its tool_call step in `steps`
    std::optional<nlohmann::json> arguments{};  // none when they did not parse
  };
  std::mutex m;
  // Everything below is guarded by m.
  std::vector<RunStep> steps;
  std::map<std::string, OpenCall> open_calls;
  std::optional<std::pair<uint32_t, uint32_t>> pending_usage;  // input, output
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
  uint32_t cached_tokens = 0;
  uint32_t tool_calls = 0;
  uint32_t writes = 0;
  bool usage_seen = false;
};

// Counts, persists and announces each step of a routine run. Never fails toward the loop.
class RunStepRecorder {
 public:
  RunStepRecorder(std::string run_id, std::string model_label,
                  std::shared_ptr<RunProgress> progress, const db::MeetingDatabase& db,
                  EventSink& events, const Clock& clock);
  void record(llm::agent::AgentStep step);
  const std::string& model_label() const { return model_label_; }

 private:
  std::string run_id_;
  std::string model_label_;
  std::shared_ptr<RunProgress> progress_;
  const db::MeetingDatabase& db_;
  EventSink& events_;
  const Clock& clock_;
};

// What the loop gets for one routine run: its step sink, its gate, its tool runner, the model,
// the prompt, the tools, the approval set and the options (the routine limits, the resumed
// conversation, the session id, the scope, the stop flag and the conversation snapshot).
struct RoutineLoopCall {
  llm::agent::AgentStepSink steps;
  llm::agent::ToolApprovalGate& gate;
  llm::agent::AgentToolRunner run_tool;
  llm::agent::ChatLlm llm;
  std::string user_message;
  const std::vector<nlohmann::json>& tools;
  const std::set<std::string>& approval_required;
  llm::agent::AgentLoopOptions options;
};
using RoutineLoop = std::function<Result<std::string>(RoutineLoopCall& call)>;

// What the execution needs of the program. Empty members are the program's own.
struct AgentRunServices {
  app::App& app;
  const db::MeetingDatabase& db;
  EventSink& events;
  RoutineLoop loop;  // run_agent_loop with the provider
  std::function<ToolScope(const ScopePlannerModel&, const std::vector<std::string>&,
                          std::string_view)>
      plan_scope;                                       // plan_tool_scope
  const llm::agent::AgentToolBodies* bodies = nullptr;  // program_agent_tool_bodies()
  const Clock& clock = SystemClock::instance();
};

// Runs one call of a routine run through the agent loop; the answer or the error the attempt
// fails with.
Result<std::string> run_routine_with_agent(const AgentRunServices& services,
                                           const RoutineAgentCall& call);

// The runner's services with this execution as its agent.
RunnerServices routine_runner_services(const AgentRunServices& services);

// The hook through which the routines engine reaches this execution: an agent over the
// program's own loop, scope planner and tool bodies.
RoutineAgentHook routine_agent_hook();

}  // namespace vellumio::routines
