// The local-agent settings group, changed as a whole, and the model list of one language-model
// provider for the settings page's picker.
#include <cstdint>
#include <string>
#include <vector>

#include "app/command.h"
#include "app_handle/app.h"
#include "auth/account.h"
#include "commands/settings/settings_commands.h"
#include "llm/llm_client/model_list.h"
#include "settings/app_settings.h"
#include "settings/store.h"

namespace vellumio::app {

// Every key optional, left-out keys take the defaults of a fresh record (not the stored values);
// each given key must have its exact JSON type (null is refused), `max_runs_per_window` an
// integer in 0..4294967295; other keys are ignored. The request reader already refuses a key
// given twice.
template <>
struct ArgCodec<settings::HarnessSettings> {
  static Result<settings::HarnessSettings> decode(const json::Json& v) {
    if (!v.is_object()) return fail(detail::invalid_type(v, "struct HarnessSettings"));
    settings::HarnessSettings out{};
    auto read = [&]<class T>(std::string_view key, T& field) -> Status {
      auto it = v.find(key);
      if (it == v.end()) return {};
      auto value = ArgCodec<T>::decode(*it);
      if (!value) return fail(std::move(value.error()).prefixed("field `{}`", key));
      field = std::move(*value);
      return {};
    };
    VL_TRY(read("enabled", out.enabled));
    VL_TRY(read("enabled_for_chat", out.enabled_for_chat));
    VL_TRY(read("enabled_for_routines", out.enabled_for_routines));
    VL_TRY(read("enabled_for_summaries", out.enabled_for_summaries));
    VL_TRY(read("backend_id", out.backend_id));
    VL_TRY(read("model", out.model));
    VL_TRY(read("max_runs_per_window", out.max_runs_per_window));
    return out;
  }
};

}  // namespace vellumio::app

namespace vellumio::commands {

void register_harness_and_model_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "change_harness_settings", {"harness"}, [](settings::HarnessSettings harness) -> Status {
        settings::update([&](settings::AppSettings& s) { s.harness = std::move(harness); });
        return {};
      }));

  registry.add(app::async_command(
      "fetch_post_process_models", {"providerId"},
      [](app::App& app, std::string provider_id) -> Result<std::vector<std::string>> {
        auto auth = app.try_get<auth::Account>();
        return llm::llm_client::fetch_post_process_models(settings::get_settings(), provider_id,
                                                          auth.get());
      }));
}

}  // namespace vellumio::commands
