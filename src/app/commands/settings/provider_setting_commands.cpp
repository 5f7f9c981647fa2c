// The setters that name a provider: the id is looked up in the record's provider list (exact
// bytes, first match) before anything changes; an unknown id, or a base URL the provider does
// not let the user edit, fails the command and leaves the store unwritten.
#include <algorithm>
#include <optional>
#include <string>

#include "app/command.h"
#include "commands/settings/setting_checks.h"
#include "commands/settings/settings_commands.h"
#include "processing/summary_retry.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "util/text.h"

namespace vellumio::commands {
namespace {

using settings::AppSettings;
using PostProcessList = std::vector<settings::PostProcessProvider>;
using SttList = std::vector<settings::MeetingSttProvider>;

template <class Entry>
Entry* find_provider(std::vector<Entry>& list, std::string_view id) {
  auto it = std::ranges::find_if(list, [&](const Entry& e) { return e.id == id; });
  return it == list.end() ? nullptr : &*it;
}

Status post_process_provider_not_found(std::string_view id) {
  return fail("Provider '{}' not found", id);
}
Status stt_provider_not_found(std::string_view id) {
  return fail("STT provider '{}' not found", id);
}

// A setter that looks `providerId` up in `list_of(record)` and, when found, puts the second
// argument into `map_of(record)[providerId]` (inserted or replaced; other keys stay).
template <class ListOf, class MapOf, class NotFound>
app::Command map_entry_setter(std::string name, std::string_view value_key, ListOf list_of,
                              MapOf map_of, NotFound not_found) {
  return app::sync_command(std::move(name), {"providerId", value_key},
                           [=](std::string provider_id, std::string value) -> Status {
                             VL_TRY(checks::text_length(value_key, value, checks::kMaxSettingText));
                             return settings::update([&](AppSettings& s) -> Status {
                               if (!find_provider(list_of(s), provider_id))
                                 return not_found(provider_id);
                               map_of(s)[provider_id] = value;
                               return {};
                             });
                           });
}

// A setter that looks `providerId` up in `list_of(record)` and, when found, stores the id in
// `field_of(record)`. `unlisted_ok` names an id stored without a lookup.
template <class ListOf, class FieldOf, class NotFound>
app::Command choice_setter(std::string name, ListOf list_of, FieldOf field_of, NotFound not_found,
                           std::optional<std::string_view> unlisted_ok = std::nullopt) {
  return app::sync_command(std::move(name), {"providerId"}, [=](std::string provider_id) -> Status {
    return settings::update([&](AppSettings& s) -> Status {
      bool listed = find_provider(list_of(s), provider_id) != nullptr;
      if (!listed && provider_id != unlisted_ok) return not_found(provider_id);
      field_of(s) = provider_id;
      return {};
    });
  });
}

auto post_process_list = [](AppSettings& s) -> PostProcessList& {
  return s.post_process_providers;
};
auto stt_list = [](AppSettings& s) -> SttList& { return s.meeting_stt_providers; };

}  // namespace

void register_provider_setting_commands(app::CommandRegistry& registry) {
  // Only the "custom" provider takes a base URL of the user's; its flag plays no part.
  registry.add(app::sync_command(
      "change_post_process_base_url_setting", {"providerId", "baseUrl"},
      [](std::string provider_id, std::string base_url) -> Status {
        return settings::update([&](AppSettings& s) -> Status {
          auto* entry = find_provider(s.post_process_providers, provider_id);
          if (!entry) return post_process_provider_not_found(provider_id);
          if (provider_id != "custom")
            return fail("Provider '{}' does not allow editing the base URL", entry->label);
          VL_TRY(checks::http_url("baseUrl", base_url));
          entry->base_url = base_url;
          return {};
        });
      }));
  registry.add(map_entry_setter(
      "change_post_process_api_key_setting", "apiKey", post_process_list,
      [](AppSettings& s) -> settings::StringMap& { return s.post_process_api_keys; },
      post_process_provider_not_found));
  registry.add(map_entry_setter(
      "change_post_process_model_setting", "model", post_process_list,
      [](AppSettings& s) -> settings::StringMap& { return s.post_process_models; },
      post_process_provider_not_found));
  registry.add(choice_setter(
      "set_post_process_provider", post_process_list,
      [](AppSettings& s) -> std::string& { return s.post_process_provider_id; },
      post_process_provider_not_found));

  // A speech-to-text entry takes a base URL when its own flag allows it, whatever its id.
  registry.add(app::sync_command(
      "change_meeting_stt_base_url_setting", {"providerId", "baseUrl"},
      [](std::string provider_id, std::string base_url) -> Status {
        return settings::update([&](AppSettings& s) -> Status {
          auto* entry = find_provider(s.meeting_stt_providers, provider_id);
          if (!entry) return fail("Meeting STT provider '{}' not found", provider_id);
          if (!entry->allow_base_url_edit)
            return fail("Meeting STT provider '{}' does not allow editing the base URL",
                        entry->label);
          VL_TRY(checks::http_url("baseUrl", base_url));
          entry->base_url = base_url;
          return {};
        });
      }));
  registry.add(map_entry_setter(
      "change_meeting_stt_api_key_setting", "apiKey", stt_list,
      [](AppSettings& s) -> settings::StringMap& { return s.meeting_stt_api_keys; },
      stt_provider_not_found));
  registry.add(map_entry_setter(
      "change_meeting_stt_model_setting", "model", stt_list,
      [](AppSettings& s) -> settings::StringMap& { return s.meeting_stt_models; },
      stt_provider_not_found));
  // Searches the shared speech-to-text list but writes the dictation models.
  registry.add(map_entry_setter(
      "change_dictation_stt_model_setting", "model", stt_list,
      [](AppSettings& s) -> settings::StringMap& { return s.dictation_stt_models; },
      stt_provider_not_found));
  registry.add(choice_setter(
      "set_meeting_stt_provider", stt_list,
      [](AppSettings& s) -> std::string& { return s.meeting_stt_provider_id; },
      stt_provider_not_found));
  // "local" names the local engine for dictation and needs no list entry; a listed provider
  // that dictation has no transcriber for (the live stream, the meeting batch) is refused.
  registry.add(app::sync_command(
      "set_dictation_stt_provider", {"providerId"}, [](std::string provider_id) -> Status {
        return settings::update([&](AppSettings& s) -> Status {
          const bool listed = find_provider(s.meeting_stt_providers, provider_id) != nullptr;
          if (!listed && provider_id != checks::kLocalDictationSttProvider)
            return stt_provider_not_found(provider_id);
          VL_TRY(checks::one_of("dictation_stt_provider_id", provider_id,
                                checks::kDictationSttProviders));
          s.dictation_stt_provider_id = provider_id;
          return {};
        });
      }));

  // A blank id skips the lookup and is stored as given; the model is cleared whenever the
  // stored provider changes (none and a text differ; texts compare byte for byte).
  // The meetings that wait for a model are retried with the one just chosen.
  registry.add(
      app::sync_command("change_meeting_processing_provider_id_setting", {"providerId"},
                        [](app::App& app, std::optional<std::string> provider_id) -> Status {
                          VL_TRY(settings::update([&](AppSettings& s) -> Status {
                            if (provider_id && !text::trim(*provider_id).empty() &&
                                !find_provider(s.post_process_providers, *provider_id))
                              return post_process_provider_not_found(*provider_id);
                            if (s.meeting_processing_provider_id != provider_id)
                              s.meeting_processing_model.reset();
                            s.meeting_processing_provider_id = provider_id;
                            return {};
                          }));
                          processing::drain_for_chosen_model(app);
                          return {};
                        }));
}

}  // namespace vellumio::commands
