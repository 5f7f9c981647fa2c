#include "commands/ollama/ollama_commands.h"

#include <cstdlib>

#include "app/command.h"
#include "app/command_registry.h"
#include "processing/ollama_status.h"

namespace vellumio::commands::ollama {

void register_ollama_commands(app::CommandRegistry& registry) {
  // Our HTTP client is built without any step that can fail, so the check has no error.
  registry.add(
      app::async_command("check_ollama_status", {"baseUrl", "model"},
                         [](std::optional<std::string> base_url,
                            std::optional<std::string> model) -> Result<app::RawJson> {
                           const char* path = std::getenv("PATH");
                           return app::RawJson{processing::ollama_status_json(
                               processing::check_ollama_status(base_url, model, path ? path : ""))};
                         }));
}

}  // namespace vellumio::commands::ollama
