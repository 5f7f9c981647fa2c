/*
 * Asks a model which tools a routine's instructions need and with which argument limits, then
 * turns its JSON answer into a ToolScope. The result starts from routine_scope_ceiling, and the
 * answer can lower the limits there or add entries, but not raise a limit, change a fixed flag or
 * remove a tool. Wherever no usable plan comes back, the plain ceiling is the result.
 */
#include "routines/scope.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "llm/chat_completion.h"
#include "routines/toolset.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::routines {
namespace {

using nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::routines::runner"};

// A declared limit the loop can use: a whole number from 0 to the signed 64-bit maximum. A
// negative one would read as "absent" to the tool (which then applies its own, larger default),
// so it is ignored like a fractional one.
std::optional<uint64_t> usable_limit(const json& value) {
  // The parser stores a whole number without a sign as unsigned, so 20 passes while -1, 20.0 and
  // "20" do not.
  if (!value.is_number_unsigned()) return std::nullopt;
  uint64_t n = value.get<uint64_t>();
  if (n > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return n;
}

// A missing member and one of another type both give null, so callers skip either. The pointer
// reaches into `object` and is valid only as long as that lives.
const json* object_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Starts as a copy of the ceiling, so arguments the element does not mention keep their limits.
// With a ceiling of 50, a declared 20 is stored as 20 and a declared 200 as 50; an argument
// without a ceiling takes the declared number.
ToolScopeEntry entry_from_element(const json& element, const ToolScopeEntry* ceiling) {
  ToolScopeEntry entry = ceiling ? *ceiling : ToolScopeEntry{};
  if (const json* limits = object_member(element, "limits")) {
    for (const auto& [arg, value] : limits->items()) {
      auto declared = usable_limit(value);
      if (!declared) continue;
      uint64_t stored = *declared;
      if (ceiling) {
        if (auto c = ceiling->ceilings.find(arg); c != ceiling->ceilings.end())
          stored = std::min(stored, c->second);
      }
      entry.ceilings[arg] = stored;
    }
  }
  if (const json* pins = object_member(element, "pin")) {
    for (const auto& [arg, value] : pins->items()) {
      if (!value.is_boolean()) continue;
      bool stored = value.get<bool>();
      if (ceiling) {
        // A flag has no smaller value to choose, so the ceiling's setting replaces the declared
        // one outright.
        if (auto c = ceiling->forced_flags.find(arg); c != ceiling->forced_flags.end())
          stored = c->second;
      }
      entry.forced_flags[arg] = stored;
    }
  }
  return entry;
}

}  // namespace

// Definitions without a readable name are left out, so the result can be shorter than the input.
std::vector<std::string> scope_tool_names(const std::vector<json>& definitions) {
  std::vector<std::string> names;
  for (const auto& def : definitions)
    if (auto name = tool_definition_name(def)) names.push_back(std::move(*name));
  return names;
}

std::string scope_planner_user_message(const std::vector<std::string>& tool_names,
                                       std::string_view instructions) {
  std::string out = "Tools available:\n";
  for (size_t i = 0; i < tool_names.size(); ++i) {
    if (i > 0) out += '\n';
    out += tool_names[i];
  }
  out += "\n\nInstruction:\n";
  out += text::trim(instructions);
  return out;
}

// The enum ties `tool` to the offered names. scope_from_declaration does not repeat that check; it
// tests only the types.
json scope_declaration_schema(const std::vector<std::string>& tool_names) {
  json item = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"tool"}},
      {"properties",
       {{"tool", {{"type", "string"}, {"enum", tool_names}}},
        {"limits",
         {{"type", "object"},
          {"description", R"(Numeric argument ceilings, e.g. {"max_results": 20}.)"},
          {"additionalProperties", {{"type", "integer"}}}}},
        {"pin",
         {{"type", "object"},
          {"description", R"(Boolean arguments to fix, e.g. {"include_payload": false}.)"},
          {"additionalProperties", {{"type", "boolean"}}}}}}},
  };
  return json{{"type", "object"},
              {"additionalProperties", false},
              {"required", {"plan"}},
              {"properties", {{"plan", {{"type", "array"}, {"items", std::move(item)}}}}}};
}

// An empty text, invalid JSON, a missing plan and an empty plan all give the ceiling, while a bad
// element inside a plan is skipped and the rest still count.
ToolScope scope_from_declaration(std::string_view answer) {
  const ToolScope ceilings = llm::routine_scope_ceiling();
  std::string_view trimmed = text::trim(answer);
  if (trimmed.empty()) return ceilings;
  auto parsed = vellumio::json::parse(trimmed);
  if (!parsed || !parsed->is_object()) return ceilings;
  auto plan = parsed->find("plan");
  if (plan == parsed->end() || !plan->is_array() || plan->empty()) return ceilings;

  ToolScope scope = ceilings;
  for (const auto& element : *plan) {
    if (!element.is_object()) continue;
    auto tool = element.find("tool");
    if (tool == element.end() || !tool->is_string()) continue;
    const std::string& name = tool->get_ref<const std::string&>();
    auto ceiling = ceilings.find(name);
    // Built from the ceiling each time, not from what `scope` holds, so when a tool is listed
    // twice the last element replaces the earlier one instead of merging with it.
    scope[name] =
        entry_from_element(element, ceiling == ceilings.end() ? nullptr : &ceiling->second);
  }
  return scope;
}

ToolScope plan_tool_scope(const ScopePlannerModel& llm, const std::vector<std::string>& tool_names,
                          std::string_view instructions) {
  // With no tools there is nothing to choose from, so the model call is saved.
  if (tool_names.empty()) return llm::routine_scope_ceiling();

  llm::ChatCompletionArgs args;
  args.provider = llm.provider;
  args.api_key = llm.api_key;
  args.model = llm.model;
  args.system_prompt = std::string(kScopePlannerSystemPrompt);
  args.user_message = scope_planner_user_message(tool_names, instructions);
  args.response_schema = vellumio::json::dump(scope_declaration_schema(tool_names));
  args.schema_name = std::string(kScopeSchemaName);
  args.max_tokens = kScopePlannerMaxTokens;
  args.disable_reasoning = true;
  args.cache_system_prompt = false;
  args.meta.operation = std::string(kScopeUsageLabel);

  auto answer = llm::chat_completion(args);
  // Covers both a failed call and a call that succeeded without an answer. Neither stops the
  // routine.
  if (!answer || !*answer) {
    log::info(kTarget, "[routines] scope planner returned nothing; using the ceiling");
    return llm::routine_scope_ceiling();
  }
  return scope_from_declaration(**answer);
}

}  // namespace vellumio::routines
