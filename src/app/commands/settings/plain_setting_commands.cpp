// The setters that replace one field of the record, described by one table: the argument's
// key, the field (whose C++ type is also the argument's kind), a normalisation, an extra step
// after the record is stored and the rule the value must meet. Each setter decodes and checks
// its argument (nothing is read or written when that fails), updates the record and answers
// null.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "app_handle/app.h"
#include "commands/settings/arg_codecs.h"
#include "commands/settings/setting_checks.h"
#include "commands/settings/settings_commands.h"
#include "processing/summary_retry.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "tray/tray.h"
#include "util/text.h"

namespace vellumio::commands {
namespace {

using settings::AppSettings;

template <class T>
using FieldOf = T AppSettings::*;

// Every field type a plain setter writes; the argument is decoded as the same type (an
// optional field takes an optional argument: null or absent gives none).
using Field = std::variant<FieldOf<bool>, FieldOf<std::string>, FieldOf<settings::OptionalText>,
                           FieldOf<float>, FieldOf<double>, FieldOf<std::uint32_t>,
                           FieldOf<settings::OptionalU32>, FieldOf<settings::StringList>,
                           FieldOf<settings::VideoQuality>, FieldOf<settings::ModelUnloadTimeout>,
                           FieldOf<std::uint64_t>, FieldOf<settings::StringMap>,
                           FieldOf<settings::EventFilters>, FieldOf<settings::AutoRecordMode>>;

enum class Normalise {
  kNone,
  kBlankIsNull,    // an empty or White_Space-only text is stored as none; others verbatim
  kClampInterval,  // max(value, 5), then min(that, 60)
};

// What a value must be beyond its kind; a value outside it is refused with an error naming
// the setting and what it allows, and nothing is stored. Every text is also bounded
// (checks::kMaxSettingText) unless its rule bounds it tighter.
enum class Rule {
  kAny,
  kUnitInterval,           // a number in [0, 1]
  kTranscriptionLanguage,  // "auto" or a code of the models' language list
  kTheme,                  // an interface colour theme id, "" for the default
  kUserName,               // at most checks::kMaxUserName characters
  kAvatar,                 // at most checks::kMaxUserAvatar characters
  kHttpUrl,                // an http or https URL with a host
  kCustomWords,            // bounded words, a bounded list
  kPasteDelay,             // milliseconds in [0, kMaxPasteDelayMs]
};

// The paste step sleeps this long before the keys and four times as long before it restores
// the clipboard, on the dictation thread: a large value would hold every later dictation. The
// debug slider goes up to this; 0 is the paste code's own "no settle sleep".
constexpr std::uint64_t kMaxPasteDelayMs = 200;

enum class Extra {
  kNone,
  kEvent,         // "settings-changed" {"setting": <field>, "value": <bool>}, even when unchanged
  kTray,          // shows or hides the tray icon
  kMeetingModel,  // the meetings waiting for a model are retried with the one now chosen
};

struct PlainSetting {
  std::string_view command;
  std::string_view arg_key;
  std::string_view field_name;
  Field field;
  Normalise normalise = Normalise::kNone;
  Extra extra = Extra::kNone;
  Rule rule = Rule::kAny;
};

#define FIELD(name) #name, &AppSettings::name

const PlainSetting kPlainSettings[] = {
    {"change_ptt_setting", "enabled", FIELD(push_to_talk)},
    {"change_audio_feedback_setting", "enabled", FIELD(audio_feedback)},
    {"change_start_hidden_setting", "enabled", FIELD(start_hidden), Normalise::kNone,
     Extra::kEvent},
    {"change_translate_to_english_setting", "enabled", FIELD(translate_to_english)},
    {"change_debug_mode_setting", "enabled", FIELD(debug_mode), Normalise::kNone, Extra::kEvent},
    {"change_auto_submit_setting", "enabled", FIELD(auto_submit)},
    {"change_experimental_enabled_setting", "enabled", FIELD(experimental_enabled)},
    {"change_mute_while_recording_setting", "enabled", FIELD(mute_while_recording)},
    {"change_append_trailing_space_setting", "enabled", FIELD(append_trailing_space)},
    {"change_update_checks_setting", "enabled", FIELD(update_checks_enabled), Normalise::kNone,
     Extra::kEvent},
    {"change_show_tray_icon_setting", "enabled", FIELD(show_tray_icon), Normalise::kNone,
     Extra::kTray},
    {"change_hide_from_screen_sharing_setting", "enabled", FIELD(hide_from_screen_sharing)},
    {"change_auto_process_after_meeting_setting", "enabled", FIELD(auto_process_after_meeting)},
    {"change_prefer_calendar_event_title_setting", "enabled", FIELD(prefer_calendar_event_title)},
    {"change_live_meeting_summary_enabled_setting", "enabled", FIELD(live_meeting_summary_enabled)},
    {"change_auto_boost_mic_input_volume_setting", "enabled", FIELD(auto_boost_mic_input_volume)},
    {"change_calendar_auto_record_setting", "enabled", FIELD(calendar_auto_record)},
    {"change_screen_context_ocr_setting", "enabled", FIELD(screen_context_ocr)},
    {"change_segmented_video_recording_setting", "enabled", FIELD(segmented_video_recording)},
    {"change_fmp4_video_recording_setting", "enabled", FIELD(fmp4_video_recording)},
    {"change_action_mode_enabled_setting", "enabled", FIELD(action_mode_enabled)},
    {"change_auto_summarize_captures_setting", "enabled", FIELD(auto_summarize_captures)},
    // Beyond the front-end's original command set: the settings pages show this switch, and a
    // change that no command stored would look saved and be gone after a restart.
    {"change_dictation_streaming_enabled_setting", "enabled", FIELD(dictation_streaming_enabled)},
    {"set_user_name", "name", FIELD(user_name), Normalise::kNone, Extra::kNone, Rule::kUserName},
    {"set_user_avatar", "json", FIELD(user_avatar), Normalise::kNone, Extra::kNone, Rule::kAvatar},
    {"set_app_theme", "theme", FIELD(app_theme), Normalise::kNone, Extra::kNone, Rule::kTheme},
    {"change_selected_language_setting", "language", FIELD(selected_language), Normalise::kNone,
     Extra::kNone, Rule::kTranscriptionLanguage},
    {"change_meeting_transcription_model_setting", "model", FIELD(meeting_transcription_model)},
    {"change_embedding_provider_setting", "provider", FIELD(embedding_provider)},
    {"change_embedding_api_key_setting", "apiKey", FIELD(embedding_api_key)},
    {"change_ollama_base_url_setting", "baseUrl", FIELD(ollama_base_url), Normalise::kNone,
     Extra::kNone, Rule::kHttpUrl},
    {"change_external_script_path_setting", "path", FIELD(external_script_path)},
    {"change_dictation_post_process_model_setting", "model", FIELD(dictation_post_process_model),
     Normalise::kBlankIsNull},
    {"change_knowledge_base_folder_setting", "folder", FIELD(knowledge_base_folder)},
    {"change_meeting_processing_model_setting", "model", FIELD(meeting_processing_model),
     Normalise::kBlankIsNull, Extra::kMeetingModel},
    {"change_dictation_processing_template_id_setting", "templateId",
     FIELD(dictation_processing_template_id)},
    {"change_default_meeting_summary_template_id_setting", "templateId",
     FIELD(default_meeting_summary_template_id)},
    {"change_default_meeting_title_template_id_setting", "templateId",
     FIELD(default_meeting_title_template_id)},
    {"change_default_meeting_action_items_template_id_setting", "templateId",
     FIELD(default_meeting_action_items_template_id)},
    {"change_default_meeting_transcript_template_id_setting", "templateId",
     FIELD(default_meeting_transcript_template_id)},
    {"change_audio_feedback_volume_setting", "volume", FIELD(audio_feedback_volume),
     Normalise::kNone, Extra::kNone, Rule::kUnitInterval},
    {"change_word_correction_threshold_setting", "threshold", FIELD(word_correction_threshold),
     Normalise::kNone, Extra::kNone, Rule::kUnitInterval},
    {"change_media_retention_days_setting", "days", FIELD(media_retention_days)},
    {"change_live_meeting_summary_interval_minutes_setting", "minutes",
     FIELD(live_meeting_summary_interval_minutes), Normalise::kClampInterval},
    // Stored as given; transcription takes these words beside the vault's vocabulary at once.
    {"update_custom_words", "words", FIELD(custom_words), Normalise::kNone, Extra::kNone,
     Rule::kCustomWords},
    {"change_meeting_video_quality_setting", "quality", FIELD(meeting_video_quality)},
    // The unload timeout is only stored: the transcription manager reads it when it decides.
    {"set_model_unload_timeout", "timeout", FIELD(model_unload_timeout)},
    // The recording notice of the Meetings page: without these a change would only live in the
    // page and be gone at the next start. The message is stored as typed (the page writes on
    // every change), bounded like every setting text.
    {"change_consent_notice_enabled_setting", "enabled", FIELD(consent_notice_enabled)},
    {"change_consent_notice_message_setting", "message", FIELD(consent_notice_message)},
    {"change_consent_notice_pin_in_meet_setting", "enabled", FIELD(consent_notice_pin_in_meet)},
    // Beyond the front-end's original command set: the calendar and debug pages change these,
    // and a change no command stored would look saved and be gone after a restart.
    {"change_autorecord_mode_setting", "mode", FIELD(autorecord_mode)},
    {"change_autorecord_impromptu_setting", "enabled", FIELD(autorecord_impromptu)},
    {"change_autorecord_default_folder_setting", "folder", FIELD(autorecord_default_folder),
     Normalise::kBlankIsNull},
    {"change_autorecord_account_folders_setting", "folders", FIELD(autorecord_account_folders)},
    {"change_calendar_auto_join_setting", "enabled", FIELD(calendar_auto_join)},
    {"change_calendar_auto_record_filters_setting", "filters", FIELD(calendar_auto_record_filters)},
    {"change_paste_delay_ms_setting", "delayMs", FIELD(paste_delay_ms), Normalise::kNone,
     Extra::kNone, Rule::kPasteDelay},
};

#undef FIELD

template <class T>
void normalise(Normalise rule, T& value) {
  if constexpr (std::same_as<T, settings::OptionalText>) {
    if (rule == Normalise::kBlankIsNull && value && text::trim(*value).empty()) value.reset();
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    if (rule == Normalise::kClampInterval) value = std::min<std::uint32_t>(std::max(value, 5u), 60);
  }
}

Status check_text(const PlainSetting& d, std::string_view text) {
  switch (d.rule) {
    case Rule::kTranscriptionLanguage:
      return checks::transcription_language(d.field_name, text);
    case Rule::kTheme:
      return checks::app_theme(d.field_name, text);
    case Rule::kUserName:
      return checks::text_length(d.field_name, text, checks::kMaxUserName);
    case Rule::kAvatar:
      return checks::text_length(d.field_name, text, checks::kMaxUserAvatar);
    case Rule::kHttpUrl:
      return checks::http_url(d.field_name, text);
    default:
      return checks::text_length(d.field_name, text, checks::kMaxSettingText);
  }
}

// The row's rule applied to a decoded (and normalised) value.
template <class T>
Status check(const PlainSetting& d, const T& value) {
  if constexpr (std::same_as<T, std::string>) {
    return check_text(d, value);
  } else if constexpr (std::same_as<T, settings::OptionalText>) {
    return value ? check_text(d, *value) : Status{};
  } else if constexpr (std::same_as<T, float> || std::same_as<T, double>) {
    if (d.rule == Rule::kUnitInterval) return checks::in_range(d.field_name, value, 0.0, 1.0);
    return {};
  } else if constexpr (std::same_as<T, settings::StringList>) {
    if (d.rule == Rule::kCustomWords) return checks::custom_words(d.field_name, value);
    return {};
  } else if constexpr (std::same_as<T, settings::StringMap>) {
    for (const auto& [key, text] : value) {
      VL_TRY(check_text(d, key));
      VL_TRY(check_text(d, text));
    }
    return {};
  } else if constexpr (std::same_as<T, settings::EventFilters>) {
    if (value.title_matches) VL_TRY(check_text(d, *value.title_matches));
    for (const auto& c : value.calendars) VL_TRY(check_text(d, c));
    return {};
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    if (d.rule == Rule::kPasteDelay)
      return checks::in_range(d.field_name, static_cast<double>(value), 0,
                              static_cast<double>(kMaxPasteDelayMs));
    return {};
  } else {
    return {};
  }
}

template <class T>
void run_extra(app::App& app, const PlainSetting& d, const T& value) {
  if (d.extra == Extra::kMeetingModel) processing::drain_for_chosen_model(app);
  if constexpr (std::same_as<T, bool>) {
    if (d.extra == Extra::kEvent) {
      json::OrderedJson payload;
      payload["setting"] = d.field_name;
      payload["value"] = value;
      app.emit("settings-changed", payload);
    } else if (d.extra == Extra::kTray) {
      tray::set_tray_visibility(app, value);
    }
  }
}

void add_plain_setting(app::CommandRegistry& registry, const PlainSetting& d) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(std::declval<AppSettings&>().*member)>;
        registry.add(app::sync_command(
            std::string(d.command), {d.arg_key}, [&d, member](app::App& app, T value) -> Status {
              normalise(d.normalise, value);
              VL_TRY(check(d, value));
              settings::update([&](AppSettings& s) { s.*member = value; });
              run_extra(app, d, value);
              return {};
            }));
      },
      d.field);
}

}  // namespace

void register_plain_setting_commands(app::CommandRegistry& registry) {
  for (const auto& d : kPlainSettings) add_plain_setting(registry, d);

  // Both flags as given: clearing them is allowed.
  registry.add(app::sync_command("mark_intelligence_default", {"seeded", "proCloudApplied"},
                                 [](bool seeded, bool pro_cloud_applied) -> Status {
                                   settings::update([&](AppSettings& s) {
                                     s.intelligence_default_seeded = seeded;
                                     s.pro_cloud_default_applied = pro_cloud_applied;
                                   });
                                   return {};
                                 }));

  // Only the automatic choice exists on this platform.
  registry.add(app::sync_command(
      "get_available_typing_tools", {},
      []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"auto"}; }));
}

}  // namespace vellumio::commands
