/*
 * Turns the stored settings into what one chat run needs: a provider entry, a key and a model.
 * resolve_chat_llm takes the provider id from processing_provider_id, finds its entry, picks the
 * key by the kind of provider, and asks chat_model_for_provider for the model last. Failures
 * therefore surface in that order: no provider chosen, unknown provider, no model. Neither
 * function changes the settings, and a missing key is passed on rather than reported.
 */
#include "processing/chat_llm.h"

#include <algorithm>

#include "app_handle/app.h"
#include "auth/account.h"
#include "processing/processing.h"
#include "settings/app_settings.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::processing {

namespace {

// The fallback warning belongs to the chats, and is logged under their target.
constexpr log::Target kTarget{"vellumio_app_lib::commands::chat"};

}  // namespace

std::optional<std::string> chat_model_for_provider(const settings::AppSettings& settings,
                                                   std::string_view provider_id) {
  const auto& pinned_id = settings.meeting_processing_provider_id;
  // The blank check matters when `provider_id` is itself empty: two empty ids are equal, yet they
  // pin nothing.
  const bool pinned = pinned_id && !text::trim(*pinned_id).empty() && *pinned_id == provider_id;
  const auto& pinned_model = settings.meeting_processing_model;
  if (pinned && pinned_model && !text::trim(*pinned_model).empty()) return *pinned_model;

  auto entry = settings.post_process_models.find(std::string(provider_id));
  if (entry == settings.post_process_models.end() || entry->second.empty()) return std::nullopt;
  // Only a pinned provider warns: for another one this table is the normal source of the model,
  // not a substitute.
  if (pinned) {
    log::warn(kTarget,
              "[chat] meeting_processing_model is unset for provider '{}'; falling back to "
              "dictation's model '{}'. Re-select the model under Settings \u2192 Models \u2192 "
              "Intelligence to pin it.",
              provider_id, entry->second);
  }
  return entry->second;
}

Result<llm::agent::ChatLlm> resolve_chat_llm(app::App& app, const settings::AppSettings& settings) {
  const std::string_view provider_id = processing::processing_provider_id(settings);
  // A fresh install chooses no provider at all; "Provider '' not found" would tell the person
  // nothing about what to do.
  if (text::trim(provider_id).empty())
    return fail(
        "No language model is chosen yet. Choose a provider and a model in Settings \u2192 "
        "Models, then try again.");
  auto entry = std::ranges::find_if(settings.post_process_providers,
                                    [&](const auto& p) { return p.id == provider_id; });
  if (entry == settings.post_process_providers.end())
    return fail("Provider '{}' not found", provider_id);
  llm::agent::ChatLlm out{.provider = *entry};
  // The two sources of a key do not mix here: unlike in provider_api_key, a managed provider
  // without a token does not fall back to a stored key.
  if (entry->managed_by_vellumio) {
    // No account or no token is not an error here: the provider's own answer will say so.
    if (auto account = app.try_get<auth::Account>()) {
      if (auto token = account->get_valid_access_token()) out.api_key = std::move(*token);
    }
  } else if (auto key = settings.post_process_api_keys.find(entry->id);
             key != settings.post_process_api_keys.end()) {
    out.api_key = key->second;
  }
  auto model = chat_model_for_provider(settings, provider_id);
  if (!model)
    return fail(
        "No language model configured for provider '{}'. Set one in Settings \u2192 Models "
        "Library or Prompts.",
        provider_id);
  out.model = std::move(*model);
  return out;
}

}  // namespace vellumio::processing
