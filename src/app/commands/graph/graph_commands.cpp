/*
 * Answers the front end's people, commitment and research questions from two folders, "vault" and
 * "cache", that sit under one per-user scope. Each handler resolves the folders it needs through
 * root_of, passes them to a graph function and turns the outcome into JSON or a prefixed error.
 * The handlers share only the scope function, which each of them captures by value.
 */
#include "commands/graph/graph_commands.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "graph/people.h"
#include "graph/research.h"
#include "portable/portable.h"
#include "util/wire_json.h"

namespace vellumio::commands::graph {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// "<scope>/<folder>", or "Failed to resolve <vault|cache> root: <cause>".
Result<fs::path> root_of(const GraphScope& scope, std::string_view folder) {
  auto dir = scope();
  if (!dir) {
    // Prefixes are added from the inside out, so the root's name, added last, opens the message.
    return fail(std::move(dir.error())
                    .prefixed(portable::kAppDataError)
                    .prefixed("Failed to resolve {} root", folder));
  }
  return *dir / folder;
}

// Turns a graph function's Result into the command's: a value is converted to JSON, an error keeps
// its cause behind `prefix`.
template <class T>
Result<ordered_json> answer(Result<T> value, std::string_view prefix) {
  if (!value) return fail(std::move(value.error()).prefixed("{}", prefix));
  return ordered_json(*value);
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(GraphStats);

void register_graph_commands(app::CommandRegistry& registry, GraphScope scope) {
  // An empty std::function throws when called, so the default must be in place before the handlers
  // below copy `scope`. The function itself runs on each command call, not at registration.
  if (!scope) scope = [] { return portable::user_scope_dir(); };

  registry.add(app::sync_command(
      "list_people", {"limit"}, [scope](std::optional<uint64_t> limit) -> Result<ordered_json> {
        fs::path cache = VL_TRY(root_of(scope, "cache"));
        return answer(vellumio::graph::collect_people(cache, limit), "Failed to list people");
      }));

  registry.add(app::sync_command(
      "search_people", {"query", "limit"},
      [scope](std::string query, std::optional<uint64_t> limit) -> Result<ordered_json> {
        fs::path cache = VL_TRY(root_of(scope, "cache"));
        return answer(vellumio::graph::search_people(cache, query, limit),
                      "Failed to search people");
      }));

  registry.add(app::sync_command(
      "get_person_profile", {"slug"}, [scope](std::string slug) -> Result<ordered_json> {
        // The vault is resolved first, so when the scope fails the error names the vault root.
        fs::path vault = VL_TRY(root_of(scope, "vault"));
        fs::path cache = VL_TRY(root_of(scope, "cache"));
        auto profile = vellumio::graph::build_person_profile(vault, cache, slug);
        if (!profile)
          return fail(std::move(profile.error()).prefixed("Failed to get person profile"));
        // Two layers are unwrapped here: the Result was checked above, and an empty optional
        // inside it becomes JSON null, so a slug without a profile is an answer, not an error.
        return *profile ? ordered_json(**profile) : ordered_json(nullptr);
      }));

  registry.add(app::sync_command(
      "get_open_commitments", {"personSlug"},
      [scope](std::optional<std::string> person_slug) -> Result<ordered_json> {
        fs::path vault = VL_TRY(root_of(scope, "vault"));
        fs::path cache = VL_TRY(root_of(scope, "cache"));
        return answer(
            vellumio::graph::person_open_commitments(vault, cache, std::move(person_slug)),
            "Failed to get open commitments");
      }));

  // The header's counts beside the lists: what the graph holds, not zeros.
  registry.add(app::sync_command("rebuild_graph_cache", {}, [scope]() -> Result<GraphStats> {
    fs::path vault = VL_TRY(root_of(scope, "vault"));
    fs::path cache = VL_TRY(root_of(scope, "cache"));
    auto counts = vellumio::graph::count_graph(vault, cache);
    if (!counts) return fail(std::move(counts.error()).prefixed("Failed to rebuild graph cache"));
    // Filled by position: the order must match GraphStats, whose members share one type, so a swap
    // would compile and mislabel the counts.
    return GraphStats{counts->people, counts->meetings, counts->commitments, counts->topics, 0};
  }));

  registry.add(app::sync_command(
      "cross_meeting_research", {"query"}, [scope](std::string query) -> Result<ordered_json> {
        fs::path vault = VL_TRY(root_of(scope, "vault"));
        // The research result is converted directly, which leaves the vault root as the one
        // failure reported here.
        return ordered_json(vellumio::graph::cross_meeting_research(vault, query));
      }));

  registry.add(app::sync_command("get_consistency_report", {}, [scope]() -> Result<ordered_json> {
    fs::path vault = VL_TRY(root_of(scope, "vault"));
    return ordered_json(vellumio::graph::consistency_report(vault));
  }));
}

}  // namespace vellumio::commands::graph
