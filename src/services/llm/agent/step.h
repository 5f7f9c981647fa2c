// One step of an agent run's trace: what the model thought, which tool it asked for, what the
// tool gave back, interim and final text, a fatal error, and what a turn cost. Every run
// reports its steps as they happen; the same values are streamed to the front-end, stored
// with routine runs and conversations, and read back from those stores.
//
// JSON form: an object tagged by "type" with the kind's fields beside it. The writer puts
// "type" first and the fields in declaration order, compact:
//   {"type":"tool_result","id":"c1","name":"read_meeting","ok":true,"preview":"…"}
// The reader is strict about what it needs and lenient about the rest: "type" may stand
// anywhere, tags are compared exactly, members it does not know are ignored, a field given
// twice or missing is refused (except `cached_tokens`, 0 when absent), texts must be JSON
// strings, `ok` a boolean and token counts integers in 0..4294967295. It also takes the
// positional form ["tool_call", id, name, args]: the tag, then the fields in order.
//
// The stored form (to_json) carries the same members as a JSON object value whose keys are
// written in byte order; it is what conversations keep under "steps".
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::json {
class RepeatedKeys;
}

namespace vellumio::llm::agent {

struct AgentStep {
  struct Thinking {
    std::string text;
    bool operator==(const Thinking&) const = default;
  };
  struct ToolCall {
    std::string id;
    std::string name;
    std::string args;  // the argument text as the model wrote it, not a nested object
    bool operator==(const ToolCall&) const = default;
  };
  struct ToolResult {
    std::string id;  // the id of the ToolCall it answers
    std::string name;
    bool ok = false;  // false: the call failed or was declined
    std::string preview;
    bool operator==(const ToolResult&) const = default;
  };
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };
  struct Done {
    std::string text;
    bool operator==(const Done&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct Usage {
    uint32_t input_tokens = 0;
    uint32_t output_tokens = 0;
    uint32_t cached_tokens = 0;  // the part of input_tokens served from the prompt cache
    bool operator==(const Usage&) const = default;
  };

  // Alternatives in the order of their "type" words (declared below the struct); reader errors
  // list the words in this order.
  using Kind = std::variant<Thinking, ToolCall, ToolResult, Message, Done, Error, Usage>;
  Kind kind;

  std::string_view tag() const;

  // The direct form: compact JSON text, "type" first, then the fields in declaration order; a
  // byte of text that is not UTF-8 as U+FFFD.
  std::string serialize() const;

  // The stored form: a JSON object value with the same members; written out, its keys come
  // in byte order ({"args":…,"id":…,"name":…,"type":"tool_call"}).
  nlohmann::json to_json() const;

  // Reads one parsed JSON value (an object or the positional array form). A parsed value
  // cannot hold a member twice unless `repeats` (from json::parse_noting_repeats) says so;
  // text goes through parse().
  static vellumio::Result<AgentStep> from_json(const nlohmann::json& value,
                                               const json::RepeatedKeys* repeats = nullptr);
  // Reads one step from JSON text; also refuses a field or "type" given twice.
  static vellumio::Result<AgentStep> parse(std::string_view text);

  // A JSON array of steps, each read as above. The first element that fails fails the whole
  // list ("step <index>: <reason>"); a value that is not an array fails too.
  static vellumio::Result<std::vector<AgentStep>> from_json_list(
      const nlohmann::json& value, const json::RepeatedKeys* repeats = nullptr);
  static vellumio::Result<std::vector<AgentStep>> parse_list(std::string_view text);

  bool operator==(const AgentStep&) const = default;
};
VELLUMIO_WIRE_RECORD(AgentStep::Thinking, text)
VELLUMIO_WIRE_RECORD(AgentStep::ToolCall, id, name, args)
VELLUMIO_WIRE_RECORD(AgentStep::ToolResult, id, name, ok, preview)
VELLUMIO_WIRE_RECORD(AgentStep::Message, text)
VELLUMIO_WIRE_RECORD(AgentStep::Done, text)
VELLUMIO_WIRE_RECORD(AgentStep::Error, message)
using UsageStep = AgentStep::Usage;
VELLUMIO_WIRE_RECORD(UsageStep, input_tokens, output_tokens, cached_tokens)
VELLUMIO_WIRE_DEFAULTED(UsageStep, "cached_tokens")
VELLUMIO_WIRE_NOTES(UsageStep,
                    {"cached_tokens",
                     " Of `input_tokens`, how many came from the prompt cache.\n"
                     " It may be missing and then reads as zero, since traces recorded before the "
                     "cache was counted must still be read."})
VELLUMIO_WIRE_TAGGED_BY(AgentStep, kind, "type", "thinking", "tool_call", "tool_result", "message",
                        "done", "error", "usage")
// The agent loop that writes a tool result repeats the call's `name` beside its `id`, so the
// step carries both.
VELLUMIO_WIRE_NOTES(
    AgentStep, {"thinking", " The model's reasoning/thinking tokens for this turn."},
    {"tool_call", " The model requested a tool call (before it runs)."},
    {"tool_result",
     " A tool finished: `id` and `name` repeat the call's, `ok` is false when it failed or was "
     "denied, and `preview` is a shortened, readable form of the result for the trace."},
    {"message", " Interim assistant text emitted alongside tool calls."},
    {"done", " The agent produced its final answer."}, {"error", " A fatal error ended the run."},
    {"usage",
     " What one turn cost, when the provider reported it.\n"
     " It travels in the step stream rather than in the run's result, so that a reader that "
     "skips step types it does not know needs no change, and a run that fails part-way still "
     "accounts for the tokens it has spent."})

inline std::string_view AgentStep::tag() const {
  return wire::alternatives_of<AgentStep>()[kind.index()];
}

}  // namespace vellumio::llm::agent
