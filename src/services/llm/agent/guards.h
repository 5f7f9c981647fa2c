// Guards around an agent run's tool calls. A model calling tools in a loop misspells names,
// sends cut-off or broken arguments, asks for more data than the run may read, repeats failing
// or declined calls, or keeps searching for what the vault does not hold. Before a call runs
// the loop repairs or rejects its name, parses its arguments and passes it through the scope
// gate; after it ran, the loop records its outcome here and appends the returned warning to
// the result the model sees.
//
// All of these are plain operations on the AgentToolState the running loop owns: they never
// wait and take no lock (mark_write_decision opens a database connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "llm/tool_scope.h"
#include "util/error.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::llm::agent {

// A successful read call's last result: its fingerprint and how many times in a row it came
// back unchanged.
struct ResultFingerprint {
  uint64_t fingerprint = 0;
  uint32_t count = 0;
};

// The tool bookkeeping of one agent run, owned by its loop. Not shared between runs; touched
// by the loop's task only, so it needs no lock (cancel_flag excepted, which is atomic).
struct AgentToolState {
  // call key -> failures and user declines of that exact call
  std::unordered_map<std::string, uint32_t> failures_by_call;
  // call key -> last result of a read call (read tools only)
  std::unordered_map<std::string, ResultFingerprint> results_by_call;
  // tool name -> failures and declines, whatever the arguments
  std::unordered_map<std::string, uint32_t> failures_by_tool;
  // calls allowed to run since the loop last cleared the set (once per model reply)
  std::unordered_set<std::string> calls_this_turn;
  // successful results in a row that held no data
  uint32_t empty_streak = 0;
  // the run's argument scope; empty until the loop fills it from its options
  ToolScope scope_rules;
  // tools that wait for the user's approval before they run
  std::set<std::string> approval_required;
  // call key -> note of the last scope rewrite that produced that key; the loop takes it
  std::unordered_map<std::string, std::string> scope_notes;
  // characters one tool result keeps when it arrives
  uint64_t per_result_cap = 0;
  // characters of tool output the whole run may feed back
  uint64_t run_budget = 0;
  // set when the user cancels the run
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // characters of tool output charged to the run so far; only the loop changes it
  uint64_t charged = 0;
};

AgentToolState new_agent_tool_state(std::set<std::string> approval_required,
                                    uint64_t per_result_cap, uint64_t run_budget,
                                    std::shared_ptr<std::atomic<bool>> cancel_flag = nullptr);

// "<name>:<compact JSON of the arguments, object keys in byte order>": equal for two calls
// with the same name and equal arguments, whatever the order the model wrote the keys in.
std::string call_key(std::string_view name, const nlohmann::json& args);

// Argument text of a call, read.
struct ParsedToolArguments {
  struct Parsed {
    nlohmann::json value;
  };
  struct CutOff {};
  struct Invalid {
    std::string message;
  };
  std::variant<Parsed, CutOff, Invalid> outcome;
};

// White space only gives {}. A text that fails to parse is Invalid when it ends in "}" or "]"
// (complete but wrong: "<description> at line L column C", 1-based, counted in characters of
// the trimmed text), else CutOff.
ParsedToolArguments parse_tool_arguments(std::string_view text);

// The run's tool name for a name the model got wrong: separators and camel case normalised,
// "_tool" and "_function" suffixes dropped, then the nearest name by character edit distance
// when its similarity is at least 0.7 (ties to the earlier name). Never a tool that needs
// approval, never for a normal form under 4 characters. `tool_names` is the loop's sorted list,
// `known_names` the same names as a set.
std::optional<std::string> repair_tool_name(std::string_view name,
                                            const std::vector<std::string>& tool_names,
                                            const std::set<std::string>& known_names,
                                            const std::set<std::string>& approval_required);

// The result text of a call whose name matched no tool and could not be repaired.
std::string reject_empty_tool_name(std::string_view name,
                                   const std::vector<std::string>& tool_names);

struct ToolGateOutcome {
  struct Proceed {
    nlohmann::json args;  // the arguments to run with
  };
  struct Refuse {
    std::string text;  // the call does not run; this is its result
  };
  struct Halt {
    std::string text;  // as Refuse, and the run stops calling tools
  };
  std::variant<Proceed, Refuse, Halt> outcome;
};

// Applies the tool's scope rule, then refuses or halts on the run's counters and on a repeat
// within the turn. A scope rewrite leaves its note in scope_notes under the call's key.
ToolGateOutcome tool_scope_gate(AgentToolState& state, std::string_view name,
                                const nlohmann::json& args);

// The user declined a call that needed approval. A warning (starting with two line feeds) from
// the second decline of the same call on.
std::optional<std::string> record_tool_decline(AgentToolState& state, std::string_view name,
                                               const nlohmann::json& args);

// A call ran: `text` is its result after the per-result cut. Returns the loop warning to append
// to the result (starting with two line feeds), if any.
std::optional<std::string> record_tool_outcome(AgentToolState& state, std::string_view name,
                                               const nlohmann::json& args, bool ok,
                                               std::string_view text);

// True for a successful result that holds no data ("", "[]", "{}", "No calendar events…",
// "No open commitments found.").
bool is_empty_tool_result(std::string_view text);
// True for the calls whose repeated identical results count as no progress.
bool is_read_call(std::string_view name, const nlohmann::json& args);

// At most 600 characters; a longer text is cut there and gets "…".
std::string tool_result_preview(std::string_view text);

// Marks a routine run as having reached a write decision. An unknown id is a success; errors
// carry the context "mark write decision".
Status mark_write_decision(const db::MeetingDatabase& db, std::string_view run_id);

}  // namespace vellumio::llm::agent
