// The front-end's people and commitments questions: list_people, search_people,
// get_person_profile, get_open_commitments, rebuild_graph_cache, cross_meeting_research and
// get_consistency_report, all synchronous and computed on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::graph {

// Resolves the per-user data folder that holds "vault" and "cache"; empty means
// portable::user_scope_dir.
using GraphScope = std::function<Result<std::filesystem::path>()>;

// What rebuild_graph_cache answers: what the graph holds now (graph::count_graph). The graph is
// computed on every call and nothing is kept, so nothing is rebuilt and `rebuild_ms` stays 0.
struct GraphStats {
  uint64_t people_count = 0;
  uint64_t meeting_count = 0;
  uint64_t commitment_count = 0;
  uint64_t topic_count = 0;
  uint64_t rebuild_ms = 0;
};
VELLUMIO_WIRE_RECORD(GraphStats, people_count, meeting_count, commitment_count, topic_count,
                     rebuild_ms)

void register_graph_commands(app::CommandRegistry& registry, GraphScope scope = {});

}  // namespace vellumio::commands::graph
