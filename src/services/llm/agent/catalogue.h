// The tools the agent offers a language model, in the function-calling form that
// chat-completion providers accept ({"type":"function","function":{name, description,
// parameters}}), and the connector meta-tools through which it reaches the actions of the
// user's connected apps. Every object's keys serialise in byte order, so a run's request body
// is reproducible.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

namespace vellumio::llm::agent {

struct AgentToolCatalogue {
  std::vector<nlohmann::json> tools;
  // Tools whose calls wait for the user's approval in an interactive conversation.
  std::set<std::string> gated_tools;
};

// The seventeen vault tools in their shared order, then the eight agent-only tools. Every call
// builds a fresh value: a caller's removals never reach the next run.
AgentToolCatalogue agent_tool_catalogue();
// Same, over the given vault tool definitions (a JSON array of {name, description,
// inputSchema}); a missing name or description becomes null and a missing schema the empty
// object schema.
AgentToolCatalogue agent_tool_catalogue(const nlohmann::json& vault_tool_definitions);

// connector_actions, connector_describe and connector_run for the given toolkits (not empty),
// named in the given order.
std::vector<nlohmann::json> connector_meta_tools(const std::vector<std::string>& toolkits);

}  // namespace vellumio::llm::agent
