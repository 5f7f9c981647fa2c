#include "commands/templates/templates.h"

#include <array>

#include "app/command.h"
#include "commands/session/session_kind_arg.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "llm/template_resolution.h"
#include "portable/portable.h"
#include "telemetry/analytics.h"
#include "util/json_fields.h"
#include "util/wire_json.h"
#include "vault/templates/template_bundles.h"

namespace vellumio::app {

template <>
struct ArgCodec<vault::ProcessingTemplate> {
  static Result<vault::ProcessingTemplate> decode(const json::Json& v) {
    return vault::processing_template_from_json(v);
  }
};

template <>
struct ArgCodec<vault::MeetingBundleInput> {
  static Result<vault::MeetingBundleInput> decode(const json::Json& v) {
    return vault::meeting_bundle_input_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands {

void register_template_commands(app::CommandRegistry& registry, vault::ScopeResolver scope) {
  using app::Managed;
  using vault::ProcessingTemplate;
  if (!scope) scope = [] { return portable::user_scope_dir(); };

  // Listing and lookup never fail: a file that does not read is a warning in the log.
  registry.add(app::sync_command(
      "list_processing_templates", {"meetingDatabase", "sessionKind"},
      [scope](Managed<db::MeetingDatabase>,
              std::optional<SessionKindArg> kind) -> Result<std::vector<ProcessingTemplate>> {
        std::optional<std::string_view> word;
        if (kind) word = db::to_word(kind->kind);
        return llm::load_vault_templates(scope, word);
      }));
  registry.add(app::sync_command("get_processing_template", {"meetingDatabase", "templateId"},
                                 [scope](Managed<db::MeetingDatabase>, std::string id)
                                     -> Result<std::optional<ProcessingTemplate>> {
                                   return llm::resolve_template(scope, id);
                                 }));
  registry.add(
      app::sync_command("save_processing_template", {"template"},
                        [scope](app::App& app, ProcessingTemplate t) -> Status {
                          if (auto st = vault::save_template_file(scope, t); !st)
                            return fail(std::move(st.error()).prefixed("Failed to save template"));
                          telemetry::track_app_event(app, "processing_template_saved",
                                                     nlohmann::json{{"is_builtin", t.is_builtin}});
                          return {};
                        }));
  registry.add(app::sync_command(
      "delete_processing_template", {"templateId"}, [scope](std::string id) -> Result<bool> {
        return with_prefix(vault::delete_template_file(scope, id), "Failed to delete template");
      }));
  registry.add(
      app::sync_command("reset_builtin_template", {"templateId"},
                        [scope](std::string id) -> Result<std::optional<ProcessingTemplate>> {
                          return with_prefix(vault::reset_builtin_template_file(scope, id),
                                             "Failed to reset template");
                        }));

  registry.add(app::sync_command("list_meeting_template_bundles", {},
                                 [scope]() -> Result<std::vector<vault::MeetingTemplateBundle>> {
                                   return vault::list_meeting_template_bundles(scope);
                                 }));
  registry.add(app::sync_command(
      "save_meeting_template_bundle", {"input"},
      [scope](app::App& app,
              vault::MeetingBundleInput input) -> Result<vault::MeetingTemplateBundle> {
        auto bundle = VL_TRY(vault::save_meeting_template_bundle(scope, input));
        telemetry::track_app_event(
            app, "meeting_template_saved",
            nlohmann::json{{"is_builtin", bundle.is_builtin}, {"is_new", !input.id.has_value()}});
        return bundle;
      }));
  registry.add(app::sync_command("delete_meeting_template_bundle", {"bundleId"},
                                 [scope](std::string id) -> Result<bool> {
                                   return vault::delete_meeting_template_bundle(scope, id);
                                 }));
}

}  // namespace vellumio::commands
