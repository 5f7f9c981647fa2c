// The agent's tool-calling loop: one conversation with a language model that may call tools,
// run until the model gives a final answer or a limit ends the run. Each turn prunes the
// conversation when it has grown too large, asks the model, repairs, parses and scopes the tool
// calls it made, runs them one after another, cuts their output to the run's budgets and feeds
// the results back. Every observable event is reported as an AgentStep as it happens, and the
// run ends with exactly one Done or Error step.
//
// One engine serves the routine runs and the interactive agent. What differs between them comes
// in as hooks: where the steps go, what happens to a call that needs the user's approval (a
// routine parks the run, the interactive agent asks and waits), and how a tool call is run (the
// tool executor lives above this floor, with its actor label bound by the caller).
//
// Blocking: run_agent_loop waits for each model call and each tool call in turn. Run it where
// blocking is allowed (a worker pool task).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/agent/step.h"
#include "llm/agent/tool_outcome.h"
#include "llm/agent_turn.h"
#include "llm/tool_budget.h"
#include "llm/tool_scope.h"
#include "settings/types.h"
#include "util/error.h"

namespace vellumio::llm::agent {

// The provider entry, key and model a chat, an agent request or a routine run talks to.
struct ChatLlm {
  settings::PostProcessProvider provider;
  std::string api_key;  // may be empty
  std::string model;

  bool operator==(const ChatLlm&) const = default;
};

// The texts the loop feeds back to the model.
inline constexpr std::string_view kEmptyAssistantContent = "(empty)";
inline constexpr std::string_view kEmptyReplyNudge =
    "You returned an empty response. Continue with the task — process the tool results above if "
    "there are any — or give your final answer.";
inline constexpr std::string_view kForcedSummaryRequest =
    "You've reached the maximum number of tool-calling iterations allowed. Please provide a final "
    "response summarizing what you've found and accomplished so far, without calling any more "
    "tools.";
inline constexpr std::string_view kHaltedResult =
    "Not executed: the run was halted by a tool guardrail.";
inline constexpr std::string_view kCancelledResult =
    "Not executed: the run was cancelled by the user.";
inline constexpr std::string_view kDeniedResult = "Denied by user.";
inline constexpr std::string_view kCutOffArguments =
    "Tool call arguments were cut off mid-generation. Re-issue this call, or split the work into "
    "smaller calls.";
inline constexpr std::string_view kCancelledError = "__cancelled__";
inline constexpr std::string_view kImagesIntro =
    "Images you requested, in the order you named them:";

// "Error: Invalid JSON arguments. <message>. For tools with no required parameters, use an
// empty object: {}. Please retry with valid JSON."
std::string invalid_arguments_result(std::string_view message);
// "Agent stopped after <n> turns without a final answer."
std::string turns_exhausted_error(uint64_t max_iterations);
// "<last text>\n\n[Note: the run ended early due to a provider error: <error>]"
std::string provider_error_answer(std::string_view last_text, std::string_view error);

// A list of chat messages shared with the caller, which reads it while or after the loop runs.
// The lock is held only for one replacement or copy.
struct SharedConversation {
  std::mutex m;
  std::vector<nlohmann::json> messages;  // guarded by m
};

// One earlier message of the conversation before the new user message.
struct HistoryMessage {
  std::string role;
  std::string content;
};

// The options and limits of one run; the defaults are the routine runs' values.
struct AgentLoopOptions {
  // When present, the conversation starts as this list (a resumed run) and the system prompt,
  // history and user message are not used.
  std::optional<std::vector<nlohmann::json>> initial_messages;
  // Passed to every model call (sent as "session_id" to the product's own provider).
  std::optional<std::string> session_id;
  // Copied into the run's tool state as its argument scope.
  ToolScope tool_scope;
  uint64_t max_result_chars = kPerResultCapChars;
  uint64_t run_budget_chars = kRunBudgetChars;
  // Set from outside (cancel) or by the approval gate (park); seen at the top of every turn and
  // before every call that would run.
  std::shared_ptr<std::atomic<bool>> stop_flag;
  // Images the tools queued for the model; shown to it after the turn's results.
  std::shared_ptr<AgentImageList> image_queue;
  // Receives a copy of the conversation after every turn with tool calls.
  std::shared_ptr<SharedConversation> conversation_snapshot;
  uint64_t max_iterations = 20;
  uint64_t turn_budget_chars = kTurnBudgetChars;
  uint64_t context_threshold_chars = kContextThresholdChars;
  // Retries of one model call after a transient provider failure.
  uint32_t max_attempts = 3;
  uint32_t max_malformed_streak = 3;
  uint32_t max_unknown_tool_streak = 3;
  uint32_t max_silent_rerolls = 2;
};

// Where the model's turns come from. The program's source is the provider client; tests may
// stand in for it.
class AgentTurnSource {
 public:
  virtual ~AgentTurnSource() = default;
  virtual Result<AgentTurnReply> next_turn(const AgentTurnArgs& args) = 0;
};

// The provider client (send_agent_turn) with the given back-off environment.
class ProviderTurnSource final : public AgentTurnSource {
 public:
  ProviderTurnSource() = default;
  explicit ProviderTurnSource(AgentTurnEnv env) : env_(std::move(env)) {}
  Result<AgentTurnReply> next_turn(const AgentTurnArgs& args) override;

 private:
  AgentTurnEnv env_;
};

// A call whose tool needs the user's approval, as the gate sees it.
struct GatedToolCall {
  std::string_view name;
  std::string_view raw_arguments;   // as the model wrote them
  const nlohmann::json& arguments;  // parsed and scoped: what would run
};

// Decides calls to tools that need approval. Called on the loop's thread, one call at a time.
class ToolApprovalGate {
 public:
  virtual ~ToolApprovalGate() = default;
  // True: the call runs now. False: it is answered "Denied by user.".
  virtual bool approve(const GatedToolCall& call) = 0;
  // When the gate stopped the run for good (not a park or a cancel), the error the run ends
  // with once the loop sees the stop flag.
  virtual std::optional<std::string> stop_error() const { return std::nullopt; }
};

// Where every step goes, as it happens. Never fails toward the loop.
using AgentStepSink = std::function<void(AgentStep step)>;
// Runs one call with the arguments it may run with; blocks until the outcome is there.
using AgentToolRunner =
    std::function<AgentToolOutcome(std::string_view name, const nlohmann::json& arguments)>;

// Runs the loop to its end: the final answer, or the error text the run ended with. `turns`
// defaults to the provider client.
Result<std::string> run_agent_loop(const AgentStepSink& steps, ToolApprovalGate& gate,
                                   const AgentToolRunner& run_tool, const ChatLlm& llm,
                                   std::string_view system_prompt,
                                   const std::vector<HistoryMessage>& history,
                                   std::string_view user_message,
                                   const std::vector<nlohmann::json>& tools,
                                   const std::set<std::string>& approval_required,
                                   AgentLoopOptions options, AgentTurnSource* turns = nullptr);

}  // namespace vellumio::llm::agent
