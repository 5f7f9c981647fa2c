// Front-end commands over the local model catalogue and the loaded model.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::models {

// get_available_models, has_any_models_available, get_current_model,
// get_transcription_model_status, set_active_model: all asynchronous.
void register_model_commands(app::CommandRegistry& registry);

// download_model, cancel_download, delete_model: all asynchronous.
void register_model_download_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::models
