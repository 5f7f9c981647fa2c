/*
 * Reads and writes the stored step list of a run. Reading parses the text once while noting
 * repeated keys, then tries the step-record form and, if that is refused, the bare-step form on
 * the same parsed value. The inner readers are strict and report why they refuse; deserialize_list
 * drops those reasons and returns an empty list when both forms fail. Writing converts each step
 * through the RunStep wire record.
 */
#include "routines/trace.h"

#include <array>
#include <boost/pfr.hpp>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/json_repeats.h"
#include "util/wire_json.h"

namespace vellumio::routines {
namespace {

using llm::agent::AgentStep;
using nlohmann::json;

// read_run_step picks names by index, so reordering this list would read the wrong members.
constexpr std::array<std::string_view, 6> kFields = {"at",         "ms",     "tokens_in",
                                                     "tokens_out", "access", "step"};

// The member `name` of `object`; nothing when missing or null.
Result<const json*> member(const json& object, std::string_view name,
                           const vellumio::json::RepeatedKeys& repeats) {
  // Must be asked of the parser's notes, because the parsed object holds one value per key and no
  // longer shows the repeat.
  if (repeats.contains(object, name)) return fail("duplicate field `{}`", name);
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::optional<uint32_t>> read_u32(const json* v, std::string_view name) {
  if (!v) return std::optional<uint32_t>();
  // 4294967295 is accepted, while 4294967296 falls through to the last error. The unsigned test is
  // needed since is_number_integer is true for unsigned numbers too.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return std::optional<uint32_t>(uint32_t(v->get<uint64_t>()));
  if (v->is_number_integer() && !v->is_number_unsigned())
    return fail("invalid value: integer `{}`, expected u32 in field `{}`", v->get<int64_t>(), name);
  return fail("invalid value for field `{}`, expected u32", name);
}

Result<RunStep> read_run_step(const json& v, const vellumio::json::RepeatedKeys& repeats) {
  if (!v.is_object()) return fail("invalid type: {}, expected struct RunStep", v.type_name());
  RunStep out;
  if (const json* at = VL_TRY(member(v, kFields[0], repeats))) {
    // The JSON library keeps signed and unsigned integers apart, so both are handled; an unsigned
    // value above the int64 maximum is refused instead of wrapping to a negative time.
    if (at->is_number_integer() && !at->is_number_unsigned()) {
      out.at = at->get<int64_t>();
    } else if (at->is_number_unsigned() &&
               at->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      out.at = int64_t(at->get<uint64_t>());
    } else {
      return fail("invalid value for field `at`, expected i64");
    }
  }
  out.ms = VL_TRY(read_u32(VL_TRY(member(v, kFields[1], repeats)), kFields[1]));
  out.tokens_in = VL_TRY(read_u32(VL_TRY(member(v, kFields[2], repeats)), kFields[2]));
  out.tokens_out = VL_TRY(read_u32(VL_TRY(member(v, kFields[3], repeats)), kFields[3]));
  if (const json* access = VL_TRY(member(v, kFields[4], repeats)))
    out.access = VL_TRY(read_tool_access(*access));
  // Not read through member(), which treats null as missing: here a null goes on to the agent step
  // reader, and an absent key is an error.
  if (repeats.contains(v, "step")) return fail("duplicate field `step`");
  auto step = v.find("step");
  if (step == v.end()) return fail("missing field `step`");
  out.step = VL_TRY(AgentStep::from_json(*step, &repeats));
  return out;
}

Result<std::vector<RunStep>> read_step_array(const json& v,
                                             const vellumio::json::RepeatedKeys& repeats) {
  if (!v.is_array()) return fail("invalid type: {}, expected a sequence", v.type_name());
  std::vector<RunStep> out;
  // One refused element fails the whole array, which sends deserialize_list on to the bare form.
  for (const auto& e : v) out.push_back(VL_TRY(read_run_step(e, repeats)));
  return out;
}

}  // namespace

std::vector<RunStep> RunStep::deserialize_list(std::string_view text) {
  vellumio::json::RepeatedKeys repeats;
  auto value = vellumio::json::parse_noting_repeats(text, repeats);
  if (!value) return {};
  // An empty array already succeeds here.
  if (auto steps = read_step_array(*value, repeats)) return std::move(*steps);
  // Traces from before step records existed, and conversation step lists: bare agent steps.
  // Their arguments are not at hand here, so a tool step is classed by its tool's name alone.
  auto bare = AgentStep::from_json_list(*value, &repeats);
  if (!bare) return {};
  std::vector<RunStep> out;
  out.reserve(bare->size());
  for (auto& s : *bare) {
    RunStep run_step;
    if (const auto* call = std::get_if<AgentStep::ToolCall>(&s.kind))
      run_step.access = classify_tool_access(call->name);
    else if (const auto* result = std::get_if<AgentStep::ToolResult>(&s.kind))
      run_step.access = classify_tool_access(result->name);
    // The move comes last because `call` and `result` point into `s`.
    run_step.step = std::move(s);
    out.push_back(std::move(run_step));
  }
  return out;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RunStep);

std::string run_steps_to_json(std::span<const RunStep> steps) {
  vellumio::json::OrderedJson list = vellumio::json::OrderedJson::array();
  for (const RunStep& s : steps) list.push_back(s);
  // The JSON writer repairs bytes that are not UTF-8 rather than failing.
  return vellumio::json::dump(list);
}

}  // namespace vellumio::routines
