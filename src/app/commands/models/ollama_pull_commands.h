// The front-end's pull of a local Ollama model.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::models {

// pull_ollama_model.
void register_ollama_pull_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::models
