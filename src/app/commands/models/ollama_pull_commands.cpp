/*
 * Hands the front-end's request to pull an Ollama model, with its base URL and model name, to
 * run_ollama_pull, whose status becomes the command's answer.
 */
#include "commands/models/ollama_pull_commands.h"

#include "app/command.h"
#include "app/command_registry.h"
#include "processing/ollama_pull.h"

namespace vellumio::commands::models {

void register_ollama_pull_commands(app::CommandRegistry& registry) {
  registry.add(
      app::async_command("pull_ollama_model", {"baseUrl", "model"},
                         [](app::App& app, std::string base_url, std::string model) -> Status {
                           return processing::run_ollama_pull(app, base_url, model);
                         }));
}

}  // namespace vellumio::commands::models
