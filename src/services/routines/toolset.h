// The tools an unattended routine run may call. This is where a routine's `sandbox`, `trust`,
// `autonomous_grants` and `tools` become limits the agent cannot argue its way around: a tool
// left out of `definitions` is never offered, and a name in `needs_approval` parks the run until
// the user answers. Every attempt, and every resume after an approval, builds a fresh set.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/tool_schema.h"
#include "routines/definition.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::routines {

struct RoutineToolSet {
  // {"type":"function","function":{name, description, parameters}}: the agent catalogue's
  // survivors, then write_meeting_section, then the named connector tools.
  std::vector<nlohmann::json> definitions;
  // Names whose calls park the run for the user's approval. May name a tool that is not offered.
  std::set<std::string> needs_approval;
};

// The tools of one connector toolkit: (application, per-user cache folder, toolkit name) ->
// the toolkit's tool list, or why it could not be had.
using ToolkitTools = std::function<Result<std::vector<connectors::ConnectorToolSchema>>(
    app::App&, const std::filesystem::path& cache_dir, std::string_view toolkit)>;
// The agent's tool catalogue, in its fixed order.
using ToolCatalogue = std::function<std::vector<nlohmann::json>()>;

// Where the build takes its tools from. Empty members use the program's own: the agent's
// catalogue and the connectors' cached tool fetch.
struct ToolsetSources {
  ToolCatalogue catalogue;
  ToolkitTools toolkit_tools;
};

// Longest connector tool description, and longest description inside its parameter schema.
inline constexpr size_t kConnectorDescriptionChars = 400;
inline constexpr size_t kSchemaDescriptionChars = 160;
// Runs that must have reached an approval decision on a write before `trust: autonomous`
// takes effect.
inline constexpr uint32_t kEarnedAutonomyRuns = 3;

// The catalogue toolkits that `tools` belong to, each once, in ascending byte order; a tool of no
// toolkit is skipped.
std::vector<std::string> required_toolkits(const std::vector<std::string>& tools);

// The 17 tools a routine keeps even when its `tools` list does not name them.
bool is_base_routine_tool(std::string_view name);

// An autonomous routine that has not yet earned it (fewer than 3 succeeded runs with a write
// decision; a failing count counts as none) runs as an approval routine without grants: the
// copy to use. Nothing when the routine keeps its declared trust. Logs nothing.
std::optional<RoutineFrontmatter> apply_earned_autonomy(const db::MeetingDatabase& db,
                                                        const RoutineFrontmatter& frontmatter);

// The run's tool set, from the earned-autonomy view of `frontmatter`. Toolkits named by
// `tools` are fetched one after the other in ascending byte order of their names; a toolkit
// whose fetch fails is left out with a warning and the build goes on. Fails only when the user
// data folder cannot be resolved ("Failed to resolve app data dir: …"). Blocks while fetching.
Result<RoutineToolSet> build_routine_toolset(app::App& app, const db::MeetingDatabase& db,
                                             const RoutineFrontmatter& frontmatter,
                                             const ToolsetSources& sources = {});

// Drops create_note and create_folder from `definitions` (used when the answer goes into a
// meeting); nameless definitions and `needs_approval` stay as they are.
void remove_note_creation_tools(RoutineToolSet& set);

// `text` when it holds at most `max_chars` characters (Unicode scalar values); otherwise its
// first `max_chars` without trailing white space, followed by "…".
std::string truncate_chars(std::string_view text, size_t max_chars);

// A copy of a connector tool's parameter schema without `title`, `example` and `examples` at
// any depth, and with every string `description` cut to 160 characters.
nlohmann::json slim_parameter_schema(const nlohmann::json& value);

// The definition of write_meeting_section, the tool only routines get.
nlohmann::json write_meeting_section_definition();

// The string `function.name` of a tool definition, or none.
std::optional<std::string> tool_definition_name(const nlohmann::json& definition);

}  // namespace vellumio::routines
