/*
 * Turns a routine's front matter into the tool definitions offered to the agent and the set of
 * names whose calls wait for approval. The build settles the effective trust first, then fetches
 * connector definitions, filters the agent catalogue, appends write_meeting_section and adds the
 * connector tools the routine names. Both filters put the writing tools they recognise through the
 * same trust check, which also fills the approval set. The result is a plain value that a caller
 * can narrow further afterwards.
 */
#include "routines/toolset.h"

#include <algorithm>
#include <array>

#include "connectors/catalog.h"
#include "connectors/tool_cache.h"
#include "db/meeting_database.h"
#include "llm/agent/catalogue.h"
#include "routines/claim.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::routines {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib::routines::runner"};

// A `tools` list cannot drop these names. update_note and complete_action_item are not among them,
// so a routine with a `tools` list must name those two as well as have the trust for them. The
// array size has to follow the list: a count left too high would add empty names that match an
// empty string.
constexpr std::array<std::string_view, 17> kBaseRoutineTools = {"memory",
                                                                "read_note",
                                                                "list_notes",
                                                                "find_people",
                                                                "read_person",
                                                                "create_note",
                                                                "read_meeting",
                                                                "list_folders",
                                                                "search_notes",
                                                                "list_meetings",
                                                                "create_folder",
                                                                "list_attendees",
                                                                "read_transcript",
                                                                "search_meetings",
                                                                "list_action_items",
                                                                "upcoming_meetings",
                                                                "write_meeting_section"};

// The match is exact and case-sensitive, so `tools` and `autonomous_grants` must spell a name just
// as its definition does.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The name sits under "function", not at the top level; tool_definition_name and
// add_connector_tools read it back from there.
json function_definition(std::string name, std::string description, json parameters) {
  return json{{"type", "function"},
              {"function",
               {{"name", std::move(name)},
                {"description", std::move(description)},
                {"parameters", std::move(parameters)}}}};
}

// What the trust setting makes of a tool that can change something: offered or not, and
// whether its calls wait for the user. With approval the name needs approval whether or not
// the tool survives the later narrowing.
bool admit_write_tool(const RoutineFrontmatter& fm, const std::string& name,
                      std::set<std::string>& needs_approval) {
  switch (fm.trust) {
    case TrustMode::ReadOnly:
      return false;
    case TrustMode::Approval:
      needs_approval.insert(name);
      return true;
    case TrustMode::Autonomous:
      // A tool without a grant is left out altogether under autonomous trust; it does not fall
      // back to asking for approval.
      return contains(fm.autonomous_grants, name);
  }
  // Reached only by a value outside the enumerators, which is refused like read-only.
  return false;
}

// The catalogue's survivors, in catalogue order.
void add_catalogue_tools(const RoutineFrontmatter& fm, std::vector<json> catalogue,
                         RoutineToolSet& set) {
  for (auto& def : catalogue) {
    auto name = tool_definition_name(def);
    // A definition without a readable name is dropped, because none of the checks below could
    // judge it.
    if (!name) continue;
    // Nobody is there to answer during an unattended run.
    if (*name == "clarify" || *name == "ask_user") continue;
    if (*name == "run_command" && fm.sandbox == SandboxMode::Sandboxed) continue;
    // The trust check runs last in the condition because it may add to needs_approval. With
    // approval trust and `tools` holding just read_note, update_note enters needs_approval here
    // and is then dropped by the next check.
    if ((*name == "update_note" || *name == "complete_action_item") &&
        !admit_write_tool(fm, *name, set.needs_approval))
      continue;
    // An empty `tools` list means no narrowing here, so whatever passed the checks above stays.
    if (!fm.tools.empty() && !contains(fm.tools, *name) && !is_base_routine_tool(*name)) continue;
    set.definitions.push_back(std::move(def));
  }
}

// The parameters of a connector tool: its schema when it is a non-empty object, {} for an
// empty object, an empty object schema for anything else (null, a list, unreadable text).
json connector_parameters(std::string_view input_parameters) {
  // A tool whose schema cannot be used is still offered, with an object schema that lists no
  // properties.
  auto parsed = vellumio::json::parse(input_parameters);
  if (parsed && parsed->is_object()) return slim_parameter_schema(*parsed);
  return slim_parameter_schema(json{{"type", "object"}, {"properties", json::object()}});
}

std::vector<json> fetch_connector_definitions(app::App& app, const fs::path& cache_dir,
                                              const std::vector<std::string>& tools,
                                              const ToolkitTools& toolkit_tools) {
  // Holds the full listing of each toolkit that could be fetched, not just the named tools;
  // add_connector_tools does the narrowing. Two slugs of one toolkit cause a single fetch.
  std::vector<json> out;
  // One at a time: each fetch may read and rewrite the shared tool cache file.
  for (const auto& toolkit : required_toolkits(tools)) {
    auto listed = toolkit_tools(app, cache_dir, toolkit);
    // The tools of a failed toolkit are missing from this set, even those the routine names.
    if (!listed) {
      log::warn(kTarget, "[routines] {} tools unavailable: {}", toolkit, listed.error().message());
      continue;
    }
    for (const auto& tool : *listed)
      out.push_back(function_definition(
          tool.slug, truncate_chars(tool.description, kConnectorDescriptionChars),
          connector_parameters(tool.input_parameters)));
  }
  return out;
}

void add_connector_tools(const RoutineFrontmatter& fm, std::vector<json> connector_defs,
                         RoutineToolSet& set) {
  for (auto& def : connector_defs) {
    // Reading the keys without checks relies on these definitions coming from function_definition,
    // which sets both.
    std::string name = def["function"]["name"].get<std::string>();
    // Drops the unnamed rest of each fetched toolkit. There is no exception for base tools here,
    // unlike in the catalogue filter.
    if (!contains(fm.tools, name)) continue;
    const auto* toolkit = connectors::toolkit_for_tool_slug(name);
    bool writes = connectors::connector_catalog_entry(toolkit ? toolkit->slug : "", name);
    if (writes && !admit_write_tool(fm, name, set.needs_approval)) continue;
    set.definitions.push_back(std::move(def));
  }
}

// The lambda also reorders arguments: ToolkitTools passes the cache folder before the toolkit,
// while fetch_toolkit_tools takes the toolkit first.
ToolkitTools program_toolkit_tools() {
  return [](app::App& app, const fs::path& cache_dir, std::string_view toolkit) {
    return connectors::fetch_toolkit_tools(app, toolkit, cache_dir, false);
  };
}

}  // namespace

bool is_base_routine_tool(std::string_view name) {
  return std::ranges::find(kBaseRoutineTools, name) != kBaseRoutineTools.end();
}

std::optional<RoutineFrontmatter> apply_earned_autonomy(const db::MeetingDatabase& db,
                                                        const RoutineFrontmatter& frontmatter) {
  if (frontmatter.trust != TrustMode::Autonomous) return std::nullopt;
  // A failed count becomes 0, so a database error leads to asking for approval rather than to
  // acting alone. With a threshold of 3, two counted runs still downgrade the routine and three
  // keep its trust.
  uint32_t earned = count_autonomy_runs(db, frontmatter.id).value_or(0);
  if (earned >= kEarnedAutonomyRuns) return std::nullopt;
  RoutineFrontmatter downgraded = frontmatter;
  downgraded.trust = TrustMode::Approval;
  downgraded.autonomous_grants.clear();
  return downgraded;
}

Result<RoutineToolSet> build_routine_toolset(app::App& app, const db::MeetingDatabase& db,
                                             const RoutineFrontmatter& frontmatter,
                                             const ToolsetSources& sources) {
  // `downgraded` owns the copy that `fm` may refer to, so it has to live until the build ends.
  // Everything below must read `fm`: going back to `frontmatter` would apply a trust the routine
  // has not earned.
  auto downgraded = apply_earned_autonomy(db, frontmatter);
  const RoutineFrontmatter& fm = downgraded ? *downgraded : frontmatter;

  // Resolved before the first fetch, so a failure here returns without having contacted a
  // connector.
  fs::path cache_dir = VL_TRY(db.user_data_dir()) / "cache";

  // With an empty `tools` list there are no required toolkits and nothing is fetched.
  std::vector<json> connector_defs = fetch_connector_definitions(
      app, cache_dir, fm.tools,
      sources.toolkit_tools ? sources.toolkit_tools : program_toolkit_tools());

  RoutineToolSet set;
  add_catalogue_tools(
      fm, sources.catalogue ? sources.catalogue() : llm::agent::agent_tool_catalogue().tools, set);
  // Added outside both filters, so neither the trust setting nor the `tools` list can remove it.
  set.definitions.push_back(write_meeting_section_definition());
  // For connectors an empty `tools` list means none, whereas for the catalogue it means no
  // narrowing.
  if (!fm.tools.empty()) add_connector_tools(fm, std::move(connector_defs), set);
  return set;
}

// Has to run on a finished set, since both names are base tools that the build keeps whatever
// `tools` says.
void remove_note_creation_tools(RoutineToolSet& set) {
  std::erase_if(set.definitions, [](const json& def) {
    auto name = tool_definition_name(def);
    return name && (*name == "create_note" || *name == "create_folder");
  });
}

std::string truncate_chars(std::string_view text, size_t max_chars) {
  return text::shorten_chars(text, max_chars);
}

json slim_parameter_schema(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : value.items()) {
      if (key == "title" || key == "example" || key == "examples") continue;
      // The string test matters: under "properties", a parameter called "description" has an
      // object as its value, and that goes through the recursion instead of being cut.
      if (key == "description" && member.is_string())
        out[key] = truncate_chars(member.get_ref<const std::string&>(), kSchemaDescriptionChars);
      else
        out[key] = slim_parameter_schema(member);
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(slim_parameter_schema(element));
    return out;
  }
  return value;
}

// The enum and the tool's description name the same three sections, so a change to one needs the
// other.
json write_meeting_section_definition() {
  json properties = {
      {"meeting_id",
       {{"type", "string"}, {"description", "Meeting id (as given in the routine's context)"}}},
      {"section", {{"type", "string"}, {"enum", {"Prep", "Follow-up", "Research"}}}},
      {"content", {{"type", "string"}, {"description", "Markdown body for the section"}}},
  };
  return function_definition(
      "write_meeting_section",
      "Write a managed section of a meeting's notes, replacing it if it already exists. Use this "
      "to deliver a briefing or follow-up into the meeting itself. Only 'Prep', 'Follow-up' and "
      "'Research' can be written; summaries, notes and transcripts cannot.",
      json{{"type", "object"},
           {"properties", std::move(properties)},
           {"required", {"meeting_id", "section", "content"}}});
}

// Checks the type at each level, so a malformed definition gives nothing instead of throwing. The
// name is returned as a copy and stays usable after the definition is moved into the set.
std::optional<std::string> tool_definition_name(const json& definition) {
  if (!definition.is_object()) return std::nullopt;
  auto fn = definition.find("function");
  if (fn == definition.end() || !fn->is_object()) return std::nullopt;
  auto name = fn->find("name");
  if (name == fn->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::vector<std::string> required_toolkits(const std::vector<std::string>& tools) {
  // The set removes duplicates and sorts. Its order becomes the fetch order, and so the order of
  // the connector definitions, whatever the order in `tools`.
  std::set<std::string> toolkits;
  for (const auto& slug : tools)
    if (const auto* toolkit = connectors::toolkit_for_tool_slug(slug))
      toolkits.emplace(toolkit->slug);
  return {toolkits.begin(), toolkits.end()};
}

}  // namespace vellumio::routines
