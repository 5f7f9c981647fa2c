/*
 * Runs one dictation through a processing template and hands back the cleaned reply. The checks
 * that need no model come first, then the theme's instruction and the provider token are gathered,
 * and the request is sent last. Skips and failures both come back as none, so the caller tells
 * them apart only by the log.
 */
#include "actions/routing/rewrite.h"

#include "actions/routing/polish.h"
#include "actions/routing/prompt_context.h"
#include "app_handle/app.h"
#include "auth/account.h"
#include "db/meeting_database.h"
#include "llm/template_processor.h"
#include "settings/app_settings.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::actions {
namespace {

const log::Target kTarget{"vellumio_app_lib::actions"};

}  // namespace

// The closure captures its own copy of `db`, so it stays usable after the caller's reference is
// gone, and it asks for the directory at each call.
llm::UserRootResolver database_root(const db::MeetingDatabase& db) {
  return [db]() { return db.user_data_dir(); };
}

std::optional<std::string> managed_provider_token(app::App& app,
                                                  const settings::AppSettings& settings) {
  for (const auto& p : settings.post_process_providers) {
    // The first entry with the chosen id decides; later entries with the same id are not looked
    // at.
    if (p.id != settings.post_process_provider_id) continue;
    if (!p.managed_by_vellumio) return std::nullopt;
    auto auth = app.try_get<auth::Account>();
    if (!auth) return std::nullopt;
    auto token = auth->get_valid_access_token();
    if (!token || token->empty()) return std::nullopt;
    return std::move(*token);
  }
  return std::nullopt;
}

std::optional<std::string> process_dictation_with_template(
    app::App& app, const settings::AppSettings& settings, std::string_view text,
    const std::optional<std::string>& template_id,
    const std::optional<std::string>& theme_template_id) {
  // An absent id is skipped without a log line, unlike a blank one.
  if (!template_id) return std::nullopt;
  if (text::trim(*template_id).empty()) {
    log::debug(kTarget, "Post-processing skipped: no template selected");
    return std::nullopt;
  }
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) {
    log::warn(kTarget, "MeetingDatabase not available for template-based dictation processing");
    return std::nullopt;
  }
  const llm::UserRootResolver root = database_root(*db);
  std::optional<std::string> instruction;
  // A theme that yields no instruction does not stop the rewrite; the request then simply carries
  // no suffix.
  if (theme_template_id) instruction = voice_tone_instruction(root, *theme_template_id);
  // None is passed on as it is, both for a provider that is not managed and for a managed one
  // without a token.
  const std::optional<std::string> token = managed_provider_token(app, settings);

  llm::ProcessingRequest request;
  request.session_id = "dictation";
  request.kind = llm::ProcessingKind::templated(*template_id);
  request.text = std::string(text);
  request.system_suffix = std::move(instruction);
  auto result = llm::process_with_template(root, request, settings, std::nullopt, token);
  if (!result) {
    log::error(kTarget, "Dictation template processing failed (template={}): {}", *template_id,
               llm::describe(result.error()));
    return std::nullopt;
  }
  // Stripped before the length is logged, so the count describes the text the caller receives.
  std::string output = strip_zero_width(result->output);
  log::debug(kTarget, "Dictation template processing succeeded (template={}). Output: {} chars",
             *template_id, output.size());
  return output;
}

}  // namespace vellumio::actions
