// The front-end's people and commitments questions: list_people, search_people,
// get_person_profile, get_open_commitments, rebuild_graph_cache, cross_meeting_research and
// get_consistency_report, all synchronous and computed on every call.
#pragma once

#include <filesystem>
#include <functional>

#include "util/error.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::graph {

// Resolves the per-user data folder that holds "vault" and "cache"; empty means
// portable::user_scope_dir.
using GraphScope = std::function<Result<std::filesystem::path>()>;

void register_graph_commands(app::CommandRegistry& registry, GraphScope scope = {});

}  // namespace vellumio::commands::graph
