// The front-end's check of the local Ollama server.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::ollama {

// check_ollama_status.
void register_ollama_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::ollama
