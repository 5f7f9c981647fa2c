// The commands that fetch, stop and remove local speech models.
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app_handle/app.h"
#include "commands/models/model_commands.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "telemetry/analytics.h"

namespace vellumio::commands::models {

void register_model_download_commands(app::CommandRegistry& registry) {
  // Answers once the model is in place, or when the download was cancelled (also a success).
  registry.add(app::async_command(
      "download_model", {"modelManager", "modelId"},
      [](app::App& app, app::Managed<managers::ModelManager> catalogue,
         std::string model_id) -> Status {
        telemetry::track_app_event(app, "model_download_started", {{"model_id", model_id}});
        Status done = catalogue->download_model(model_id);
        telemetry::track_app_event(app, "model_download_completed",
                                   {{"model_id", model_id}, {"success", done.has_value()}});
        if (!done) return fail(Error(done.error().message()));
        return {};
      }));

  // Never fails; the running download notices the flag and ends by itself.
  registry.add(app::async_command(
      "cancel_download", {"modelManager", "modelId"},
      [](app::Managed<managers::ModelManager> catalogue, std::string model_id) -> Status {
        catalogue->cancel_download(model_id);
        return {};
      }));

  // The selected model is unloaded and deselected before anything is looked up, so that happens
  // even when the deletion then fails.
  registry.add(app::async_command(
      "delete_model", {"modelManager", "transcriptionManager", "modelId"},
      [](app::Managed<managers::ModelManager> catalogue,
         app::Managed<managers::TranscriptionManager> manager, std::string model_id) -> Status {
        if (settings::get_settings().selected_model == model_id) {
          manager->unload_model();
          settings::update([&](settings::AppSettings& s) { s.selected_model.clear(); });
        }
        if (auto deleted = catalogue->delete_model(model_id); !deleted)
          return fail(Error(deleted.error().message()));
        return {};
      }));
}

}  // namespace vellumio::commands::models
