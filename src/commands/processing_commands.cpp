/*
 * Registers one synchronous command that looks a session up in the managed registry and answers
 * with raw JSON text.
 */
#include "app/command.h"
#include "commands/processing.h"
#include "managers/processing_progress.h"

namespace vellumio::commands {

void register_processing_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "get_processing_state", {"registry", "sessionId"},
      [](app::Managed<managers::ProcessingRegistry> registry,
         std::string session_id) -> Result<app::RawJson> {
        auto state = registry->get(session_id);
        // A session the registry does not hold yields JSON null, not an error.
        return app::RawJson{state ? managers::processing_state_json(*state) : "null"};
      }));
}

}  // namespace vellumio::commands
