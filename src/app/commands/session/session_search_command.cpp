/*
 * Connects the session search to the command dispatcher: the handler finds the cache directory
 * from the database, runs the search and returns its groups as ready-made JSON text.
 */
#include "app/command.h"
#include "commands/session/session_search.h"

namespace vellumio::commands {

void register_session_search_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command(
      "search_sessions", {"meetingDatabase", "query", "limit"},
      [](app::Managed<db::MeetingDatabase> db, std::string query,
         std::optional<uint64_t> limit) -> Result<app::RawJson> {
        auto cache_root = VL_TRY(session_search_cache_root(*db));
        // With no tracker passed, the search reports no events; an absent limit becomes 50 inside
        // it.
        auto groups = VL_TRY(search_sessions(*db, cache_root, {std::move(query), limit}));
        return app::RawJson{search_results_json(groups)};
      }));
}

}  // namespace vellumio::commands
