// The agent's tool executor: runs one tool call of an agent run and turns whatever happens into
// a text for the language model. It is the one place where an agent's call touches the vault,
// the calendar, the connectors or the shared vault tools; the routine loop, the chat loop and
// the resumption of a run parked for approval all call it.
//
// The loop has already repaired, parsed and scoped the call; the executor trusts the name and
// arguments and never refuses for policy reasons. It never throws: a bad argument, a failing
// operation and an exception escaping a worker task all come back as a false outcome whose
// text names the tool and what went wrong.
//
// Dispatch, in this order: the agent-only tools (names compared byte for byte), then connector
// actions (a name with a toolkit prefix, which never reaches the vault tools), then the shared
// vault tools on the application's worker pool. The caller blocks until the outcome is there;
// no lock is held while it waits. JSON written here is compact with object keys in byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "llm/agent/commitments/commitments.h"
#include "llm/agent/tool_outcome.h"

namespace vellumio::app {
class App;
}

namespace vellumio::llm::agent {

// What a loop keeps for the whole run and hands to every call: the application handle (its
// pool, its events, the signed-in user's note, folder, calendar and connector operations) and
// the signed-in user's vault and cache folders.
struct AgentToolContext {
  app::App& app;
  std::filesystem::path vault_root;
  std::filesystem::path cache_root;
};

// The operations behind the agent-only tools whose bodies live in their own services. An empty
// member is a body this build lacks: its tool answers (false, "<tool> is not available in this
// build yet") and changes nothing. Tests build an executor with their own members.
struct AgentToolBodies {
  // The agent memory: action ("add", "replace", "remove", "read", or anything the model sent),
  // content, 1-based entry index. The text for the model, or the refusal text.
  std::function<std::expected<std::string, std::string>(app::App& app, std::string_view action,
                                                        std::optional<std::string_view> content,
                                                        std::optional<uint64_t> index)>
      memory;
  // The open action items across meetings, one JSON object per item in the query's order
  // (keys "due_date", "item_id", "meeting", "meeting_date", "meeting_id", "owner", "status",
  // "text", "type"), or the query's error text.
  std::function<std::expected<std::vector<nlohmann::json>, std::string>(
      const std::filesystem::path& vault_root, const std::filesystem::path& cache_root,
      const CommitmentFilter& filter)>
      open_commitments;
  // Marks an action item done for `actor`. The identifiers arrive trimmed and not blank, the
  // note trimmed; the outcome is the tool's whole answer.
  std::function<AgentToolOutcome(const std::filesystem::path& vault_root,
                                 std::string_view meeting_id, std::string_view item_id,
                                 std::string_view actor, std::optional<std::string_view> note)>
      complete_action_item;
  // Writes a managed section of a meeting's notes (its blocking write on the application's
  // pool, announced there once written). The three texts arrive as the model sent them (empty
  // when absent); the outcome is the tool's whole answer.
  std::function<AgentToolOutcome(app::App& app, const std::filesystem::path& vault_root,
                                 std::string_view meeting_id, std::string_view section,
                                 std::string_view content)>
      write_meeting_section;
  // The events starting within the next `window_minutes`, by ascending start, or the error
  // text. Blocks on the network.
  std::function<std::expected<std::vector<calendar::CalendarEvent>, std::string>(
      app::App& app, uint32_t window_minutes)>
      upcoming_events;
};

// The bodies this build holds: the calendar's client; the memory, commitment, action-item and
// section bodies as their services provide them.
const AgentToolBodies& program_agent_tool_bodies();

// Runs one call with the program's bodies. `actor` is written as who completed an action item
// ("assistant" from chats, "routine" from routine runs). `images`, when given, receives the
// image parts of a vault tool's result.
AgentToolOutcome execute_agent_tool(const AgentToolContext& context, std::string_view name,
                                    const nlohmann::json& arguments, std::string_view actor,
                                    const std::shared_ptr<AgentImageList>& images) noexcept;
// The same with the given bodies.
AgentToolOutcome execute_agent_tool(const AgentToolBodies& bodies, const AgentToolContext& context,
                                    std::string_view name, const nlohmann::json& arguments,
                                    std::string_view actor,
                                    const std::shared_ptr<AgentImageList>& images) noexcept;

}  // namespace vellumio::llm::agent
