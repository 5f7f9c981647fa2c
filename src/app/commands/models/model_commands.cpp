/*
 * Answers the front-end's questions about the local models and switches the active one. The
 * catalogue comes from the ModelManager, the loaded model's id from the TranscriptionManager and
 * the chosen id from the settings, so the stored choice and the loaded model can differ. Only
 * set_active_model changes anything: it loads the model first and then stores the id.
 */
#include "commands/models/model_commands.h"

#include "app/command.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"

namespace vellumio::commands::models {

void register_model_commands(app::CommandRegistry& registry) {
  // The entries in the catalogue's id order, download fields as they stand.
  registry.add(app::async_command(
      "get_available_models", {"modelManager"},
      [](app::Managed<managers::ModelManager> catalogue) -> Result<app::RawJson> {
        std::string out = "[";
        for (const auto& info : catalogue->get_available_models()) {
          // A length above 1 means an entry already follows the opening bracket: two models give
          // [a,b], and an empty catalogue gives [].
          if (out.size() > 1) out += ',';
          out += managers::model_info_json(info);
        }
        out += ']';
        return app::RawJson{std::move(out)};
      }));

  registry.add(
      app::async_command("has_any_models_available", {"modelManager"},
                         [](app::Managed<managers::ModelManager> catalogue) -> Result<bool> {
                           bool any = false;
                           // The visitor returns nothing and so cannot end the walk; the `any ||`
                           // keeps an earlier hit from being reset by a later model that is not
                           // downloaded.
                           catalogue->visit_models(
                               [&](const managers::ModelInfo& m) { any = any || m.is_downloaded; });
                           return any;
                         }));

  // The stored choice as it is, not checked against the catalogue.
  registry.add(app::async_command("get_current_model", {}, []() -> Result<std::string> {
    return settings::get_settings().selected_model;
  }));

  registry.add(app::async_command(
      "get_transcription_model_status", {"transcriptionManager"},
      [](app::Managed<managers::TranscriptionManager> manager)
          -> Result<std::optional<std::string>> { return manager->current_model_id(); }));

  // The choice is stored only once the model has loaded: a failed load keeps the old one.
  registry.add(app::async_command(
      "set_active_model", {"modelManager", "transcriptionManager", "modelId"},
      [](app::Managed<managers::ModelManager> catalogue,
         app::Managed<managers::TranscriptionManager> manager, std::string model_id) -> Status {
        // Both checks come before load_model, so an unknown or undownloaded id is refused while
        // the loaded model and the settings are still untouched.
        auto info = catalogue->get_model_info(model_id);
        if (!info) return fail("Model not found: {}", model_id);
        if (!info->is_downloaded) return fail("Model not downloaded: {}", model_id);
        if (auto loaded = manager->load_model(model_id); !loaded)
          return fail(Error(loaded.error().message()));
        settings::update([&](settings::AppSettings& s) { s.selected_model = model_id; });
        return {};
      }));
}

}  // namespace vellumio::commands::models
